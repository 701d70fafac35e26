// Field readers of the event projection: each reads one member of an event's JSON object, accepts
// exactly one shape, cuts or refuses texts against a byte budget, and names the field when it
// refuses. `type` is the event's type text and is used only in refusals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"
#include "state/client_event.hpp"
#include "state/event_projection_error.hpp"

namespace nimb::tui::event_projection {

using protocol::Json;

template <class T>
using FieldResult = std::expected<T, EventProjectionError>;
using Projected = FieldResult<ClientEvent>;

// Cut texts keep at most this many lines besides their byte budget.
inline constexpr std::uint64_t kCutLines = 8;
// Error texts, notices and descriptions the client keeps.
inline constexpr std::uint64_t kErrorTextBytes = 1024;
// The head and the tail of a tool's output.
inline constexpr std::uint64_t kOutputBytes = 65536;
inline constexpr std::uint64_t kOutputLines = 500;

// The member, or null when `object` is no object or has none of that name.
const Json* find_field(const Json& object, std::string_view field);

// The head of `text` within `max_bytes` and 8 lines.
std::string cut_text(std::string_view text, std::uint64_t max_bytes);

// A string of any length, read in place.
FieldResult<std::string_view> required_string_view(const Json& object, std::string_view type,
                                                   std::string_view field);

FieldResult<std::string> required_unbounded_string(const Json& object, std::string_view type,
                                                   std::string_view field);
// Longer than `limit` bytes: FieldOverLimit.
FieldResult<std::string> required_string(const Json& object, std::string_view type,
                                         std::string_view field, std::uint64_t limit);
// Absent or null: none; a string as required_string.
FieldResult<std::optional<std::string>> optional_limited_string(const Json& object,
                                                                std::string_view type,
                                                                std::string_view field,
                                                                std::uint64_t limit);
// Absent or null: none; a string is cut to `limit` bytes and 8 lines.
FieldResult<std::optional<std::string>> optional_string(const Json& object, std::string_view type,
                                                        std::string_view field,
                                                        std::uint64_t limit);
// A string, cut to `limit` bytes and 8 lines.
FieldResult<std::string> bounded_string(const Json& object, std::string_view type,
                                        std::string_view field, std::uint64_t limit);
// Null or a string; absent is refused.
FieldResult<std::optional<std::string>> nullable_string(const Json& object, std::string_view type,
                                                        std::string_view field);
FieldResult<std::optional<std::string>> optional_unbounded_string(const Json& object,
                                                                  std::string_view type,
                                                                  std::string_view field);
// Absent or null: none; a string: its call identity key.
FieldResult<std::optional<std::string>> optional_call_key(const Json& object, std::string_view type,
                                                          std::string_view field);
FieldResult<bool> required_bool(const Json& object, std::string_view type, std::string_view field);
// Absent: `fallback`; null is refused.
FieldResult<bool> optional_bool(const Json& object, std::string_view type, std::string_view field,
                                bool fallback);
// A non-negative integer.
FieldResult<std::uint64_t> required_count(const Json& object, std::string_view type,
                                          std::string_view field);
// Absent: `fallback`; null is refused.
FieldResult<std::uint64_t> optional_count(const Json& object, std::string_view type,
                                          std::string_view field, std::uint64_t fallback);
// Absent or null: none; an integer within signed 64 bits.
FieldResult<std::optional<std::int64_t>> optional_integer(const Json& object, std::string_view type,
                                                          std::string_view field);
FieldResult<const Json::array_t*> required_array(const Json& object, std::string_view type,
                                                 std::string_view field);
FieldResult<const Json*> required_object(const Json& object, std::string_view type,
                                         std::string_view field);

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

FieldResult<OutputText> output_text(const Json& object, std::string_view type,
                                    std::string_view field);

struct StreamText {
  std::string tail;
  std::uint64_t bytes = 0;

  bool operator==(const StreamText&) const = default;
};

// Absent or null: none; a string: the tail and byte count of output_text.
FieldResult<std::optional<StreamText>> optional_stream_text(const Json& object,
                                                            std::string_view type,
                                                            std::string_view field);

}  // namespace nimb::tui::event_projection

// Inside a projection returning a FieldResult: reads one field into `name`, or returns the
// refusal. Fields are read in order and the first refusal ends the projection.
// NOLINTBEGIN(bugprone-macro-parentheses): `name` is pasted into declarations, not an expression
#define NIMB_READ(name, expr)                                               \
  auto name##_read = (expr);                                                \
  if (!name##_read) return std::unexpected(std::move(name##_read.error())); \
  auto name = std::move(*name##_read)
// NOLINTEND(bugprone-macro-parentheses)
