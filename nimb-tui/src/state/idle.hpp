// The one idleness test that configuration changes and the model picker share.
#pragma once

#include "state/app_state.hpp"

namespace nimb::tui {

// Nothing runs and nothing waits for the backend (a model catalog request aside): the agent mode,
// the model, automatic compaction or the permissions may change, and a compaction may start.
bool idle_for_change(const AppState& state) noexcept;

}  // namespace nimb::tui
