// Canonical validation: schema, cross-field invariants and the report checks, in that order.
#include "nimb/protocol/canonical.hpp"

#include <cstdint>
#include <set>

#include "json_members.hpp"

namespace nimb::protocol {
namespace {

constexpr std::string_view kInvariantsKeyword = "x-nimb-cross-field-invariants";

// Turns a possibly missing member into a pointer to its text, or null when the member is absent or
// not a string, so callers handle "missing" and "wrong type" with one check.
const std::string* text(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Accepts both integer forms the JSON library keeps: unsigned values outright, signed ones only
// when not negative, so the later get<std::uint64_t>() never sees a negative number; a floating
// value such as 3.0 is refused.
bool is_non_negative_integer(const Json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Each kind below returns whether the invariant holds; a missing or non-text parameter makes the
// invariant malformed, which fails like a broken one.

bool array_subset(const Json& invariant, const Json& value) {
  const std::string* subset_name = text(find_member(invariant, "subset_property"));
  const std::string* superset_name = text(find_member(invariant, "superset_property"));
  if (subset_name == nullptr || superset_name == nullptr) {
    return false;
  }
  const Json* subset = find_member(value, *subset_name);
  const Json* superset = find_member(value, *superset_name);
  if (subset == nullptr || superset == nullptr || !subset->is_array() || !superset->is_array()) {
    return false;
  }
  // Each subset element needs a wire_equal match somewhere in the superset, and duplicates are not
  // counted, so ["a","a"] is a subset of ["a"]; an empty subset always holds.
  for (const Json& needle : *subset) {
    bool found = false;
    for (const Json& candidate : *superset) {
      if (wire_equal(needle, candidate)) {
        found = true;
        break;
      }
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

bool properties_not_equal(const Json& invariant, const Json& value) {
  const std::string* left_name = text(find_member(invariant, "left_property"));
  const std::string* right_name = text(find_member(invariant, "right_property"));
  if (left_name == nullptr || right_name == nullptr) {
    return false;
  }
  const Json* left = find_member(value, *left_name);
  const Json* right = find_member(value, *right_name);
  // With exactly one side absent the two differ and the invariant holds; with both absent they
  // count as equal and it fails.
  if (left == nullptr || right == nullptr) {
    return (left == nullptr) != (right == nullptr);
  }
  return !wire_equal(*left, *right);
}

bool array_item_property_unique(const Json& invariant, const Json& value) {
  const std::string* array_name = text(find_member(invariant, "array_property"));
  const std::string* item_name = text(find_member(invariant, "item_property"));
  if (array_name == nullptr || item_name == nullptr) {
    return false;
  }
  const Json* array = find_member(value, *array_name);
  if (array == nullptr || !array->is_array()) {
    return false;
  }
  // The views point into the items' own strings, which outlive the set. An item whose key is
  // missing or not text fails the invariant, as does the second of two equal keys.
  std::set<std::string_view> seen;
  for (const Json& item : *array) {
    const std::string* key = text(find_member(item, *item_name));
    if (key == nullptr || !seen.insert(*key).second) {
      return false;
    }
  }
  return true;
}

bool array_length_at_most_property(const Json& invariant, const Json& value) {
  const std::string* array_name = text(find_member(invariant, "array_property"));
  const std::string* maximum_name = text(find_member(invariant, "maximum_property"));
  if (array_name == nullptr || maximum_name == nullptr) {
    return false;
  }
  const Json* array = find_member(value, *array_name);
  const Json* maximum = find_member(value, *maximum_name);
  if (array == nullptr || maximum == nullptr || !array->is_array() ||
      !is_non_negative_integer(*maximum)) {
    // A missing array property fails rather than counting as empty, and so does a maximum that is
    // negative or not an integer.
    return false;
  }
  // Example: a maximum of 2 passes an array of two elements and fails one of three.
  return array->size() <= maximum->get<std::uint64_t>();
}

bool value_equals_prefixed_property(const Json& invariant, const Json& value) {
  const std::string* prefix = text(find_member(invariant, "prefix"));
  const std::string* source_name = text(find_member(invariant, "source_property"));
  const std::string* value_name = text(find_member(invariant, "value_property"));
  if (prefix == nullptr || source_name == nullptr || value_name == nullptr) {
    return false;
  }
  const std::string* source = text(find_member(value, *source_name));
  const std::string* prefixed = text(find_member(value, *value_name));
  if (source == nullptr || prefixed == nullptr) {
    return false;
  }
  // Together the three tests require the value to be the prefix followed by the source and nothing
  // more: prefix "user:" with source "42" holds only for "user:42".
  const std::string_view whole(*prefixed);
  return whole.size() == prefix->size() + source->size() && whole.starts_with(*prefix) &&
         whole.substr(prefix->size()) == *source;
}

bool boolean_reports_property_change(const Json& invariant, const Json& value) {
  const std::string* boolean_name = text(find_member(invariant, "boolean_property"));
  const std::string* previous_name = text(find_member(invariant, "previous_property"));
  const std::string* current_name = text(find_member(invariant, "current_property"));
  if (boolean_name == nullptr || previous_name == nullptr || current_name == nullptr) {
    return false;
  }
  const Json* changed = find_member(value, *boolean_name);
  if (changed == nullptr || !changed->is_boolean()) {
    return false;
  }
  // A missing previous or current member reads as null, so an absent previous beside a null
  // current counts as unchanged and the boolean must then be false.
  const bool differ =
      !wire_equal(member_or_null(value, *previous_name), member_or_null(value, *current_name));
  return changed->get<bool>() == differ;
}

bool value_equals_last_array_item_property(const Json& invariant, const Json& value) {
  const std::string* when_name = text(find_member(invariant, "when_property"));
  const std::string* array_name = text(find_member(invariant, "array_property"));
  const std::string* item_name = text(find_member(invariant, "item_property"));
  const std::string* value_name = text(find_member(invariant, "value_property"));
  if (when_name == nullptr || array_name == nullptr || item_name == nullptr ||
      value_name == nullptr) {
    return false;
  }
  const Json* when = find_member(value, *when_name);
  if (when == nullptr || !when->is_boolean()) {
    return false;
  }
  // A false flag makes the invariant hold without looking at the array at all.
  if (!when->get<bool>()) {
    return true;
  }
  const Json* array = find_member(value, *array_name);
  // When the flag is true, a missing or empty array fails, since there is no last item to compare.
  if (array == nullptr || !array->is_array() || array->empty()) {
    return false;
  }
  // member_or_null of an element that is not an object is null too.
  return wire_equal(member_or_null(value, *value_name), member_or_null(array->back(), *item_name));
}

// Dispatches on the invariant's kind text. A missing or unrecognised kind fails, so an invariant
// this code cannot evaluate refuses the value instead of being skipped.
bool invariant_holds(const Json& invariant, const Json& value) {
  const std::string* kind = text(find_member(invariant, "kind"));
  if (kind == nullptr) {
    return false;
  }
  if (*kind == "array-subset") {
    return array_subset(invariant, value);
  }
  if (*kind == "properties-not-equal") {
    return properties_not_equal(invariant, value);
  }
  if (*kind == "array-item-property-unique") {
    return array_item_property_unique(invariant, value);
  }
  if (*kind == "array-length-at-most-property") {
    return array_length_at_most_property(invariant, value);
  }
  if (*kind == "value-equals-prefixed-property") {
    return value_equals_prefixed_property(invariant, value);
  }
  if (*kind == "boolean-reports-property-change") {
    return boolean_reports_property_change(invariant, value);
  }
  if (*kind == "value-equals-last-array-item-property") {
    return value_equals_last_array_item_property(invariant, value);
  }
  return false;
}

// The definition that the discriminator maps the value's `type` to, or the document root.
const Json& record_schema(const CompiledSchema& schema, const std::string* type) {
  // A value without a text type is checked against the invariants on the root schema.
  if (type == nullptr) {
    return schema.schema;
  }
  const auto record = schema.records.find(*type);
  // An unknown type, or a null entry in records, falls back to the root as well.
  return record == schema.records.end() || record->second == nullptr ? schema.schema
                                                                     : *record->second;
}

ProtocolError refusal(ProtocolErrorKind kind, std::string_view text) {
  return ProtocolError(kind, std::string(text));
}

// Sums model counts over catalog.providers and stops once the running total exceeds
// kMaxCatalogModels. A missing catalog or providers array passes, and a provider without a models
// array adds nothing.
bool within_model_limit(const Json& value) {
  const Json& providers = member_or_null(member_or_null(value, "catalog"), "providers");
  if (!providers.is_array()) {
    return true;
  }
  std::size_t total = 0;
  for (const Json& provider : providers) {
    const Json* models = find_member(provider, "models");
    if (models != nullptr && models->is_array()) {
      total += models->size();
      if (total > kMaxCatalogModels) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Checks the invariants in order and stops at the first that fails; every failure maps to the same
// message, so the error does not say which invariant broke.
std::expected<void, ProtocolError> check_cross_field_invariants(const Json& schema_node,
                                                                const Json& value) {
  const Json* invariants = find_member(schema_node, kInvariantsKeyword);
  // A node whose invariants member is absent or not an array imposes no cross-field rules.
  if (invariants == nullptr || !invariants->is_array()) {
    return {};
  }
  for (const Json& invariant : *invariants) {
    if (!invariant_holds(invariant, value)) {
      return std::unexpected(refusal(ProtocolErrorKind::Invariant, kCrossFieldInvariantMessage));
    }
  }
  return {};
}

std::expected<void, ProtocolError> canonical_validate(const CompiledSchema& schema,
                                                      const Json& value) {
  // Schema validation runs first, so the later checks see only values that already passed the
  // compiled validator.
  if (!schema.validator.validate(value)) {
    return std::unexpected(refusal(ProtocolErrorKind::Schema, kCanonicalSchemaMessage));
  }
  const std::string* type = text(find_member(value, "type"));
  // The definition picked by type supplies the invariants for the whole value; the command
  // descriptors inside it are checked separately below.
  if (auto checked = check_cross_field_invariants(record_schema(schema, type), value); !checked) {
    return checked;
  }
  if (type != nullptr && *type == "rpc.commands") {
    const Json* commands = find_member(value, "commands");
    // A commands report whose commands member is missing or not an array is refused as a report
    // check.
    if (commands == nullptr || !commands->is_array()) {
      return std::unexpected(
          refusal(ProtocolErrorKind::ReportCheck, kMissingDescriptorArrayMessage));
    }
    // If $defs or RpcCommandDescriptor is absent, member_or_null yields a null descriptor here.
    const Json& descriptor =
        member_or_null(member_or_null(schema.schema, "$defs"), "RpcCommandDescriptor");
    // Commands are checked one by one and the first failing descriptor ends validation with its
    // invariant error.
    for (const Json& command : *commands) {
      if (auto checked = check_cross_field_invariants(descriptor, command); !checked) {
        return checked;
      }
    }
  }
  // The model limit runs after the invariants, so a catalog that also breaks an invariant reports
  // the invariant error instead.
  if (type != nullptr && *type == "rpc.model_catalog" && !within_model_limit(value)) {
    return std::unexpected(refusal(ProtocolErrorKind::ReportCheck, kModelCatalogLimitMessage));
  }
  return {};
}

}  // namespace nimb::protocol
