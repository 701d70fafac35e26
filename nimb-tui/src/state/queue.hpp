// The prompt queue's requests and the application of the backend's queue reports.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui {

namespace queue {

inline constexpr std::uint64_t kMaxMessages = 100;
inline constexpr std::uint64_t kMaxBytes = 8388608;

struct Totals {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;

  bool operator==(const Totals&) const = default;
};

// Messages and bytes over both lists and every submission not yet matched, saturating.
Totals totals(const AppState& state) noexcept;
// The last item of the list of `kind`, the one the backend pops; null when the list is empty.
const QueueItem* latest_item(const QueueSnapshot& snapshot, QueueKind kind) noexcept;

}  // namespace queue

namespace reducer {

inline constexpr std::string_view kQueueEmptyTextRefusal = "Enter non-empty text before queueing.";
inline constexpr std::string_view kQueueFullRefusal =
    "Queue is full (100 messages or 8 MiB); kept your draft.";
inline constexpr std::string_view kRestoreInFlightRefusal =
    "A queued item is already being restored.";
inline constexpr std::string_view kNothingToRestoreRefusal =
    "No queued steering or follow-up to restore.";
inline constexpr std::string_view kRefreshBeforeRestoreText =
    "Refresh queues before restoring a queued item.";
inline constexpr std::string_view kQueueNotEditableRefusal =
    "Queue changes require an active, editable run.";
inline constexpr std::string_view kQueueOperationPendingRefusal =
    "A queue operation is already pending.";
inline constexpr std::string_view kQueueChangedRefusal =
    "Queue changed; review the refreshed snapshot and retry.";
inline constexpr std::string_view kNoQueuedItemRefusal = "No queued item to restore.";
inline constexpr std::string_view kQueueOperationFailedText = "Queue operation failed.";
inline constexpr std::string_view kQueueRestorationFailedText = "Queue restoration failed.";
// A refused steer or follow-up: what was refused and how to get its text back, before the
// backend's reason, as a narrow status line shows only the start.
inline constexpr std::string_view kRefusedSteer = "Steer refused";
inline constexpr std::string_view kRefusedFollowUp = "Follow-up refused";
inline constexpr std::string_view kRefusedRestoreHint = " (Alt+Up restores it)";
// Follows the reason a restored queued text was deferred instead of going back into the composer.
inline constexpr std::string_view kDeferredTextRestoreHint =
    "Alt+Up restores deferred items one at a time.";

using QueueResult = std::expected<Effects, ReducerError>;

// The status of a refused steer or follow-up: "Steer refused (Alt+Up restores it)", then ": " and
// the backend's reason on one line when it gave one, within the status bounds.
std::string refused_submission_status(QueueKind kind, const std::optional<std::string>& error);

// Sends a steer (steering) or follow_up (follow-up) with `text`, remembering the display.
QueueResult enqueue(AppState& state, std::uint64_t& counter, QueueKind kind, std::string text,
                    std::optional<std::string> display);
// Pops the newest queued item back into the composer.
QueueResult restore_queued_item(AppState& state, std::uint64_t& counter);
QueueResult refresh_queue(AppState& state, std::uint64_t& counter);
// Issues `get_queue_state` and records it as the refresh in flight; the effects are its send only.
QueueResult request_queue_state(AppState& state, std::uint64_t& counter);
QueueResult pop_queue(AppState& state, std::uint64_t& counter, QueueKind kind,
                      std::string_view token);

// Applies a "queue.updated" report, unless another command than the queue's own asked for it.
void apply_queue_update(AppState& state, ClientEvent::QueueUpdated report);
void apply_queue_lists(AppState& state, std::vector<std::string> steering,
                       std::vector<std::string> follow_up);
// Applies a "queue.items.removed" report; the effects are those of a restoration it settles.
Effects apply_queue_items_removed(AppState& state, ClientEvent::QueueItemsRemoved report);
// The finish of a tracked submission or of the restoration; none when it is neither.
std::optional<Effects> finish_queue_command(AppState& state,
                                            const ClientEvent::CommandFinished& finished);
Effects settle_queue_restoration(AppState& state);

namespace queue_management {

QueueResult request_change(AppState& state, std::uint64_t& counter, const QueueChange& change,
                           std::string_view token);
// Takes the finish of the refresh or the queue operation in flight.
SubReply apply_event(AppState& state, const ClientEvent& event, std::uint64_t& counter);

}  // namespace queue_management

}  // namespace reducer
}  // namespace nimb::tui
