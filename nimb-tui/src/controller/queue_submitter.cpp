/*
 * Plans queue requests that carry the user's text and sends them only after an acknowledged write.
 * `QueueSubmitter::plan` reads the state, the composer and a copy of the command counter, and
 * changes none of them. It returns one of three steps: a refusal, a hand-off to the reducer, or a
 * built command. `App::submit_queue_item` checks that command's frame against the negotiated
 * limit, writes it and waits for the acknowledgement. Only then does it let the reducer record the
 * action, dropping the reducer's leading Send effect. Texts that come back from the queue but do
 * not fit the composer wait in `deferred_` until `restore_next` can prepend them.
 */
#include "controller/queue_submitter.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "controller/app.hpp"
#include "controller/command_sink.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/fatal.hpp"
#include "state/command_ids.hpp"
#include "state/queue.hpp"
#include "state/queue_wire.hpp"
#include "state/reducer.hpp"
#include "state/status_text.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {

namespace {

// The text and queue of an action that queues a message.
struct QueuedMessage {
  // Points into the action passed to `queued_message`, so it is valid only while that action
  // lives.
  const std::string* text = nullptr;
  QueueKind kind = QueueKind::Steering;
};

// Plain and display variants map to the same queue kind; any other action yields none, so `plan`
// moves on to queue changes and restorations.
std::optional<QueuedMessage> queued_message(const Action& action) {
  if (const auto* steer = action.get_if<Action::Steer>()) {
    return QueuedMessage{&steer->text, QueueKind::Steering};
  }
  if (const auto* steer = action.get_if<Action::SteerWithDisplay>()) {
    return QueuedMessage{&steer->text, QueueKind::Steering};
  }
  if (const auto* follow_up = action.get_if<Action::FollowUp>()) {
    return QueuedMessage{&follow_up->text, QueueKind::FollowUp};
  }
  if (const auto* follow_up = action.get_if<Action::FollowUpWithDisplay>()) {
    return QueuedMessage{&follow_up->text, QueueKind::FollowUp};
  }
  return std::nullopt;
}

}  // namespace

std::string restored_queued_text_status(std::uint64_t removed) {
  return "Restored queued text after ignoring " + std::to_string(removed) +
         " unsafe terminal control character(s).";
}

// A failed pop builder ends the program through `protocol::fatal` instead of falling back to the
// reducer as `write` does.
protocol::NimbTypedClientRpcCommands expect_pop_queue_command(protocol::CommandResult built) {
  if (!built) protocol::fatal("validated queue kind builds a pop command");
  return std::move(*built);
}

// The count is checked before the bytes: at 100 waiting texts even an empty one is refused. With
// 8388000 bytes waiting, a 600-byte text totals 8388600 and fits, while a 700-byte text totals
// 8388700 and does not. The saturating add keeps the sum from wrapping.
bool QueueSubmitter::fits(std::uint64_t length) const {
  if (deferred_.size() >= kMaxDeferredTexts) return false;
  std::uint64_t total = length;
  for (const auto& deferred : deferred_) {
    total = tool_cards::saturating_add(total, deferred.text.size());
  }
  return total <= kMaxDeferredBytes;
}

// An ordered text goes before the first ordered text with a strictly larger order; unordered
// texts, and texts with no larger peer, go last. With orders [3, none, 7], inserting 5 gives [3,
// none, 5, 7], and a second 5 would land after the first.
void QueueSubmitter::defer(std::string text, std::optional<std::uint64_t> order) {
  if (!fits(text.size())) {
    protocol::fatal("deferred recoveries must stay within runtime queue limits");
  }
  DeferredQueueText deferred{order.has_value(), order.value_or(0), std::move(text)};
  auto at = deferred_.end();
  if (order) {
    at = std::find_if(deferred_.begin(), deferred_.end(), [&](const DeferredQueueText& queued) {
      return queued.has_order && queued.order > *order;
    });
  }
  deferred_.insert(at, std::move(deferred));
}

// Only the front text is tried. A rejected prepend, or one that changed nothing, leaves it
// waiting; only a real change erases it and reports how many unsafe characters were dropped.
std::optional<DeferredRestore> QueueSubmitter::restore_next(PromptEditor& composer) {
  if (deferred_.empty()) return std::nullopt;
  const EditOutcome outcome = composer.prepend_text(deferred_.front().text);
  if (outcome.status == EditStatus::Rejected) return DeferredRestore{};
  if (!outcome.changed) return DeferredRestore{DeferredRestore::Kind::NoContent, 0};
  deferred_.erase(deferred_.begin());
  return DeferredRestore{DeferredRestore::Kind::Restored, outcome.removed};
}

// Command ids are peeked from the counter copy, so planning advances nothing.
QueuePlan QueueSubmitter::plan(const Action& action, QueueContext context) const {
  const AppState& state = context.state;
  const std::uint64_t counter = context.command_counter;
  const auto refuse = [](std::string_view text) {
    return QueuePlan{QueuePlan::Refuse{std::string(text)}};
  };
  // A builder failure becomes Reduce but keeps the `message` flag.
  const auto write = [](protocol::CommandResult command, std::string_view label, bool message) {
    // The reducer reports the builder's refusal in its own words.
    if (!command) return QueuePlan{QueuePlan::Reduce{}, message};
    return QueuePlan{QueuePlan::Write{std::move(*command), label}, message};
  };

  if (const auto message = queued_message(action)) {
    // While texts are deferred and the composer holds no recovered text, a new message is refused
    // so that the deferred ones are restored first.
    if (!deferred_.empty() && !draft_recovered_) {
      return refuse("Restore deferred queued text with Alt+Up before queueing another message.");
    }
    // Once recovered text is in the composer, the composer's whole text must still fit beside what
    // remains deferred.
    if (draft_recovered_ && !fits(context.composer.text().size())) {
      return refuse(
          "Recovered text plus deferred items exceeds the queue limit; keep editing before "
          "queueing it.");
    }
    // Room is checked before building, so an empty text or a full queue never builds a command.
    switch (state.queue_has_room(*message->text).kind) {
      case QueueRoom::Kind::Empty:
        return refuse(reducer::kQueueEmptyTextRefusal);
      case QueueRoom::Kind::Full:
        return refuse(reducer::kQueueFullRefusal);
      case QueueRoom::Kind::Room:
        break;
    }
    if (message->kind == QueueKind::Steering) {
      return write(
          protocol::steer_command(peek_command_id(counter, CommandKind::Steer), *message->text),
          "Steering", true);
    }
    return write(protocol::follow_up_command(peek_command_id(counter, CommandKind::FollowUp),
                                             *message->text),
                 "Follow-up", true);
  }
  if (const auto* change = action.get_if<Action::ChangeQueue>()) {
    // A stale token goes to the reducer without a command.
    if (!state.queue_token_is_current(change->token)) return {QueuePlan::Reduce{}};
    constexpr std::string_view kLabel = "Queue management";
    if (const auto* mode = std::get_if<QueueChange::SetMode>(&change->change.change)) {
      return write(protocol::set_queue_mode_command(
                       peek_command_id(counter, CommandKind::SetQueueMode),
                       queue::mode_kind(mode->kind), queue::wire_mode(mode->mode), change->token),
                   kLabel, false);
    }
    if (const auto* clear = std::get_if<QueueChange::Clear>(&change->change.change)) {
      return write(protocol::clear_queue_command(
                       peek_command_id(counter, CommandKind::ClearQueue),
                       clear->kind ? std::optional(queue::clear_kind(*clear->kind)) : std::nullopt,
                       change->token),
                   kLabel, false);
    }
    // Every other alternative has returned by this point, so the change is a Pop.
    const auto kind = std::get<QueueChange::Pop>(change->change.change).kind;
    const QueueItem* last = queue::latest_item(state.queue, kind);
    if (last == nullptr) return {QueuePlan::Reduce{}};
    // The pop is refused up front when the newest item of that kind could not be prepended to the
    // current draft.
    if (!context.composer.can_prepend(last->text)) {
      return refuse("Queued text does not fit with your draft; queue unchanged.");
    }
    return write(protocol::pop_queue_command(peek_command_id(counter, CommandKind::PopQueue),
                                             queue::pop_kind(kind), change->token),
                 kLabel, false);
  }
  if (action.get_if<Action::RestoreQueuedItem>() != nullptr) {
    const auto item = state.next_item_to_restore();
    // A restoration needs a queue token, that token being current, and an item to restore; missing
    // any of these, the reducer handles it.
    if (!state.queue.token || !state.queue_token_is_current(*state.queue.token) || !item) {
      return {QueuePlan::Reduce{}};
    }
    if (!context.composer.can_prepend(item->text)) {
      return refuse("Queued text no longer fits with your newer draft; kept the queue unchanged.");
    }
    return write(expect_pop_queue_command(
                     protocol::pop_queue_command(peek_command_id(counter, CommandKind::PopQueue),
                                                 queue::pop_kind(item->kind), *state.queue.token)),
                 "Queued-item restoration", false);
  }
  return {QueuePlan::Reduce{}};
}

std::expected<bool, FrontendError> App::submit_queue_item(Action action,
                                                          std::chrono::nanoseconds ack_timeout) {
  // Deferred texts return before anything is popped. When one was waiting, that attempt consumes
  // the request and nothing is sent.
  if (action.get_if<Action::RestoreQueuedItem>() != nullptr && restore_next_deferred_text()) {
    return false;
  }
  QueuePlan plan = queue_submitter.plan(action, {state, composer, command_counter});
  if (auto* refusal = std::get_if<QueuePlan::Refuse>(&plan.step)) {
    set_status(refusal->text);
    return false;
  }
  auto* write = std::get_if<QueuePlan::Write>(&plan.step);
  if (write == nullptr) return apply_action(std::move(action));

  // The size is checked before writing, so an oversized frame keeps the editor text and sends
  // nothing.
  const std::size_t length = protocol::command_frame_size(write->command);
  if (length > commands_.frame_limit()) {
    set_status(std::string(write->label) + " encoded RPC frame is " + std::to_string(length) +
               " bytes, exceeding the negotiated " + std::to_string(commands_.frame_limit()) +
               "-byte limit; the editor text was kept.");
    return false;
  }
  // A failed or unacknowledged write returns its error before the reducer runs, so the state never
  // records a command that did not leave.
  auto written = commands_.submit_with_ack(protocol::command_frame(write->command), ack_timeout);
  if (!written) return std::unexpected(std::move(written.error()));

  clear_status();
  // The reducer receives the same counter the plan peeked its id from.
  auto reduced = reducer::reduce(state, std::move(action), command_counter);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  Effects effects = std::move(*reduced);
  // Its frame is already written.
  if (!effects.empty() && effects.front().get_if<Effect::Send>() != nullptr) {
    effects.erase(effects.begin());
  }
  auto closed = run_effects(std::move(effects));
  if (!closed) return closed;
  // The composer clears only for a message, and only if no status was set after the `clear_status`
  // above.
  if (plan.message && !status) {
    composer.clear();
    queue_submitter.draft_sent();
  }
  return *closed;
}

// The status hint tells the user how to bring the text back.
void App::defer_queued_text(std::string text, std::optional<std::uint64_t> order) {
  overlays.close<PromptHistorySearch>();
  queue_submitter.defer(std::move(text), order);
  set_status(reducer::status_text_with_hint(
      "Could not restore queued text because it exceeds the editor limit",
      reducer::kDeferredTextRestoreHint));
}

void App::queued_text_restored(std::uint64_t removed) {
  queue_submitter.draft_restored();
  if (removed > 0) {
    set_status(restored_queued_text_status(removed));
  } else {
    clear_status();
  }
}

// Returns true whenever a text was waiting, whatever the outcome, so the caller treats the request
// as handled.
bool App::restore_next_deferred_text() {
  const std::optional<DeferredRestore> restored = queue_submitter.restore_next(composer);
  if (!restored) return false;
  overlays.close<PromptHistorySearch>();
  switch (restored->kind) {
    case DeferredRestore::Kind::Rejected:
      set_status(
          "Deferred queued text still exceeds the editor limit; kept your newer draft unchanged.");
      break;
    case DeferredRestore::Kind::Restored:
      queued_text_restored(restored->removed);
      break;
    case DeferredRestore::Kind::NoContent:
      set_status("Deferred queued text had no editable content; it remains pending.");
      break;
  }
  return true;
}

}  // namespace nimb::tui
