// The refusal of a backend event that cannot become a client event: which rule it broke, for which
// event and field, and the fixed text that ends the run with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimb::tui {

enum class EventProjectionErrorKind : std::uint8_t {
  Encode,             // the decoded event could not be written back as a value
  InvalidField,       // a field is missing or has the wrong shape
  FieldOverLimit,     // a kept text is longer than its byte limit
  TooManySessions,    // a session report with more rows than the client keeps
  TooManyTreeNodes,   // a session tree page with more nodes than the client keeps
  QueueTooManyItems,  // a queue event with more items than the queue holds
  QueueTooManyBytes,  // a queue event with more content than the queue holds
};

// Names used in place of an event type.
inline constexpr std::string_view kUnknownEventName = "<unknown>";
inline constexpr std::string_view kLiveMessageEventName = "live message";

inline constexpr std::uint64_t kMaxSessionRows = 50;
inline constexpr std::uint64_t kMaxTreeNodes = 200;
inline constexpr std::uint64_t kMaxQueueItems = 100;
inline constexpr std::uint64_t kMaxQueueBytes = 8388608;

struct EventProjectionError {
  EventProjectionErrorKind kind = EventProjectionErrorKind::InvalidField;
  std::string event;  // the event's type text, or one of the names above
  std::string field;  // the wire name, a dotted path, or the name of a check
  std::uint64_t limit = 0;
  std::string detail;  // the JSON writer's text, for Encode

  static EventProjectionError encode(std::string writer_text);
  static EventProjectionError invalid_field(std::string_view event, std::string_view field);
  static EventProjectionError field_over_limit(std::string_view event, std::string_view field,
                                               std::uint64_t limit);
  static EventProjectionError too_many_sessions();
  static EventProjectionError too_many_tree_nodes();
  static EventProjectionError queue_too_many_items(std::string_view event);
  static EventProjectionError queue_too_many_bytes(std::string_view event);

  // The fixed text of the kind with its event, field and limit written in.
  std::string display() const;

  bool operator==(const EventProjectionError&) const = default;
};

}  // namespace nimb::tui
