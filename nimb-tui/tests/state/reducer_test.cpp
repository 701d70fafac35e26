// The reducer entry and the event reducer, driven with client events built by hand.
#include "state/reducer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::card_entry;
using testing::card_of;
using testing::effect_names;
using testing::finished;
using testing::state_digest;
using testing::tool_request;
using testing::wrapped;
using Names = std::vector<std::string>;

// Every event goes in as the reducer entry receives it.
std::expected<Effects, ReducerError> apply(AppState& state, ClientEvent event,
                                           std::uint64_t& counter) {
  // Each call of reduce raises the shared counter before it mints a command id and puts the new
  // value in the id. A counter of 4 therefore yields "approval-5" and then "trust-6", as
  // DecisionsWhileCancellingAreDenied checks.
  return reducer::reduce(state, Action::Event{std::move(event)}, counter);
}

Names applied(AppState& state, ClientEvent event) {
  // A fresh counter on every call means the first id minted here always ends in "-1". That is why
  // the expected effects name ids such as "get_session_stats-1".
  std::uint64_t counter = 0;
  auto effects = apply(state, std::move(event), counter);
  // A reducer error fails the test with the error's display text. The empty list returned below
  // then makes the caller's comparison fail too, so the row is still reported.
  EXPECT_TRUE(effects.has_value()) << (effects ? "" : effects.error().display());
  return effects ? effect_names(*effects) : Names{};
}

// The defaults make "prompt-1" the active Prompt command, so finishes and rows built on that id
// and type match it.
AppState running(std::string id = "prompt-1", ActiveCommandKind kind = ActiveCommandKind::Prompt) {
  AppState state;
  // start_command is what later events are checked against; without it a finish for "prompt-1"
  // counts as one nobody tracks and changes nothing.
  state.start_command(std::move(id), kind);
  return state;
}

// Opens a tool card for call_id through the ordinary ToolCall event. The effects are thrown away
// and the counter is not shared with the caller.
void start_call(AppState& state, std::string_view call_id) {
  applied(state, ClientEvent::ToolCall{tool_request(call_id)});
}

std::unique_ptr<ToolResult> result_of(std::string_view call_id) {
  auto result = std::make_unique<ToolResult>();
  // The result is keyed by the same call identity key the card is found by, so the result lands on
  // the card that start_call opened.
  result->call_key = tool_cards::call_identity_key(call_id);
  result->name = "read";
  result->output = "ok";
  return result;
}

// Each kind the event reducer handles itself or hands to the session and history replies, in the
// state its owner expects it, with the change it must make; and the kinds it leaves alone on
// purpose.
TEST(ApplyEvent, EveryKindHandledHere) {
  // The effect list most rows expect: the event changes state and only asks for one repaint.
  const Names redraw{"Redraw"};
  // The connection catalog, the model catalog (the picker marked loading once for the refresh and
  // once for its request) and the commands catalog, asked for again in that order.
  const Names configuration_refreshed{"Send get_connection_catalog get_connection_catalog-1",
                                      "UpdateConnectionCatalog",
                                      "Redraw",
                                      "ModelPickerLoading",
                                      "ModelPickerLoading",
                                      "Send get_model_catalog get_model_catalog-2",
                                      "Redraw",
                                      "Send get_commands get_commands-3",
                                      "Redraw"};
  // Ending the active command asks for the session statistics; on a fresh counter its id is
  // get_session_stats-1.
  const Names stats_requested{"Send get_session_stats get_session_stats-1", "Redraw"};
  // Each row sets up a fresh state, builds one event, compares the effect names exactly and then
  // checks the state. An empty setup is skipped.
  const struct Row {
    const char* name;
    std::function<void(AppState&)> setup;
    std::function<ClientEvent()> event;
    Names effects;
    std::function<void(const AppState&)> check;  // null: the state must not change
  } rows[] = {
      {"message.started",
       {},
       [] { return ClientEvent::MessageStarted{1}; },
       redraw,
       [](const AppState& s) { EXPECT_EQ(s.transcript->started_turn(), 1); }},
      {"message.delta text",
       {},
       [] {
         // No MessageStarted comes first, yet the check reads the last entry's text. The delta
         // alone is enough to give the transcript an entry holding "Hel".
         return ClientEvent::MessageDelta{1, {MessageContentKind::Kind::Text, {}}, "Hel"};
       },
       redraw,
       [](const AppState& s) { EXPECT_EQ(s.transcript->entries().back().text, "Hel"); }},
      {"message.delta thinking",
       {},
       [] {
         // Thinking text goes to the entry's thinking field, not its text.
         return ClientEvent::MessageDelta{1, {MessageContentKind::Kind::Thinking, {}}, "hm"};
       },
       redraw,
       [](const AppState& s) { EXPECT_EQ(s.transcript->entries().back().thinking, "hm"); }},
      {"message.delta other kind",
       {},
       [] {
         // A content kind the reducer does not render is dropped: no effects and an unchanged
         // state digest.
         return ClientEvent::MessageDelta{1, {MessageContentKind::Kind::Other, "audio"}, "x"};
       },
       {},
       nullptr},
      {"message.completed", [](AppState& s) { applied(s, ClientEvent::MessageStarted{1}); },
       [] {
         // The setup opens turn 1 first. The completion then sets the entry's full text and ends
         // the live stream.
         return ClientEvent::MessageCompleted{1, "Hello."};
       },
       redraw,
       [](const AppState& s) {
         EXPECT_EQ(s.transcript->entries().back().text, "Hello.");
         EXPECT_FALSE(s.transcript->active_stream());
       }},
      {"tool.call",
       {},
       [] { return ClientEvent::ToolCall{tool_request("call-1")}; },
       redraw,
       [](const AppState& s) { EXPECT_NE(card_of(s, "call-1"), nullptr); }},
      {"tool.approval.requested",
       {},
       [] {
         // The third field ends up as the pending approval's safety. The request moves both the
         // run state and the card into waiting for approval.
         return ClientEvent::ToolApprovalRequested{"call-2", tool_request("call-2", "bash"),
                                                   "command"};
       },
       redraw,
       [](const AppState& s) {
         EXPECT_EQ(s.run_state, RunState::AwaitingApproval);
         EXPECT_EQ(s.activity, Activity::Approval);
         ASSERT_TRUE(s.pending_approval);
         EXPECT_EQ(s.pending_approval->call_id, "call-2");
         EXPECT_EQ(s.pending_approval->safety, "command");
         ASSERT_NE(card_of(s, "call-2"), nullptr);
         EXPECT_EQ(card_of(s, "call-2")->state, ToolCardState::AwaitingApproval);
       }},
      {"tool.approval.resolved",
       [](AppState& s) {
         // The card is put into approval directly on the transcript, with no pending approval in
         // the state, so the resolution only acts on the card.
         Transcript::make_mut(s.transcript).request_tool_approval(tool_request("call-2", "bash"));
       },
       [] {
         // Resolved with approval false and a reason, which leaves the card Denied.
         return ClientEvent::ToolApprovalResolved{tool_cards::call_identity_key("call-2"), "bash",
                                                  false, "not now"};
       },
       redraw,
       [](const AppState& s) {
         ASSERT_NE(card_of(s, "call-2"), nullptr);
         EXPECT_EQ(card_of(s, "call-2")->state, ToolCardState::Denied);
       }},
      {"tool.result", [](AppState& s) { start_call(s, "call-1"); },
       [] { return ClientEvent::ToolResult{result_of("call-1")}; }, redraw,
       [](const AppState& s) {
         ASSERT_NE(card_of(s, "call-1"), nullptr);
         EXPECT_EQ(card_of(s, "call-1")->state, ToolCardState::Completed);
         // The result also empties the card entry's list of open calls.
         EXPECT_TRUE(card_entry(s, "call-1")->open_calls.empty());
       }},
      {"trust.requested",
       {},
       [] {
         // Records the question's id and project path and moves the run into waiting for trust.
         return ClientEvent::TrustRequested{"trust-1", "/home/dev/project"};
       },
       redraw,
       [](const AppState& s) {
         EXPECT_EQ(s.run_state, RunState::AwaitingTrust);
         EXPECT_EQ(s.activity, Activity::Trust);
         EXPECT_EQ(s.pending_trust, "trust-1");
         EXPECT_EQ(s.trust_project_path, "/home/dev/project");
       }},
      {"trust.resolved for no question",
       {},
       [] {
         // With no trust question pending, a resolution has nothing to close: no effects and the
         // state is untouched.
         return ClientEvent::TrustResolved{"trust-1", true};
       },
       {},
       nullptr},
      {"project.config.applied",
       {},
       [] {
         // Sets provider, model and effort, raises context_generation from 0 to 1 and then asks
         // for all three catalogs again.
         return ClientEvent::ProjectConfigApplied{"acme", "acme-large", "high"};
       },
       configuration_refreshed,
       [](const AppState& s) {
         EXPECT_EQ(s.provider, "acme");
         EXPECT_EQ(s.model, "acme-large");
         EXPECT_EQ(s.effort, "high");
         EXPECT_EQ(s.context_generation, 1U);
         EXPECT_EQ(s.commands_request->command_id, "get_commands-3");
       }},
      {"project.config.applied while a catalog is asked for",
       [](AppState& s) {
         // A commands request already in flight as get_commands-7 is replaced by the new
         // get_commands-3.
         s.commands_request = CommandsRequest{"get_commands-7", nullptr};
       },
       [] {
         // Missing model and effort still produce the full refresh.
         return ClientEvent::ProjectConfigApplied{"acme", std::nullopt, std::nullopt};
       },
       configuration_refreshed,
       [](const AppState& s) { EXPECT_EQ(s.commands_request->command_id, "get_commands-3"); }},
      {"error",
       {},
       [] { return ClientEvent::Error{"backend failure"}; },
       {"AppendStatus backend failure", "Redraw"},
       [](const AppState&) {}},
      {"error while compacting",
       [](AppState& s) { s.start_command("compact-1", ActiveCommandKind::Compact); },
       [] { return ClientEvent::Error{"context too small"}; }, redraw,
       [](const AppState& s) {
         // A plain error only appends a status line. During a compact command the text becomes the
         // context notice, flagged as an error, and just a redraw is emitted.
         EXPECT_EQ(s.context_notice, "context too small");
         EXPECT_TRUE(s.context_notice_is_error);
       }},
      {"queue.message.injected",
       {},
       [] {
         // The injected text becomes a new user entry, found through last_user_entry_id.
         return ClientEvent::QueueMessageInjected{"Use the release preset.", {}};
       },
       redraw,
       [](const AppState& s) {
         ASSERT_TRUE(s.transcript->last_user_entry_id());
         EXPECT_EQ(s.transcript->entry(*s.transcript->last_user_entry_id())->text,
                   "Use the release preset.");
       }},
      {"queue.updated",
       {},
       [] {
         // The first list lands in queue.steering, the first mode in steering_mode and "t1" in the
         // queue token, as the check below reads them.
         return ClientEvent::QueueUpdated{{"a"}, {},          QueueMode::All, QueueMode::OneAtATime,
                                          "t1",  std::nullopt};
       },
       redraw,
       [](const AppState& s) {
         EXPECT_EQ(s.queue.steering.at(0).text, "a");
         EXPECT_EQ(s.queue.steering_mode, QueueMode::All);
         EXPECT_EQ(s.queue.token, "t1");
       }},
      {"queue.items.removed by a clear",
       [](AppState& s) {
         // The follow-up item whose text is "a" is the one the removal below names.
         s.queue.follow_up.push_back({1, "a", "/a", 0});
       },
       [] {
         // Removal by a clear keeps the item in follow_up but stops it being displayed, and emits
         // no effects.
         return ClientEvent::QueueItemsRemoved{
             "clear_queue-1", {}, {"a"}, std::nullopt, QueueOperation::Clear};
       },
       {},
       [](const AppState& s) { EXPECT_FALSE(s.queue.follow_up.at(0).display); }},
      // The replies of the request slots, each as its owner expects it.
      {"rpc.project_files",
       [](AppState& s) {
         // A reply is taken only while discovery is active and a request with the same id is
         // pending. A null payload still fills the result.
         s.project_discovery.active = true;
         s.project_discovery.pending = ProjectFilesRequest{"get_project_files-1", {}, false, false};
       },
       [] {
         return ClientEvent::ProjectFiles{"get_project_files-1", nullptr};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.project_discovery.pending->result); }},
      {"project_files.invalidated",
       {},
       [] { return ClientEvent::ProjectFilesInvalidated{3}; },
       {"SyncFileSnapshot", "Redraw"},
       [](const AppState& s) { EXPECT_EQ(s.project_discovery.generation, 3U); }},
      {"rpc.skills",
       [](AppState& s) {
         // Even a failure reply (TooLarge) fills the pending request's result, so the waiting view
         // can finish.
         s.skills_slot.pending = DiscoveryRequest<protocol::SkillCatalogSnapshot>{"s-1", {}, false};
       },
       [] {
         return ClientEvent::Skills{"s-1", {DiscoveryFailure::TooLarge}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.skills_slot.pending->result); }},
      {"skill.catalog.updated",
       {},
       [] {
         // A pushed catalog is stored as the slot's report, apart from any pending request, and
         // emits SkillCatalogUpdated.
         return ClientEvent::SkillCatalogUpdated{
             {std::make_shared<const protocol::SkillCatalogSnapshot>()}};
       },
       {"SkillCatalogUpdated", "Redraw"},
       [](const AppState& s) { EXPECT_TRUE(s.skills_slot.report); }},
      {"rpc.permissions",
       [](AppState& s) {
         // The permissions slot follows the same pattern as the skills slot: a matching id takes
         // the failure as the result.
         s.permissions_slot.pending = DiscoveryRequest<protocol::PermissionState>{"p-1", {}, false};
       },
       [] {
         return ClientEvent::Permissions{"p-1", {DiscoveryFailure::TooLarge}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.permissions_slot.pending->result); }},
      {"rpc.mcp",
       [](AppState& s) {
         // The same pattern again, for the MCP status slot.
         s.mcp_slot.pending = DiscoveryRequest<protocol::McpStatusSnapshot>{"m-1", {}, false};
       },
       [] {
         return ClientEvent::McpStatus{"m-1", {DiscoveryFailure::TooLarge}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.mcp_slot.pending->result); }},
      {"session.stats",
       [](AppState& s) {
         // A stats reply with the matching id fills the report with no effects of its own.
         s.stats_request = StatsRequest{"get_session_stats-1", {}, 0, {}, false, false};
       },
       [] {
         return ClientEvent::SessionStats{"get_session_stats-1", {}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.stats_request->report); }},
      {"context.estimated",
       [](AppState& s) { s.start_command("prompt-1", ActiveCommandKind::Prompt); },
       [] {
         // An estimate during a running prompt is stored as context_usage and redrawn.
         return ClientEvent::ContextEstimated{{"acme", std::nullopt, {}}};
       },
       redraw, [](const AppState& s) { EXPECT_TRUE(s.context_usage); }},
      {"compaction.started",
       [](AppState& s) { s.start_command("prompt-1", ActiveCommandKind::Prompt); },
       [] {
         // The compaction reason becomes the state's compaction kind.
         return ClientEvent::CompactionStarted{
             {"s-1", protocol::CompactionReason::Threshold, std::nullopt}};
       },
       redraw, [](const AppState& s) { EXPECT_EQ(s.compaction_kind, CompactionKind::Threshold); }},
      {"compaction.completed",
       [](AppState& s) { s.start_command("prompt-1", ActiveCommandKind::Prompt); },
       [] {
         // The notice is built from the reason and the outcome; Threshold with Cancelled gives
         // "threshold compaction cancelled.".
         return ClientEvent::CompactionCompleted{{"s-1", protocol::CompactionReason::Threshold,
                                                  protocol::CompactionOutcome::Cancelled, 0, 0,
                                                  std::nullopt, false}};
       },
       redraw,
       [](const AppState& s) { EXPECT_EQ(s.context_notice, "threshold compaction cancelled."); }},
      {"rpc.connection_catalog",
       [](AppState& s) {
         // The connection state holds the ConnectionRequest variant, whose providers the matching
         // reply fills.
         s.connection = ConnectionRequest{"get_connection_catalog-1", {}, {}, {}};
       },
       [] {
         return ClientEvent::ConnectionCatalog{"get_connection_catalog-1", {}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(std::get<ConnectionRequest>(s.connection).providers); }},
      {"rpc.model_catalog",
       [](AppState& s) {
         // The model request waits on id "m-1", which the catalog reply must carry to be stored as
         // reply.
         s.model_request = ModelRequest{ModelRequestKind::Catalog, false, std::nullopt, "m-1"};
       },
       [] {
         return ClientEvent::ModelCatalog{"m-1", {}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.model_request.reply); }},
      {"rpc.device_code",
       [](AppState& s) { s.connection = DeviceLogin{"d-1", "acme", {}, {}, {}, {}, false}; },
       [] {
         // Only a DeviceLogin with the same id "d-1" takes the challenge; the DeviceCode effect
         // passes it on for display.
         return ClientEvent::DeviceCode{"d-1", {"acme", "https://login.example", "C"}};
       },
       {"DeviceCode", "Redraw"},
       [](const AppState& s) { EXPECT_TRUE(std::get<DeviceLogin>(s.connection).challenge); }},
      {"rpc.device_code.progress",
       [](AppState& s) { s.connection = DeviceLogin{"d-1", "acme", {}, {}, {}, {}, false}; },
       [] {
         // Progress for the same login is stored and passed on as DeviceProgress.
         return ClientEvent::DeviceCodeProgress{"d-1", {"acme", 1}};
       },
       {"DeviceProgress", "Redraw"},
       [](const AppState& s) { EXPECT_TRUE(std::get<DeviceLogin>(s.connection).progress); }},
      {"rpc.command.finished for the active command",
       [](AppState& s) { s.start_command("prompt-1", ActiveCommandKind::Prompt); },
       [] { return finished("prompt-1", "prompt", true); }, stats_requested,
       [](const AppState& s) {
         // The matching finish returns the run to idle, clears the active command and asks for
         // statistics.
         EXPECT_EQ(s.run_state, RunState::Idle);
         EXPECT_FALSE(s.active_command);
       }},
      {"rpc.sessions for the list in flight",
       [](AppState& s) {
         // Session replies are taken only by the operation variant in flight whose command id
         // matches. Each stores its reply there and emits no effects.
         s.session_operation =
             SessionOperation{SessionOperation::SessionList{"get_sessions-1", {}, {}, {}, {}, {}}};
       },
       [] {
         return ClientEvent::Sessions{"get_sessions-1", {}, "n", std::nullopt, std::nullopt};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::SessionList>(s.session_operation->value).sessions);
       }},
      {"rpc.session.selected for the selection in flight",
       [](AppState& s) {
         s.session_operation =
             SessionOperation{SessionOperation::Select{"select_session-1", "s2", {}, {}}};
       },
       [] {
         return ClientEvent::SessionSelected{"select_session-1", {"s2", "/s2", std::nullopt}};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::Select>(s.session_operation->value).reply);
       }},
      {"rpc.session.name_changed for the rename in flight",
       [](AppState& s) {
         // Here and in the rows after it the state already has session s1, and the reply names the
         // same id and path.
         s.session = SessionRef{"s1", "/s1", std::nullopt};
         s.session_operation =
             SessionOperation{SessionOperation::Rename{"set_session_name-1", {}, {}}};
       },
       [] {
         return ClientEvent::SessionNameChanged{"set_session_name-1", {"s1", "/s1", "n"}, {}, 1};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::Rename>(s.session_operation->value).reply);
       }},
      {"rpc.session.cloned for the clone in flight",
       [](AppState& s) {
         s.session = SessionRef{"s1", "/s1", std::nullopt};
         s.session_operation = SessionOperation{SessionOperation::Clone{"clone_session-1", {}, {}}};
       },
       [] {
         return ClientEvent::SessionCloned{
             "clone_session-1", {{"s1", "/s1", {}}, {"s2", "/s2", {}}, {}, {}, {}, {}, 1}};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::Clone>(s.session_operation->value).reply);
       }},
      {"rpc.session.forked for the fork in flight",
       [](AppState& s) {
         s.session = SessionRef{"s1", "/s1", std::nullopt};
         s.session_operation =
             SessionOperation{SessionOperation::Fork{"fork_session-1", "e1", {}, {}}};
       },
       [] {
         return ClientEvent::SessionForked{
             "fork_session-1", {{"s1", "/s1", {}}, {"s2", "/s2", {}}, "e1", "p", {}, {}, 1}};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::Fork>(s.session_operation->value).reply);
       }},
      {"rpc.session.tree for the page in flight",
       [](AppState& s) {
         s.session = SessionRef{"s1", "/s1", std::nullopt};
         s.session_operation =
             SessionOperation{SessionOperation::TreePage{"get_session_tree-1", {}, {}, {}}};
       },
       [] {
         return ClientEvent::SessionTree{"get_session_tree-1",
                                         {SessionRef{"s1", "/s1", {}}, {}, {}, {}, 0, false}};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::TreePage>(s.session_operation->value).reply);
       }},
      {"rpc.session.tree.navigated for the navigation in flight",
       [](AppState& s) {
         s.session = SessionRef{"s1", "/s1", std::nullopt};
         s.session_operation =
             SessionOperation{SessionOperation::Navigate{"navigate_session_tree-1", "e1", {}, {}}};
       },
       [] {
         return ClientEvent::SessionTreeNavigated{"navigate_session_tree-1",
                                                  {{"s1", "/s1", {}}, "e1", {}, "e1", {}, true, 1}};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::Navigate>(s.session_operation->value).reply);
       }},
      {"rpc.session.tree.unreverted for the unrevert in flight",
       [](AppState& s) {
         s.session = SessionRef{"s1", "/s1", std::nullopt};
         s.session_operation =
             SessionOperation{SessionOperation::Unrevert{"unrevert_session_tree-1", {}, {}}};
       },
       [] {
         return ClientEvent::SessionTreeUnreverted{"unrevert_session_tree-1",
                                                   {{"s1", "/s1", {}}, "t", {}, "e1", 1}};
       },
       {},
       [](const AppState& s) {
         EXPECT_TRUE(std::get<SessionOperation::Unrevert>(s.session_operation->value).reply);
       }},
      {"rpc.messages for the history request in flight",
       [](AppState& s) {
         // A Latest history request waiting on get_messages-1; the matching page is stored on it.
         s.history_request =
             HistoryRequest{HistoryRequest::Latest{}, "get_messages-1", false, {}, {}};
       },
       [] {
         return ClientEvent::Messages{"get_messages-1", MessagesPage{}};
       },
       {},
       [](const AppState& s) { EXPECT_TRUE(s.history_request->page); }},
      {"rpc.messages that could not be projected",
       [](AppState& s) {
         s.history_request =
             HistoryRequest{HistoryRequest::Latest{}, "get_messages-1", false, {}, {}};
       },
       [] {
         // A page that could not be projected drops the history request, shows the reason after a
         // fixed prefix and clears any pending history scroll.
         return ClientEvent::MessagesFailed{"get_messages-1", "bad page"};
       },
       {"SetStatus Session history request failed: bad page", "ClearPendingHistoryScroll",
        "Redraw"},
       [](const AppState& s) { EXPECT_FALSE(s.history_request); }},
      {"agent.started with its entry id",
       [](AppState& s) { Transcript::make_mut(s.transcript).push_user_prompt("hi"); },
       [] { return wrapped(ClientEvent::Other{"agent.started"}, "e-1"); }, redraw,
       [](const AppState& s) {
         // The wrapped agent.started puts its persisted id "e-1" on the last entry, which is the
         // user prompt pushed in the setup.
         EXPECT_EQ(s.transcript->entries().back().origins, std::vector<std::string>{"e-1"});
       }},
      {"bare tool.execution.ended",
       [](AppState& s) { start_call(s, "call-1"); },
       [] { return ClientEvent::ToolExecutionEnded{tool_cards::call_identity_key("call-1")}; },
       {},
       nullptr},
      {"other", {}, [] { return ClientEvent::Other{"turn.started"}; }, {}, nullptr},
      {"finish of a command nobody tracks",
       {},
       [] { return finished("get_state-4", "get_state", true); },
       {},
       nullptr},
      {"report nobody asked for",
       {},
       [] {
         // An agent mode report with no mode request in flight is ignored.
         return ClientEvent::AgentMode{"get_state-9", protocol::AgentMode::Plan};
       },
       {},
       nullptr},
      {"command catalog nobody asked for",
       {},
       [] {
         // A commands catalog whose id no request waits for is ignored.
         return ClientEvent::Commands{"get_commands-9", nullptr};
       },
       {},
       nullptr},
  };
  // Each row adds its event's kind, so the loop after the table can prove that every kind has a
  // row.
  std::set<ClientEventKind> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppState state;
    if (row.setup) row.setup(state);
    // The digest taken before the event is what a row without a check must still match afterwards.
    const std::string before = state_digest(state);
    ClientEvent event = row.event();
    // The kind is read before the event is moved into the reducer.
    covered.insert(event.kind());
    EXPECT_EQ(applied(state, std::move(event)), row.effects);
    if (row.check) {
      row.check(state);
    } else {
      EXPECT_EQ(state_digest(state), before);
    }
  }
  // Every kind of event has at least one row here.
  for (std::size_t kind = 0; kind < kClientEventKinds; ++kind) {
    // Each index below kClientEventKinds is cast to a kind and must have been covered by some row.
    EXPECT_TRUE(covered.contains(static_cast<ClientEventKind>(kind))) << "no row for kind " << kind;
  }
}

// A run's end by the active command's finish, for each kind and way of ending.
TEST(ApplyEvent, TheActiveCommandsFinish) {
  // Every end asks for the session's statistics.
  const Names stats{"Send get_session_stats get_session_stats-1", "Redraw"};
  // open_call_reason is the text the cancelled tool card must show. prompt_error is the expected
  // last_prompt_error, starting from "old failure".
  const struct Row {
    const char* name;
    ActiveCommandKind kind;
    bool ok;
    std::optional<std::string> error;
    const char* open_call_reason;
    Names effects;
    std::optional<std::string> prompt_error;
  } rows[] = {
      {"prompt ok", ActiveCommandKind::Prompt, true, std::nullopt, "tool result missing", stats,
       "old failure"},
      {"prompt cancelled", ActiveCommandKind::Prompt, false, "RPC command cancelled: user",
       "prompt cancelled", stats, "old failure"},
      {"prompt failed without error", ActiveCommandKind::Prompt, false, std::nullopt,
       "command failed", stats, "The prompt failed."},
      {"prompt failed", ActiveCommandKind::Prompt, false, "model unavailable", "command failed",
       stats, "model unavailable"},
      {"init failed without error",
       ActiveCommandKind::Init,
       false,
       std::nullopt,
       "command failed",
       {"Send get_session_stats get_session_stats-1", "Redraw",
        "SetStatus Project initialization failed: unknown backend error", "Redraw"},
       "old failure"},
      {"init cancelled", ActiveCommandKind::Init, false, "RPC command cancelled: user",
       "prompt cancelled", stats, "old failure"},
      {"compact failed", ActiveCommandKind::Compact, false, std::nullopt, "command failed", stats,
       "old failure"},
  };
  // A prompt that fails with no error gets "The prompt failed.", while a cancel keeps "old
  // failure". Only an init that fails without a cancel adds a status line, here with "unknown
  // backend error".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The id is the command type followed by "-3", and the finish below reuses the same type so it
    // matches the active command.
    const std::string id = std::string(active_command_type(row.kind)) + "-3";
    AppState state = running(id, row.kind);
    // Stale values the finish must clear: the cancel flag and the pending trust question. The open
    // call and the open stream below must be closed as well.
    state.last_prompt_error = "old failure";
    state.cancel_requested = true;
    state.pending_trust = "trust-1";
    start_call(state, "call-1");
    applied(state, ClientEvent::MessageStarted{1});

    EXPECT_EQ(
        applied(state, finished(id, std::string(active_command_type(row.kind)), row.ok, row.error)),
        row.effects);
    EXPECT_EQ(state.run_state, RunState::Idle);
    EXPECT_EQ(state.activity, Activity::None);
    EXPECT_FALSE(state.active_command);
    EXPECT_FALSE(state.cancel_requested);
    EXPECT_FALSE(state.pending_trust);
    EXPECT_FALSE(state.transcript->active_stream());
    ASSERT_NE(card_of(state, "call-1"), nullptr);
    // Every way of ending cancels the still open call; only the result text differs.
    EXPECT_EQ(card_of(state, "call-1")->state, ToolCardState::Cancelled);
    EXPECT_EQ(card_of(state, "call-1")->result_text, row.open_call_reason);
    EXPECT_EQ(state.last_prompt_error, row.prompt_error);
    // A failed or cancelled init refreshes the metadata only for a known session.
    EXPECT_EQ(state.metadata_refresh_pending, row.kind != ActiveCommandKind::Init);
  }
}

// Unlike the table above, where the state has no session, an init that fails for a known session
// still asks for a metadata refresh.
TEST(ApplyEvent, AFailedInitOfAKnownSessionStillRefreshes) {
  AppState state = running("init-2", ActiveCommandKind::Init);
  state.session = SessionRef{"s-1", "/sessions/s-1.jsonl", std::nullopt};
  applied(state, finished("init-2", "init", false, "disk full"));
  EXPECT_TRUE(state.metadata_refresh_pending);
}

// A successful compact keeps a notice that is already set, and the compaction kind goes back to
// None.
TEST(ApplyEvent, ACompactsNotice) {
  AppState state = running("compact-1", ActiveCommandKind::Compact);
  state.compaction_kind = CompactionKind::Manual;
  state.context_notice = "Compacted 40 messages.";
  applied(state, finished("compact-1", "compact", true));
  EXPECT_EQ(state.context_notice, "Compacted 40 messages.");
  EXPECT_FALSE(state.context_notice_is_error);
  EXPECT_EQ(state.compaction_kind, CompactionKind::None);

  state = running("compact-2", ActiveCommandKind::Compact);
  // With no notice set, success falls back to "Compaction finished.".
  applied(state, finished("compact-2", "compact", true));
  EXPECT_EQ(state.context_notice, "Compaction finished.");
  EXPECT_FALSE(state.context_notice_is_error);

  state = running("compact-3", ActiveCommandKind::Compact);
  state.context_notice = "Compacting…";
  // A failed compact replaces the in-progress notice with the same text but flags it as an error.
  applied(state, finished("compact-3", "compact", false));
  EXPECT_EQ(state.context_notice, "Compaction finished.");
  EXPECT_TRUE(state.context_notice_is_error);
}

TEST(ApplyEvent, OnlyTheActiveCommandsOwnFinishEndsTheRun) {
  // Each pair differs from the active "prompt-1" Prompt command in just its id or just its type;
  // either difference is enough for the finish to change nothing.
  const struct {
    const char* id;
    const char* type;
  } others[] = {{"prompt-1", "init"}, {"prompt-2", "prompt"}, {"prompt-1", "compact"}};
  for (const auto& other : others) {
    AppState state = running();
    const std::string before = state_digest(state);
    EXPECT_EQ(applied(state, finished(other.id, other.type, true)), Names{}) << other.type;
    EXPECT_EQ(state_digest(state), before);
  }
  // With no active command a finish changes nothing and does not ask for a metadata refresh.
  AppState idle;
  EXPECT_EQ(applied(idle, finished("prompt-1", "prompt", false)), Names{});
  EXPECT_EQ(idle.metadata_refresh_pending, false);

  const std::optional<ActiveCommand> active = ActiveCommand{"init-4", ActiveCommandKind::Init};
  // Matching needs the id, the type and an active command all to agree.
  EXPECT_TRUE(reducer::active_command_matches("init-4", "init", active));
  EXPECT_FALSE(reducer::active_command_matches("init-4", "prompt", active));
  EXPECT_FALSE(reducer::active_command_matches("init-4", "init", std::nullopt));
}

TEST(ApplyEvent, InitFailureText) {
  // With no error text, "unknown backend error" fills the place after the fixed prefix.
  EXPECT_EQ(reducer::init_failure_text(std::nullopt),
            "Project initialization failed: unknown backend error");
  EXPECT_EQ(reducer::init_failure_text("no write access"),
            "Project initialization failed: no write access");
  const std::string long_error(2000, 'e');
  // A 2000-character error is cut so that the whole text, prefix included, is 1024 characters.
  EXPECT_EQ(reducer::init_failure_text(long_error).size(), 1024U);
}

// While a cancel is on its way, new decisions are answered with a denial at once.
TEST(ApplyEvent, DecisionsWhileCancellingAreDenied) {
  AppState state = running();
  state.cancel_requested = true;
  // Starting the counter at 4 shows ids being minted from the shared counter: approval-5, then
  // trust-6.
  std::uint64_t counter = 4;
  auto effects =
      apply(state,
            ClientEvent::ToolApprovalRequested{"call-2", tool_request("call-2", "bash"), "command"},
            counter);
  ASSERT_TRUE(effects);
  EXPECT_EQ(effect_names(*effects), (Names{"Send approval approval-5", "Redraw"}));
  const auto denial = std::get<Effect::Send>((*effects)[0].value).command.serialize();
  // The immediate denial carries no scope. The run stays Running, and the card stays waiting for
  // approval because no pending approval is opened.
  EXPECT_EQ(denial["approved"], false);
  EXPECT_EQ(denial["call_id"], "call-2");
  EXPECT_EQ(denial["reason"], "Denied from TUI: cancelling");
  EXPECT_FALSE(denial.contains("scope"));
  EXPECT_FALSE(state.pending_approval);
  EXPECT_EQ(state.run_state, RunState::Running);
  ASSERT_NE(card_of(state, "call-2"), nullptr);
  EXPECT_EQ(card_of(state, "call-2")->state, ToolCardState::AwaitingApproval);

  effects = apply(state, ClientEvent::TrustRequested{"trust-1", "/home/dev/project"}, counter);
  ASSERT_TRUE(effects);
  EXPECT_EQ(effect_names(*effects), (Names{"Send trust trust-6", "Redraw"}));
  const auto refusal = std::get<Effect::Send>((*effects)[0].value).command.serialize();
  // The trust refusal is marked transient and leaves no pending question behind.
  EXPECT_EQ(refusal["trusted"], false);
  EXPECT_EQ(refusal["reason"], "Trust prompt cancelled");
  EXPECT_EQ(refusal["transient"], true);
  EXPECT_FALSE(state.pending_trust);
  EXPECT_EQ(state.run_state, RunState::Running);
  EXPECT_EQ(counter, 6U);
}

TEST(ApplyEvent, ARefusedDenialKeepsThePendingSlotsAndBecomesAnInvalidCommand) {
  AppState state = running();
  state.cancel_requested = true;
  // An approval already pending must survive the failed denial.
  state.pending_approval = ClientEvent::ToolApprovalRequested{"call-1", tool_request("call-1"), ""};
  std::uint64_t counter = 0;
  // An empty call id makes the generated denial command invalid, so reduce returns an error
  // instead of effects.
  auto refused = reducer::reduce(
      state,
      Action::Event{ClientEvent::ToolApprovalRequested{"", tool_request("", "bash"), "command"}},
      counter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ReducerErrorKind::InvalidCommand);
  EXPECT_TRUE(refused.error().display().starts_with("invalid generated RPC command: "));
  ASSERT_TRUE(state.pending_approval);
  EXPECT_EQ(state.pending_approval->call_id, "call-1");
  // The counter was raised before the command failed to build, so a failed command still uses up
  // an id.
  EXPECT_EQ(counter, 1U);  // the id is spent
}

// Events that carry the persisted id of their message.
TEST(ApplyEvent, LiveMessages) {
  // The wrapped events below carry the persisted id of their message, which is added to the
  // origins of the entry they touch.
  AppState state = running();
  Transcript::make_mut(state.transcript).push_user_prompt("read it");
  const std::uint64_t user = *state.transcript->last_user_entry_id();
  start_call(state, "call-1");

  // Wrapped, the end of execution adds "e-4" to the card entry's origins; the table shows that the
  // same event unwrapped changes nothing.
  EXPECT_EQ(
      applied(
          state,
          wrapped(ClientEvent::ToolExecutionEnded{tool_cards::call_identity_key("call-1")}, "e-4")),
      Names{"Redraw"});
  EXPECT_EQ(card_entry(state, "call-1")->origins, std::vector<std::string>{"e-4"});

  const std::string before_unknown = state_digest(state);
  // For a call with no card the wrapped end still asks for a redraw but leaves the state
  // unchanged.
  EXPECT_EQ(
      applied(
          state,
          wrapped(ClientEvent::ToolExecutionEnded{tool_cards::call_identity_key("call-9")}, "e-5")),
      Names{"Redraw"});
  EXPECT_EQ(state_digest(state), before_unknown);

  applied(state, ClientEvent::MessageStarted{2});
  // The completion names call-3 before its card exists. The message gets origin "e-2", and the
  // card opened next inherits "e-2" too.
  EXPECT_EQ(applied(state, wrapped(ClientEvent::MessageCompleted{2, "Reading."}, "e-2",
                                   {tool_cards::call_identity_key("call-3")})),
            Names{"Redraw"});
  EXPECT_EQ(state.transcript->entries().back().origins, std::vector<std::string>{"e-2"});
  start_call(state, "call-3");
  EXPECT_EQ(card_entry(state, "call-3")->origins, std::vector<std::string>{"e-2"});

  // The result's own id is appended after the inherited one, giving "e-2" then "e-6".
  EXPECT_EQ(applied(state, wrapped(ClientEvent::ToolResult{result_of("call-3")}, "e-6")),
            Names{"Redraw"});
  EXPECT_EQ(card_of(state, "call-3")->state, ToolCardState::Completed);
  EXPECT_EQ(card_entry(state, "call-3")->origins, (std::vector<std::string>{"e-2", "e-6"}));

  // The injected steer becomes a new user entry, distinct from the prompt, with origin "e-10".
  EXPECT_EQ(applied(state, wrapped(ClientEvent::QueueMessageInjected{"steer now", {}}, "e-10")),
            Names{"Redraw"});
  const std::uint64_t injected = *state.transcript->last_user_entry_id();
  EXPECT_NE(injected, user);
  EXPECT_EQ(state.transcript->entry(injected)->origins, std::vector<std::string>{"e-10"});

  const std::string before_skill = state_digest(state);
  // A wrapped skill.invoked is ignored entirely: no effects and no change.
  EXPECT_EQ(applied(state, wrapped(ClientEvent::Other{"skill.invoked"}, "e-11")), Names{});
  EXPECT_EQ(state_digest(state), before_skill);

  // Any other inner kind is applied as if it came bare.
  EXPECT_EQ(applied(state, wrapped(ClientEvent::TrustRequested{"trust-3", "/p"}, "e-12")),
            Names{"Redraw"});
  EXPECT_EQ(state.pending_trust, "trust-3");
}

TEST(ApplyEvent, ADeltaWritesTheLiveTranscriptInPlace) {
  // Deltas write into the transcript object in place, so its address stays the same while the text
  // grows from "ab" to "ababab" over three deltas.
  AppState state = running();
  applied(state, ClientEvent::MessageStarted{1});
  const Transcript* before = state.transcript.get();
  for (int i = 0; i < 3; ++i) {
    applied(state, ClientEvent::MessageDelta{1, {MessageContentKind::Kind::Text, {}}, "ab"});
  }
  EXPECT_EQ(state.transcript.get(), before);
  EXPECT_EQ(state.transcript->entries().back().text, "ababab");

  // A dry-run copy shares it; the live state's next delta copies once and leaves the copy alone.
  const AppState copy = state.clone();
  applied(state, ClientEvent::MessageDelta{1, {MessageContentKind::Kind::Text, {}}, "c"});
  EXPECT_NE(state.transcript, copy.transcript);
  EXPECT_EQ(copy.transcript->entries().back().text, "ababab");
}

// These actions are reduced by the entry itself and never touch the counter.
TEST(Reduce, KindsHandledByTheEntryItself) {
  std::uint64_t counter = 0;
  AppState state;
  state.connection_providers.push_back({"acme", "Acme", {}});
  auto opened = reducer::reduce(state, Action::OpenConnectionPanel{}, counter);
  ASSERT_TRUE(opened);
  EXPECT_EQ(effect_names(*opened), (Names{"OpenConnectionPanel", "Redraw"}));
  // The panel effect carries the state's list of connection providers.
  EXPECT_EQ(std::get<Effect::OpenConnectionPanel>((*opened)[0].value).providers,
            state.connection_providers);

  // Dropping the exact detail clears it and only asks for a redraw.
  state.history.exact_detail = RetainedExactDetail{{}, 3};
  auto dropped = reducer::reduce(state, Action::DropExactDetail{}, counter);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(effect_names(*dropped), Names{"Redraw"});
  EXPECT_FALSE(state.history.exact_detail);
  EXPECT_EQ(counter, 0U);
}

// Closing the connection clears every request slot, ends the live stream and cancels the open call
// with "event stream closed".
TEST(Reduce, ConnectionClosed) {
  AppState state = running();
  state.mode_request = ModeRequest{"configure-2", protocol::AgentMode::Plan};
  state.state_request = StateRequest{"get_state-3", std::nullopt};
  state.commands_request = CommandsRequest{"get_commands-4", nullptr};
  state.model_request.kind = ModelRequestKind::Catalog;
  state.model_request.command_id = "get_model_catalog-5";
  start_call(state, "call-1");
  applied(state, ClientEvent::MessageStarted{1});

  std::uint64_t counter = 0;
  auto closed = reducer::reduce(state, Action::ConnectionClosed{}, counter);
  ASSERT_TRUE(closed);
  // The redraw comes before StreamClosed, and the run state becomes Closed rather than Idle.
  EXPECT_EQ(effect_names(*closed), (Names{"Redraw", "StreamClosed"}));
  EXPECT_EQ(state.run_state, RunState::Closed);
  EXPECT_FALSE(state.mode_request);
  EXPECT_FALSE(state.state_request);
  EXPECT_FALSE(state.commands_request);
  EXPECT_EQ(state.model_request.kind, ModelRequestKind::None);
  EXPECT_FALSE(state.transcript->active_stream());
  EXPECT_EQ(card_of(state, "call-1")->result_text, "event stream closed");
}

}  // namespace
}  // namespace nimb::tui
