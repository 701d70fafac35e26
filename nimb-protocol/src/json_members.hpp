// Reading members of JSON values that may not be objects, for the checks that walk schema documents
// and validated values.
#pragma once

#include <string_view>

#include "nimb/protocol/json.hpp"

namespace nimb::protocol {

// The member `name` of `value`; null when it is missing or `value` is no object.
inline const Json* find_member(const Json& value, std::string_view name) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto& object = value.get_ref<const Json::object_t&>();
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}

// The member `name` of `value`, where a rule says that absent counts as null.
inline const Json& member_or_null(const Json& value, std::string_view name) {
  static const Json null_value;
  const Json* found = find_member(value, name);
  return found == nullptr ? null_value : *found;
}

}  // namespace nimb::protocol
