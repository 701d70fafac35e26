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

// A read of the session is on the way: a history page, or the metadata refresh and its
// statistics. A prompt sent meanwhile is refused with a text that says to wait; a request for a
// history page is dropped without a word (`history_request_blocked`).
bool session_read_in_flight(const AppState& state) noexcept;

// Whether, outside a run, the conversation area waits for the backend's answer: the session's
// history and statistics, which the start-up's welcome and the refresh after a command wait for.
// The main loop applies the backend's events as they come while it does, and draws the change that
// ends the wait at once.
bool awaits_reply(const AppState& state) noexcept;

}  // namespace nimb::tui
