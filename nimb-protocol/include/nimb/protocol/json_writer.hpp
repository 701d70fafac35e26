// Compact JSON writing: no whitespace, members in name order, only the quotation mark, the
// backslash and U+0000..U+001F escaped, doubles in their shortest round-trip form.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"

namespace nimb::protocol {

struct JsonWriteError {
  std::string message;
};

// Where compact JSON goes. A bounded sink fails a write once it is full; the writer stops at the
// first failed write and returns that failure.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual std::expected<void, JsonWriteError> write(std::string_view bytes) = 0;
};

// A sink that appends to a string and never fails.
class StringJsonSink final : public JsonSink {
 public:
  explicit StringJsonSink(std::string& out) : out_(out) {}
  std::expected<void, JsonWriteError> write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

inline constexpr std::string_view kNonFiniteWriteMessage = "non-finite JSON number";

std::expected<void, JsonWriteError> write_compact_json(const Json& value, JsonSink& sink);

// Appends the compact text of `value`; on failure `out` may hold a partial text.
std::expected<void, JsonWriteError> append_compact_json(std::string& out, const Json& value);

// The compact text of `value` as a new string.
std::expected<std::string, JsonWriteError> to_compact_json(const Json& value);

// The byte length of the compact text of `value`, found without writing it, so that a buffer can be
// sized once before a text that must not be copied is written into it. Fails as the writer would.
std::expected<std::size_t, JsonWriteError> compact_json_size(const Json& value);

// Appends `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

// The length of what append_json_string appends for `text`.
std::size_t json_string_size(std::string_view text);

// Appends the shortest text that reads back as the same double and still reads as a double
// ("1.0", "0.1", "1e300", "-1.5e-7"). The value must be finite.
void append_json_double(std::string& out, double value);

// The shortest decimal digits that read back as a finite, non-zero `value`: value = 0.digits x
// 10^point.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
DecimalDigits shortest_decimal_digits(double value);

}  // namespace nimb::protocol
