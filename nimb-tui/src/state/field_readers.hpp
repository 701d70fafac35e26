// Field readers of the event projection: each takes one member of an event's decoded record, in the
// shape the record holds it, and keeps its text whole, cut to a byte budget, or refused past its
// limit naming the field. The decoding has already checked every member's type and presence; what
// is left to refuse are the byte limits the schema does not state and the rules between fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/generated/events.hpp"
#include "runtime/hydration_profile.hpp"
#include "state/client_event.hpp"
#include "state/event_projection_error.hpp"

namespace nimb::tui::event_projection {

using protocol::NimbCurrentLiveEventOutput;

template <class T>
using FieldResult = std::expected<T, EventProjectionError>;
using Projected = FieldResult<ClientEvent>;

// Cut texts keep at most this many lines besides their byte budget.
inline constexpr std::uint64_t kCutLines = 8;
// Error texts, notices and descriptions the client keeps.
inline constexpr std::uint64_t kErrorTextBytes = 1024;
// Command ids a report may carry.
inline constexpr std::uint64_t kCommandIdBytes = 256;
// Identifiers: sessions, paths, entries.
inline constexpr std::uint64_t kIdentifierBytes = 4096;
// The head and the tail of a tool's output.
inline constexpr std::uint64_t kOutputBytes = 65536;
inline constexpr std::uint64_t kOutputLines = 500;

// The decoding and the generated model disagree on the record an event's type is read as.
inline constexpr std::string_view kRecordMismatchText =
    "decoded live event holds a record its type is never read as";

// The wire text of a record's text member, taken from it: a plain or checked string, the name of
// an enumeration's value, or a time stamp as the wire writes it.
inline std::string owned_text(std::string&& text) { return std::move(text); }
template <protocol::wire::ValidatedStringType T>
std::string owned_text(T&& text) {
  return std::forward<T>(text).str();
}
template <protocol::wire::WireEnum E>
std::string owned_text(E value) {
  return std::string(protocol::wire::wire_text(value));
}
std::string owned_text(const protocol::wire::UtcTimestamp& timestamp);

template <class T>
std::optional<std::string> owned_text(std::optional<T>&& text) {
  if (!text) return std::nullopt;
  return owned_text(std::move(*text));
}

// The head of `text` within `max_bytes` and 8 lines.
std::string cut_text(std::string_view text, std::uint64_t max_bytes);
inline std::string cut_text(const std::string& text, std::uint64_t max_bytes) {
  return cut_text(std::string_view(text), max_bytes);
}
std::optional<std::string> cut_text(const std::optional<std::string>& text,
                                    std::uint64_t max_bytes);

// The call identity key of an id the event may leave out.
std::optional<std::string> optional_call_key(const std::optional<std::string>& id);

// The checks of one event's fields, made in order: the first refusal is kept, and the checks after
// it change nothing. A step with effects beyond the event asks passed() first.
class FieldChecks {
 public:
  explicit FieldChecks(std::string_view type) : type_(type) {}

  // `text`; refused naming `field` when longer than `limit` bytes.
  std::string limited(std::string text, std::string_view field, std::uint64_t limit);
  std::optional<std::string> limited(std::optional<std::string> text, std::string_view field,
                                     std::uint64_t limit);
  // Refused naming `field` unless `holds`.
  void require(bool holds, std::string_view field);
  void refuse(EventProjectionError error);

  bool passed() const noexcept { return !refusal_; }
  std::string_view type() const noexcept { return type_; }
  // `kind` when every check passed, else the first refusal.
  template <class Kind>
  Projected result(Kind&& kind) && {
    if (refusal_) return std::unexpected(std::move(*refusal_));
    return Projected(std::in_place, std::forward<Kind>(kind));
  }
  // The first refusal; only after a check failed.
  EventProjectionError refusal() && { return std::move(*refusal_); }

 private:
  std::string_view type_;
  std::optional<EventProjectionError> refusal_;
};

// The command id of a report's record, refused past its limit.
template <class Record>
auto report_command_id(Record& record, FieldChecks& checks) {
  return checks.limited(owned_text(std::move(record.command_id)), "command_id", kCommandIdBytes);
}

// What `project` makes of the record `event` holds. The record must be `Record`, the record of the
// event's type, or one of `Twins`: an earlier record of the very same members, which the decoding,
// taking the first record that fits, reads that type as. Anything else is a fault of the generated
// model.
template <class Record, class... Twins, class Project>
auto with_record(NimbCurrentLiveEventOutput& event, std::string_view type, Project&& project)
    -> std::invoke_result_t<Project&, Record&> {
  if (auto* record = std::get_if<Record>(&event.value)) return project(*record);
  if constexpr (sizeof...(Twins) > 0) {
    return with_record<Twins...>(event, type, project);
  } else {
    protocol::fatal(kRecordMismatchText, type);
  }
}

// The projection of the events of one type, from the event and its type text. A history page's
// stages run on `timer`; every other projection leaves it alone.
using Projector = Projected (*)(NimbCurrentLiveEventOutput& event, std::string_view type,
                                hydration_profile::StageTimer timer);

struct TypeProjection {
  std::string_view type;
  Projector project;
};

// The projector of `type` in `table`; null when the table has none.
constexpr Projector find_projector(std::span<const TypeProjection> table, std::string_view type) {
  for (const TypeProjection& entry : table) {
    if (entry.type == type) return entry.project;
  }
  return nullptr;
}

// The projector of a type whose record is `Record`, made by `Project` from the record, and from
// the timer when `Project` times stages of its own.
template <class Record, auto Project>
Projected project_record(NimbCurrentLiveEventOutput& event, std::string_view type,
                         hydration_profile::StageTimer timer) {
  return with_record<Record>(event, type, [type, timer](Record& record) -> Projected {
    if constexpr (std::is_invocable_v<decltype(Project), Record&, std::string_view,
                                      hydration_profile::StageTimer>) {
      return Project(record, type, timer);
    } else {
      return Project(record, type);
    }
  });
}

// One output text in a single pass: line endings normalised (CR LF and a lone CR become LF), the
// whole text's counts, its head and its tail.
struct OutputText {
  std::string head;             // at most 500 started lines and 65536 bytes
  std::string tail;             // the last 65536 bytes, then at most 500 lines of them
  std::uint64_t bytes = 0;      // of the whole normalised text, saturating
  std::uint64_t lines = 0;      // saturating; 0 for the empty text
  bool head_truncated = false;  // the head is short of the text and ends inside a line

  bool operator==(const OutputText&) const = default;
};

OutputText output_text(std::string_view text);

struct StreamText {
  std::string tail;
  std::uint64_t bytes = 0;

  bool operator==(const StreamText&) const = default;
};

// None for none; a text: the tail and byte count of output_text.
std::optional<StreamText> stream_text(const std::optional<std::string>& text);

}  // namespace nimb::tui::event_projection
