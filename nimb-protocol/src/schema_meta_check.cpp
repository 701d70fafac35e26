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
  any,
  string,
  boolean,
  number,
  positive_number,
  non_negative_integer,
  array,
  string_array,  // unique strings
  schema,
  schema_array,      // a non-empty array of schemas
  schema_map,        // an object whose members are schemas
  string_array_map,  // an object whose members are string arrays
  type,              // a simple type name, or a non-empty array of unique ones
  vocabulary,        // an object of booleans
};

struct Keyword {
  std::string_view name;
  Shape shape;
};

constexpr Keyword keywords[] = {
    // core
    {"$id", Shape::string},
    {"$schema", Shape::string},
    {"$ref", Shape::string},
    {"$anchor", Shape::string},
    {"$dynamicRef", Shape::string},
    {"$dynamicAnchor", Shape::string},
    {"$vocabulary", Shape::vocabulary},
    {"$comment", Shape::string},
    {"$defs", Shape::schema_map},
    // applicator
    {"prefixItems", Shape::schema_array},
    {"items", Shape::schema},
    {"contains", Shape::schema},
    {"additionalProperties", Shape::schema},
    {"properties", Shape::schema_map},
    {"patternProperties", Shape::schema_map},
    {"dependentSchemas", Shape::schema_map},
    {"propertyNames", Shape::schema},
    {"if", Shape::schema},
    {"then", Shape::schema},
    {"else", Shape::schema},
    {"allOf", Shape::schema_array},
    {"anyOf", Shape::schema_array},
    {"oneOf", Shape::schema_array},
    {"not", Shape::schema},
    // unevaluated
    {"unevaluatedItems", Shape::schema},
    {"unevaluatedProperties", Shape::schema},
    // validation
    {"type", Shape::type},
    {"const", Shape::any},
    {"enum", Shape::array},
    {"multipleOf", Shape::positive_number},
    {"maximum", Shape::number},
    {"exclusiveMaximum", Shape::number},
    {"minimum", Shape::number},
    {"exclusiveMinimum", Shape::number},
    {"maxLength", Shape::non_negative_integer},
    {"minLength", Shape::non_negative_integer},
    {"pattern", Shape::string},
    {"maxItems", Shape::non_negative_integer},
    {"minItems", Shape::non_negative_integer},
    {"uniqueItems", Shape::boolean},
    {"maxContains", Shape::non_negative_integer},
    {"minContains", Shape::non_negative_integer},
    {"maxProperties", Shape::non_negative_integer},
    {"minProperties", Shape::non_negative_integer},
    {"required", Shape::string_array},
    {"dependentRequired", Shape::string_array_map},
    // meta-data
    {"title", Shape::string},
    {"description", Shape::string},
    {"default", Shape::any},
    {"deprecated", Shape::boolean},
    {"readOnly", Shape::boolean},
    {"writeOnly", Shape::boolean},
    {"examples", Shape::array},
    // format annotation
    {"format", Shape::string},
    // content
    {"contentEncoding", Shape::string},
    {"contentMediaType", Shape::string},
    {"contentSchema", Shape::schema},
};

const Keyword* find_keyword(std::string_view name) {
  for (const Keyword& k : keywords) {
    if (k.name == name) {
      return &k;
    }
  }
  return nullptr;
}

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
    return v.get<std::int64_t>() >= 0;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && std::trunc(d) == d;
  }
  return false;
}

bool unique_strings(const Json& array) {
  const auto& items = array.get_ref<const Json::array_t&>();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_string()) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j] == items[i]) {
        return false;
      }
    }
  }
  return true;
}

class MetaChecker {
 public:
  std::expected<void, std::string> schema(const Json& s, const std::string& where) {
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
      const std::string at = where + "/" + escape(name);
      if (auto r = keyword(*k, value, at); !r) {
        return r;
      }
    }
    return {};
  }

 private:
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
    return std::unexpected((where.empty() ? std::string("/") : where) + ": " + std::string(what));
  }

  std::expected<void, std::string> keyword(const Keyword& k, const Json& v, const std::string& at) {
    switch (k.shape) {
      case Shape::any:
        return {};
      case Shape::string:
        return v.is_string() ? std::expected<void, std::string>{} : fail(at, "must be a string");
      case Shape::boolean:
        return v.is_boolean() ? std::expected<void, std::string>{} : fail(at, "must be a boolean");
      case Shape::number:
        return v.is_number() ? std::expected<void, std::string>{} : fail(at, "must be a number");
      case Shape::positive_number:
        return v.is_number() && v.get<double>() > 0 ? std::expected<void, std::string>{}
                                                    : fail(at, "must be a number above 0");
      case Shape::non_negative_integer:
        return is_non_negative_integer(v) ? std::expected<void, std::string>{}
                                          : fail(at, "must be a non-negative integer");
      case Shape::array:
        return v.is_array() ? std::expected<void, std::string>{} : fail(at, "must be an array");
      case Shape::string_array:
        return v.is_array() && unique_strings(v) ? std::expected<void, std::string>{}
                                                 : fail(at, "must be an array of unique strings");
      case Shape::schema:
        return schema(v, at);
      case Shape::schema_array: {
        if (!v.is_array() || v.empty()) {
          return fail(at, "must be a non-empty array of schemas");
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (auto r = schema(v[i], at + "/" + std::to_string(i)); !r) {
            return r;
          }
        }
        return {};
      }
      case Shape::schema_map: {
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
      case Shape::string_array_map: {
        if (!v.is_object()) {
          return fail(at, "must be an object of string arrays");
        }
        for (const auto& [name, member] : v.items()) {
          if (!member.is_array() || !unique_strings(member)) {
            return fail(at + "/" + escape(name), "must be an array of unique strings");
          }
        }
        return {};
      }
      case Shape::type: {
        if (is_simple_type(v)) {
          return {};
        }
        if (v.is_array() && !v.empty() && unique_strings(v)) {
          bool all_simple = true;
          for (const Json& t : v) {
            all_simple = all_simple && is_simple_type(t);
          }
          if (all_simple) {
            return {};
          }
        }
        return fail(at, "must be a simple type name or a non-empty array of unique ones");
      }
      case Shape::vocabulary: {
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
    return {};
  }
};

}  // namespace

std::expected<void, std::string> check_meta_schema(const Json& document) {
  return MetaChecker().schema(document, "");
}

}  // namespace nimb::protocol
