// The reducer steps that answer the backend's questions (tool approvals and project trust),
// withdraw those it settles, and cancel the running command.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/action.hpp"
#include "state/app_state.hpp"
#include "state/effect.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui::reducer {

// The reason a denial carries when the user gave none.
inline constexpr std::string_view kDeniedReason = "Denied from TUI";
// Esc or Ctrl+C on an open approval; a trust question gets `kCancellingTrustReason`.
inline constexpr std::string_view kCancelledApprovalReason = "Denied from TUI: cancelled";

std::expected<Effects, ReducerError> answer_approval(AppState& state, std::string_view call_id,
                                                     bool approved,
                                                     std::optional<std::string> reason,
                                                     ApprovalAnswerScope scope,
                                                     std::uint64_t& counter);
std::expected<Effects, ReducerError> answer_trust(AppState& state, std::string_view request_id,
                                                  bool trusted, std::optional<std::string> reason,
                                                  bool transient, std::uint64_t& counter);
// The backend's question opens at once when none is open; otherwise it waits behind the open one
// and those that came before it, so that every question is shown in turn and none is lost. A
// question asked again (same call or request id) is updated where it stands.
void ask_question(AppState& state, WaitingDecision question);
// The backend reports a question settled that this client has not answered: it is withdrawn,
// whether shown or waiting, and nothing is sent for it. A call is named by its call key, as its
// resolution names it. False when no such question is shown or waiting.
bool withdraw_approval(AppState& state, std::string_view call_key);
bool withdraw_trust(AppState& state, std::string_view request_id);
// Denies the open question, else cancels the active command once; nothing when neither is there.
std::expected<Effects, ReducerError> deny_pending_decision(AppState& state, std::uint64_t& counter);

}  // namespace nimb::tui::reducer
