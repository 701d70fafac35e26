// One client session: the handshake, the interface set up, the initial requests, the main loop,
// and the end that always stops terminal input and restores the terminal before it prints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "runtime/frontend_error.hpp"
#include "screen/keybindings.hpp"
#include "session/run.hpp"
#include "session/session_setup.hpp"

namespace nimb::tui::lib {

// Success once the user quit and the backend shut down gracefully; otherwise the error that
// ended the session. The terminal is back in its normal mode when this returns.
std::expected<void, FrontendError> run_session(SessionResources& run);

}  // namespace nimb::tui::lib
