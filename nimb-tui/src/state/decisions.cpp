// Answers to approval and trust questions, and the cancel of the running command. Each answer
// must name the question that is open; the run resumes where the question paused it.
#include "state/decisions.hpp"

#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/effect_lists.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer {

namespace {

// The scope an approving answer sends; once and none send none.
std::optional<protocol::ApprovalScope> wire_scope(ApprovalAnswerScope scope) noexcept {
  switch (scope) {
    case ApprovalAnswerScope::ToolSession:
      return protocol::ApprovalScope::tool_session;
    case ApprovalAnswerScope::AllSession:
      return protocol::ApprovalScope::all_session;
    case ApprovalAnswerScope::AllProject:
      return protocol::ApprovalScope::all_project;
    case ApprovalAnswerScope::Once:
    case ApprovalAnswerScope::None:
      return std::nullopt;
  }
  return std::nullopt;
}

std::unexpected<ReducerError> builder_refusal(const protocol::ProtocolError& error) {
  return std::unexpected(ReducerError::invalid_command(error.display()));
}

}  // namespace

std::expected<Effects, ReducerError> answer_approval(AppState& state, std::string_view call_id,
                                                     bool approved,
                                                     std::optional<std::string> reason,
                                                     ApprovalAnswerScope scope,
                                                     std::uint64_t& counter) {
  if (!state.pending_approval || state.pending_approval->call_id != call_id) {
    return std::unexpected(ReducerError::no_pending_approval(std::string(call_id)));
  }
  const std::string id = next_command_id(counter, CommandKind::Approval);
  std::optional<std::string> sent_reason;
  if (!approved) sent_reason = reason ? std::move(*reason) : std::string(kDeniedReason);
  auto command = protocol::approval_command(id, call_id, approved, sent_reason,
                                            approved ? wire_scope(scope) : std::nullopt);
  if (!command) return builder_refusal(command.error());
  state.pending_approval.reset();
  state.resume_after_decision();
  return send_and_redraw(std::move(*command));
}

std::expected<Effects, ReducerError> answer_trust(AppState& state, std::string_view request_id,
                                                  bool trusted, std::optional<std::string> reason,
                                                  bool transient, std::uint64_t& counter) {
  if (!state.pending_trust || *state.pending_trust != request_id) {
    return std::unexpected(ReducerError::no_pending_trust(std::string(request_id)));
  }
  const std::string id = next_command_id(counter, CommandKind::Trust);
  std::optional<std::string> sent_reason;
  if (!trusted) sent_reason = reason ? std::move(*reason) : std::string(kDeniedReason);
  auto command =
      protocol::trust_command(id, request_id, trusted, sent_reason, trusted ? false : transient);
  if (!command) return builder_refusal(command.error());
  state.pending_trust.reset();
  state.trust_project_path.reset();
  state.resume_after_decision();
  return send_and_redraw(std::move(*command));
}

std::expected<Effects, ReducerError> deny_pending_decision(AppState& state,
                                                           std::uint64_t& counter) {
  if (state.pending_trust) {
    const std::string request_id = *state.pending_trust;
    return answer_trust(state, request_id, false, std::string(kCancellingTrustReason), true,
                        counter);
  }
  if (state.pending_approval) {
    const std::string call_id = state.pending_approval->call_id;
    return answer_approval(state, call_id, false, std::string(kCancelledApprovalReason),
                           ApprovalAnswerScope::None, counter);
  }
  if (!state.active_command || state.cancel_requested) return Effects{};
  const std::string id = next_command_id(counter, CommandKind::Cancel);
  auto command = protocol::cancel_command(id, state.active_command->command_id);
  if (!command) return builder_refusal(command.error());
  state.cancel_requested = true;
  return send_and_redraw(std::move(*command));
}

}  // namespace nimb::tui::reducer
