// A JSON Schema Draft 2020-12 validator over the keywords the embedded documents use.
//
// A document is compiled once into a tree of nodes with every `$ref` resolved and every `pattern`
// compiled; validation then walks the tree and stops at the first violation. `format` is an
// annotation only and unknown keywords are ignored, but a standard keyword that this validator does
// not implement makes compilation fail instead of being silently skipped.
#pragma once

#include <compare>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "nimb/protocol/json.hpp"

namespace nimb::protocol {

class SchemaValidator {
 public:
  // Checks `document` against the meta-schema's rules for the keywords it uses, then compiles it.
  // Only local references ("#" and a JSON pointer) are resolved. The error describes the first
  // fault.
  static std::expected<SchemaValidator, std::string> compile(const Json& document);

  // Whether `value` is valid against the whole document.
  bool validate(const Json& value) const;

  struct Tree;

 private:
  explicit SchemaValidator(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}
  std::shared_ptr<const Tree> tree_;
};

// The equality JSON Schema gives to values, extended to a total order for sorting: numbers compare
// by mathematical value whatever their representation (1 equals 1.0, and 2^64 - 1 compares exactly
// against a double), strings by bytes, arrays and objects member by member. Kinds are ordered null,
// boolean, number, string, array, object; a NaN, which JSON cannot carry, sorts after every number.
std::weak_ordering schema_compare(const Json& a, const Json& b);

inline bool schema_equal(const Json& a, const Json& b) { return schema_compare(a, b) == 0; }

}  // namespace nimb::protocol
