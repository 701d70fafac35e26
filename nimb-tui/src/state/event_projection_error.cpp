// The texts of a refused projection.
#include "state/event_projection_error.hpp"

#include <utility>

namespace nimb::tui {

// Only the writer's text is kept. The event, field and limit are left at their defaults, and
// `display` does not read them for this kind.
EventProjectionError EventProjectionError::encode(std::string writer_text) {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::Encode;
  error.detail = std::move(writer_text);
  return error;
}

// No limit is set. `display` still formats one for every kind, but uses it only for the kinds that
// set it.
EventProjectionError EventProjectionError::invalid_field(std::string_view event,
                                                         std::string_view field) {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::InvalidField;
  error.event = event;
  error.field = field;
  return error;
}

EventProjectionError EventProjectionError::field_over_limit(std::string_view event,
                                                            std::string_view field,
                                                            std::uint64_t limit) {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::FieldOverLimit;
  error.event = event;
  error.field = field;
  error.limit = limit;
  return error;
}

// The limit is the same constant the session check applies, so the text names the bound that was
// actually enforced.
EventProjectionError EventProjectionError::too_many_sessions() {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::TooManySessions;
  error.limit = kMaxSessionRows;
  return error;
}

EventProjectionError EventProjectionError::too_many_tree_nodes() {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::TooManyTreeNodes;
  error.limit = kMaxTreeNodes;
  return error;
}

EventProjectionError EventProjectionError::queue_too_many_items(std::string_view event) {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::QueueTooManyItems;
  error.event = event;
  error.limit = kMaxQueueItems;
  return error;
}

EventProjectionError EventProjectionError::queue_too_many_bytes(std::string_view event) {
  EventProjectionError error;
  error.kind = EventProjectionErrorKind::QueueTooManyBytes;
  error.event = event;
  error.limit = kMaxQueueBytes;
  return error;
}

// Each kind reads only the fields its factory sets. Example: field_over_limit("session.stats",
// "stats.cost.known_usd", 128) displays "event session.stats stats.cost.known_usd exceeds its
// 128-byte retention limit".
std::string EventProjectionError::display() const {
  const std::string count = std::to_string(limit);
  switch (kind) {
    case EventProjectionErrorKind::Encode:
      return "failed to encode validated live event: " + detail;
    case EventProjectionErrorKind::InvalidField:
      return "event " + event + " is missing or has an invalid " + field + " field";
    case EventProjectionErrorKind::FieldOverLimit:
      return "event " + event + " " + field + " exceeds its " + count + "-byte retention limit";
    case EventProjectionErrorKind::TooManySessions:
      return "session report has more than " + count + " sessions";
    case EventProjectionErrorKind::TooManyTreeNodes:
      return "session tree report has more than " + count + " nodes";
    case EventProjectionErrorKind::QueueTooManyItems:
      return "queue event " + event + " has more than " + count + " messages";
    case EventProjectionErrorKind::QueueTooManyBytes:
      return "queue event " + event + " exceeds the " + count + "-byte content limit";
  }
  // Reached only if `kind` holds a value outside the listed enumerators; the text is then empty.
  return {};
}

}  // namespace nimb::tui
