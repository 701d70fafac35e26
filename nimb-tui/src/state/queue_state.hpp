// The client's mirror of the backend's two prompt queues, with the steer, follow_up and pop_queue
// commands it sent that are not yet settled.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/client_event.hpp"
#include "state/shared_text.hpp"

namespace nimb::tui {

// Display texts (the composer's form of a queued text) are kept for this many items and unmatched
// submissions together, whose texts plus displays stay within this many bytes.
inline constexpr std::size_t kMaxRetainedQueueDisplays = 32;
inline constexpr std::uint64_t kMaxRetainedQueueDisplayBytes = 4194304;

inline constexpr std::string_view kQueueIdentityExhaustedText = "queue item identity exhausted";
inline constexpr std::string_view kQueueOrderExhaustedText = "queue submission order exhausted";

// Item and submission texts are shared, so that copying the state never copies queued text.
struct QueueItem {
  std::optional<std::uint64_t> order;  // the submission this item was bound to
  SharedText text;                     // as the backend reported it
  std::optional<SharedText> display;   // only when non-empty and different from `text`
  std::uint64_t identity = 0;          // stable across reports

  bool operator==(const QueueItem&) const = default;
};

// The `set_queue_mode` or `clear_queue` in flight.
struct PendingQueueOperation {
  std::string command_id;
  std::string command_type;  // "set_queue_mode" or "clear_queue"
  bool reported = false;     // its report arrived before its finish

  bool operator==(const PendingQueueOperation&) const = default;
};

struct QueueSnapshot {
  std::vector<QueueItem> steering;
  std::vector<QueueItem> follow_up;
  std::optional<std::string> token;            // revision of the last report
  std::optional<std::string> refresh_request;  // id of the `get_queue_state` in flight
  std::optional<PendingQueueOperation> pending_operation;
  // The refresh or operation that finished before its report: that report is still taken, once.
  std::optional<std::string> unreported_finish;
  std::optional<std::string> notice;  // the last refusal or failure, for the queue view
  QueueMode steering_mode = QueueMode::OneAtATime;
  QueueMode follow_up_mode = QueueMode::OneAtATime;
  std::uint64_t next_identity = 0;

  // Drops every item's display text.
  void clear_item_texts();
  // Replaces the list of `kind` with `texts`: each text reuses the first unused old item with the
  // same text (keeping its identity, order and display), otherwise becomes a new item. Returns the
  // identities of the new items in list order.
  std::vector<std::uint64_t> rebuild_list(QueueKind kind, std::vector<std::string> texts);
  // Takes the first item of `kind` whose text equals `text` out of its list.
  std::optional<QueueItem> take_item(QueueKind kind, std::string_view text);

  std::vector<QueueItem>& list(QueueKind kind) noexcept {
    return kind == QueueKind::Steering ? steering : follow_up;
  }
  const std::vector<QueueItem>& list(QueueKind kind) const noexcept {
    return kind == QueueKind::Steering ? steering : follow_up;
  }

  bool operator==(const QueueSnapshot&) const = default;
};

// A `steer` or `follow_up` this client sent, kept under its command id until it is settled.
struct QueueSubmission {
  SharedText text;
  std::optional<SharedText> display;
  std::uint64_t order = 0;
  QueueKind kind = QueueKind::Steering;
  bool matched = false;         // bound to a reported item, which now holds the display
  std::optional<bool> outcome;  // the command's finish, once it arrived

  bool operator==(const QueueSubmission&) const = default;
};

// Ordered by command id.
using QueueSubmissions = std::map<std::string, QueueSubmission, std::less<>>;

// The `pop_queue` in flight that brings a queued text back into the composer.
struct QueueRestoration {
  std::string command_id;
  std::optional<std::string> text;  // the text the backend reported removed by this pop
  QueueKind kind = QueueKind::Steering;
  bool text_received = false;
  std::optional<bool> outcome;

  bool operator==(const QueueRestoration&) const = default;
};

// A change of the queues the user asked for; the action carries it with the token the user saw.
struct QueueChange {
  struct SetMode {
    QueueKind kind = QueueKind::Steering;
    QueueMode mode = QueueMode::OneAtATime;

    bool operator==(const SetMode&) const = default;
  };
  struct Pop {
    QueueKind kind = QueueKind::Steering;

    bool operator==(const Pop&) const = default;
  };
  struct Clear {
    std::optional<QueueKind> kind;  // none clears both queues

    bool operator==(const Clear&) const = default;
  };

  std::variant<SetMode, Pop, Clear> change;

  bool operator==(const QueueChange&) const = default;
};

// Whether a text fits into the queue, with the byte total it would bring.
struct QueueRoom {
  enum class Kind : std::uint8_t { Empty, Full, Room };

  Kind kind = Kind::Room;
  std::uint64_t bytes = 0;

  bool operator==(const QueueRoom&) const = default;
};

// The item a restore would bring back.
struct QueueItemToRestore {
  QueueKind kind = QueueKind::Steering;
  std::string text;

  bool operator==(const QueueItemToRestore&) const = default;
};

}  // namespace nimb::tui
