// Stream events: messages, tool calls and results with their output selection, approvals, and the
// wrapping of events that name a persisted message entry.
#include <gtest/gtest.h>

#include <string>

#include "event_fixtures.hpp"
#include "state/event_projection.hpp"
#include "transcript/argument_summary.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using testing::projected;
using testing::refusal;
using testing::refused_before_projection;
using testing::sample;
using testing::unwrapped;

TEST(StreamEventsTest, MessageDeltaContentKinds) {
  Json delta = sample("message.delta");
  delta.erase("content_kind");
  // With content_kind erased, the delta projects as Text.
  auto read = projected(delta);
  EXPECT_EQ(read.get_if<ClientEvent::MessageDelta>()->content_kind.kind,
            MessageContentKind::Kind::Text);
  delta["content_kind"] = "thinking";
  read = projected(delta);
  EXPECT_EQ(read.get_if<ClientEvent::MessageDelta>()->content_kind.kind,
            MessageContentKind::Kind::Thinking);
  EXPECT_EQ(read.get_if<ClientEvent::MessageDelta>()->delta, "Hel");
  // The schema admits no other kind.
  delta["content_kind"] = "image";
  EXPECT_TRUE(refused_before_projection(delta));
  delta["content_kind"] = "text";
  delta["turn"] = -1;
  // A negative turn yields a refusal text that names the event type and the field.
  EXPECT_EQ(refusal(delta), "event message.delta is missing or has an invalid turn field");
}

TEST(StreamEventsTest, MessageEntryWrapping) {
  Json completed = sample("message.completed");
  // A null message_entry_id leaves the completed message unwrapped.
  completed["message_entry_id"] = nullptr;
  EXPECT_EQ(projected(completed).kind(), ClientEventKind::MessageCompleted);

  // A string id wraps the event in LiveMessage, carrying the id and the tool-call keys; 4096
  // one-byte characters are accepted whole.
  completed["message_entry_id"] = std::string(4096, 'e');
  auto wrapped = projected(completed);
  const auto* live = wrapped.get_if<ClientEvent::LiveMessage>();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->message_entry_id.size(), 4096u);
  EXPECT_EQ(live->tool_call_keys, std::vector<std::string>{"r6:call-1"});
  EXPECT_EQ(live->event->get_if<ClientEvent::MessageCompleted>()->content, "Hello.");

  // The schema counts characters: 4096 of them hold 4097 bytes here.
  completed["message_entry_id"] = std::string(4095, 'e') + "\xC3\xA9";
  EXPECT_EQ(refusal(completed),
            "event live message message_entry_id exceeds its 4096-byte retention limit");
  // An id of 4097 characters, or a non-string id, is refused by the schema before projection.
  for (const Json& id : {Json(std::string(4097, 'e')), Json(7)}) {
    completed["message_entry_id"] = id;
    EXPECT_TRUE(refused_before_projection(completed)) << id.dump().substr(0, 20);
  }

  // 200 calls keep the keys of the first 128, in order; every call has its id.
  completed["message_entry_id"] = "e-2";
  Json calls = Json::array();
  for (int i = 0; i < 200; ++i) {
    calls.push_back({{"arguments", Json::object()},
                     {"call_id", "c" + std::to_string(i)},
                     {"name", "read"},
                     {"parse_error", nullptr}});
  }
  completed["tool_calls"] = calls;
  const auto keys = projected(completed).get_if<ClientEvent::LiveMessage>()->tool_call_keys;
  ASSERT_EQ(keys.size(), 128u);
  // Each key's r prefix matches its id's length here: r2 for "c0", r4 for "c127", and likewise r6
  // for "call-1".
  EXPECT_EQ(keys.front(), "r2:c0");
  EXPECT_EQ(keys.back(), "r4:c127");
  // One call missing its id refuses the whole event.
  calls[1].erase("call_id");
  completed["tool_calls"] = calls;
  EXPECT_TRUE(refused_before_projection(completed));

  Json started = sample("agent.started");
  auto other = projected(started);
  ASSERT_EQ(other.kind(), ClientEventKind::LiveMessage);
  // Even agent.started comes back wrapped, with Other holding its type inside.
  EXPECT_EQ(unwrapped(other).get_if<ClientEvent::Other>()->type, "agent.started");
}

TEST(StreamEventsTest, ToolCallsAndApprovals) {
  auto call = projected(sample("tool.call"));
  const auto& request = call.get_if<ClientEvent::ToolCall>()->request;
  EXPECT_EQ(request.call_key, "r6:call-1");
  EXPECT_EQ(request.name, "read");
  EXPECT_TRUE(request.detail_source.has_value());
  EXPECT_TRUE(request.arguments.is_object());

  Json asked = sample("tool.approval.requested");
  auto approval = projected(asked);
  const auto* requested = approval.get_if<ClientEvent::ToolApprovalRequested>();
  EXPECT_EQ(requested->call_id, "call-2");
  EXPECT_EQ(requested->request.call_key, "r6:call-2");
  EXPECT_EQ(requested->safety, "command");
  // A 300-character safety value is refused before projection, while "mutating" passes through as
  // given.
  asked["safety"] = std::string(300, 's');
  EXPECT_TRUE(refused_before_projection(asked));
  asked["safety"] = "mutating";
  EXPECT_EQ(projected(asked).get_if<ClientEvent::ToolApprovalRequested>()->safety, "mutating");
  // The prompt gets the call's own arguments; the card keeps the summary.
  const std::string command(5000, 'c');
  asked["arguments"] = {{"command", command}, {"timeout", 30}};
  approval = projected(asked);
  requested = approval.get_if<ClientEvent::ToolApprovalRequested>();
  // The approval keeps the full 5000-character arguments as received, while the card's request
  // holds argument_summary computed for "bash".
  EXPECT_EQ(*requested->arguments, asked["arguments"]);
  EXPECT_EQ(requested->request.arguments, tool_cards::argument_summary("bash", asked["arguments"]));

  Json resolved = sample("tool.approval.resolved");
  resolved["name"] = "";
  auto answer = projected(resolved);
  // An empty name is shown as "(unnamed)", and a missing reason becomes nullopt.
  EXPECT_EQ(answer.get_if<ClientEvent::ToolApprovalResolved>()->label, "(unnamed)");
  EXPECT_EQ(answer.get_if<ClientEvent::ToolApprovalResolved>()->reason, std::nullopt);
  resolved["approved"] = nullptr;
  EXPECT_TRUE(refused_before_projection(resolved));

  Json arguments_not_object = sample("tool.call");
  arguments_not_object["arguments"] = "x";
  EXPECT_TRUE(refused_before_projection(arguments_not_object));
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Unwraps a LiveMessage if present and dereferences the tool result it holds.
const ToolResult& result_of(const ClientEvent& event) {
  return *unwrapped(event).get_if<ClientEvent::ToolResult>()->result;
}

TEST(StreamEventsTest, ToolResultOutputSelection) {
  struct Case {
    const char* name;
    std::string output;
    Json exit_code;
    bool is_error;
    Json process_state;
    std::string shown_prefix;  // the start of the output the record holds
    bool has_tail;
    bool truncated;
    std::uint64_t lines;
  };
  const std::string ten_thousand = numbered_lines(10000);
  const std::vector<Case> cases = {
      {"failed keeps the tail", ten_thousand, 1, false, nullptr, "line 9500\n", false, false,
       10000},
      {"succeeded keeps the head", ten_thousand, 0, false, nullptr, "line 0\n", true, false, 10000},
      {"timed out counts as failed", ten_thousand, nullptr, false, "timed_out", "line 9500\n",
       false, false, 10000},
      {"cancelled wins over is_error", ten_thousand, nullptr, true, "cancelled", "line 0\n", false,
       false, 10000},
      {"one long line", std::string(70000, 'a'), nullptr, false, nullptr, "aaaa", true, true, 1},
      {"a failed long line is not cut at the head", std::string(70000, 'a'), nullptr, true, nullptr,
       "aaaa", false, false, 1},
      {"mixed line endings", "a\r\nb\rc", nullptr, false, nullptr, "a\nb\nc", true, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json value = sample("tool.result");
    value["output"] = c.output;
    value["exit_code"] = c.exit_code;
    value["is_error"] = c.is_error;
    value["process_state"] = c.process_state;
    auto event = projected(value);
    const ToolResult& result = result_of(event);
    EXPECT_TRUE(result.output.starts_with(c.shown_prefix)) << result.output.substr(0, 20);
    EXPECT_EQ(result.output_tail.has_value(), c.has_tail);
    EXPECT_EQ(result.output_head_cut, c.truncated);
    EXPECT_EQ(result.output_lines, c.lines);
  }
}

TEST(StreamEventsTest, ToolResultFields) {
  Json value = sample("tool.result");
  value["name"] = "edit";
  value["created"] = true;
  value["stdout"] = "out\r\n";
  value["stdout_dropped_bytes"] = 12;
  value["process_id"] = "p-1";
  value["summary"] = std::string(600, 's');
  auto event = projected(value);
  const ToolResult& edit = result_of(event);
  // created stays false for "edit" even though the input says true; for "write" below it is kept.
  EXPECT_FALSE(edit.created);
  EXPECT_EQ(edit.stdout_text, "out\n");
  // stdout_bytes counts the normalized "out\n", which is 4 bytes.
  EXPECT_EQ(edit.stdout_bytes, 4u);
  EXPECT_EQ(edit.stdout_dropped_bytes, 12u);
  EXPECT_EQ(edit.stderr_text, std::nullopt);
  // The process id gets the same length prefix as call keys: "p-1" is 3 bytes.
  EXPECT_EQ(edit.process_id, "r3:p-1");
  // A 600-character summary is cut to 512.
  EXPECT_EQ(edit.summary->size(), 512u);
  EXPECT_EQ(edit.call_key, "r6:call-1");
  EXPECT_EQ(event.kind(), ClientEventKind::LiveMessage);

  value["name"] = "write";
  value["before_text"] = "old\r\n";
  auto written = projected(value);
  EXPECT_TRUE(result_of(written).created);
  EXPECT_EQ(result_of(written).before_text, "old\n");

  value["stdout_dropped_bytes"] = nullptr;
  EXPECT_TRUE(refused_before_projection(value));
}

// The frame entry moves a tool's texts out of the decoded record rather than copying them: each
// must land in its own field, as reading the JSON value gives it.
TEST(StreamEventsTest, ToolResultTextsThroughTheFrameEntry) {
  Json value = sample("tool.result");
  value["name"] = "write";
  value["output"] = "out 1\r\nout 2";
  value["stdout"] = "from stdout";
  value["stderr"] = "from\r\nstderr";
  value["before_text"] = "old\r\n";
  const auto framed = testing::project_value(value);
  ASSERT_TRUE(framed.event.has_value()) << framed.error;
  const ToolResult& read = result_of(*framed.event);
  EXPECT_EQ(read.output, "out 1\nout 2");
  // The normalized output "out 1\nout 2" is 11 bytes.
  EXPECT_EQ(read.output_bytes, 11u);
  EXPECT_EQ(read.stdout_text, "from stdout");
  EXPECT_EQ(read.stderr_text, "from\nstderr");
  EXPECT_EQ(read.before_text, "old\n");
  const ClientEvent direct = projected(value);
  EXPECT_EQ(read.output, result_of(direct).output);
  EXPECT_EQ(read.output_tail, result_of(direct).output_tail);
  EXPECT_EQ(read.stdout_bytes, result_of(direct).stdout_bytes);
  EXPECT_EQ(read.stderr_bytes, result_of(direct).stderr_bytes);

  // With stdout and before_text removed, those fields become nullopt while stderr keeps its own
  // text, so no moved text lands in a neighbouring field.
  value.erase("stdout");
  value.erase("before_text");
  const auto without = testing::project_value(value);
  ASSERT_TRUE(without.event.has_value()) << without.error;
  EXPECT_EQ(result_of(*without.event).stdout_text, std::nullopt);
  EXPECT_EQ(result_of(*without.event).stderr_text, "from\nstderr");
  EXPECT_EQ(result_of(*without.event).before_text, std::nullopt);
}

// Message texts are moved out of the decoded record too, past the short-string size: each must
// arrive whole, wrapped or not.
TEST(StreamEventsTest, MessageTextsThroughTheFrameEntry) {
  // At 309 characters the text exceeds the short-string size, so a moved buffer that went missing
  // would show as a changed value.
  const std::string text = "line one\n" + std::string(300, 'm');
  Json delta = sample("message.delta");
  delta["delta"] = text;
  Json completed = sample("message.completed");
  completed["content"] = text;
  Json injected = sample("queue.message.injected");
  injected["content"] = text;
  injected["skill_invocation"] = nullptr;

  // Any unexpected kind returns "<other kind>", which fails the comparison.
  const auto text_of = [](const ClientEvent& event) -> std::string {
    const ClientEvent& inner = unwrapped(event);
    if (const auto* kind = inner.get_if<ClientEvent::MessageDelta>()) return kind->delta;
    if (const auto* kind = inner.get_if<ClientEvent::MessageCompleted>()) return kind->content;
    if (const auto* kind = inner.get_if<ClientEvent::QueueMessageInjected>()) return kind->text;
    return "<other kind>";
  };
  for (const Json* value : {&delta, &completed, &injected}) {
    const auto framed = testing::project_value(*value);
    ASSERT_TRUE(framed.event.has_value()) << framed.error;
    EXPECT_EQ(text_of(*framed.event), text) << (*value)["type"];
  }
}

TEST(StreamEventsTest, CommandFinishedAndOthers) {
  Json finished = sample("rpc.command.finished");
  finished["error"] = std::string(2000, 'e');
  auto event = projected(finished);
  // A 2000-character error is kept as its first 1024 bytes, but a 257-byte command_id refuses the
  // event outright.
  EXPECT_EQ(event.get_if<ClientEvent::CommandFinished>()->error->size(), 1024u);
  finished["command_id"] = std::string(257, 'c');
  EXPECT_EQ(refusal(finished),
            "event rpc.command.finished command_id exceeds its 256-byte retention limit");

  // The schema's default fills in a missing effort.
  Json config = sample("project.config.applied");
  config.erase("effort");
  EXPECT_EQ(projected(config).get_if<ClientEvent::ProjectConfigApplied>()->effort, std::nullopt);
  // A missing effort projects as nullopt, while a numeric effort is refused.
  config["effort"] = 3;
  EXPECT_TRUE(refused_before_projection(config));

  EXPECT_TRUE(refused_before_projection(Json::object()));
  Json error = sample("error");
  // A message of nine lines is cut to its first eight.
  error["message"] = "1\n2\n3\n4\n5\n6\n7\n8\n9";
  EXPECT_EQ(projected(error).get_if<ClientEvent::Error>()->message, "1\n2\n3\n4\n5\n6\n7\n8");
}

}  // namespace
}  // namespace nimb::tui
