// How public report types are read from JSON values and projected from decoded events; shared by
// the report source files only.
//
// The public readers differ from the generated ones on purpose: they skip members they do not know,
// since they read a narrow slice of a wider event, and their array form counts optional fields too.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json_members.hpp"
#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/reports/common.hpp"

namespace nimb::protocol::wire {

// Public records nest in each other and in lists and options; this lets the runtime's list and
// option readers (with their reservation bound and first-error rule) read them.
template <class R>
requires requires(const Json& value) {
  { R::deserialize_from_value(value) } -> std::same_as<std::expected<R, std::string>>;
}
struct Reader<R> {
  static ReadResult<R> read(const Json& value) { return R::deserialize_from_value(value); }
};

}  // namespace nimb::protocol::wire

namespace nimb::protocol::report_reading {

template <class R>
struct Field {
  std::string_view name;
  // A missing member is none. The array form still needs the element.
  bool optional;
  std::optional<std::string> (*read)(R& record, const Json& value);
};

template <class R, std::size_t N>
using Fields = std::array<Field<R>, N>;

// The reader of a member whose type the wire runtime knows.
template <auto Member>
constexpr auto member = wire::read_member<Member>;

std::string invalid_length(std::size_t length, std::string_view expected);
std::string struct_with_elements(std::string_view type_name, std::size_t count);

// Reads the object or array form of a public record.
template <class R, std::size_t N>
ReportResult<R> read_record(const Json& value, std::string_view type_name,
                            const Fields<R, N>& fields) {
  R record{};
  if (value.is_object()) {
    // Object members are unique, so a field cannot be met twice.
    std::array<bool, N> seen{};
    for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name == key) {
          if (auto error = fields[i].read(record, item)) {
            return std::unexpected(std::move(*error));
          }
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && !fields[i].optional) {
        return std::unexpected(wire::missing_field(fields[i].name));
      }
    }
    return record;
  }
  if (value.is_array()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= items.size()) {
        return std::unexpected(invalid_length(i, struct_with_elements(type_name, N)));
      }
      if (auto error = fields[i].read(record, items[i])) {
        return std::unexpected(std::move(*error));
      }
    }
    if (items.size() > N) {
      return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
    }
    return record;
  }
  return std::unexpected(wire::invalid_type(value, wire::record_expecting(type_name)));
}

// Whether `event` is of `type` and, for a reply, answers `command_id`; read off the typed event.
bool matches(const NimbCurrentLiveEventOutput& event, std::string_view type,
             const std::string_view* command_id);

// The written-back form of one member of the held record (null when the record leaves it out), or
// of the whole event when `name` is empty.
Json written_payload(const NimbCurrentLiveEventOutput& event, std::string_view name);

// The projection rule: match the event, write back its payload (one member, or the whole event when
// `payload` is empty), read it. An unreadable payload is none, or stops the program with `mismatch`
// when given: that is for the reports whose agreement with the schema validation guarantees.
template <class T, class Read>
std::optional<T> project(const NimbCurrentLiveEventOutput& event, std::string_view type,
                         const std::string_view* command_id, std::string_view payload, Read read,
                         std::string_view mismatch = {}) {
  if (!matches(event, type, command_id)) {
    return std::nullopt;
  }
  auto value = read(written_payload(event, payload));
  if (!value) {
    if (!mismatch.empty()) {
      fatal(mismatch, value.error());
    }
    return std::nullopt;
  }
  return std::optional<T>(std::move(*value));
}

}  // namespace nimb::protocol::report_reading
