// Projection of the stream events: messages, tool calls and results, approvals, trust,
// configuration, errors and command completion, and the wrapping of any projected event that
// carries a persisted message entry id.
#include "state/stream_events.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "state/event_projection.hpp"
#include "state/session_reports.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/detail_source.hpp"

namespace nimb::tui::event_projection {

namespace {

namespace events = protocol::events;
using protocol::Json;

inline constexpr std::uint64_t kSafetyBytes = 128;
inline constexpr std::uint64_t kReasonBytes = 512;
inline constexpr std::uint64_t kCommandTypeBytes = 128;
// Tool calls of a completed message whose keys are kept.
inline constexpr std::size_t kMaxToolCallKeys = 128;

// Text maps to the default content kind, thinking to the Thinking kind; a value the switch does
// not name also falls through to the default.
MessageContentKind content_kind(events::MessageDeltaContentKind kind) {
  switch (kind) {
    case events::MessageDeltaContentKind::text:
      break;
    case events::MessageDeltaContentKind::thinking:
      return {MessageContentKind::Kind::Thinking, {}};
  }
  return {};
}

// A turn is a count, though the schema lets it be negative: a negative one is refused.
FieldResult<std::uint64_t> turn_of(std::int64_t turn, std::string_view type) {
  // The error names the event type and the field, e.g. a turn of -1 in a "message.delta" is
  // refused while 3 passes as 3.
  if (turn < 0) return std::unexpected(EventProjectionError::invalid_field(type, "turn"));
  return static_cast<std::uint64_t>(turn);
}

// The call as the transcript takes it, with the call's id and its own arguments, moved out.
struct CallRead {
  // Moved out of the record, so the record's own call_id is empty afterwards.
  std::string call_id;
  ToolCallRequest request;
  // An owned copy of the raw arguments, kept so that an approval can carry them along with the
  // summary built from them.
  Json arguments;
};

template <class Record>
CallRead tool_call(Record& record) {
  // The call id and arguments are moved first; everything after reads them through `call`, and
  // only `record.name` is still read from the record.
  CallRead call{std::move(record.call_id), {}, Json(std::move(record.arguments))};
  ToolCallRequest& request = call.request;
  // Keyed from `call.call_id` because the record's id has just been moved from.
  request.call_key = tool_cards::call_identity_key(call.call_id);
  request.detail_source = tool_detail::from_arguments(record.name, call.arguments);
  request.arguments = tool_cards::argument_summary(record.name, call.arguments);
  request.name = tool_cards::tool_name_label(record.name);
  return call;
}

// A tool's result. Its record is that of a tool.result or, the members being the same, that of an
// ended tool execution, which the decoding reads a tool.result as.
template <class Record>
Projected tool_result(Record& record) {
  auto result = std::make_unique<ToolResult>();
  std::optional<std::string> process_state = owned_text(std::move(record.process_state));
  // A cancelled process is never counted as failed, even with is_error set or a nonzero exit code;
  // e.g. exit code 1 with state "cancelled" takes the cancelled path.
  const bool cancelled = process_state == "cancelled";
  // An exit code of 0 does not count as failure; a missing exit code counts only through is_error
  // or the process state.
  const bool failed =
      !cancelled && (record.is_error || (record.exit_code && *record.exit_code != 0) ||
                     process_state == "failed" || process_state == "timed_out");

  OutputText output = output_text(record.output);
  result->output_bytes = output.bytes;
  result->output_lines = output.lines;
  // A failed result keeps only the output's tail; a successful one keeps the head with its cut
  // flag plus the tail; a cancelled one keeps only the head.
  if (failed) {
    result->output = std::move(output.tail);
  } else {
    result->output = std::move(output.head);
    result->output_head_cut = output.head_truncated;
    if (!cancelled) result->output_tail = std::move(output.tail);
  }
  // Only the tail of each stream is kept, with the stream's total byte count; a stream that is
  // absent leaves both fields unset.
  if (auto read = stream_text(record.stdout)) {
    result->stdout_text = std::move(read->tail);
    result->stdout_bytes = read->bytes;
  }
  if (auto read = stream_text(record.stderr)) {
    result->stderr_text = std::move(read->tail);
    result->stderr_bytes = read->bytes;
  }
  // The earlier text is kept only when the retained content comes back as a string alternative.
  auto retained = tool_detail::retained_write_content(record.name, record.before_text);
  if (auto* text = std::get_if<std::string>(&retained)) result->before_text = std::move(*text);

  // Unlike `tool_call`, this function does not move the call id, so the record's id is still
  // intact here.
  result->call_key = tool_cards::call_identity_key(record.call_id);
  result->name = tool_cards::tool_name_label(record.name);
  result->exit_code = record.exit_code;
  result->failure_code = owned_text(std::move(record.failure_code));
  result->recovery_hint = cut_text(owned_text(std::move(record.recovery_hint)), kReasonBytes);
  result->summary = cut_text(record.summary, kReasonBytes);
  result->process_id = optional_call_key(record.process_id);
  result->process_state = std::move(process_state);
  result->process_error = cut_text(record.process_error, kReasonBytes);
  result->stdout_dropped_bytes = record.stdout_dropped_bytes;
  result->stderr_dropped_bytes = record.stderr_dropped_bytes;
  result->is_error = record.is_error;
  result->retryable = record.retryable;
  result->output_has_exit_status = record.output_has_exit_status;
  // Only a tool named "write" can be marked as having created its file.
  result->created = record.name == "write" && record.created;
  result->truncated = record.truncated;
  result->stdout_truncated = record.stdout_truncated;
  result->stderr_truncated = record.stderr_truncated;
  return ClientEvent::ToolResult{std::move(result)};
}

Projected command_finished(events::RpcCommandFinished& record, std::string_view type) {
  // The checks collect any problem found while reading the command id, and `result` then decides
  // between the event and that error.
  FieldChecks checks(type);
  std::string command_id = report_command_id(record, checks);
  return std::move(checks).result(ClientEvent::CommandFinished{
      std::move(command_id), cut_text(record.command_type, kCommandTypeBytes), record.ok,
      cut_text(record.error, kErrorTextBytes)});
}

// Any projected event whose record names a message entry arrives inside a LiveMessage with the
// keys of the message's tool calls.
template <class Record>
void wrap_live_message(Record& record, Projected& projected) {
  // Decided at compile time: record types without a message_entry_id member leave the projected
  // event as it is.
  if constexpr (requires { record.message_entry_id; }) {
    std::optional<std::string> id = owned_text(std::move(record.message_entry_id));
    // Without an id the event stays unwrapped.
    if (!id) return;
    FieldChecks checks(kLiveMessageEventName);
    ClientEvent::LiveMessage live;
    // The id is held to kIdentifierBytes, with any violation reported under the live message
    // event's name rather than the record's type.
    live.message_entry_id = checks.limited(std::move(*id), "message_entry_id", kIdentifierBytes);
    if constexpr (requires { record.tool_calls; }) {
      // At most 128 keys are kept, in call order; a message with 200 tool calls yields the keys of
      // its first 128.
      const std::size_t kept = std::min(record.tool_calls.size(), kMaxToolCallKeys);
      live.tool_call_keys.reserve(kept);
      for (std::size_t i = 0; i < kept; ++i) {
        live.tool_call_keys.push_back(tool_cards::call_identity_key(record.tool_calls[i].call_id));
      }
    }
    // Safe to dereference only because the caller wraps successful projections alone.
    live.event = std::make_unique<ClientEvent>(std::move(*projected));
    // A failed id check replaces the projected event with the check's error.
    projected = std::move(checks).result(std::move(live));
  }
}

Projected message_delta(events::MessageDelta& r, std::string_view type) {
  // Each message event checks its turn first and passes a refusal on unchanged.
  const auto turn = turn_of(r.turn, type);
  if (!turn) return std::unexpected(turn.error());
  return ClientEvent::MessageDelta{*turn, content_kind(r.content_kind), std::move(r.delta)};
}

Projected message_started(events::MessageStarted& r, std::string_view type) {
  const auto turn = turn_of(r.turn, type);
  if (!turn) return std::unexpected(turn.error());
  return ClientEvent::MessageStarted{*turn};
}

Projected message_completed(events::MessageCompleted& r, std::string_view type) {
  const auto turn = turn_of(r.turn, type);
  if (!turn) return std::unexpected(turn.error());
  return ClientEvent::MessageCompleted{*turn, std::move(r.content)};
}

Projected error(events::ErrorEvent& r, std::string_view /*type*/) {
  // The message is cut to the shared error text bound, like the error of a finished command.
  return ClientEvent::Error{cut_text(r.message, kErrorTextBytes)};
}

Projected tool_call_requested(events::ToolCallRequested& r, std::string_view /*type*/) {
  // Only the request goes into the event; the moved-out call id and raw arguments are dropped.
  return ClientEvent::ToolCall{tool_call(r).request};
}

Projected tool_execution_ended(events::ToolExecutionEnded& r, std::string_view /*type*/) {
  return ClientEvent::ToolExecutionEnded{tool_cards::call_identity_key(r.call_id)};
}

// Its record is a tool result's own or, the members being the same, an ended tool execution's,
// which the decoding reads a tool.result as.
Projected tool_result_event(NimbCurrentLiveEventOutput& event, std::string_view type,
                            hydration_profile::StageTimer /*timer*/) {
  // The record is read as either of the two types, and both go through the same `tool_result`
  // template, whose members they share.
  return with_record<events::ToolResultReady, events::ToolExecutionEnded>(
      event, type, [](auto& r) { return tool_result(r); });
}

Projected approval_requested(events::ToolApprovalRequested& r, std::string_view /*type*/) {
  CallRead call = tool_call(r);
  // Besides the request, the approval carries the raw call id and the raw arguments; the safety
  // text is cut to 128 bytes.
  return ClientEvent::ToolApprovalRequested{
      std::move(call.call_id), std::move(call.request),
      cut_text(protocol::wire::wire_text(r.safety), kSafetyBytes), std::move(call.arguments)};
}

Projected approval_resolved(events::ToolApprovalResolved& r, std::string_view /*type*/) {
  // The approval outcome's reason is cut to 512 bytes, as are the reason texts of tool results.
  return ClientEvent::ToolApprovalResolved{tool_cards::call_identity_key(r.call_id),
                                           tool_cards::tool_name_label(r.name), r.approved,
                                           cut_text(r.reason, kReasonBytes)};
}

Projected trust_requested(events::TrustRequested& r, std::string_view /*type*/) {
  return ClientEvent::TrustRequested{std::move(r.request_id), std::move(r.project_path)};
}

Projected trust_resolved(events::TrustResolved& r, std::string_view /*type*/) {
  return ClientEvent::TrustResolved{std::move(r.request_id), r.trusted};
}

Projected config_applied(events::ProjectConfigApplied& r, std::string_view /*type*/) {
  return ClientEvent::ProjectConfigApplied{std::move(r.provider), std::move(r.model),
                                           std::move(r.effort)};
}

// The stream events by type, the most frequent first.
constexpr TypeProjection kStreamEvents[] = {
    {"message.delta", project_record<events::MessageDelta, message_delta>},
    {"message.started", project_record<events::MessageStarted, message_started>},
    {"message.completed", project_record<events::MessageCompleted, message_completed>},
    {"tool.call", project_record<events::ToolCallRequested, tool_call_requested>},
    {"tool.execution.ended", project_record<events::ToolExecutionEnded, tool_execution_ended>},
    {"tool.result", tool_result_event},
    {"tool.approval.requested", project_record<events::ToolApprovalRequested, approval_requested>},
    {"tool.approval.resolved", project_record<events::ToolApprovalResolved, approval_resolved>},
    {"trust.requested", project_record<events::TrustRequested, trust_requested>},
    {"trust.resolved", project_record<events::TrustResolved, trust_resolved>},
    {"project.config.applied", project_record<events::ProjectConfigApplied, config_applied>},
    {"rpc.command.finished", project_record<events::RpcCommandFinished, command_finished>},
    {"error", project_record<events::ErrorEvent, error>},
};

Projected dispatch(NimbCurrentLiveEventOutput& event, std::string_view type,
                   hydration_profile::StageTimer timer) {
  // The stream table is searched first, so a type listed there is never handed to the session
  // report projectors.
  Projector project = find_projector(kStreamEvents, type);
  if (project == nullptr) project = session_report_projector(type);
  // An unknown type is not an error: it becomes an Other event holding the type's name.
  if (project == nullptr) return ClientEvent::Other{std::string(type)};
  return project(event, type, timer);
}

}  // namespace

Projected project_stream_event(NimbCurrentLiveEventOutput& event, std::string_view type,
                               hydration_profile::StageTimer timer) {
  // Wrapping happens only after a successful projection; an error is returned as the dispatch
  // produced it.
  Projected projected = dispatch(event, type, timer);
  if (projected) {
    // The visit reaches whichever record alternative the event decoded into, so wrapping depends
    // on that record's members, not on the type string.
    std::visit([&](auto& record) { wrap_live_message(record, projected); }, event.value);
  }
  return projected;
}

}  // namespace nimb::tui::event_projection
