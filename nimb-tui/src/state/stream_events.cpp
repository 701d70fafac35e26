// Projection of the stream events: messages, tool calls and results, approvals, trust,
// configuration, errors and command completion, and the wrapping of any projected event that
// carries a persisted message entry id.
#include "state/stream_events.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "state/event_projection.hpp"
#include "state/field_readers.hpp"
#include "state/session_reports.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/detail_source.hpp"

namespace nimb::tui::event_projection {

namespace {

inline constexpr std::uint64_t kSafetyBytes = 128;
inline constexpr std::uint64_t kReasonBytes = 512;
inline constexpr std::uint64_t kCommandTypeBytes = 128;
// Tool calls of a completed message whose keys are kept.
inline constexpr std::size_t kMaxToolCallKeys = 128;

MessageContentKind content_kind_named(std::string_view name) {
  if (name == "text") return {};
  if (name == "thinking") return {MessageContentKind::Kind::Thinking, {}};
  return {MessageContentKind::Kind::Other, std::string(name)};
}

MessageContentKind content_kind(const Json& value) {
  const Json* kind = find_field(value, "content_kind");
  if (kind == nullptr || !kind->is_string()) return {};
  return content_kind_named(kind->get_ref<const std::string&>());
}

// The call as the transcript takes it, read from `name`, `arguments` and `call_id`.
struct CallRead {
  std::string call_id;
  ToolCallRequest request;
};

FieldResult<CallRead> tool_call(const Json& value, std::string_view type) {
  NIMB_READ(name, required_string_view(value, type, "name"));
  NIMB_READ(arguments, required_object(value, type, "arguments"));
  NIMB_READ(call_id, required_unbounded_string(value, type, "call_id"));
  ToolCallRequest request;
  request.call_key = tool_cards::call_identity_key(call_id);
  request.detail_source = tool_detail::from_arguments(name, *arguments);
  request.arguments = tool_cards::argument_summary(name, *arguments);
  request.name = tool_cards::tool_name_label(name);
  return CallRead{std::move(call_id), std::move(request)};
}

Projected tool_result(const Json& value, std::string_view type) {
  auto result = std::make_unique<ToolResult>();
  NIMB_READ(name, required_string_view(value, type, "name"));
  NIMB_READ(is_error, required_bool(value, type, "is_error"));
  NIMB_READ(exit_code, optional_integer(value, type, "exit_code"));
  NIMB_READ(process_state, optional_unbounded_string(value, type, "process_state"));

  const bool cancelled = process_state == "cancelled";
  const bool failed = !cancelled && (is_error || (exit_code && *exit_code != 0) ||
                                     process_state == "failed" || process_state == "timed_out");

  NIMB_READ(output, output_text(value, type, "output"));
  result->output_bytes = output.bytes;
  result->output_lines = output.lines;
  if (failed) {
    result->output = std::move(output.tail);
  } else {
    result->output = std::move(output.head);
    result->output_head_cut = output.head_truncated;
    if (!cancelled) result->output_tail = std::move(output.tail);
  }

  NIMB_READ(stdout_text, optional_stream_text(value, type, "stdout"));
  NIMB_READ(stderr_text, optional_stream_text(value, type, "stderr"));
  if (stdout_text) {
    result->stdout_text = std::move(stdout_text->tail);
    result->stdout_bytes = stdout_text->bytes;
  }
  if (stderr_text) {
    result->stderr_text = std::move(stderr_text->tail);
    result->stderr_bytes = stderr_text->bytes;
  }

  static const Json kNull;
  const Json* before = find_field(value, "before_text");
  auto retained = tool_detail::retained_write_content(name, before == nullptr ? &kNull : before);
  if (auto* text = std::get_if<std::string>(&retained)) result->before_text = std::move(*text);

  NIMB_READ(call_id, required_string_view(value, type, "call_id"));
  result->call_key = tool_cards::call_identity_key(call_id);
  result->name = tool_cards::tool_name_label(name);

  NIMB_READ(failure_code, optional_unbounded_string(value, type, "failure_code"));
  NIMB_READ(retryable, optional_bool(value, type, "retryable", false));
  NIMB_READ(recovery_hint, optional_string(value, type, "recovery_hint", kReasonBytes));
  NIMB_READ(has_exit_status, optional_bool(value, type, "output_has_exit_status", false));
  bool created = false;
  if (name == "write") {
    NIMB_READ(read_created, optional_bool(value, type, "created", false));
    created = read_created;
  }
  NIMB_READ(summary, optional_string(value, type, "summary", kReasonBytes));
  NIMB_READ(truncated, optional_bool(value, type, "truncated", false));
  NIMB_READ(process_key, optional_call_key(value, type, "process_id"));
  NIMB_READ(process_error, optional_string(value, type, "process_error", kReasonBytes));
  NIMB_READ(stdout_truncated, optional_bool(value, type, "stdout_truncated", false));
  NIMB_READ(stderr_truncated, optional_bool(value, type, "stderr_truncated", false));
  NIMB_READ(stdout_dropped, optional_count(value, type, "stdout_dropped_bytes", 0));
  NIMB_READ(stderr_dropped, optional_count(value, type, "stderr_dropped_bytes", 0));

  result->exit_code = exit_code;
  result->failure_code = std::move(failure_code);
  result->recovery_hint = std::move(recovery_hint);
  result->summary = std::move(summary);
  result->process_id = std::move(process_key);
  result->process_state = std::move(process_state);
  result->process_error = std::move(process_error);
  result->stdout_dropped_bytes = stdout_dropped;
  result->stderr_dropped_bytes = stderr_dropped;
  result->is_error = is_error;
  result->retryable = retryable;
  result->output_has_exit_status = has_exit_status;
  result->created = created;
  result->truncated = truncated;
  result->stdout_truncated = stdout_truncated;
  result->stderr_truncated = stderr_truncated;
  return ClientEvent::ToolResult{std::move(result)};
}

// A message's text, any length: copied from a value that is only lent, moved out of one its caller
// gave up.
FieldResult<std::string> message_text(const Json& value, std::string_view type,
                                      std::string_view field) {
  return required_unbounded_string(value, type, field);
}
FieldResult<std::string> message_text(Json& value, std::string_view type, std::string_view field) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    if (const auto member = members.find(field);
        member != members.end() && member->second.is_string()) {
      return std::move(member->second.get_ref<std::string&>());
    }
  }
  return required_unbounded_string(value, type, field);
}

// `Value` is Json when the caller gives the value up, const Json when it only lends it.
template <class Value>
Projected dispatch(Value& value, std::string_view type, hydration_profile::StageTimer timer) {
  if (type == "error") {
    NIMB_READ(message, required_string_view(value, type, "message"));
    return ClientEvent::Error{cut_text(message, kErrorTextBytes)};
  }
  if (type == "message.started") {
    NIMB_READ(turn, required_count(value, type, "turn"));
    return ClientEvent::MessageStarted{turn};
  }
  if (type == "message.delta") {
    MessageContentKind kind = content_kind(value);
    NIMB_READ(turn, required_count(value, type, "turn"));
    NIMB_READ(delta, message_text(value, type, "delta"));
    return ClientEvent::MessageDelta{turn, std::move(kind), std::move(delta)};
  }
  if (type == "message.completed") {
    NIMB_READ(turn, required_count(value, type, "turn"));
    NIMB_READ(content, message_text(value, type, "content"));
    return ClientEvent::MessageCompleted{turn, std::move(content)};
  }
  if (type == "tool.call") {
    NIMB_READ(call, tool_call(value, type));
    return ClientEvent::ToolCall{std::move(call.request)};
  }
  if (type == "tool.execution.ended") {
    NIMB_READ(call_id, required_string_view(value, type, "call_id"));
    return ClientEvent::ToolExecutionEnded{tool_cards::call_identity_key(call_id)};
  }
  if (type == "tool.approval.requested") {
    NIMB_READ(call, tool_call(value, type));
    NIMB_READ(safety, bounded_string(value, type, "safety", kSafetyBytes));
    // tool_call has checked that the arguments are an object.
    return ClientEvent::ToolApprovalRequested{std::move(call.call_id), std::move(call.request),
                                              std::move(safety), *find_field(value, "arguments")};
  }
  if (type == "tool.approval.resolved") {
    NIMB_READ(call_id, required_string_view(value, type, "call_id"));
    NIMB_READ(name, required_string_view(value, type, "name"));
    NIMB_READ(approved, required_bool(value, type, "approved"));
    NIMB_READ(reason, optional_string(value, type, "reason", kReasonBytes));
    return ClientEvent::ToolApprovalResolved{tool_cards::call_identity_key(call_id),
                                             tool_cards::tool_name_label(name), approved,
                                             std::move(reason)};
  }
  if (type == "tool.result") return tool_result(value, type);
  if (type == "trust.requested") {
    NIMB_READ(request_id, required_unbounded_string(value, type, "request_id"));
    NIMB_READ(project_path, required_unbounded_string(value, type, "project_path"));
    return ClientEvent::TrustRequested{std::move(request_id), std::move(project_path)};
  }
  if (type == "project.config.applied") {
    NIMB_READ(provider, required_unbounded_string(value, type, "provider"));
    NIMB_READ(model, nullable_string(value, type, "model"));
    NIMB_READ(effort, nullable_string(value, type, "effort"));
    return ClientEvent::ProjectConfigApplied{std::move(provider), std::move(model),
                                             std::move(effort)};
  }
  if (type == "rpc.command.finished") {
    NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
    NIMB_READ(command_type, bounded_string(value, type, "command_type", kCommandTypeBytes));
    NIMB_READ(ok, required_bool(value, type, "ok"));
    NIMB_READ(error, optional_string(value, type, "error", kErrorTextBytes));
    return ClientEvent::CommandFinished{std::move(command_id), std::move(command_type), ok,
                                        std::move(error)};
  }
  if (auto report = project_session_report(value, type, timer)) return std::move(*report);
  return ClientEvent::Other{std::string(type)};
}

// Any projected event whose value names a message entry arrives inside a LiveMessage with the keys
// of the message's tool calls.
Projected wrap_live_message(const Json& value, ClientEvent&& event) {
  const Json* id = find_field(value, "message_entry_id");
  if (id == nullptr || id->is_null()) return std::move(event);
  NIMB_READ(entry_id,
            required_string(value, kLiveMessageEventName, "message_entry_id", kIdentifierBytes));
  ClientEvent::LiveMessage live;
  live.message_entry_id = std::move(entry_id);
  if (const Json* calls = find_field(value, "tool_calls"); calls != nullptr && calls->is_array()) {
    const auto& items = calls->get_ref<const Json::array_t&>();
    const std::size_t kept = std::min(items.size(), kMaxToolCallKeys);
    for (std::size_t i = 0; i < kept; ++i) {
      const Json* call_id = find_field(items[i], "call_id");
      if (call_id == nullptr || !call_id->is_string()) continue;
      live.tool_call_keys.push_back(
          tool_cards::call_identity_key(call_id->get_ref<const std::string&>()));
    }
  }
  live.event = std::make_unique<ClientEvent>(std::move(event));
  return ClientEvent(std::move(live));
}

template <class Value>
Projected project(Value& value, std::string_view type, hydration_profile::StageTimer timer) {
  Projected event = dispatch(value, type, timer);
  if (!event) return event;
  return wrap_live_message(value, std::move(*event));
}

}  // namespace

Projected project_typed_event(const Json& value, std::string_view type,
                              hydration_profile::StageTimer timer) {
  return project(value, type, timer);
}

Projected project_typed_event(Json&& value, std::string_view type,
                              hydration_profile::StageTimer timer) {
  return project(value, type, timer);
}

Projected project_message_delta(protocol::MessageDelta& delta) {
  constexpr std::string_view kType = "message.delta";
  // The turn is a count: the JSON reading refuses a negative one, and so does this.
  if (delta.turn < 0) return std::unexpected(EventProjectionError::invalid_field(kType, "turn"));
  const auto& names = protocol::wire::EnumInfo<protocol::MessageDeltaContentKind>::kNames;
  return ClientEvent::MessageDelta{
      static_cast<std::uint64_t>(delta.turn),
      content_kind_named(names[static_cast<std::size_t>(delta.content_kind)]),
      std::exchange(delta.delta, {})};
}

std::expected<ClientEvent, EventProjectionError> project_event(
    const Json& value, hydration_profile::StageTimer timer) {
  NIMB_READ(type, required_string_view(value, kUnknownEventName, "type"));
  return project(value, type, timer);
}

}  // namespace nimb::tui::event_projection
