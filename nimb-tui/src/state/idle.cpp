// The idleness tests of session commands and configuration changes.
#include "state/idle.hpp"

#include <variant>

namespace nimb::tui {

// All five must hold; reads such as a history page, metadata refresh or statistics request are not
// checked, so this can be true while one is in flight.
bool session_idle(const AppState& state) noexcept {
  return state.session_settled && state.run_state == RunState::Idle && !state.active_command &&
         !state.session_operation && !state.configuration_in_flight();
}

bool idle_for_change(const AppState& state) noexcept {
  return session_idle(state) && std::holds_alternative<ConnectionIdle>(state.connection) &&
         !state.history_request && !state.metadata_refresh_pending && !state.stats_request;
}

bool session_read_in_flight(const AppState& state) noexcept {
  return state.history_request || state.metadata_refresh_pending || state.stats_request;
}

// This is false whenever a command is active. Otherwise it is true while the session is unsettled,
// a history or statistics request is in flight, or a statistics refresh is wanted.
bool awaits_reply(const AppState& state) noexcept {
  return !state.active_command && (!state.session_settled || state.history_request ||
                                   state.stats_refresh_wanted || state.stats_request);
}

}  // namespace nimb::tui
