// Structural check of a schema document against the Draft 2020-12 meta-schema, keyword by keyword.
#include "schema_meta_check.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nimb::protocol {
namespace {

// The shape the meta-schema asks of a keyword's value.
enum class Shape {
  // Any value passes; const and default use this.
  Any,
  String,
  Boolean,
  Number,
  // Any number above 0, integers included, since the check converts to double.
  PositiveNumber,
  NonNegativeInteger,
  Array,
  StringArray,  // unique strings
  Schema,
  SchemaArray,     // a non-empty array of schemas
  SchemaMap,       // an object whose members are schemas
  StringArrayMap,  // an object whose members are string arrays
  Type,            // a simple type name, or a non-empty array of unique ones
  Vocabulary,      // an object of booleans
};

struct Keyword {
  std::string_view name;
  Shape shape;
};

// Only the keywords listed here are checked. Any other member of a schema object is skipped, so
// its contents are never inspected even when they look like schemas.
constexpr Keyword kKeywords[] = {
    // core
    {"$id", Shape::String},
    {"$schema", Shape::String},
    {"$ref", Shape::String},
    {"$anchor", Shape::String},
    {"$dynamicRef", Shape::String},
    {"$dynamicAnchor", Shape::String},
    {"$vocabulary", Shape::Vocabulary},
    {"$comment", Shape::String},
    {"$defs", Shape::SchemaMap},
    // applicator
    {"prefixItems", Shape::SchemaArray},
    {"items", Shape::Schema},
    {"contains", Shape::Schema},
    {"additionalProperties", Shape::Schema},
    {"properties", Shape::SchemaMap},
    {"patternProperties", Shape::SchemaMap},
    {"dependentSchemas", Shape::SchemaMap},
    {"propertyNames", Shape::Schema},
    {"if", Shape::Schema},
    {"then", Shape::Schema},
    {"else", Shape::Schema},
    {"allOf", Shape::SchemaArray},
    {"anyOf", Shape::SchemaArray},
    {"oneOf", Shape::SchemaArray},
    {"not", Shape::Schema},
    // unevaluated
    {"unevaluatedItems", Shape::Schema},
    {"unevaluatedProperties", Shape::Schema},
    // validation
    {"type", Shape::Type},
    {"const", Shape::Any},
    {"enum", Shape::Array},
    {"multipleOf", Shape::PositiveNumber},
    {"maximum", Shape::Number},
    {"exclusiveMaximum", Shape::Number},
    {"minimum", Shape::Number},
    {"exclusiveMinimum", Shape::Number},
    {"maxLength", Shape::NonNegativeInteger},
    {"minLength", Shape::NonNegativeInteger},
    {"pattern", Shape::String},
    {"maxItems", Shape::NonNegativeInteger},
    {"minItems", Shape::NonNegativeInteger},
    {"uniqueItems", Shape::Boolean},
    {"maxContains", Shape::NonNegativeInteger},
    {"minContains", Shape::NonNegativeInteger},
    {"maxProperties", Shape::NonNegativeInteger},
    {"minProperties", Shape::NonNegativeInteger},
    {"required", Shape::StringArray},
    {"dependentRequired", Shape::StringArrayMap},
    // meta-data
    {"title", Shape::String},
    {"description", Shape::String},
    {"default", Shape::Any},
    {"deprecated", Shape::Boolean},
    {"readOnly", Shape::Boolean},
    {"writeOnly", Shape::Boolean},
    {"examples", Shape::Array},
    // format annotation
    {"format", Shape::String},
    // content
    {"contentEncoding", Shape::String},
    {"contentMediaType", Shape::String},
    {"contentSchema", Shape::Schema},
};

// A linear scan over the table; the first entry with an equal name wins.
const Keyword* find_keyword(std::string_view name) {
  for (const Keyword& k : kKeywords) {
    if (k.name == name) {
      return &k;
    }
  }
  return nullptr;
}

// Only these seven type names are accepted, and they must be exact lowercase strings.
bool is_simple_type(const Json& v) {
  if (!v.is_string()) {
    return false;
  }
  const auto& s = v.get_ref<const std::string&>();
  return s == "array" || s == "boolean" || s == "integer" || s == "null" || s == "number" ||
         s == "object" || s == "string";
}

// JSON Schema's integer: any number whose value is whole, 3.0 included.
bool is_non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) {
    return true;
  }
  if (v.is_number_integer()) {
    // A signed integer can be negative, so it is compared against zero. An unsigned one passes at
    // once.
    return v.get<std::int64_t>() >= 0;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // For example, 3.0 passes and 3.5 fails. Infinity and NaN are rejected by isfinite before
    // trunc is compared.
    return std::isfinite(d) && d >= 0 && std::trunc(d) == d;
  }
  return false;
}

// The caller must pass an array, since get_ref on any other value throws. For example,
// ["a","b","a"] fails on the third item.
bool unique_strings(const Json& array) {
  const auto& items = array.get_ref<const Json::array_t&>();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_string()) {
      return false;
    }
    // Each item is compared with every earlier one, so the cost grows with the square of the
    // length.
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j] == items[i]) {
        return false;
      }
    }
  }
  return true;
}

// Holds no state: each call recurses through subschemas and builds the JSON Pointer location of
// the first fault it finds.
class MetaChecker {
 public:
  std::expected<void, std::string> schema(const Json& s, const std::string& where) {
    // true and false are whole schemas in Draft 2020-12, with nothing inside to check.
    if (s.is_boolean()) {
      return {};
    }
    if (!s.is_object()) {
      return fail(where, "a schema must be an object or a boolean");
    }
    for (const auto& [name, value] : s.items()) {
      const Keyword* k = find_keyword(name);
      if (k == nullptr) {
        continue;
      }
      // The location grows as a JSON Pointer. For example, a property named "a/b" under
      // /properties is reported as /properties/a~1b.
      const std::string at = where + "/" + escape(name);
      if (auto r = keyword(*k, value, at); !r) {
        // Stops at the first failing keyword, so only one fault is ever reported.
        return r;
      }
    }
    return {};
  }

 private:
  // Maps each character on its own, so "~1" becomes "~01" and no output is escaped twice.
  static std::string escape(std::string_view token) {
    std::string out;
    for (char c : token) {
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out += c;
      }
    }
    return out;
  }

  static std::unexpected<std::string> fail(const std::string& where, std::string_view what) {
    // The root is reported as "/" rather than an empty location. A bad root type reads "/: a
    // schema must be an object or a boolean".
    return std::unexpected((where.empty() ? std::string("/") : where) + ": " + std::string(what));
  }

  std::expected<void, std::string> keyword(const Keyword& k, const Json& v, const std::string& at) {
    switch (k.shape) {
      case Shape::Any:
        return {};
      case Shape::String:
        return v.is_string() ? std::expected<void, std::string>{} : fail(at, "must be a string");
      case Shape::Boolean:
        return v.is_boolean() ? std::expected<void, std::string>{} : fail(at, "must be a boolean");
      case Shape::Number:
        return v.is_number() ? std::expected<void, std::string>{} : fail(at, "must be a number");
      case Shape::PositiveNumber:
        // is_number is checked first, so get<double> never runs on a non-number. A multipleOf of 0
        // or -2 fails.
        return v.is_number() && v.get<double>() > 0 ? std::expected<void, std::string>{}
                                                    : fail(at, "must be a number above 0");
      case Shape::NonNegativeInteger:
        return is_non_negative_integer(v) ? std::expected<void, std::string>{}
                                          : fail(at, "must be a non-negative integer");
      case Shape::Array:
        return v.is_array() ? std::expected<void, std::string>{} : fail(at, "must be an array");
      case Shape::StringArray:
        return v.is_array() && unique_strings(v) ? std::expected<void, std::string>{}
                                                 : fail(at, "must be an array of unique strings");
      case Shape::Schema:
        return schema(v, at);
      case Shape::SchemaArray: {
        // Draft 2020-12 requires allOf, anyOf, oneOf and prefixItems to hold at least one schema,
        // so [] is rejected.
        if (!v.is_array() || v.empty()) {
          return fail(at, "must be a non-empty array of schemas");
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
          // Array members are located by index, for example /allOf/1.
          if (auto r = schema(v[i], at + "/" + std::to_string(i)); !r) {
            return r;
          }
        }
        return {};
      }
      case Shape::SchemaMap: {
        if (!v.is_object()) {
          return fail(at, "must be an object of schemas");
        }
        for (const auto& [name, member] : v.items()) {
          if (auto r = schema(member, at + "/" + escape(name)); !r) {
            return r;
          }
        }
        return {};
      }
      case Shape::StringArrayMap: {
        if (!v.is_object()) {
          return fail(at, "must be an object of string arrays");
        }
        for (const auto& [name, member] : v.items()) {
          // dependentRequired members must each be arrays of unique strings. The fault names the
          // offending member, not the keyword.
          if (!member.is_array() || !unique_strings(member)) {
            return fail(at + "/" + escape(name), "must be an array of unique strings");
          }
        }
        return {};
      }
      case Shape::Type: {
        if (is_simple_type(v)) {
          return {};
        }
        // For example, ["string","null"] passes, ["string","string"] fails the uniqueness check
        // and ["text"] fails the type-name check.
        if (v.is_array() && !v.empty() && unique_strings(v)) {
          bool all_simple = true;
          for (const Json& t : v) {
            // The && skips is_simple_type once a name has failed, though the loop still runs to
            // the end.
            all_simple = all_simple && is_simple_type(t);
          }
          if (all_simple) {
            return {};
          }
        }
        return fail(at, "must be a simple type name or a non-empty array of unique ones");
      }
      case Shape::Vocabulary: {
        if (!v.is_object()) {
          return fail(at, "must be an object of booleans");
        }
        for (const auto& [name, member] : v.items()) {
          if (!member.is_boolean()) {
            return fail(at + "/" + escape(name), "must be a boolean");
          }
        }
        return {};
      }
    }
    // Reached only by a shape value outside the enum, since every enumerator returns inside the
    // switch.
    return {};
  }
};

}  // namespace

std::expected<void, std::string> check_meta_schema(const Json& document) {
  // The empty start location makes root faults read "/" through fail.
  return MetaChecker().schema(document, "");
}

}  // namespace nimb::protocol
