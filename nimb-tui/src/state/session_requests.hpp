// The requests for session operations (list, select, create, name, clone, fork, read and navigate
// the session tree) and for pages of persisted history, with the guards that keep one of each in
// flight, and the two handlers that give up a request too large to send.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/commands.hpp"
#include "state/app_state.hpp"
#include "state/effect.hpp"
#include "state/history_state.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui::reducer {

inline constexpr std::string_view kWaitForConfigurationRefusal =
    "Wait for configuration to finish.";
inline constexpr std::string_view kWaitForMetadataRefreshRefusal =
    "Wait for the current session metadata refresh to finish.";
inline constexpr std::string_view kWaitForHistoryRefusal =
    "Wait for the current history request to finish.";
inline constexpr std::string_view kNoPersistedSessionRefusal = "No persisted session is selected.";
inline constexpr std::string_view kSessionIdRefusal =
    "Session ID is empty or exceeds the 4096-byte limit.";
inline constexpr std::string_view kTreeEntryIdRefusal =
    "Tree entry ID is empty or exceeds the 4096-byte limit.";
inline constexpr std::string_view kTreeCursorRefusal =
    "Tree cursor is empty or exceeds the 4096-byte limit.";

// Session ids, tree entry ids and tree cursors are 1 to this many bytes.
inline constexpr std::size_t kSessionIdentifierBytes = 4096;

using RequestResult = std::expected<Effects, ReducerError>;

// None when no other request stands in the way; otherwise the refusal or the reducer error.
std::optional<RequestResult> guard_no_pending_request(const AppState& state);
// Whether `guard_no_pending_request` lets a session-level request start: no configuration, metadata
// refresh, statistics, history request, session operation or command is in flight.
bool session_request_may_start(const AppState& state) noexcept;
// The persisted session's id, or the refusal.
std::expected<std::string, Effects> guard_session_selected(const AppState& state);
// Whether a history request must wait now; `prompt_allowed` lets it run beside a prompt.
bool history_request_blocked(const AppState& state, bool prompt_allowed) noexcept;
// The session the history requests name: the loaded history's, else the persisted one's.
std::optional<std::string> history_session_id_of(const AppState& state);

RequestResult request_latest_messages(AppState& state, std::uint64_t& counter);
RequestResult request_sessions(AppState& state, std::uint64_t& counter, std::string_view query,
                               std::optional<std::string_view> cursor);
RequestResult select_session(AppState& state, std::uint64_t& counter, std::string session_id);
RequestResult new_session(AppState& state, std::uint64_t& counter);
RequestResult set_session_name(AppState& state, std::uint64_t& counter, std::string_view name);
RequestResult clone_session(AppState& state, std::uint64_t& counter);
RequestResult fork_session(AppState& state, std::uint64_t& counter, std::string entry_id);
RequestResult request_session_tree(AppState& state, std::uint64_t& counter,
                                   std::optional<std::string> cursor);
RequestResult navigate_session_tree(AppState& state, std::uint64_t& counter, std::string entry_id);
RequestResult unrevert_session_tree(AppState& state, std::uint64_t& counter);

RequestResult request_history_before(AppState& state, std::uint64_t& counter);
RequestResult continue_history_projection(AppState& state, std::uint64_t& counter);
RequestResult request_history_after(AppState& state, std::uint64_t& counter);
RequestResult request_history_latest(AppState& state, std::uint64_t& counter);
RequestResult request_session_entry_history(AppState& state, std::uint64_t& counter,
                                            std::uint64_t entry_id);

// Records the history request and returns its send and a redraw.
Effects begin_history_request(AppState& state, HistoryRequest::Kind kind, std::string command_id,
                              protocol::NimbTypedClientRpcCommands command);

// The session metadata refresh: the latest page read again after a command finished. Nothing while
// a history request is pending; a refusal is the builder's text.
std::expected<Effects, std::string> request_latest_history(AppState& state, std::uint64_t& counter);

// The refresh or the committed session's history request `command_id` was too large for the
// negotiated frame limit: the slot is given up with a status. Nothing for another id.
Effects abandon_metadata_refresh(AppState& state, std::string_view command_id,
                                 std::uint64_t frame_limit);
Effects abandon_session_history(AppState& state, std::string_view command_id,
                                std::uint64_t frame_limit);

}  // namespace nimb::tui::reducer
