// The idleness tests that session commands, configuration changes and the model picker share.
#pragma once

#include "state/app_state.hpp"

namespace nimb::tui {

// Nothing runs, no session request or configuration change is in flight, and the session has
// settled: a session command may be taken up. Requests that only read the session (its metadata
// refresh, statistics, a history page) do not count; the command's own handler refuses them in
// its own words.
bool session_idle(const AppState& state) noexcept;

// Session idle, and nothing else waits for the backend (a model catalog request aside): the agent
// mode, the model, automatic compaction or the permissions may change, and a compaction may start.
bool idle_for_change(const AppState& state) noexcept;

}  // namespace nimb::tui
