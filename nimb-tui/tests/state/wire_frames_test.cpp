// Wire frames as a backend writes them, through the frame entry with its real reading and decoding:
// the client event each becomes, written out field by field, against fixed expectations.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_fixtures.hpp"
#include "nimb/protocol/json_writer.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;

// How a field's value is written: texts quoted, none as `-`.
std::string show(const std::string& text) { return '"' + text + '"'; }
// An absent optional prints a bare `-`, while an empty text prints `""`, so the two stay apart in
// expectations. The edit result shows both: `output=""` beside `output_tail=-`.
std::string show(const std::optional<std::string>& text) { return text ? show(*text) : "-"; }
// Joins the quoted texts inside brackets: `{"b","c"}` gives `["b","c"]`, and an empty vector gives
// `[]`, as in `steering=[]`.
std::string show(const std::vector<std::string>& texts) {
  std::string list = "[";
  // The buffer starts as the single `[`, so a size above one means an element is already written
  // and a comma is due. A first element is always at least two characters because `show` adds
  // quotes, so the test stays right even for an empty first text.
  for (const auto& text : texts) list += (list.size() > 1 ? "," : "") + show(text);
  return list + "]";
}
// Booleans print as the words `true` and `false`, matching the JSON spelling used in the frames.
std::string show(bool flag) { return flag ? "true" : "false"; }
// Each count width has an exact overload. Without the 32-bit one, a `std::uint32_t` could convert
// equally well to `std::uint64_t` or to `bool`, and the call would be ambiguous.
std::string show(std::uint64_t count) { return std::to_string(count); }
std::string show(std::uint32_t count) { return std::to_string(count); }
// Used for the optional exit code: `exit_code=2` when present, `exit_code=-` when absent.
std::string show(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : "-";
}
// Writes the value as compact JSON. The ToolCall expectation shows keys ordered `offset` before
// `path`, not in wire order, so expected JSON must follow the writer's order.
std::string show(const Json& value) { return protocol::to_compact_json(value).value(); }
// A session reference prints unquoted as `(id path name)`, with `-` for a missing name, e.g. `(s-1
// /p/1 -)`.
std::string show(const SessionRef& ref) {
  return '(' + ref.session_id + ' ' + ref.session_path + ' ' + ref.name.value_or("-") + ')';
}
// An optional reference prints `-` when absent, as in `selected=-`.
std::string show(const std::optional<SessionRef>& ref) { return ref ? show(*ref) : "-"; }

// One event's fields in declaration order: `Kind{name=value,...}`.
class Fields {
 public:
  // The buffer opens with the kind and an open brace. The closing brace is added only by `str()`.
  explicit Fields(std::string_view kind) : out_(kind) { out_ += '{'; }

  // The `show` overload is chosen at compile time from the field's declared type. A field type
  // with no overload fails to build rather than printing something vague.
  template <class T>
  Fields& add(std::string_view name, const T& value) {
    return raw(name, show(value));
  }
  // Appends `name=value` with the value taken verbatim, unquoted. It is used for words mapped from
  // enums and for nested `Fields` output such as rows, nodes and copies.
  Fields& raw(std::string_view name, std::string_view value) {
    // Before the first field the buffer ends in the open brace, so no comma is written; after any
    // field it ends in that field's value, so a comma separates them.
    if (out_.back() != '{') out_ += ',';
    out_.append(name).append("=").append(value);
    return *this;
  }
  // Returns a closed copy without changing the buffer. More fields added later still land inside
  // the braces of any later `str()`.
  std::string str() const { return out_ + '}'; }

 private:
  // Holds `Kind{` followed by every field added so far, never the closing brace.
  std::string out_;
};

// A missing kind prints `-`, `Steering` prints `steering`, and every other value prints
// `follow_up`.
std::string queue_kind(std::optional<QueueKind> kind) {
  if (!kind) return "-";
  return *kind == QueueKind::Steering ? "steering" : "follow_up";
}

// Only `All` prints `all`; every other mode prints `one`. A queue.updated frame that omits
// `steering_mode` shows `steering_mode=one`.
std::string queue_mode(QueueMode mode) { return mode == QueueMode::All ? "all" : "one"; }

// `Other` carries its own text, so an unknown content kind prints as `other:` followed by that
// text.
std::string content_kind(const MessageContentKind& kind) {
  switch (kind.kind) {
    case MessageContentKind::Kind::Text:
      return "text";
    case MessageContentKind::Kind::Thinking:
      return "thinking";
    case MessageContentKind::Kind::Other:
      return "other:" + kind.other;
  }
  // Reached only for a value outside the three enumerators handled above; it also gives every path
  // a return.
  return "?";
}

// The kind and role words are picked by each enumerator's integer value. These arrays must list
// words in the enums' declared order, and a new enumerator needs its word added here.
std::string tree_node(const SessionTreeNode& node) {
  static constexpr const char* kKinds[] = {"message", "event", "compaction"};
  static constexpr const char* kRoles[] = {"system", "user", "assistant", "tool"};
  return Fields("Node")
      .add("entry_id", node.entry_id)
      .add("parent_id", node.parent_id)
      .add("operation_id", node.operation_id)
      .add("created_at", node.created_at)
      .raw("kind", kKinds[static_cast<int>(node.kind)])
      .raw("role", node.role ? kRoles[static_cast<int>(*node.role)] : "-")
      .add("preview", node.preview)
      .add("preview_truncated", node.preview_truncated)
      .str();
}

// Cloned and forked reports share this layout. A clone frame carries no selected entry or prompt,
// so those print `-`.
std::string copy_of(const SessionCopy& copy) {
  return Fields("Copy")
      .add("source", copy.source)
      .add("session", copy.session)
      .add("selected_entry_id", copy.selected_entry_id)
      .add("selected_prompt", copy.selected_prompt)
      .add("source_active_leaf_id", copy.source_active_leaf_id)
      .add("active_leaf_id", copy.active_leaf_id)
      .add("entry_count", copy.entry_count)
      .str();
}

// Takes `Fields` by value so a caller can write its own fields first. The request's fields are
// then appended after them, and the whole is closed here. `detail` shows only whether a detail
// source is present, never its contents.
std::string tool_request(Fields fields, const ToolCallRequest& request) {
  return fields.add("call_key", request.call_key)
      .add("name", request.name)
      .add("detail", request.detail_source.has_value())
      .add("arguments", request.arguments)
      .str();
}

// Every field of a result is written in this fixed order. The ToolResults expectations spell them
// out in the same order, so reordering here changes every one of them.
std::string tool_result(const ToolResult& r) {
  return Fields("ToolResult")
      .add("exit_code", r.exit_code)
      .add("call_key", r.call_key)
      .add("name", r.name)
      .add("output", r.output)
      .add("output_tail", r.output_tail)
      .add("failure_code", r.failure_code)
      .add("recovery_hint", r.recovery_hint)
      .add("before_text", r.before_text)
      .add("summary", r.summary)
      .add("process_id", r.process_id)
      .add("process_state", r.process_state)
      .add("process_error", r.process_error)
      .add("stdout", r.stdout_text)
      .add("stderr", r.stderr_text)
      .add("bytes", r.output_bytes)
      .add("lines", r.output_lines)
      .add("stdout_bytes", r.stdout_bytes)
      .add("stderr_bytes", r.stderr_bytes)
      .add("stdout_dropped", r.stdout_dropped_bytes)
      .add("stderr_dropped", r.stderr_dropped_bytes)
      .add("head_cut", r.output_head_cut)
      .add("is_error", r.is_error)
      .add("retryable", r.retryable)
      .add("exit_status", r.output_has_exit_status)
      .add("created", r.created)
      .add("truncated", r.truncated)
      .add("stdout_truncated", r.stdout_truncated)
      .add("stderr_truncated", r.stderr_truncated)
      .str();
}

// Every kind that the projection builds field by field is written out whole; the reports that the
// protocol's own projections build show their command id and whether a snapshot came.
std::string describe(const ClientEvent& event) {
  using E = ClientEvent;
  // A live message wraps another event. Its own fields print first, then a space, then the wrapped
  // event described by the same function, e.g. `LiveMessage{...} MessageCompleted{...}`.
  if (const auto* e = event.get_if<E::LiveMessage>()) {
    return Fields("LiveMessage")
               .add("message_entry_id", e->message_entry_id)
               .add("tool_call_keys", e->tool_call_keys)
               .str() +
           " " + describe(*e->event);
  }
  if (const auto* e = event.get_if<E::ToolExecutionEnded>()) {
    return Fields("ToolExecutionEnded").add("call_key", e->call_key).str();
  }
  if (const auto* e = event.get_if<E::ProjectFilesInvalidated>()) {
    return Fields("ProjectFilesInvalidated").add("generation", e->generation).str();
  }
  // Only provider and model are shown; a sample frame with its model erased yields `model=-`.
  if (const auto* e = event.get_if<E::ContextEstimated>()) {
    return Fields("ContextEstimated")
        .add("provider", e->estimate.provider)
        .add("model", e->estimate.model)
        .str();
  }
  if (const auto* e = event.get_if<E::CompactionStarted>()) {
    return Fields("CompactionStarted").add("session_id", e->started.session_id).str();
  }
  if (const auto* e = event.get_if<E::CompactionCompleted>()) {
    return Fields("CompactionCompleted")
        .add("session_id", e->completed.session_id)
        .add("error", e->completed.error)
        .str();
  }
  // Stream events are matched in turn order. Frames with a negative turn never reach here; they
  // come back as a refusal text instead.
  if (const auto* e = event.get_if<E::MessageStarted>()) {
    return Fields("MessageStarted").add("turn", e->turn).str();
  }
  if (const auto* e = event.get_if<E::MessageDelta>()) {
    return Fields("MessageDelta")
        .add("turn", e->turn)
        .raw("content_kind", content_kind(e->content_kind))
        .add("delta", e->delta)
        .str();
  }
  if (const auto* e = event.get_if<E::MessageCompleted>()) {
    return Fields("MessageCompleted").add("turn", e->turn).add("content", e->content).str();
  }
  if (const auto* e = event.get_if<E::ToolCall>())
    return tool_request(Fields("ToolCall"), e->request);
  // The event's own arguments are shown beside the request's. The expectation shows the own copy
  // keeping `timeout` while the request's arguments hold only `command`.
  if (const auto* e = event.get_if<E::ToolApprovalRequested>()) {
    return tool_request(Fields("ToolApprovalRequested")
                            .add("call_id", e->call_id)
                            .add("safety", e->safety)
                            .add("own_arguments", *e->arguments),
                        e->request);
  }
  // The expectation shows an empty tool name arriving as the label `(unnamed)`, and a nine-line
  // reason kept to its first eight lines.
  if (const auto* e = event.get_if<E::ToolApprovalResolved>()) {
    return Fields("ToolApprovalResolved")
        .add("call_key", e->call_key)
        .add("label", e->label)
        .add("approved", e->approved)
        .add("reason", e->reason)
        .str();
  }
  if (const auto* e = event.get_if<E::ToolResult>()) return tool_result(*e->result);
  if (const auto* e = event.get_if<E::TrustRequested>()) {
    return Fields("TrustRequested")
        .add("request_id", e->request_id)
        .add("project_path", e->project_path)
        .str();
  }
  if (const auto* e = event.get_if<E::TrustResolved>()) {
    return Fields("TrustResolved")
        .add("request_id", e->request_id)
        .add("trusted", e->trusted)
        .str();
  }
  if (const auto* e = event.get_if<E::ProjectConfigApplied>()) {
    return Fields("ProjectConfigApplied")
        .add("provider", e->provider)
        .add("model", e->model)
        .add("effort", e->effort)
        .str();
  }
  if (const auto* e = event.get_if<E::Error>())
    return Fields("Error").add("message", e->message).str();
  if (const auto* e = event.get_if<E::QueueUpdated>()) {
    return Fields("QueueUpdated")
        .add("steering", e->steering)
        .add("follow_up", e->follow_up)
        .raw("steering_mode", queue_mode(e->steering_mode))
        .raw("follow_up_mode", queue_mode(e->follow_up_mode))
        .add("token", e->token)
        .add("command_id", e->command_id)
        .str();
  }
  if (const auto* e = event.get_if<E::QueueItemsRemoved>()) {
    return Fields("QueueItemsRemoved")
        .add("command_id", e->command_id)
        .add("steering", e->steering)
        .add("follow_up", e->follow_up)
        .raw("kind", queue_kind(e->kind))
        .raw("operation", e->operation == QueueOperation::Pop ? "pop" : "clear")
        .str();
  }
  if (const auto* e = event.get_if<E::QueueMessageInjected>()) {
    return Fields("QueueMessageInjected")
        .add("text", e->text)
        .raw("kind", queue_kind(e->kind))
        .str();
  }
  // Each session row is written as its own `row=` entry, so the key repeats, and an empty page
  // writes none. Cursors and the selected session follow after the rows.
  if (const auto* e = event.get_if<E::Sessions>()) {
    Fields fields("Sessions");
    fields.add("command_id", e->command_id);
    for (const auto& row : e->sessions) {
      fields.raw("row", Fields("Row")
                            .add("session_id", row.session_id)
                            .add("session_path", row.session_path)
                            .add("name", row.name)
                            .add("updated_at", row.updated_at)
                            .add("entry_count", row.entry_count)
                            .str());
    }
    return fields.add("next_cursor", e->next_cursor)
        .add("previous_cursor", e->previous_cursor)
        .add("selected", e->selected)
        .str();
  }
  if (const auto* e = event.get_if<E::SessionSelected>()) {
    return Fields("SessionSelected")
        .add("command_id", e->command_id)
        .add("session", e->session)
        .str();
  }
  if (const auto* e = event.get_if<E::SessionNameChanged>()) {
    return Fields("SessionNameChanged")
        .add("command_id", e->command_id)
        .add("session", e->session)
        .add("previous_name", e->previous_name)
        .add("entry_count", e->entry_count)
        .str();
  }
  if (const auto* e = event.get_if<E::SessionCloned>()) {
    return Fields("SessionCloned")
        .add("command_id", e->command_id)
        .raw("copy", copy_of(e->copy))
        .str();
  }
  if (const auto* e = event.get_if<E::SessionForked>()) {
    return Fields("SessionForked")
        .add("command_id", e->command_id)
        .raw("copy", copy_of(e->copy))
        .str();
  }
  // Page fields come first, then one `node=` entry per node in page order.
  if (const auto* e = event.get_if<E::SessionTree>()) {
    Fields fields("SessionTree");
    fields.add("command_id", e->command_id)
        .add("session", e->page.session)
        .add("active_leaf_id", e->page.active_leaf_id)
        .add("next_after_entry_id", e->page.next_after_entry_id)
        .add("total_node_count", e->page.total_node_count)
        .add("truncated", e->page.truncated);
    for (const auto& node : e->page.nodes) fields.raw("node", tree_node(node));
    return fields.str();
  }
  if (const auto* e = event.get_if<E::SessionTreeNavigated>()) {
    const TreeNavigation& n = e->navigation;
    return Fields("SessionTreeNavigated")
        .add("command_id", e->command_id)
        .add("session", n.session)
        .add("selected_entry_id", n.selected_entry_id)
        .add("previous_active_leaf_id", n.previous_active_leaf_id)
        .add("active_leaf_id", n.active_leaf_id)
        .add("editor_text", n.editor_text)
        .add("changed", n.changed)
        .add("entry_count", n.entry_count)
        .str();
  }
  if (const auto* e = event.get_if<E::SessionTreeUnreverted>()) {
    const TreeUnrevert& u = e->unrevert;
    return Fields("SessionTreeUnreverted")
        .add("command_id", e->command_id)
        .add("session", u.session)
        .add("source_transition_id", u.source_transition_id)
        .add("previous_active_leaf_id", u.previous_active_leaf_id)
        .add("active_leaf_id", u.active_leaf_id)
        .add("entry_count", u.entry_count)
        .str();
  }
  // The messages are written as JSON. The transcript appears only as its entry count, and the
  // exact result only as its call key, or `-` when there is none.
  if (const auto* e = event.get_if<E::Messages>()) {
    const MessagesPage& page = e->page;
    return Fields("Messages")
        .add("command_id", e->command_id)
        .add("entry_ids", page.entry_ids)
        .add("session", page.session)
        .add("active_leaf_id", page.active_leaf_id)
        .add("next_before_entry_id", page.next_before_entry_id)
        .add("next_after_entry_id", page.next_after_entry_id)
        .add("messages", Json(*page.messages))
        .add("transcript_entries", page.transcript->entries().size())
        .add("exact_result", page.exact_result
                                 ? std::optional<std::string>(page.exact_result->call_key)
                                 : std::nullopt)
        .add("truncated", page.truncated)
        .str();
  }
  if (const auto* e = event.get_if<E::MessagesFailed>()) {
    return Fields("MessagesFailed").add("command_id", e->command_id).add("error", e->error).str();
  }
  if (const auto* e = event.get_if<E::CommandFinished>()) {
    return Fields("CommandFinished")
        .add("command_id", e->command_id)
        .add("command_type", e->command_type)
        .add("ok", e->ok)
        .add("error", e->error)
        .str();
  }
  // Frame types the projection does not build field by field arrive as `Other` with only their
  // type, e.g. tool.execution.started and agent.started.
  if (const auto* e = event.get_if<E::Other>()) return Fields("Other").add("type", e->type).str();
  if (const auto* e = event.get_if<E::AgentMode>()) {
    return Fields("AgentMode").add("command_id", e->command_id).str();
  }
  // Skills and project files reports show only their command id and whether a snapshot pointer is
  // set.
  if (const auto* e = event.get_if<E::Skills>()) {
    return Fields("Skills")
        .add("command_id", e->command_id)
        .add("snapshot", e->catalog.snapshot() != nullptr)
        .str();
  }
  if (const auto* e = event.get_if<E::ProjectFiles>()) {
    return Fields("ProjectFiles")
        .add("command_id", e->command_id)
        .add("snapshot", e->files != nullptr)
        .str();
  }
  // Any kind not matched above prints its numeric kind. The result cannot equal a written-out
  // expectation, so an unhandled kind shows up as a mismatch that names the kind.
  return "kind " + std::to_string(static_cast<int>(event.kind()));
}

// One frame as a backend writes it, paired with what projecting it must give.
struct Case {
  // The raw frame text, fed whole to the frame entry.
  std::string frame;
  std::string expected;  // the event described, or the whole refusal text
};

// Each frame goes through the real reading and decoding. The outcome holds either an event or an
// error text, and whichever is present is compared to the expectation.
void expect_events(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Tags any failure with the frame text, so a mismatch in a long list names its case.
    SCOPED_TRACE(c.frame);
    const testing::FrameOutcome outcome = testing::project_frame_text(c.frame);
    // `EXPECT_EQ` rather than `ASSERT_EQ`, so one failing case still lets the remaining cases run
    // and report.
    EXPECT_EQ(outcome.event ? describe(*outcome.event) : outcome.error, c.expected);
  }
}

TEST(WireFramesTest, StreamEvents) {
  expect_events({
      {R"({"type":"message.started","timestamp":"2025-01-01T00:00:00Z","turn":4})",
       "MessageStarted{turn=4}"},
      {R"({"type":"message.started","timestamp":"2025-01-01T00:00:00Z","turn":-4})",
       "failed to project RPC event into UI state: event message.started is missing or has an "
       "invalid turn field"},
      {R"({"type":"message.delta","timestamp":"2025-01-01T00:00:00Z","turn":2,"delta":"a\u00e9\nb"})",
       "MessageDelta{turn=2,content_kind=text,delta=\"a\xC3\xA9\nb\"}"},
      {R"({"type":"message.delta","timestamp":"2025-01-01T00:00:00Z","turn":2,"delta":"hm",)"
       R"("content_kind":"thinking","role":"assistant","content_index":1})",
       "MessageDelta{turn=2,content_kind=thinking,delta=\"hm\"}"},
      {R"({"type":"message.delta","timestamp":"2025-01-01T00:00:00Z","turn":-1,"delta":"x"})",
       "failed to project RPC event into UI state: event message.delta is missing or has an "
       "invalid turn field"},
      {R"({"type":"message.completed","timestamp":"2025-01-01T00:00:00Z","turn":3,)"
       R"("role":"assistant","finish_reason":"stop","content":"Done.\r\n"})",
       "MessageCompleted{turn=3,content=\"Done.\r\n\"}"},
      {R"({"type":"message.completed","timestamp":"2025-01-01T00:00:00Z","turn":3,)"
       R"("role":"assistant","finish_reason":"tool_calls","content":"","message_entry_id":"e-7",)"
       R"("tool_calls":[{"arguments":{"path":"a"},"call_id":"c-1","name":"read"},)"
       R"({"arguments":{},"call_id":"c-22","name":"bash","parse_error":"bad"}]})",
       "LiveMessage{message_entry_id=\"e-7\",tool_call_keys=[\"r3:c-1\",\"r4:c-22\"]} "
       "MessageCompleted{turn=3,content=\"\"}"},
      {R"({"type":"tool.call","timestamp":"2025-01-01T00:00:00Z","call_id":"call-1","name":"read",)"
       R"("arguments":{"path":"src/a.cpp","offset":3}})",
       "ToolCall{call_key=\"r6:call-1\",name=\"read\",detail=true,"
       "arguments={\"offset\":3,\"path\":\"src/a.cpp\"}}"},
      {R"({"type":"tool.execution.started","timestamp":"2025-01-01T00:00:00Z","call_id":"call-1",)"
       R"("name":"read","arguments":{}})",
       "Other{type=\"tool.execution.started\"}"},
      {R"({"type":"tool.execution.ended","timestamp":"2025-01-01T00:00:00Z","call_id":"call-1",)"
       R"("name":"read","output":"x","is_error":false})",
       "ToolExecutionEnded{call_key=\"r6:call-1\"}"},
      {R"({"type":"tool.approval.requested","timestamp":"2025-01-01T00:00:00Z","call_id":"call-2",)"
       R"("name":"bash","safety":"command","arguments":{"command":"make\r\ntest","timeout":30}})",
       "ToolApprovalRequested{call_id=\"call-2\",safety=\"command\","
       "own_arguments={\"command\":\"make\\r\\ntest\",\"timeout\":30},call_key=\"r6:call-2\","
       "name=\"bash\",detail=true,arguments={\"command\":\"make\\r\\ntest\"}}"},
      {R"({"type":"tool.approval.resolved","timestamp":"2025-01-01T00:00:00Z","call_id":"call-2",)"
       R"("name":"","approved":false,"reason":"1\n2\n3\n4\n5\n6\n7\n8\n9"})",
       "ToolApprovalResolved{call_key=\"r6:call-2\",label=\"(unnamed)\",approved=false,"
       "reason=\"1\n2\n3\n4\n5\n6\n7\n8\"}"},
      {R"({"type":"trust.requested","timestamp":"2025-01-01T00:00:00Z","request_id":"t-1",)"
       R"("project_path":"/home/u/p"})",
       "TrustRequested{request_id=\"t-1\",project_path=\"/home/u/p\"}"},
      {R"({"type":"trust.resolved","timestamp":"2025-01-01T00:00:00Z","request_id":"t-1",)"
       R"("project_path":"/home/u/p","trusted":false,"reason":"not this one"})",
       "TrustResolved{request_id=\"t-1\",trusted=false}"},
      {R"({"type":"project.config.applied","timestamp":"2025-01-01T00:00:00Z","provider":"p",)"
       R"("auth_path":"/a","model":"m"})",
       "ProjectConfigApplied{provider=\"p\",model=\"m\",effort=-}"},
      {R"({"type":"rpc.command.finished","timestamp":"2025-01-01T00:00:00Z","command_id":"c-1",)"
       R"("command_type":"prompt","ok":false,"error":"cancelled"})",
       "CommandFinished{command_id=\"c-1\",command_type=\"prompt\",ok=false,error=\"cancelled\"}"},
      {R"({"type":"error","timestamp":"2025-01-01T00:00:00Z","message":"backend failure"})",
       "Error{message=\"backend failure\"}"},
      {R"({"type":"agent.started","timestamp":"2025-01-01T00:00:00Z","session_id":"s-1"})",
       "Other{type=\"agent.started\"}"},
      {R"({"type":"skill.invoked","timestamp":"2025-01-01T00:00:00Z","session_id":"s-1",)"
       R"("message_entry_id":"e-11","provider_content":"Review.","queue_kind":null,)"
       R"("invocation":{"content_sha256":")" +
           std::string(64, '0') +
           R"(","instructions_truncated":false,"name":"code-review","original_content":"/cr",)"
           R"("request":""}})",
       "LiveMessage{message_entry_id=\"e-11\",tool_call_keys=[]} Other{type=\"skill.invoked\"}"},
  });
}

// A tool.result frame with these members besides its call id and timestamp.
std::string tool_result_frame(std::string_view members) {
  // The prefix already ends with a comma, so `members` must hold at least one member, or the frame
  // would end in `,}`.
  return R"({"type":"tool.result","timestamp":"2025-01-01T00:00:00Z","call_id":"call-1",)" +
         std::string(members) + "}";
}

// First case: `a\r\nb\rc` becomes `a\nb\nc`, five bytes in three lines. Second: `o\r\n` becomes
// two stdout bytes, and the process id comes back prefixed as `r3:p-1`. Third: a failed edit shows
// `created=false`, drops its `before_text`, and its empty output counts zero bytes and zero lines.
TEST(WireFramesTest, ToolResults) {
  expect_events({
      {tool_result_frame(R"("name":"read","output":"a\r\nb\rc","is_error":false)"),
       "ToolResult{exit_code=-,call_key=\"r6:call-1\",name=\"read\",output=\"a\nb\nc\","
       "output_tail=\"a\nb\nc\",failure_code=-,recovery_hint=-,before_text=-,summary=-,"
       "process_id=-,process_state=-,process_error=-,stdout=-,stderr=-,bytes=5,lines=3,"
       "stdout_bytes=0,stderr_bytes=0,stdout_dropped=0,stderr_dropped=0,head_cut=false,"
       "is_error=false,retryable=false,exit_status=false,created=false,truncated=false,"
       "stdout_truncated=false,stderr_truncated=false}"},
      {tool_result_frame(
           R"("name":"write","output":"wrote","is_error":true,"exit_code":2,"created":true,)"
           R"("before_text":"old\r\n","failure_code":"timeout","retryable":true,)"
           R"("recovery_hint":"retry","summary":"s","process_id":"p-1","process_state":"failed",)"
           R"("process_error":"e","stdout":"o\r\n","stderr":"x","stdout_dropped_bytes":7,)"
           R"("stderr_dropped_bytes":9,"output_has_exit_status":true,"truncated":true,)"
           R"("stdout_truncated":true,"stderr_truncated":true,"message_entry_id":"e-4")"),
       "LiveMessage{message_entry_id=\"e-4\",tool_call_keys=[]} "
       "ToolResult{exit_code=2,call_key=\"r6:call-1\",name=\"write\",output=\"wrote\","
       "output_tail=-,failure_code=\"timeout\",recovery_hint=\"retry\",before_text=\"old\n\","
       "summary=\"s\",process_id=\"r3:p-1\",process_state=\"failed\",process_error=\"e\","
       "stdout=\"o\n\",stderr=\"x\",bytes=5,lines=1,stdout_bytes=2,stderr_bytes=1,"
       "stdout_dropped=7,stderr_dropped=9,head_cut=false,is_error=true,retryable=true,"
       "exit_status=true,created=true,truncated=true,stdout_truncated=true,"
       "stderr_truncated=true}"},
      {tool_result_frame(R"("name":"edit","output":"","is_error":true,"created":true,)"
                         R"("before_text":"old","process_state":"cancelled")"),
       "ToolResult{exit_code=-,call_key=\"r6:call-1\",name=\"edit\",output=\"\","
       "output_tail=-,failure_code=-,recovery_hint=-,before_text=-,summary=-,process_id=-,"
       "process_state=\"cancelled\",process_error=-,stdout=-,stderr=-,bytes=0,lines=0,"
       "stdout_bytes=0,stderr_bytes=0,stdout_dropped=0,stderr_dropped=0,head_cut=false,"
       "is_error=true,retryable=false,exit_status=false,created=false,truncated=false,"
       "stdout_truncated=false,stderr_truncated=false}"},
  });
}

// The Sessions case shows a row's count of 5000000000 coming out as 1000000000, and a `+01:00`
// time moved to UTC with milliseconds: `04:05:06.5+01:00` becomes `03:05:06.500Z`. The last two
// cases exceed the 4096-byte path and 256-byte command id limits by one byte each and are refused
// whole.
TEST(WireFramesTest, SessionAndQueueReports) {
  // Ends with a comma, so every frame built below needs at least one member after it.
  constexpr std::string_view kAt = R"("timestamp":"2025-01-01T00:00:00Z",)";
  // Builds `{"type":...,` plus the shared timestamp and the given members. `kAt` is captured by
  // reference and outlives every call, since all calls happen inside this test.
  const auto frame = [&](std::string_view type, std::string_view members) {
    return R"({"type":")" + std::string(type) + R"(",)" + std::string(kAt) + std::string(members) +
           "}";
  };
  // The queue.updated case omits `steering_mode`, `token` and `command_id`, and the expectation
  // shows them as `one`, `-` and `-`.
  expect_events({
      {frame("rpc.sessions",
             R"("command_id":"c-1","next_cursor":"n","selected_session_id":"s-1",)"
             R"("selected_session_path":"/p/1","sessions":[{"entry_count":5000000000,)"
             R"("session_id":"s-1","session_path":"/p/1","updated_at":"2025-02-03T04:05:06Z"},)"
             R"({"entry_count":2,"name":"two","session_id":"s-2","session_path":"/p/2",)"
             R"("updated_at":"2025-02-03T04:05:06.5+01:00"}])"),
       "Sessions{command_id=\"c-1\",row=Row{session_id=\"s-1\",session_path=\"/p/1\",name=-,"
       "updated_at=\"2025-02-03T04:05:06Z\",entry_count=1000000000},row=Row{session_id=\"s-2\","
       "session_path=\"/p/2\",name=\"two\",updated_at=\"2025-02-03T03:05:06.500Z\","
       "entry_count=2},next_cursor=\"n\",previous_cursor=-,selected=(s-1 /p/1 -)}"},
      {frame("rpc.session.selected",
             R"("command_id":"c-2","entry_count":1,"session_id":"s-1","session_path":"/p/1",)"
             R"("session_name":"one")"),
       "SessionSelected{command_id=\"c-2\",session=(s-1 /p/1 one)}"},
      {frame("rpc.session.name_changed",
             R"("command_id":"c-3","entry_count":4,"session_id":"s-1","session_path":"/p/1",)"
             R"("name":"new","previous_name":"old")"),
       "SessionNameChanged{command_id=\"c-3\",session=(s-1 /p/1 new),previous_name=\"old\","
       "entry_count=4}"},
      {frame("rpc.session.forked",
             R"("command_id":"c-4","entry_count":6,"selected_entry_id":"e-5",)"
             R"("selected_prompt":"Explain.","session_id":"s-2","session_path":"/p/2",)"
             R"("source_session_id":"s-1","source_session_path":"/p/1","active_leaf_id":"e-9")"),
       "SessionForked{command_id=\"c-4\",copy=Copy{source=(s-1 /p/1 -),session=(s-2 /p/2 -),"
       "selected_entry_id=\"e-5\",selected_prompt=\"Explain.\",source_active_leaf_id=-,"
       "active_leaf_id=\"e-9\",entry_count=6}}"},
      {frame("rpc.session.cloned",
             R"("command_id":"c-5","entry_count":6,"session_id":"s-2","session_path":"/p/2",)"
             R"("source_session_id":"s-1","source_session_path":"/p/1","active_leaf_id":"e-1")"),
       "SessionCloned{command_id=\"c-5\",copy=Copy{source=(s-1 /p/1 -),session=(s-2 /p/2 -),"
       "selected_entry_id=-,selected_prompt=-,source_active_leaf_id=-,active_leaf_id=\"e-1\","
       "entry_count=6}}"},
      {frame("rpc.session.tree",
             R"("command_id":"c-6","session_id":"s-1","session_path":"/p/1","total_node_count":2,)"
             R"("nodes":[{"created_at":"2025-01-01T00:00:00Z","entry_id":"e-1","kind":"message",)"
             R"("role":"assistant","preview":"hi","operation_id":"op"},)"
             R"({"created_at":"2025-01-01T00:00:00Z","entry_id":"e-2","kind":"compaction",)"
             R"("parent_id":"e-1","preview":"1\n2\n3\n4\n5\n6\n7\n8\n9"}])"),
       "SessionTree{command_id=\"c-6\",session=(s-1 /p/1 -),active_leaf_id=-,"
       "next_after_entry_id=-,total_node_count=2,truncated=false,node=Node{entry_id=\"e-1\","
       "parent_id=-,operation_id=\"op\",created_at=\"2025-01-01T00:00:00Z\",kind=message,"
       "role=assistant,preview=\"hi\",preview_truncated=false},node=Node{entry_id=\"e-2\","
       "parent_id=\"e-1\",operation_id=-,created_at=\"2025-01-01T00:00:00Z\",kind=compaction,"
       "role=-,preview=\"1\n2\n3\n4\n5\n6\n7\n8\",preview_truncated=true}}"},
      {frame("rpc.session.tree.navigated",
             R"("command_id":"c-7","changed":false,"entry_count":3,"selected_entry_id":"e-1",)"
             R"("session_id":"s-1","session_path":"/p/1","active_leaf_id":"e-2",)"
             R"("previous_active_leaf_id":"e-2")"),
       "SessionTreeNavigated{command_id=\"c-7\",session=(s-1 /p/1 -),selected_entry_id=\"e-1\","
       "previous_active_leaf_id=\"e-2\",active_leaf_id=\"e-2\",editor_text=-,changed=false,"
       "entry_count=3}"},
      {frame("rpc.session.tree.unreverted",
             R"("command_id":"c-8","entry_count":4,"session_id":"s-1","session_path":"/p/1",)"
             R"("source_transition_id":"t-1","active_leaf_id":"e-2")"),
       "SessionTreeUnreverted{command_id=\"c-8\",session=(s-1 /p/1 -),"
       "source_transition_id=\"t-1\",previous_active_leaf_id=-,active_leaf_id=\"e-2\","
       "entry_count=4}"},
      {frame("queue.updated", R"("steering":["a"],"follow_up":["b","c"],"follow_up_mode":"all")"),
       "QueueUpdated{steering=[\"a\"],follow_up=[\"b\",\"c\"],steering_mode=one,"
       "follow_up_mode=all,token=-,command_id=-}"},
      {frame("queue.items.removed",
             R"("command_id":"c-9","operation":"clear","follow_up":["b","c"],"kind":"follow_up")"),
       "QueueItemsRemoved{command_id=\"c-9\",steering=[],follow_up=[\"b\",\"c\"],"
       "kind=follow_up,operation=clear}"},
      {frame("queue.message.injected", R"("content":"now","kind":"follow_up")"),
       "QueueMessageInjected{text=\"now\",kind=follow_up}"},
      {frame("rpc.messages", R"("command_id":"c-10","session_id":"s-1","session_path":"/p/1",)"
                             R"("messages":[],"next_after_entry_id":"e-3","truncated":true)"),
       "Messages{command_id=\"c-10\",entry_ids=[],session=(s-1 /p/1 -),active_leaf_id=-,"
       "next_before_entry_id=-,next_after_entry_id=\"e-3\",messages=[],transcript_entries=0,"
       "exact_result=-,truncated=true}"},
      {frame("rpc.session.selected",
             R"("command_id":"c-2","entry_count":1,"session_id":"s-1","session_path":")" +
                 std::string(4097, 'p') + R"(")"),
       "failed to project RPC event into UI state: event rpc.session.selected session_path "
       "exceeds its 4096-byte retention limit"},
      {frame("queue.updated",
             R"("steering":[],"token":"t","command_id":")" + std::string(257, 'c') + R"(")"),
       "failed to project RPC event into UI state: event queue.updated command_id exceeds its "
       "256-byte retention limit"},
  });
}

// These reports are built by the protocol's own projections, while the fields under test are read
// beside them. The fixture samples are edited so only the field under test departs from a valid
// frame.
TEST(WireFramesTest, ReportFieldsReadBesideTheProtocolProjections) {
  // With the model member erased, the estimate still projects, and its model shows as `-`.
  Json estimated = testing::sample("context.estimated");
  estimated["provider"] = "p";
  estimated.erase("model");
  // A 257-byte command id is one past the 256-byte limit, so this otherwise valid state frame must
  // come back as a refusal naming that limit.
  Json state = testing::sample("rpc.state");
  state["command_id"] = std::string(257, 'c');
  // The compaction session id is 4097 bytes, one past its 4096-byte limit. The same frame with
  // `s-1` projects normally, so the refusal rests on length alone.
  expect_events({
      {R"({"type":"project_files.invalidated","timestamp":"2025-01-01T00:00:00Z","generation":7})",
       "ProjectFilesInvalidated{generation=7}"},
      {testing::frame_of(estimated), "ContextEstimated{provider=\"p\",model=-}"},
      {R"({"type":"compaction.started","timestamp":"2025-01-01T00:00:00Z","reason":"manual",)"
       R"("session_id":"s-1","source_entry_count":3})",
       "CompactionStarted{session_id=\"s-1\"}"},
      {R"({"type":"compaction.started","timestamp":"2025-01-01T00:00:00Z","reason":"manual",)"
       R"("session_id":")" +
           std::string(4097, 's') + R"(","source_entry_count":3})",
       "failed to project RPC event into UI state: event compaction.started session_id exceeds "
       "its 4096-byte retention limit"},
      {testing::frame_of(state),
       "failed to project RPC event into UI state: event rpc.state command_id exceeds its "
       "256-byte retention limit"},
  });
}

}  // namespace
}  // namespace nimb::tui
