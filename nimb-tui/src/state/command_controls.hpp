// The controls beside the prompt: the backend's command catalog, the reported agent mode and the
// switch between plan and build.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/reports.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer {

inline constexpr std::string_view kModeBusyRefusal =
    "Wait for the current operation before changing mode.";
inline constexpr std::string_view kModeChangeFailedText = "Mode change failed; input was kept.";
inline constexpr std::string_view kModeEnabledSuffix = " mode enabled.";
inline constexpr std::string_view kNoCommandCatalogText =
    "Command discovery did not return a catalog.";

// Issues `get_commands` unless one is in flight; a refusal is the builder's text.
std::expected<Effects, std::string> request_commands(AppState& state, std::uint64_t& counter);
// Issues `get_state` unless one or a mode change is in flight; only the send, no redraw.
std::expected<Effects, std::string> request_state(AppState& state, std::uint64_t& counter);

namespace command_controls {

// "plan" or "build".
std::string_view mode_name(protocol::AgentMode mode) noexcept;

// Sends the mode `configure` when the client is idle.
std::expected<Effects, std::string> set_mode(AppState& state, protocol::AgentMode mode,
                                             std::uint64_t& counter);
// Takes the replies and finishes of the three requests.
SubReply apply_reply(AppState& state, const ClientEvent& event, std::uint64_t& counter);

}  // namespace command_controls
}  // namespace nimb::tui::reducer
