// The frame entry over recorded frames: one valid frame of every live-event type, the failure
// texts of reading, decoding, trailing text and projection, the return of the slot and the permit
// on every failure, and the report projections with their budgets.
#include "state/event_projection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "event_fixtures.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "state/field_readers.hpp"
#include "state/inbound_frame.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using testing::project_frame_text;
using testing::project_value;
using testing::sample;
using testing::unwrapped;

TEST(EventProjectionTest, EveryRecordedEventTypeProjects) {
  // The kind each sample should project to, once any LiveMessage wrapper has been removed; many
  // event types only reach the UI as Other.
  const std::map<std::string, ClientEventKind, std::less<>> expected = {
      {"agent.started", ClientEventKind::Other},
      {"turn.started", ClientEventKind::Other},
      {"provider.retrying", ClientEventKind::Other},
      {"message.started", ClientEventKind::MessageStarted},
      {"message.delta", ClientEventKind::MessageDelta},
      {"message.completed", ClientEventKind::MessageCompleted},
      {"context.estimated", ClientEventKind::ContextEstimated},
      {"context.pressure", ClientEventKind::Other},
      {"context.overflow", ClientEventKind::Other},
      {"tool.call", ClientEventKind::ToolCall},
      {"tool.execution.started", ClientEventKind::Other},
      {"tool.approval.requested", ClientEventKind::ToolApprovalRequested},
      {"tool.approval.resolved", ClientEventKind::ToolApprovalResolved},
      {"trust.requested", ClientEventKind::TrustRequested},
      {"trust.resolved", ClientEventKind::TrustResolved},
      {"project.config.applied", ClientEventKind::ProjectConfigApplied},
      {"tool.execution.ended", ClientEventKind::ToolExecutionEnded},
      {"tool.result", ClientEventKind::ToolResult},
      {"turn.completed", ClientEventKind::Other},
      {"session.saved", ClientEventKind::Other},
      {"compaction.started", ClientEventKind::CompactionStarted},
      {"compaction.completed", ClientEventKind::CompactionCompleted},
      {"agent.completed", ClientEventKind::Other},
      {"rpc.command.started", ClientEventKind::Other},
      {"rpc.command.finished", ClientEventKind::CommandFinished},
      {"session.stats", ClientEventKind::SessionStats},
      {"rpc.state", ClientEventKind::AgentMode},
      {"rpc.permissions", ClientEventKind::Permissions},
      {"rpc.commands", ClientEventKind::Commands},
      {"rpc.model_catalog", ClientEventKind::ModelCatalog},
      {"rpc.connection_catalog", ClientEventKind::ConnectionCatalog},
      {"rpc.device_code", ClientEventKind::DeviceCode},
      {"rpc.device_code.progress", ClientEventKind::DeviceCodeProgress},
      {"rpc.skills", ClientEventKind::Skills},
      {"rpc.project_files", ClientEventKind::ProjectFiles},
      {"project_files.invalidated", ClientEventKind::ProjectFilesInvalidated},
      {"rpc.mcp", ClientEventKind::McpStatus},
      {"skill.catalog.updated", ClientEventKind::SkillCatalogUpdated},
      {"rpc.messages", ClientEventKind::Messages},
      {"rpc.sessions", ClientEventKind::Sessions},
      {"rpc.session.selected", ClientEventKind::SessionSelected},
      {"rpc.session.cloned", ClientEventKind::SessionCloned},
      {"rpc.session.forked", ClientEventKind::SessionForked},
      {"rpc.session.name_changed", ClientEventKind::SessionNameChanged},
      {"rpc.session.tree", ClientEventKind::SessionTree},
      {"rpc.session.tree.navigated", ClientEventKind::SessionTreeNavigated},
      {"rpc.session.tree.unreverted", ClientEventKind::SessionTreeUnreverted},
      {"queue.updated", ClientEventKind::QueueUpdated},
      {"queue.items.removed", ClientEventKind::QueueItemsRemoved},
      {"queue.message.injected", ClientEventKind::QueueMessageInjected},
      {"skill.invoked", ClientEventKind::Other},
      {"model.provider_auto_switched", ClientEventKind::Other},
      {"error", ClientEventKind::Error},
  };
  // Equal sizes, together with expected.at, which throws for a type that is missing from the map,
  // make the corpus's types exactly this map's keys.
  ASSERT_EQ(testing::samples().size(), expected.size());
  for (const auto& [type, value] : testing::samples()) {
    SCOPED_TRACE(type);
    const auto outcome = project_value(value);
    ASSERT_TRUE(outcome.event.has_value()) << outcome.error;
    // A sample with a string message_entry_id projects wrapped in a LiveMessage, and any other
    // sample projects bare; the kind check then looks at the inner event.
    const auto id = value.find("message_entry_id");
    const bool wrapped = id != value.end() && id->is_string();
    EXPECT_EQ(outcome.event->kind() == ClientEventKind::LiveMessage, wrapped);
    EXPECT_EQ(unwrapped(*outcome.event).kind(), expected.at(type));
  }
  // An Other event keeps its type text.
  const auto other = project_value(sample("skill.invoked"));
  EXPECT_EQ(unwrapped(*other.event).get_if<ClientEvent::Other>()->type, "skill.invoked");
}

TEST(EventProjectionTest, TrailingTextAndReadingFailures) {
  const std::string frame = testing::frame_of(sample("turn.started"));
  // Trailing spaces, tabs, carriage returns and newlines after the object are accepted.
  for (const char* tail : {" ", "\t", "\r", " \t\r\n "}) {
    EXPECT_TRUE(project_frame_text(frame + tail).event.has_value()) << tail;
  }
  // The error column counts from 1: the frame fills columns 1 to size, the space is size+1 and the
  // "x" is size+2, so a 40-byte frame reports column 42.
  const auto trailing = project_frame_text(frame + " x");
  EXPECT_EQ(trailing.error_kind, FrontendErrorKind::InvalidJson);
  EXPECT_EQ(trailing.error, "invalid UTF-8 JSON RPC object: trailing characters at line 1 column " +
                                std::to_string(frame.size() + 2));

  Json unknown = sample("turn.started");
  unknown["type"] = "turn.paused";
  // Decoding the frame comes before the trailing-text check, so an unknown type is reported even
  // though "x" follows the object.
  const auto decode_first = project_frame_text(testing::frame_of(unknown) + "x");
  EXPECT_TRUE(decode_first.error.starts_with(
      "invalid UTF-8 JSON RPC object: unknown RPC discriminator: turn.paused"))
      << decode_first.error;

  // Repeated keys are refused while reading, before any decoding.
  const auto duplicate = project_frame_text(R"({"type":"error","type":"error"})");
  EXPECT_EQ(duplicate.error_kind, FrontendErrorKind::InvalidJson);
  EXPECT_TRUE(duplicate.error.starts_with(
      "invalid UTF-8 JSON RPC object: duplicate JSON object field: type at line 1 column"))
      << duplicate.error;

  const auto empty = project_frame_text("");
  // An empty frame also fails as invalid JSON.
  EXPECT_EQ(empty.error_kind, FrontendErrorKind::InvalidJson);
}

// The most frequent event, through both of its decodings: the plain form a backend writes is read
// straight into its record, any other form through the JSON value.
TEST(EventProjectionTest, MessageDeltas) {
  // Each case gives a frame and the turn, content kind and delta text it must project to.
  struct Case {
    const char* name;
    std::string frame;
    std::uint64_t turn;
    MessageContentKind::Kind kind;
    std::string delta;
  };
  // Wraps the given members into a message.delta frame that carries a fixed timestamp.
  const auto frame = [](std::string_view members) {
    return R"({"timestamp":"2025-01-01T00:00:00Z","type":"message.delta",)" + std::string(members) +
           "}";
  };
  // 411 bytes: "line\n" is 5, then 400 x's, a space and 5 bytes of two multi-byte UTF-8
  // characters.
  const std::string long_text = "line\n" + std::string(400, 'x') + " \xC3\xA9\xE2\x82\xAC";
  const std::vector<Case> cases = {
      {"the recorded sample", testing::frame_of(sample("message.delta")), 1,
       MessageContentKind::Kind::Text, "Hel"},
      {"thinking", frame(R"("turn":2,"delta":"hm","content_kind":"thinking")"), 2,
       MessageContentKind::Kind::Thinking, "hm"},
      {"text", frame(R"("turn":2,"delta":"hm","content_kind":"text")"), 2,
       MessageContentKind::Kind::Text, "hm"},
      {"empty text", frame(R"("turn":2,"delta":"")"), 2, MessageContentKind::Kind::Text, ""},
      {"a long text with lines and UTF-8",
       frame(R"("turn":2,"delta":)" + testing::frame_of(Json(long_text))), 2,
       MessageContentKind::Kind::Text, long_text},
      {"an escaped text", frame(R"("turn":2,"delta":"\u00e9\n")"), 2,
       MessageContentKind::Kind::Text, "\xC3\xA9\n"},
      {"turn zero", frame(R"("turn":0,"delta":"x")"), 0, MessageContentKind::Kind::Text, "x"},
      {"the largest turn", frame(R"("turn":9223372036854775807,"delta":"x")"), 9223372036854775807u,
       MessageContentKind::Kind::Text, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = project_frame_text(c.frame);
    ASSERT_TRUE(outcome.event.has_value()) << outcome.error;
    const auto* delta = outcome.event->get_if<ClientEvent::MessageDelta>();
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->turn, c.turn);
    EXPECT_EQ(delta->content_kind.kind, c.kind);
    EXPECT_EQ(delta->delta, c.delta);
  }
  // A negative turn decodes, but projection refuses it with the turn-field text.
  EXPECT_EQ(project_frame_text(frame(R"("turn":-1,"delta":"x")")).error,
            "failed to project RPC event into UI state: event message.delta is missing or has an "
            "invalid turn field");
}

// The decoding reads a tool.result as an ended tool execution, the earlier record of the same
// members; the result's own record projects alike. A record that its type is never read as is a
// fault of the generated model.
TEST(EventProjectionDeathTest, TheRecordsATypeIsReadAs) {
  // The tool.result sample decodes to the ToolExecutionEnded alternative, yet it also deserializes
  // into its own ToolResultReady record.
  const Json value = sample("tool.result");
  auto decoded = protocol::decode_live_event_frame(testing::frame_of(value));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(std::holds_alternative<protocol::events::ToolExecutionEnded>(decoded->value));
  auto own = protocol::events::ToolResultReady::deserialize(value);
  ASSERT_TRUE(own.has_value()) << own.error();
  const auto from_twin = event_projection::project_report(std::move(*decoded));
  const auto from_own =
      event_projection::project_report(protocol::NimbCurrentLiveEventOutput{std::move(*own)});
  // Both records project to an equal ToolResult, one that carries the sample's output "ok".
  ASSERT_TRUE(from_twin.has_value() && from_own.has_value());
  const ToolResult& twin = *unwrapped(*from_twin).get_if<ClientEvent::ToolResult>()->result;
  const ToolResult& result = *unwrapped(*from_own).get_if<ClientEvent::ToolResult>()->result;
  EXPECT_EQ(result, twin);
  EXPECT_EQ(result.output, "ok");

  // An ErrorEvent record that claims type tool.result pairs a type with a record it is never
  // decoded as; projecting it aborts with this message instead of returning an error.
  protocol::events::ErrorEvent stranger;
  stranger.type = "tool.result";
  EXPECT_DEATH((void)event_projection::project_report(
                   protocol::NimbCurrentLiveEventOutput{std::move(stranger)}),
               "decoded live event holds a record its type is never read as: tool.result");
}

TEST(EventProjectionTest, FailuresReturnTheSlotAndThePermit) {
  // 4095 e's plus a two-byte character make 4097 bytes in 4096 characters.
  Json overlong = sample("message.completed");
  // 4097 bytes in 4096 characters: within the schema, over the retention limit.
  overlong["message_entry_id"] = std::string(4095, 'e') + "\xC3\xA9";
  // The frames fail at different stages: an unfinished object while reading, an unknown type while
  // decoding, trailing text, and a field over its retention limit during projection.
  const std::vector<std::string> frames = {"{", R"({"type":"nope"})",
                                           testing::frame_of(sample("error")) + "x",
                                           testing::frame_of(overlong)};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.substr(0, 40));
    auto [sender, receiver] = BoundedChannel<InboundEvent>::create(1);
    // The budget holds exactly one frame's worth of permits, so taking them leaves it empty.
    const auto permits = static_cast<std::uint32_t>(frame.size());
    auto budget = Semaphore::create(permits);
    auto slot = sender.reserve(kNoDeadline);
    auto permit = budget->acquire(permits, kNoDeadline);
    ASSERT_TRUE(slot && permit);
    EXPECT_EQ(budget->available(), 0u);
    auto projected = event_projection::project_frame(frame, std::move(*slot), std::move(*permit));
    ASSERT_FALSE(projected.has_value());
    // After every failure the permits are all back, the channel slot can be reserved again without
    // waiting, and nothing reached the receiver.
    EXPECT_EQ(budget->available(), permits);
    EXPECT_TRUE(sender.reserve(Instant{}).has_value()) << "the slot is free again";
    EXPECT_FALSE(receiver.try_recv().has_value()) << "nothing partial was sent";
  }
  // The over-limit id is refused by projection, not by the schema.
  const auto refused = project_value(overlong);
  EXPECT_EQ(refused.error_kind, FrontendErrorKind::Projection);
  EXPECT_EQ(refused.error,
            "failed to project RPC event into UI state: event live message message_entry_id "
            "exceeds its 4096-byte retention limit");
}

TEST(EventProjectionTest, ThePermitTravelsWithTheEvent) {
  const std::string frame = testing::frame_of(sample("error"));
  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(1);
  auto budget = Semaphore::create(frame.size());
  auto slot = sender.reserve(kNoDeadline);
  auto permit = budget->acquire(static_cast<std::uint32_t>(frame.size()), kNoDeadline);
  // On success the reserved slot carries the event and its permit into the channel.
  ASSERT_TRUE(event_projection::project_frame(frame, std::move(*slot), std::move(*permit)));
  {
    auto item = receiver.try_recv();
    ASSERT_TRUE(item.has_value());
    // The received item holds all of the frame's permits, so the budget stays empty for as long as
    // the item lives.
    EXPECT_EQ(item->permit.count(), frame.size());
    EXPECT_EQ(budget->available(), 0u);
  }
  // Dropping the item at the end of the block returns its permits.
  EXPECT_EQ(budget->available(), frame.size());
}

// A skills report whose catalog writes exactly `bytes` bytes of compact JSON.
Json skills_of_size(std::size_t bytes) {
  // The size is measured first with an empty description, then the description is padded with "d",
  // which needs no escaping and so adds one byte per character. For example, a base of 300 with
  // 1048576 requested gives a description of 1048276 characters. `bytes` must be at least the
  // base.
  Json report = sample("rpc.skills");
  Json& catalog = report["catalog"];
  catalog["entries"][0]["description"] = "";
  const std::size_t base = protocol::compact_json_size(catalog).value();
  catalog["entries"][0]["description"] = std::string(bytes - base, 'd');
  EXPECT_EQ(protocol::compact_json_size(catalog).value(), bytes);
  return report;
}

TEST(EventProjectionTest, DiscoveryBudget) {
  // 1048576 bytes is exactly 1 MiB, and a catalog of exactly that size is still shown.
  const auto exact = project_value(skills_of_size(1048576));
  const auto* skills = exact.event->get_if<ClientEvent::Skills>();
  ASSERT_NE(skills->catalog.snapshot(), nullptr);
  EXPECT_EQ((*skills->catalog.snapshot())->entries.size(), 1u);
  EXPECT_EQ(skills->command_id, "cmd-9");

  // One byte over, the frame still projects into a Skills event that keeps its command id, but the
  // catalog holds no snapshot and carries the display-limit failure text instead.
  const auto over = project_value(skills_of_size(1048577));
  const auto* refused = over.event->get_if<ClientEvent::Skills>();
  EXPECT_EQ(refused->catalog.snapshot(), nullptr);
  EXPECT_EQ(refused->catalog.failure_text(),
            "Discovery report exceeds the 1 MiB display limit. Press r to retry.");

  // 300 copies of the sample's second entry, each with a path of about 4,000 bytes, add up to
  // roughly 1.2 million bytes, past the 1 MiB budget.
  Json files = sample("rpc.project_files");
  Json entry = files["entries"][1];
  files["entries"] = Json::array();
  for (int i = 0; i < 300; ++i) {
    entry["path"] = "src/" + std::to_string(i) + "/" + std::string(3990, 'f');
    files["entries"].push_back(entry);
  }
  const auto listing = project_value(files);
  ASSERT_TRUE(listing.event.has_value()) << listing.error;
  const auto* project = listing.event->get_if<ClientEvent::ProjectFiles>();
  // An oversized file listing still projects, but with no file snapshot.
  EXPECT_EQ(project->files, nullptr);
  EXPECT_EQ(kProjectFilesFailureText,
            "Project discovery report exceeds the 1 MiB display limit or could not be decoded.");

  // The sample reports are under budget and keep their snapshots.
  EXPECT_NE(
      project_value(sample("rpc.project_files")).event->get_if<ClientEvent::ProjectFiles>()->files,
      nullptr);
  const auto mcp = project_value(sample("rpc.mcp"));
  EXPECT_NE(mcp.event->get_if<ClientEvent::McpStatus>()->status.snapshot(), nullptr);
  const auto permissions = project_value(sample("rpc.permissions"));
  EXPECT_NE(permissions.event->get_if<ClientEvent::Permissions>()->permissions.snapshot(), nullptr);
}

TEST(EventProjectionTest, ReportLimits) {
  Json stats = sample("session.stats");
  // 128 bytes is accepted, and a 129th byte is refused with the field's full path.
  stats["stats"]["cost"]["known_usd"] = "1" + std::string(127, '0');
  EXPECT_TRUE(project_value(stats).event.has_value());
  stats["stats"]["cost"]["known_usd"] = "1" + std::string(128, '0');
  EXPECT_EQ(project_value(stats).error,
            "failed to project RPC event into UI state: event session.stats "
            "stats.cost.known_usd exceeds its 128-byte retention limit");
  stats = sample("session.stats");
  // This field is cut to 1024 bytes instead of refusing the event.
  stats["stats"]["compaction"]["threshold_ineligible_reason"] = std::string(3000, 'r');
  const auto cut = project_value(stats);
  EXPECT_EQ(cut.event->get_if<ClientEvent::SessionStats>()
                ->stats.compaction->threshold_ineligible_reason->size(),
            1024u);

  Json estimated = sample("context.estimated");
  // model may use up to 1024 bytes, provider and command_id only up to 256.
  estimated["model"] = std::string(1024, 'm');
  EXPECT_TRUE(project_value(estimated).event.has_value());
  estimated["model"] = std::string(1025, 'm');
  EXPECT_EQ(project_value(estimated).error,
            "failed to project RPC event into UI state: event context.estimated model exceeds "
            "its 1024-byte retention limit");
  estimated = sample("context.estimated");
  estimated["provider"] = std::string(257, 'p');
  EXPECT_EQ(project_value(estimated).error,
            "failed to project RPC event into UI state: event context.estimated provider "
            "exceeds its 256-byte retention limit");

  Json state = sample("rpc.state");
  state["command_id"] = std::string(257, 'c');
  EXPECT_EQ(project_value(state).error,
            "failed to project RPC event into UI state: event rpc.state command_id exceeds its "
            "256-byte retention limit");
  const auto mode = project_value(sample("rpc.state"));
  // The sample rpc.state projects to the Build mode.
  EXPECT_EQ(mode.event->get_if<ClientEvent::AgentMode>()->mode, protocol::AgentMode::Build);
}

TEST(EventProjectionTest, CommandsAreSortedAndShared) {
  // Builds a command descriptor from a name, an order and a description.
  const auto descriptor = [](std::string name, std::int64_t order, std::string description) {
    protocol::CommandDescriptor d;
    d.name = std::move(name);
    d.order = order;
    d.description = std::move(description);
    return d;
  };
  std::vector<protocol::CommandDescriptor> list = {descriptor("beta", 1, "first beta"),
                                                   descriptor("alpha", 1, ""),
                                                   descriptor("Zed", 1, ""),
                                                   descriptor("late", -5, ""),
                                                   descriptor("beta", 1, "second beta"),
                                                   descriptor("al", 1, "")};
  // Sorting is ascending by order, then by name in byte order, so "Zed" comes before "al" and "al"
  // before "alpha". Equal entries keep their input order, as the two "beta" entries show.
  event_projection::sort_commands_by_order(list);
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const auto& d : list) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"late", "Zed", "al", "alpha", "beta", "beta"}));
  EXPECT_EQ(list[4].description, "first beta");

  Json report = sample("rpc.commands");
  // An oversized command description is cut to 1024 bytes rather than refused.
  report["commands"][0]["description"] = std::string(2000, 'd');
  const auto projected = project_value(report);
  const auto* commands = projected.event->get_if<ClientEvent::Commands>();
  ASSERT_EQ(commands->commands->size(), 1u);
  EXPECT_EQ(commands->commands->front().description.size(), 1024u);
}

}  // namespace
}  // namespace nimb::tui
