// One client session: the handshake, the interface set up, the initial requests, the main loop,
// and the end that always stops terminal input and restores the terminal before it prints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "controller/app.hpp"
#include "runtime/frontend_error.hpp"
#include "screen/keybindings.hpp"
#include "session/run.hpp"
#include "session/session_setup.hpp"

namespace nimb::tui::lib {

// The App as a session starts it: the key bindings and the settings, and as its first status text
// the keybinding warning, else why the preferences did not read. That text is held on the status
// line until the user's first input: the initial requests clear the status as they go out.
void set_up_app(App& app, KeyBindings bindings,
                const std::optional<std::string>& keybinding_warning,
                const SessionSettings& settings);

// The initial requests, each awaited before the next: the latest history page, then the
// connection catalog, the model catalog, the command list, the backend state and the skills.
std::expected<void, FrontendError> request_initial_state(App& app);

// Whether, outside a run, the conversation area waits for the backend's answer: the session's
// history and statistics, which the start-up's welcome and the refresh after a command wait for.
// The main loop applies the backend's events as they come while it does, and draws the change that
// ends the wait at once.
bool awaits_reply(const AppState& state);

// Success once the user quit and the backend shut down gracefully; otherwise the error that
// ended the session. The terminal is back in its normal mode when this returns.
std::expected<void, FrontendError> run_session(SessionResources& run);

}  // namespace nimb::tui::lib
