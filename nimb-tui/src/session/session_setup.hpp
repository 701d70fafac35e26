// What a session settles before the interface comes up, and the counts it reports when a fatal
// error leaves backend events unapplied.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "controller/front_door.hpp"
#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "state/inbound_event.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui::lib {

inline constexpr const char* kNoColorVariable = "NO_COLOR";
inline constexpr const char* kMouseVariable = "NIMB_TUI_MOUSE";
// On without a text; otherwise only "true", "on" or "1" once trimmed of white space at both ends
// and with ASCII letters folded to lower case.
bool env_flag_enabled(std::optional<std::string_view> text);

// Reads the preferences file under HOME, NO_COLOR and NIMB_TUI_MOUSE; the random logo is the one
// of a session `started` then.
SessionSettings read_session_settings(std::chrono::system_clock::time_point started);

// Backend events that a fatal error left unapplied.
struct AbandonedEvents {
  std::uint64_t count = 0;
  std::uint64_t wire_bytes = 0;  // saturating
};

// Closes the event channel and drops every event still in it and the one held back, counting
// them and their frame bytes; their shares of the inbound budget go back as they are dropped.
AbandonedEvents abandon_events(ChannelReceiver<InboundEvent>& events,
                               std::optional<InboundEvent>& held);

// The fatal error's final line with "; abandoned queued events=<count>, wire_bytes=<bytes>".
std::string abandoned_events_notice(const FrontendError& error, AbandonedEvents abandoned);

}  // namespace nimb::tui::lib
