// The idleness test of configuration changes.
#include "state/idle.hpp"

#include <variant>

namespace nimb::tui {

bool idle_for_change(const AppState& state) noexcept {
  return state.session_settled && state.run_state == RunState::Idle && !state.active_command &&
         !state.session_operation && std::holds_alternative<ConnectionIdle>(state.connection) &&
         !state.history_request && !state.metadata_refresh_pending && !state.stats_request &&
         !state.mode_request && state.model_request.kind != ModelRequestKind::Configure &&
         !state.auto_compaction_request && !state.permissions_slot.pending;
}

}  // namespace nimb::tui
