// One client session: the handshake, the interface set up, the initial requests, the main loop,
// and the end that always stops terminal input and restores the terminal before it prints.
#pragma once

#include <expected>

#include "runtime/frontend_error.hpp"
#include "session/run.hpp"

namespace nimb::tui {
struct AppState;
}

namespace nimb::tui::lib {

// Whether, outside a run, the conversation area waits for the backend's answer: the session's
// history and statistics, which the start-up's welcome and the refresh after a command wait for.
// The main loop applies the backend's events as they come while it does, and draws the change that
// ends the wait at once.
bool awaits_reply(const AppState& state);

// Success once the user quit and the backend shut down gracefully; otherwise the error that
// ended the session. The terminal is back in its normal mode when this returns.
std::expected<void, FrontendError> run_session(SessionResources& run);

}  // namespace nimb::tui::lib
