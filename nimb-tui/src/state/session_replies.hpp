// The answers to session operations: a typed reply and the command's finish, in either order,
// checked against what was asked and the session shown, and applied once both are in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/hydration_profile.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/command_outcome.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer {

inline constexpr std::string_view kSessionCatalogFailedText = "Session catalog request failed";
inline constexpr std::string_view kAnotherSessionText = "backend returned another session";
inline constexpr std::string_view kAnotherSourceText = "backend returned another source session";
inline constexpr std::string_view kAnotherForkText =
    "backend returned another session or tree entry";
inline constexpr std::string_view kStaleTreePageText = "backend returned a stale or malformed page";
inline constexpr std::string_view kAnotherNavigationText =
    "backend returned another session, entry, or active leaf";
inline constexpr std::string_view kAnotherUnrevertText =
    "backend returned another session or active leaf";

// Takes the events that answer the session operation in flight; declines every other one.
// The stages of loading a committed session's history run on `timer`.
SubReply apply_session_reply(AppState& state, const ClientEvent& event, std::uint64_t& counter,
                             hydration_profile::StageTimer timer);

// Whether `event` is the finish of `command_id` with `command_type`; the first such finish is kept
// in `outcome`.
bool match_command_finished(const ClientEvent& event, std::string_view command_id,
                            std::string_view command_type, std::optional<CommandOutcome>& outcome);

// The same session: equal id and path; the name does not count.
bool same_session(const SessionRef& a, const SessionRef& b) noexcept;
// `a` when it is the same session as `b`.
std::optional<SessionRef> matching_session(const std::optional<SessionRef>& a, const SessionRef& b);
// Whether a continuation page of the tree repeats the cursor it was asked after.
bool tree_page_repeats_cursor(const SessionTreePage& page, std::string_view cursor) noexcept;

// Settles the operation with `label`, " failed: " and the error, or "backend reported failure".
Effects fail_session_operation(AppState& state, std::string_view label,
                               const std::optional<std::string>& error);

}  // namespace nimb::tui::reducer
