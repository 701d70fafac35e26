// The requests the session and its main loop make of the App besides backend events: Ctrl+C and
// Esc as cancel-or-deny, session-level commands, and the session picker's due refresh.
#include <utility>

#include "controller/app.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "state/command_ids.hpp"
#include "state/idle.hpp"
#include "state/session_requests.hpp"

namespace nimb::tui {

std::expected<std::optional<std::string>, FrontendError> App::preflight_cancel() const {
  if (pending_decision_id()) return preflight_decision_answer(Action::DenyPendingDecision{});
  if (!state.active_command || state.cancel_requested) return std::nullopt;
  auto command = protocol::cancel_command(peek_command_id(command_counter, CommandKind::Cancel),
                                          state.active_command->command_id);
  if (!command) return std::unexpected(FrontendError::protocol({std::move(command.error())}));
  if (protocol::command_frame_size(*command) > commands_.frame_limit()) {
    return "Skipped prompt cancellation because the negotiated " +
           std::to_string(commands_.frame_limit()) + "-byte RPC frame limit is too small.";
  }
  return std::nullopt;
}

std::expected<bool, FrontendError> App::cancel_or_deny(bool ctrl_c) {
  if (refusal_is_current()) return true;
  // A backend that never answers the cancel would otherwise leave no way out but a kill.
  const auto cancel_outstanding = [this] {
    return decision_target().kind == DecisionTarget::Kind::RunningCommand;
  };
  if (state.session_operation || state.configuration_in_flight() || run_editability() ||
      state.run_state == RunState::Closed || cancel_outstanding()) {
    return ctrl_c;
  }
  auto refused = preflight_cancel();
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) return refuse_for_decision(**refused);
  auto applied = apply_action(Action::DenyPendingDecision{});
  if (applied && !*applied && cancel_outstanding()) {
    set_status(kCancellingStatusText);
  }
  return applied;
}

std::expected<bool, FrontendError> App::run_session_command(Action action) {
  const auto* tree = action.get_if<Action::RequestSessionTree>();
  const bool clears_composer = tree == nullptr || !tree->cursor;
  const bool startup_history = action.get_if<Action::RequestLatestMessages>() != nullptr;
  // Refused here rather than by the reducer, whose refusal would end the run; what the reducer
  // refuses in words (a refresh or a history page in flight) it refuses itself.
  if (!session_idle(state)) {
    set_status(kSessionCommandsWaitText);
    return false;
  }
  auto refused = preflight_action(action, "session command");
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) {
    if (startup_history)
      return std::unexpected(FrontendError::frame_too_large(commands_.frame_limit()));
    set_status(**refused);
    return false;
  }
  clear_status();
  auto applied = apply_action(std::move(action));
  if (applied && clears_composer && !status) composer.clear();
  return applied;
}

bool App::session_picker_may_poll() const {
  return session_idle(state) && reducer::session_request_may_start(state);
}

Outcome App::poll_session_picker(Instant now) {
  SessionPicker* picker = overlays.find<SessionPicker>();
  if (picker == nullptr || !session_picker_may_poll()) return Handled::unchanged();
  auto due = picker->due_request(now);
  if (!due) return Handled::unchanged();
  return apply(Action::SearchSessions{std::move(due->query), std::move(due->cursor)});
}

}  // namespace nimb::tui
