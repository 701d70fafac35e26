// The prompt queue: the client's mirror of the backend's queues and the commands that edit them.
#include "state/queue.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <ranges>
#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/fatal.hpp"
#include "nimb/term/unicode.hpp"
#include "state/command_ids.hpp"
#include "state/effect_lists.hpp"
#include "state/queue_wire.hpp"
#include "state/status_text.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {
namespace {

// Serves three purposes: the limit at which the identity and order counters stop, the order that
// sorts a display holder with no bound submission last when trimming, and the starting minimum
// when looking for the oldest holder.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

using queue::clear_kind;
using queue::mode_kind;
using queue::pop_kind;
using queue::wire_mode;
using reducer::status_and_redraw;
using tool_cards::saturating_add;

// Empty text and whitespace-only text both count as blank, and queue_has_room reports Empty for
// them before it checks the limits.
bool blank(std::string_view text) noexcept {
  return text.empty() || term::is_white_space_text(text);
}

// A display survives only when it adds something to the reported text. An empty display or one
// equal to `text` (for example both "hi") becomes none, which keeps QueueItem's rule that a
// display differs from its text.
std::optional<SharedText> kept_display(std::optional<SharedText> display, std::string_view text) {
  if (!display || display->empty() || *display == text) return std::nullopt;
  return display;
}

std::unexpected<ReducerError> builder_refusal(const protocol::ProtocolError& error) {
  return std::unexpected(ReducerError::invalid_command(error.display()));
}

// The command type a finish must carry to belong to a submission of `kind`; finish_queue_command
// ignores a finish with the same id but another type.
std::string_view submission_type(QueueKind kind) noexcept {
  return kind == QueueKind::Steering ? "steer" : "follow_up";
}

// The refusal of a queue change, which the queue view keeps showing.
Effects refuse_change(AppState& state, std::string_view text) {
  // The notice stays until request_change passes all its checks or refresh_queue starts a new
  // refresh.
  state.queue.notice = std::string(text);
  return status_and_redraw(std::string(text));
}

}  // namespace

void QueueSnapshot::clear_item_texts() {
  for (QueueItem& item : steering) item.display.reset();
  for (QueueItem& item : follow_up) item.display.reset();
}

std::vector<std::uint64_t> QueueSnapshot::rebuild_list(QueueKind kind,
                                                       std::vector<std::string> texts) {
  // The old list is moved out and matched first-fit by text, and `reused` lets each old item serve
  // only one text. Example: old [A#0, B#1, A#2] and texts [A, A, C] give [A#0, A#2, C#n], B is
  // dropped, and the result is [n].
  std::vector<QueueItem> old = std::move(list(kind));
  std::vector<bool> reused(old.size(), false);
  std::vector<QueueItem> rebuilt;
  rebuilt.reserve(texts.size());
  std::vector<std::uint64_t> fresh;
  for (std::string& text : texts) {
    std::size_t at = 0;
    while (at < old.size() && (reused[at] || old[at].text != text)) ++at;
    if (at < old.size()) {
      reused[at] = true;
      rebuilt.push_back(std::move(old[at]));
      continue;
    }
    // Stops with a fatal error before the counter could wrap, so identities never repeat.
    if (next_identity == kLargest) protocol::fatal(kQueueIdentityExhaustedText);
    rebuilt.push_back(QueueItem{std::nullopt, std::move(text), std::nullopt, next_identity});
    fresh.push_back(next_identity);
    ++next_identity;
  }
  list(kind) = std::move(rebuilt);
  return fresh;
}

std::optional<QueueItem> QueueSnapshot::take_item(QueueKind kind, std::string_view text) {
  std::vector<QueueItem>& items = list(kind);
  const auto found =
      std::ranges::find_if(items, [&](const QueueItem& item) { return item.text == text; });
  if (found == items.end()) return std::nullopt;
  // Rotated to the back and taken from there: the others keep their order.
  std::rotate(found, found + 1, items.end());
  std::optional<QueueItem> taken(std::move(items.back()));
  items.pop_back();
  return taken;
}

void AppState::reset_queue() {
  // Also resets next_identity to zero. It drops every submission and the restoration, so later
  // finishes for them fall through finish_queue_command as none.
  queue = QueueSnapshot{};
  queue_submissions.clear();
  queue_restoration.reset();
}

void AppState::trim_retained_queue_texts() {
  // Each pass recounts and clears one display, until both the holder count and the
  // text-plus-display bytes are within limits. A pass only gets past the check when at least one
  // holder exists, so `oldest` is set before it is reset.
  for (;;) {
    std::uint64_t holders = 0;
    std::uint64_t bytes = 0;
    for (const auto* items : {&queue.steering, &queue.follow_up}) {
      for (const QueueItem& item : *items) {
        if (!item.display) continue;
        ++holders;
        bytes = saturating_add(bytes, saturating_add(item.text.size(), item.display->size()));
      }
    }
    for (const auto& [id, submission] : queue_submissions) {
      if (!submission.display) continue;
      ++holders;
      bytes =
          saturating_add(bytes, saturating_add(submission.text.size(), submission.display->size()));
    }
    if (holders <= kMaxRetainedQueueDisplays && bytes <= kMaxRetainedQueueDisplayBytes) return;

    // The victim is the holder with the smallest order. Items bound to no submission count as
    // kLargest, so they go last, and on ties the first one found wins. Example: a steering item
    // with order 3, a submission with order 1 and an unbound follow-up item: the submission's
    // display is cleared first.
    std::optional<SharedText>* oldest = nullptr;
    std::uint64_t oldest_order = kLargest;
    for (auto* items : {&queue.steering, &queue.follow_up}) {
      for (QueueItem& item : *items) {
        if (!item.display) continue;
        const std::uint64_t order = item.order.value_or(kLargest);
        if (oldest == nullptr || order < oldest_order) {
          oldest = &item.display;
          oldest_order = order;
        }
      }
    }
    for (auto& [id, submission] : queue_submissions) {
      if (!submission.display) continue;
      if (oldest == nullptr || submission.order < oldest_order) {
        oldest = &submission.display;
        oldest_order = submission.order;
      }
    }
    oldest->reset();
  }
}

QueueRoom AppState::queue_has_room(std::string_view text) const noexcept {
  // `bytes` includes this text even when the result is a refusal. Blank is checked before the
  // limits, so a blank text is Empty even in a full queue. Example: at 99 messages and 10 bytes
  // under 8388608, an 11-byte text is Full by bytes.
  const queue::Totals totals = queue::totals(*this);
  const std::uint64_t bytes = saturating_add(totals.bytes, text.size());
  if (blank(text)) return {QueueRoom::Kind::Empty, bytes};
  if (totals.messages >= queue::kMaxMessages || bytes > queue::kMaxBytes) {
    return {QueueRoom::Kind::Full, bytes};
  }
  return {QueueRoom::Kind::Room, bytes};
}

std::optional<QueueKind> AppState::restore_kind() const noexcept {
  // Picks the list holding the bound item with the highest order, checking steering first.
  // Example: steering order 5 and follow-up order 7 give FollowUp. With no bound item it falls
  // back to follow-up, then steering, so it only names a non-empty list.
  std::optional<QueueKind> newest;
  std::uint64_t newest_order = 0;
  for (const QueueKind kind : {QueueKind::Steering, QueueKind::FollowUp}) {
    for (const QueueItem& item : queue.list(kind)) {
      if (item.order && (!newest || *item.order >= newest_order)) {
        newest = kind;
        newest_order = *item.order;
      }
    }
  }
  if (newest) return newest;
  if (!queue.follow_up.empty()) return QueueKind::FollowUp;
  if (!queue.steering.empty()) return QueueKind::Steering;
  return std::nullopt;
}

std::optional<QueueItemToRestore> AppState::next_item_to_restore() const {
  // Returns none while a pop is in flight. Because restore_kind only names a non-empty list,
  // latest_item is never null here.
  if (queue_restoration) return std::nullopt;
  const auto kind = restore_kind();
  if (!kind) return std::nullopt;
  return QueueItemToRestore{*kind, std::string(queue::latest_item(queue, *kind)->text)};
}

namespace queue {

Totals totals(const AppState& state) noexcept {
  Totals totals;
  for (const auto* items : {&state.queue.steering, &state.queue.follow_up}) {
    for (const QueueItem& item : *items) {
      totals.messages = saturating_add(totals.messages, 1);
      totals.bytes = saturating_add(totals.bytes, item.text.size());
    }
  }
  // A matched submission already sits in a list as an item, so only unmatched ones are added,
  // which avoids counting a queued text twice.
  for (const auto& [id, submission] : state.queue_submissions) {
    if (submission.matched) continue;
    totals.messages = saturating_add(totals.messages, 1);
    totals.bytes = saturating_add(totals.bytes, submission.text.size());
  }
  return totals;
}

const QueueItem* latest_item(const QueueSnapshot& snapshot, QueueKind kind) noexcept {
  const std::vector<QueueItem>& items = snapshot.list(kind);
  return items.empty() ? nullptr : &items.back();
}

}  // namespace queue

namespace reducer {

std::string refused_submission_status(QueueKind kind, const std::optional<std::string>& error) {
  std::string text(kind == QueueKind::Steering ? kRefusedSteer : kRefusedFollowUp);
  text += kRefusedRestoreHint;
  if (error) {
    // Cut before it is joined into one line: the reason can be as long as a frame.
    const std::string reason = tool_cards::collapse_whitespace(
        tool_cards::bounded_text(*error, kStatusTextBytes, kStatusTextLines, false).text);
    if (!reason.empty()) {
      text += ": ";
      text += reason;
    }
  }
  return status_text(text);
}

QueueResult enqueue(AppState& state, std::uint64_t& counter, QueueKind kind, std::string text,
                    std::optional<std::string> display) {
  // The room check comes first, so a refused text uses no command id and records nothing.
  switch (state.queue_has_room(text).kind) {
    case QueueRoom::Kind::Empty:
      return status_and_redraw(std::string(kQueueEmptyTextRefusal));
    case QueueRoom::Kind::Full:
      return status_and_redraw(std::string(kQueueFullRefusal));
    case QueueRoom::Kind::Room:
      break;
  }
  const bool steering = kind == QueueKind::Steering;
  std::string id = next_command_id(counter, steering ? CommandKind::Steer : CommandKind::FollowUp);
  auto command =
      steering ? protocol::steer_command(id, text) : protocol::follow_up_command(id, text);
  // A builder refusal returns after the id was drawn from `counter` but before any submission is
  // recorded.
  if (!command) return builder_refusal(command.error());

  if (state.next_submission_order == kLargest) protocol::fatal(kQueueOrderExhaustedText);
  // The order is taken only after the command was built. It ties the submission to the item it
  // later binds to and decides display trimming and restore order.
  const std::uint64_t order = state.next_submission_order++;
  state.queue_submissions.insert_or_assign(
      std::move(id),
      QueueSubmission{std::move(text), std::move(display), order, kind, false, std::nullopt});
  // The new submission's display may push the retained displays over their limits.
  state.trim_retained_queue_texts();
  return send_and_redraw(std::move(*command));
}

QueueResult restore_queued_item(AppState& state, std::uint64_t& counter) {
  if (state.queue_restoration) return status_and_redraw(std::string(kRestoreInFlightRefusal));
  const auto kind = state.restore_kind();
  if (!kind) return status_and_redraw(std::string(kNothingToRestoreRefusal));
  // With a token, the pop goes through request_change, so the editability, pending-operation and
  // token checks apply. With no token yet there is no report to check against, so it asks for the
  // queue state instead. The status comes before the send and the redraw after it.
  if (state.queue.token) {
    const std::string token = *state.queue.token;
    return queue_management::request_change(state, counter, QueueChange{QueueChange::Pop{*kind}},
                                            token);
  }
  auto sent = request_queue_state(state, counter);
  if (!sent) return sent;
  Effects effects;
  effects.emplace_back(Effect::SetStatus{std::string(kRefreshBeforeRestoreText)});
  for (Effect& effect : *sent) effects.push_back(std::move(effect));
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

QueueResult refresh_queue(AppState& state, std::uint64_t& counter) {
  // While a refresh is in flight this only redraws, so a second get_queue_state is never sent.
  if (state.queue.refresh_request) {
    Effects effects;
    effects.emplace_back(Effect::Redraw{});
    return effects;
  }
  state.queue.notice.reset();
  auto effects = request_queue_state(state, counter);
  if (effects) effects->emplace_back(Effect::Redraw{});
  return effects;
}

QueueResult request_queue_state(AppState& state, std::uint64_t& counter) {
  std::string id = next_command_id(counter, CommandKind::GetQueueState);
  auto command = protocol::get_queue_state_command(id);
  if (!command) return builder_refusal(command.error());
  // Overwrites any earlier refresh id; the id is drawn from `counter` even when the builder
  // refuses.
  state.queue.refresh_request = std::move(id);
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(*command)});
  return effects;
}

QueueResult pop_queue(AppState& state, std::uint64_t& counter, QueueKind kind,
                      std::string_view token) {
  // An empty list is refused locally. Otherwise the restoration starts with no text and no outcome
  // and settles once both the removal report and the finish have arrived.
  if (state.queue.list(kind).empty()) return status_and_redraw(std::string(kNoQueuedItemRefusal));
  std::string id = next_command_id(counter, CommandKind::PopQueue);
  auto command = protocol::pop_queue_command(id, pop_kind(kind), token);
  if (!command) return builder_refusal(command.error());
  state.queue_restoration =
      QueueRestoration{std::move(id), std::nullopt, kind, false, std::nullopt};
  return send_and_redraw(std::move(*command));
}

void apply_queue_update(AppState& state, ClientEvent::QueueUpdated report) {
  // A report with a command id is taken only when it answers something tracked here: the refresh,
  // a finish that came before its report (consumed once), the pending operation (marked reported),
  // the restoration's pop or a submission. Reports without an id are always applied.
  if (report.command_id) {
    const std::string& id = *report.command_id;
    auto& operation = state.queue.pending_operation;
    if (state.queue.refresh_request == id) {
      state.queue.refresh_request.reset();
    } else if (state.queue.unreported_finish == id) {
      state.queue.unreported_finish.reset();
    } else if (operation && operation->command_id == id) {
      operation->reported = true;
    } else {
      const bool solicited =
          (state.queue_restoration && state.queue_restoration->command_id == id) ||
          state.queue_submissions.contains(id);
      if (!solicited) return;
    }
  }
  // The lists come first, then the token and both modes are replaced from the report.
  apply_queue_lists(state, std::move(report.steering), std::move(report.follow_up));
  state.queue.token = std::move(report.token);
  state.queue.steering_mode = report.steering_mode;
  state.queue.follow_up_mode = report.follow_up_mode;
}

void apply_queue_lists(AppState& state, std::vector<std::string> steering,
                       std::vector<std::string> follow_up) {
  // Both lists are rebuilt before any submission is bound, so only items new in this report can
  // take a submission. Reused items keep their earlier binding.
  std::vector<std::uint64_t> fresh_steering =
      state.queue.rebuild_list(QueueKind::Steering, std::move(steering));
  std::vector<std::uint64_t> fresh_follow_up =
      state.queue.rebuild_list(QueueKind::FollowUp, std::move(follow_up));

  std::vector<QueueSubmission*> unmatched;
  for (auto& [id, submission] : state.queue_submissions) {
    if (!submission.matched) unmatched.push_back(&submission);
  }
  // The map iterates by command id string, not by submission order. Sorting by order lets the
  // oldest submission take the earliest fresh item. Example: two steering submissions "x" with
  // orders 4 and 5 and fresh items #10 and #11 bind 4 to #10 and 5 to #11.
  std::ranges::stable_sort(unmatched, {}, &QueueSubmission::order);

  for (QueueSubmission* submission : unmatched) {
    const bool steering_kind = submission->kind == QueueKind::Steering;
    std::vector<std::uint64_t>& fresh = steering_kind ? fresh_steering : fresh_follow_up;
    std::vector<QueueItem>& items = state.queue.list(submission->kind);
    for (auto identity = fresh.begin(); identity != fresh.end(); ++identity) {
      const auto item = std::ranges::find(items, *identity, &QueueItem::identity);
      if (item == items.end() || item->text != submission->text) continue;
      // Erasing makes `identity` invalid, so the loop must break right after; erasing also stops
      // the item from binding twice.
      fresh.erase(identity);
      submission->matched = true;
      item->order = submission->order;
      // The display moves from the submission to the item, or is dropped when kept_display finds
      // it redundant.
      item->display = kept_display(std::exchange(submission->display, std::nullopt), item->text);
      break;
    }
  }

  // A submission leaves only once it is both bound and finished with success. A bound one still
  // awaiting its finish stays so finish_queue_command can record history.
  std::erase_if(state.queue_submissions, [](const auto& entry) {
    return entry.second.matched && entry.second.outcome == true;
  });
  state.trim_retained_queue_texts();
}

Effects apply_queue_items_removed(AppState& state, ClientEvent::QueueItemsRemoved report) {
  // A clear drops the displays of the cleared kind, or of both kinds when none is named, in items
  // and submissions; the items themselves remain in the lists here.
  if (report.operation == QueueOperation::Clear) {
    for (const QueueKind kind : {QueueKind::Steering, QueueKind::FollowUp}) {
      if (report.kind && *report.kind != kind) continue;
      for (QueueItem& item : state.queue.list(kind)) item.display.reset();
    }
    for (auto& [id, submission] : state.queue_submissions) {
      if (!report.kind || submission.kind == *report.kind) submission.display.reset();
    }
  }

  auto& restoration = state.queue_restoration;
  // Only a pop report with this restoration's id and kind goes on; anything else yields no
  // effects.
  if (!restoration || restoration->command_id != report.command_id ||
      report.operation != QueueOperation::Pop || !report.kind ||
      *report.kind != restoration->kind) {
    return {};
  }
  const std::vector<std::string>& removed =
      restoration->kind == QueueKind::Steering ? report.steering : report.follow_up;
  std::optional<std::string> text;
  if (!removed.empty()) {
    text = removed.front();
    std::vector<QueueItem>& items = state.queue.list(restoration->kind);
    const auto last = std::ranges::find_if(
        items | std::views::reverse, [&](const QueueItem& item) { return item.text == *text; });
    // For a reverse iterator, `base()` points one past the found item, and begin means none was
    // found. Example: items [a, b, a] with text a finds index 2, its base is 3, and std::prev
    // erases index 2.
    if (last.base() != items.begin()) items.erase(std::prev(last.base()));
  }
  restoration->text = std::move(text);
  // Marked received even when nothing was removed, so the restoration can settle with nothing to
  // restore.
  restoration->text_received = true;
  return settle_queue_restoration(state);
}

std::optional<Effects> finish_queue_command(AppState& state,
                                            const ClientEvent::CommandFinished& finished) {
  if (const auto entry = state.queue_submissions.find(finished.command_id);
      entry != state.queue_submissions.end()) {
    QueueSubmission& submission = entry->second;
    // A matching id with another command type is not this submission's finish. A second finish
    // after the outcome was recorded yields no effects.
    if (finished.command_type != submission_type(submission.kind)) return std::nullopt;
    if (submission.outcome) return Effects{};
    submission.outcome = finished.ok;
    Effects effects;
    if (finished.ok) {
      effects.emplace_back(Effect::RecordPromptHistory{std::string(submission.text)});
    } else {
      effects.emplace_back(
          Effect::RestoreQueuedText{true, submission.order, std::string(submission.text)});
      effects.emplace_back(
          Effect::SetStatus{refused_submission_status(submission.kind, finished.error)});
    }
    // A refused submission leaves at once. A successful one that is not yet bound stays for
    // apply_queue_lists to bind and erase.
    if (!finished.ok || submission.matched) state.queue_submissions.erase(entry);
    return effects;
  }
  if (state.queue_restoration && state.queue_restoration->command_id == finished.command_id &&
      finished.command_type == "pop_queue") {
    state.queue_restoration->outcome = finished.ok;
    return settle_queue_restoration(state);
  }
  return std::nullopt;
}

Effects settle_queue_restoration(AppState& state) {
  auto& restoration = state.queue_restoration;
  // The finish and the removal report may arrive in either order. A failed pop clears at once,
  // while a successful one waits for the text. It restores nothing when the report named no text.
  if (!restoration || !restoration->outcome) return {};
  if (!*restoration->outcome) {
    restoration.reset();
    return {};
  }
  if (!restoration->text_received) return {};
  std::optional<std::string> text = std::move(restoration->text);
  restoration.reset();
  Effects effects;
  if (text) effects.emplace_back(Effect::RestoreQueuedText{false, 0, std::move(*text)});
  return effects;
}

namespace queue_management {

QueueResult request_change(AppState& state, std::uint64_t& counter, const QueueChange& change,
                           std::string_view token) {
  // Checks run in this order: editability, then any operation or restoration in flight, then the
  // token. Each refusal sets the notice. Example: the user saw token T1 while the last report
  // carried T2, so the change is refused as stale.
  if (state.configuration_in_flight() || !state.run_queue_editability() || state.cancel_requested) {
    return refuse_change(state, kQueueNotEditableRefusal);
  }
  if (state.queue.pending_operation || state.queue_restoration) {
    return refuse_change(state, kQueueOperationPendingRefusal);
  }
  if (!state.queue.token || *state.queue.token != token) {
    return refuse_change(state, kQueueChangedRefusal);
  }
  state.queue.notice.reset();

  // A pop hands off to pop_queue, which records the restoration instead of a pending operation.
  if (const auto* pop = std::get_if<QueueChange::Pop>(&change.change)) {
    return pop_queue(state, counter, pop->kind, token);
  }
  const bool set_mode = std::holds_alternative<QueueChange::SetMode>(change.change);
  std::string id =
      next_command_id(counter, set_mode ? CommandKind::SetQueueMode : CommandKind::ClearQueue);
  protocol::CommandResult command;
  if (const auto* mode = std::get_if<QueueChange::SetMode>(&change.change)) {
    command =
        protocol::set_queue_mode_command(id, mode_kind(mode->kind), wire_mode(mode->mode), token);
  } else {
    const auto& clear = std::get<QueueChange::Clear>(change.change);
    command = protocol::clear_queue_command(
        id, clear.kind ? std::optional(clear_kind(*clear.kind)) : std::nullopt, token);
  }
  if (!command) return builder_refusal(command.error());
  // The recorded command type lets apply_event pair the finish with this operation.
  state.queue.pending_operation = PendingQueueOperation{
      std::move(id), std::string(set_mode ? "set_queue_mode" : "clear_queue")};
  return send_and_redraw(std::move(*command));
}

SubReply apply_event(AppState& state, const ClientEvent& event, std::uint64_t& counter) {
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  if (finished == nullptr) return SubReply::not_mine();
  QueueSnapshot& queue = state.queue;

  bool operation_finished = false;
  // A report and its command's finish may come in either order.
  if (queue.refresh_request == finished->command_id &&
      finished->command_type == "get_queue_state") {
    // The refresh's id moves to unreported_finish, so its report is still accepted once if it
    // follows the finish. unreported_finish is a single slot and a later finish overwrites it.
    queue.unreported_finish = std::move(*queue.refresh_request);
    queue.refresh_request.reset();
  } else if (queue.pending_operation &&
             queue.pending_operation->command_id == finished->command_id &&
             queue.pending_operation->command_type == finished->command_type) {
    // If the report has not come yet, that report is still accepted once after the finish.
    if (!queue.pending_operation->reported) queue.unreported_finish = finished->command_id;
    queue.pending_operation.reset();
    operation_finished = true;
  } else {
    return SubReply::not_mine();
  }

  Effects effects;
  effects.emplace_back(Effect::Redraw{});
  if (!finished->ok) {
    std::string text = finished->error.value_or(std::string(kQueueOperationFailedText));
    queue.notice = text;
    effects.emplace_back(Effect::SetStatus{std::move(text)});
    // After a failed set_queue_mode or clear_queue, it fetches the queue state again to resync. A
    // failed refresh is not retried. If that fetch cannot be built, the reply becomes a refusal,
    // while the state changes made above remain.
    if (operation_finished) {
      auto sent = request_queue_state(state, counter);
      if (!sent) return SubReply::refused(std::move(sent.error().payload));
      for (Effect& effect : *sent) effects.push_back(std::move(effect));
    }
  }
  return SubReply::taken(std::move(effects));
}

}  // namespace queue_management
}  // namespace reducer
}  // namespace nimb::tui
