// Queue requests that carry the user's text: checked here first, written with an acknowledgement,
// and recorded by the reducer only once the writer confirms, so the composer is never cleared for
// a message that did not leave. Texts that come back from the queue wait in a list of their own
// until the composer can take them.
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
  // This points into the action's own text. It is read only before the action is moved into the
  // reducer; after that it is only checked for presence.
  const std::string* text = nullptr;
  QueueKind kind = QueueKind::Steering;
};

// The display variants share the plain variants' `text` field and queue. Every other action yields
// nullopt, which means the action carries no queued message.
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

// The queue kind has already been validated at the call site, so a build failure here is an
// invariant fault.
protocol::NimbTypedClientRpcCommands expect_pop_queue_command(protocol::CommandResult built) {
  if (!built) protocol::fatal("validated queue kind builds a pop command");
  return std::move(*built);
}

// Checks and builds the command with a peeked id, and refuses a frame over the limit. It then
// writes the frame and waits for its acknowledgement, and only then runs the reducer and its
// effects. Any refusal before the write sets a status and returns false, leaving the state and the
// composer unchanged.
std::expected<bool, FrontendError> App::submit_queue_item(Action action,
                                                          std::chrono::nanoseconds ack_timeout) {
  const bool restore = action.get_if<Action::RestoreQueuedItem>() != nullptr;
  // A waiting deferred text takes precedence over a restore: it is moved into the composer and
  // nothing is sent.
  if (restore && restore_next_deferred_text()) return false;

  const auto refuse = [this](std::string_view text) {
    set_status(text);
    return false;
  };

  const auto message = queued_message(action);
  protocol::CommandResult command;
  std::string_view label;
  if (message) {
    // While deferred texts wait, a new message is refused unless the composer holds recovered
    // text.
    if (!deferred_queue_texts.empty() && !composer_recovered) {
      return refuse("Restore deferred queued text with Alt+Up before queueing another message.");
    }
    if (composer_recovered && !deferred_texts_fit(composer.text().size())) {
      return refuse(
          "Recovered text plus deferred items exceeds the queue limit; keep editing before "
          "queueing it.");
    }
    // Empty and full queues are refused with the reducer's own texts.
    switch (state.queue_has_room(*message->text).kind) {
      case QueueRoom::Kind::Empty:
        return refuse(reducer::kQueueEmptyTextRefusal);
      case QueueRoom::Kind::Full:
        return refuse(reducer::kQueueFullRefusal);
      case QueueRoom::Kind::Room:
        break;
    }
    if (message->kind == QueueKind::Steering) {
      command = protocol::steer_command(peek_command_id(command_counter, CommandKind::Steer),
                                        *message->text);
      label = "Steering";
    } else {
      command = protocol::follow_up_command(peek_command_id(command_counter, CommandKind::FollowUp),
                                            *message->text);
      label = "Follow-up";
    }
  } else if (const auto* change = action.get_if<Action::ChangeQueue>()) {
    // With a stale token, nothing is built and the action goes to `apply_action` unchanged.
    if (!state.queue_token_is_current(change->token)) {
      return apply_action(std::move(action));
    }
    label = "Queue management";
    if (const auto* mode = std::get_if<QueueChange::SetMode>(&change->change.change)) {
      command = protocol::set_queue_mode_command(
          peek_command_id(command_counter, CommandKind::SetQueueMode), queue::mode_kind(mode->kind),
          queue::wire_mode(mode->mode), change->token);
    } else if (const auto* clear = std::get_if<QueueChange::Clear>(&change->change.change)) {
      command = protocol::clear_queue_command(
          peek_command_id(command_counter, CommandKind::ClearQueue),
          clear->kind ? std::optional(queue::clear_kind(*clear->kind)) : std::nullopt,
          change->token);
    } else {
      // Any change that is not SetMode or Clear is read as Pop.
      const auto kind = std::get<QueueChange::Pop>(change->change.change).kind;
      const QueueItem* last = queue::latest_item(state.queue, kind);
      if (last == nullptr) return apply_action(std::move(action));
      // This is checked before the write, so a popped text that would not fit with the draft never
      // leaves the queue.
      if (!composer.can_prepend(last->text)) {
        return refuse("Queued text does not fit with your draft; queue unchanged.");
      }
      command = protocol::pop_queue_command(peek_command_id(command_counter, CommandKind::PopQueue),
                                            queue::pop_kind(kind), change->token);
    }
  } else if (restore) {
    const auto item = state.next_item_to_restore();
    // A restore needs a current queue token and an item; lacking either, the action goes to
    // `apply_action`.
    if (!state.queue.token || !state.queue_token_is_current(*state.queue.token) || !item) {
      return apply_action(std::move(action));
    }
    if (!composer.can_prepend(item->text)) {
      return refuse("Queued text no longer fits with your newer draft; kept the queue unchanged.");
    }
    // Unlike the branches above, a failure to build here is fatal rather than handed to the
    // reducer.
    command = expect_pop_queue_command(
        protocol::pop_queue_command(peek_command_id(command_counter, CommandKind::PopQueue),
                                    queue::pop_kind(item->kind), *state.queue.token));
    label = "Queued-item restoration";
  } else {
    return apply_action(std::move(action));
  }
  // The reducer reports the builder's refusal in its own words.
  if (!command) return apply_action(std::move(action));

  const std::size_t length = protocol::command_frame_size(*command);
  // For example, a 70000-byte steering frame against a 65536-byte limit is refused with "Steering
  // encoded RPC frame is 70000 bytes ..." and nothing is written.
  if (length > commands_.frame_limit()) {
    return refuse(std::string(label) + " encoded RPC frame is " + std::to_string(length) +
                  " bytes, exceeding the negotiated " + std::to_string(commands_.frame_limit()) +
                  "-byte limit; the editor text was kept.");
  }
  auto written = commands_.submit_with_ack(protocol::command_frame(*command), ack_timeout);
  // When the write or its acknowledgement fails, the error is returned before the reducer sees the
  // action, so the composer keeps the text.
  if (!written) return std::unexpected(std::move(written.error()));

  clear_status();
  auto reduced = reducer::reduce(state, std::move(action), command_counter);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  Effects effects = std::move(*reduced);
  // Its frame is already written.
  if (!effects.empty() && effects.front().get_if<Effect::Send>() != nullptr) {
    effects.erase(effects.begin());
  }
  auto closed = run_effects(std::move(effects));
  if (!closed) return closed;
  // The draft is cleared only for a queued message, and only if the effects left no status. The
  // status was cleared before the reducer ran, so any status present now came from this
  // submission.
  if (message && !status) {
    composer.clear();
    composer_recovered = false;
  }
  return *closed;
}

void App::defer_queued_text(std::string text, std::optional<std::uint64_t> order) {
  // The history search is closed before a text is deferred.
  overlays.close<PromptHistorySearch>();
  if (!deferred_texts_fit(text.size())) {
    protocol::fatal("deferred recoveries must stay within runtime queue limits");
  }
  // A text without an order is stored with has_order false and order 0.
  DeferredQueueText deferred{order.has_value(), order.value_or(0), std::move(text)};
  auto at = deferred_queue_texts.end();
  // An ordered text goes before the first ordered entry with a larger order; an unordered one goes
  // to the end. For example, inserting 3 into [2, 5, unordered] gives [2, 3, 5, unordered], while
  // inserting 7 into [2, unordered] gives [2, unordered, 7].
  if (order) {
    at = std::find_if(
        deferred_queue_texts.begin(), deferred_queue_texts.end(),
        [&](const DeferredQueueText& queued) { return queued.has_order && queued.order > *order; });
  }
  deferred_queue_texts.insert(at, std::move(deferred));
  set_status(reducer::status_text_with_hint(
      "Could not restore queued text because it exceeds the editor limit",
      reducer::kDeferredTextRestoreHint));
}

void App::queued_text_restored(std::uint64_t removed) {
  // This flag lets a message be queued while deferred texts wait, and it makes that message pass
  // the combined fit check.
  composer_recovered = true;
  if (removed > 0) {
    set_status(restored_queued_text_status(removed));
  } else {
    clear_status();
  }
}

bool App::restore_next_deferred_text() {
  if (deferred_queue_texts.empty()) return false;
  overlays.close<PromptHistorySearch>();
  // Only the oldest deferred text is tried. The function returns true whenever one exists, even
  // when it stays pending.
  const EditOutcome outcome = composer.prepend_text(deferred_queue_texts.front().text);
  // On rejection the text stays deferred; when the composer changed, it leaves the list; when
  // nothing changed, it stays pending with a message.
  if (outcome.status == EditStatus::Rejected) {
    set_status(
        "Deferred queued text still exceeds the editor limit; kept your newer draft unchanged.");
  } else if (outcome.changed) {
    deferred_queue_texts.erase(deferred_queue_texts.begin());
    queued_text_restored(outcome.removed);
  } else {
    set_status("Deferred queued text had no editable content; it remains pending.");
  }
  return true;
}

}  // namespace nimb::tui
