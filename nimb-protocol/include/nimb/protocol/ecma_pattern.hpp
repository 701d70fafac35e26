// ECMAScript regular expressions (the dialect of JSON Schema `pattern`) run on PCRE2.
//
// The pattern is translated once into PCRE2 syntax with code-point semantics: `.` stops only at the
// four ECMAScript line terminators, `\s` and `\S` are ECMAScript white space, `$` matches only at
// the very end, `\d` and `\w` stay ASCII, `\uXXXX` and `\u{...}` denote code points. Constructs
// whose meaning differs between the dialects and that a translation cannot carry over are refused.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nimb::protocol {

class EcmaPattern {
 public:
  // Translates and compiles `source`; on failure the description says what was refused.
  static std::expected<EcmaPattern, std::string> compile(std::string_view source);

  // Whether the pattern matches anywhere in `text`. A text that is not valid UTF-8, or whose match
  // runs past the engine's resource limits, does not match.
  bool search(std::string_view text) const;

  // The pattern exactly as written in the schema, for messages.
  const std::string& source() const { return source_; }

 private:
  struct Code;
  EcmaPattern(std::string source, std::shared_ptr<const Code> code)
      : source_(std::move(source)), code_(std::move(code)) {}

  std::string source_;
  std::shared_ptr<const Code> code_;
};

}  // namespace nimb::protocol
