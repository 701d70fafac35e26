// The projection rule every public report shares, and the reading texts of the public records.
#include <string>
#include <type_traits>
#include <variant>

#include "report_reading.hpp"

#include "nimb/protocol/codec.hpp"

namespace nimb::protocol::report_reading {

// Builds messages of the form "invalid length 2, expected …", with the expected text passed in by
// read_record.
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
  // A count of 1 takes the singular "element".
  out += count == 1 ? " element" : " elements";
  return out;
}

bool matches(const NimbCurrentLiveEventOutput& event, std::string_view type,
             const std::string_view* command_id) {
  if (event_type(event) != type) {
    return false;
  }
  // A null command_id matches any event of the type. Otherwise the event's command id must equal
  // it.
  return command_id == nullptr || nimb::protocol::command_id(event) == *command_id;
}

Json written_payload(const NimbCurrentLiveEventOutput& event, std::string_view name) {
  // An empty name stands for the whole event, written back as one value.
  if (name.empty()) {
    return live_event_to_value(event);
  }
  return std::visit(
      [name](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        // Finds the named field in the held record's table and writes just that member into a
        // scratch object.
        for (const auto& field : R::table().fields) {
          if (field.name == name) {
            Json::object_t written;
            field.write(record, written, field.name, field.required);
            const auto member = written.begin();
            // The field's writer may leave the object empty for an absent optional member, and
            // then null is returned. An unknown name also gives null.
            return member == written.end() ? Json(nullptr) : std::move(member->second);
          }
        }
        return Json(nullptr);
      },
      event.value);
}

}  // namespace nimb::protocol::report_reading
