// The on-demand discovery requests (skills, MCP servers, permissions) and the project-file request
// that follows every action.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "state/action.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer {

// Issues `get_project_files` when discovery is on, a request is owed and none is pending.
std::expected<Effects, std::string> request_project_files(AppState& state, std::uint64_t& counter);

namespace discovery {

inline constexpr std::string_view kNoReportText = "Discovery returned no report. Press r to retry.";
inline constexpr std::string_view kFailedText = "Discovery failed. Press r to retry.";
inline constexpr std::string_view kPermissionsBusyRefusal =
    "Finish the current operation before changing permissions.";

// Each asks once: while a request of its kind is pending, nothing happens and no id is taken.
std::expected<Effects, std::string> request_skills(AppState& state, std::uint64_t& counter);
std::expected<Effects, std::string> request_mcp_status(AppState& state, std::uint64_t& counter);
// A read never waits; a change waits for the client to be idle.
std::expected<Effects, std::string> request_permissions(AppState& state, PermissionsRequest request,
                                                        std::uint64_t& counter);

// Takes the three reports, the skill catalog's updates and the three requests' finishes.
SubReply apply_event(AppState& state, const ClientEvent& event);

}  // namespace discovery
}  // namespace nimb::tui::reducer
