// The projection rule every public report shares, and the reading texts of the public records.
#include <string>
#include <variant>

#include "report_reading.hpp"

#include "nimb/protocol/codec.hpp"

namespace nimb::protocol::report_reading {
namespace {

bool is_string_equal(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

}  // namespace

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(length);
  out += ", expected ";
  out += expected;
  return out;
}

std::string struct_with_elements(std::string_view type_name, std::size_t count) {
  std::string out = wire::record_expecting(type_name);
  out += " with ";
  out += std::to_string(count);
  out += count == 1 ? " element" : " elements";
  return out;
}

std::optional<Json> matching_event(const NimbCurrentLiveEventOutput& event, std::string_view type,
                                   const std::string_view* command_id) {
  // The written "type" is the record's own text, so an event of another kind is turned away before
  // the whole event is written back: the reducer offers most events to several projections.
  const std::string_view held = std::visit([](const auto& record) -> std::string_view { return record.type; },
                                           event.value);
  if (held != type) {
    return std::nullopt;
  }
  // Writing a typed event back cannot fail: it builds a JSON value and writes no text.
  Json written = live_event_to_value(event);
  if (!is_string_equal(member_or_null(written, "type"), type)) {
    return std::nullopt;
  }
  if (command_id != nullptr && !is_string_equal(member_or_null(written, "command_id"), *command_id)) {
    return std::nullopt;
  }
  return written;
}

Json take_member(Json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) {
    return Json(nullptr);
  }
  return std::move(*found);
}

const Json& member_or_null(const Json& value, std::string_view name) {
  static const Json null_value(nullptr);
  if (!value.is_object()) {
    return null_value;
  }
  const auto found = value.find(name);
  return found == value.end() ? null_value : *found;
}

}  // namespace nimb::protocol::report_reading
