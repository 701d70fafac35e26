// Answers to approval and trust questions, and the cancel of the running command. Each answer
// must name the question that is open; the run resumes where the question paused it.
#include "state/decisions.hpp"

#include <algorithm>
#include <utility>
#include <variant>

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
  // Reached only for a value outside the listed enumerators; like once and none, it sends no
  // scope.
  return std::nullopt;
}

// Opens `question`: it is shown and takes the keys until it is answered.
void open_question(AppState& state, WaitingDecision question) {
  // Anything that is not an approval is taken as a trust request: std::get throws
  // bad_variant_access if the variant holds something else. The fields are moved out, so
  // `question` is spent afterwards.
  if (auto* approval = std::get_if<ApprovalRequest>(&question)) {
    state.pending_approval = std::move(*approval);
    state.run_state = RunState::AwaitingApproval;
    state.activity = Activity::Approval;
    return;
  }
  auto& trust = std::get<TrustRequest>(question);
  state.pending_trust = std::move(trust.request_id);
  state.trust_project_path = std::move(trust.project_path);
  state.run_state = RunState::AwaitingTrust;
  state.activity = Activity::Trust;
}

// What names a question: its kind and its call or request id.
std::pair<bool, std::string_view> question_key(const WaitingDecision& question) noexcept {
  // The bool keeps the kinds apart: an approval with call id "x" gives {true, "x"} and a trust
  // request "x" gives {false, "x"}, so they never count as the same question.
  if (const auto* approval = std::get_if<ApprovalRequest>(&question)) {
    return {true, approval->call_id};
  }
  return {false, std::get<TrustRequest>(question).request_id};
}

bool question_open(const AppState& state) noexcept {
  return state.pending_approval.has_value() || state.pending_trust.has_value();
}

// After an answer or a withdrawal: the next waiting question opens, else the run resumes.
void open_next_or_resume(AppState& state) {
  // Waiting questions open first in, first out. The run resumes only when none is left. Callers
  // reset the answered slot before this, because open_question fills only the slot of the next
  // question's kind.
  if (state.waiting_decisions.empty()) {
    state.resume_after_decision();
    return;
  }
  WaitingDecision next = std::move(state.waiting_decisions.front());
  state.waiting_decisions.pop_front();
  open_question(state, std::move(next));
}

// Drops the first waiting question that `matches` names.
template <class Matches>
bool drop_waiting(AppState& state, Matches matches) {
  // Only the first match is erased, and the shown question is never looked at; false when nothing
  // in the queue matches.
  auto& waiting = state.waiting_decisions;
  const auto found = std::find_if(waiting.begin(), waiting.end(), matches);
  if (found == waiting.end()) return false;
  waiting.erase(found);
  return true;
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
  // An answer must name the open approval. With none open, or a different call id, the error is
  // returned before the counter or the state changes.
  if (!state.pending_approval || state.pending_approval->call_id != call_id) {
    return std::unexpected(ReducerError::no_pending_approval(std::string(call_id)));
  }
  // The id is taken before the command is built. If the builder refuses, the id is spent but the
  // question stays open, because the reset below is not reached.
  const std::string id = next_command_id(counter, CommandKind::Approval);
  std::optional<std::string> sent_reason;
  // Only a denial carries a reason, and kDeniedReason is used when the user gave none.
  if (!approved) sent_reason = reason ? std::move(*reason) : std::string(kDeniedReason);
  // Scope goes only with an approval: approved with AllProject sends all_project, while a denial
  // with ToolSession sends no scope.
  auto command = protocol::approval_command(id, call_id, approved, sent_reason,
                                            approved ? wire_scope(scope) : std::nullopt);
  if (!command) return builder_refusal(command.error());
  // Cleared before open_next_or_resume, so the next waiting question can take the slot or the run
  // can resume.
  state.pending_approval.reset();
  open_next_or_resume(state);
  return send_and_redraw(std::move(*command));
}

std::expected<Effects, ReducerError> answer_trust(AppState& state, std::string_view request_id,
                                                  bool trusted, std::optional<std::string> reason,
                                                  bool transient, std::uint64_t& counter) {
  // Same rule as for approvals: only the open trust request can be answered, and anything else
  // leaves the state as it was.
  if (!state.pending_trust || *state.pending_trust != request_id) {
    return std::unexpected(ReducerError::no_pending_trust(std::string(request_id)));
  }
  const std::string id = next_command_id(counter, CommandKind::Trust);
  std::optional<std::string> sent_reason;
  if (!trusted) sent_reason = reason ? std::move(*reason) : std::string(kDeniedReason);
  // Transient is sent only with a denial; a trusting answer always sends false.
  auto command =
      protocol::trust_command(id, request_id, trusted, sent_reason, trusted ? false : transient);
  if (!command) return builder_refusal(command.error());
  state.pending_trust.reset();
  // The project path belongs to the open question and goes with its id.
  state.trust_project_path.reset();
  open_next_or_resume(state);
  return send_and_redraw(std::move(*command));
}

void ask_question(AppState& state, WaitingDecision question) {
  // With nothing open, the question is shown at once instead of queued.
  if (!question_open(state)) {
    open_question(state, std::move(question));
    return;
  }
  const auto* approval = std::get_if<ApprovalRequest>(&question);
  // A repeat of the shown question replaces its data through open_question, which also sets the
  // run state and activity again.
  const bool repeats_open =
      approval != nullptr
          ? state.pending_approval && state.pending_approval->call_id == approval->call_id
          : state.pending_trust == std::get<TrustRequest>(question).request_id;
  if (repeats_open) {
    open_question(state, std::move(question));
    return;
  }
  // A repeat of a waiting question, matched by kind and id, is replaced where it stands and keeps
  // its place in line.
  for (WaitingDecision& waiting : state.waiting_decisions) {
    if (question_key(waiting) == question_key(question)) {
      waiting = std::move(question);
      return;
    }
  }
  state.waiting_decisions.push_back(std::move(question));
}

// The question keeps the key its card was bound with, which is the key of its call id.
bool withdraw_approval(AppState& state, std::string_view call_key) {
  // Approvals are withdrawn by the call key of their request, not by call id. Nothing is sent, and
  // the next question opens or the run resumes.
  if (state.pending_approval && state.pending_approval->request.call_key == call_key) {
    state.pending_approval.reset();
    open_next_or_resume(state);
    return true;
  }
  return drop_waiting(state, [call_key](const WaitingDecision& question) {
    const auto* approval = std::get_if<ApprovalRequest>(&question);
    return approval != nullptr && approval->request.call_key == call_key;
  });
}

bool withdraw_trust(AppState& state, std::string_view request_id) {
  // The comparison is false when no trust question is shown, so the search moves on to the queue.
  if (state.pending_trust == request_id) {
    state.pending_trust.reset();
    state.trust_project_path.reset();
    open_next_or_resume(state);
    return true;
  }
  return drop_waiting(state, [request_id](const WaitingDecision& question) {
    const auto* trust = std::get_if<TrustRequest>(&question);
    return trust != nullptr && trust->request_id == request_id;
  });
}

std::expected<Effects, ReducerError> deny_pending_decision(AppState& state,
                                                           std::uint64_t& counter) {
  // Trust is checked first. The id is copied out of the slot that answer_trust resets, and the
  // denial is transient with the cancelling reason.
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
  // Nothing to deny and no active command, or a cancel already sent, gives empty effects. This way
  // each active command is cancelled at most once.
  if (!state.active_command || state.cancel_requested) return Effects{};
  const std::string id = next_command_id(counter, CommandKind::Cancel);
  auto command = protocol::cancel_command(id, state.active_command->command_id);
  if (!command) return builder_refusal(command.error());
  // Set only after the cancel command was built, so a refused build can be tried again.
  state.cancel_requested = true;
  return send_and_redraw(std::move(*command));
}

}  // namespace nimb::tui::reducer
