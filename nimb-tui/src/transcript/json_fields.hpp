// Reading the members of a tool's JSON arguments: a member by name, a string member, and a number
// read as a non-negative integer (10.0 is a number of another form and does not count).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"

namespace nimb::tui {

// The member, or null when `object` is no object or has no such member.
inline const protocol::Json* find_member(const protocol::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The member's text, or nothing when it is absent or not a string.
inline std::optional<std::string_view> string_member(const protocol::Json& object,
                                                     std::string_view key) {
  const protocol::Json* value = find_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// True when the member is absent or null, as for a JSON object that is no object.
inline bool is_absent_or_null(const protocol::Json* value) {
  return value == nullptr || value->is_null();
}

// True only for a member that holds `true`.
inline bool is_true_member(const protocol::Json& object, std::string_view key) {
  const protocol::Json* value = find_member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

inline std::optional<std::uint64_t> non_negative_integer(const protocol::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace nimb::tui
