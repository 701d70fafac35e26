// Session, tree and queue reports: their limits, the relations between fields, and the records
// they build.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "event_fixtures.hpp"
#include "runtime/hydration_profile.hpp"
#include "runtime/profile_fixture.hpp"
#include "state/event_projection.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using testing::profile_line;
using testing::projected;
using testing::projects;
using testing::refusal;
using testing::refusal_without_schema;
using testing::refused_before_projection;
using testing::sample;
using testing::unwrapped;

// Fifty copies of the sample's first session row are the most a session report may hold. Identical
// rows are not refused at this count, and the projection keeps the sample's own selection. A
// fifty-first row is refused by the projection with its own limit message.
TEST(SessionReportsTest, SessionListLimitAndSelection) {
  Json report = sample("rpc.sessions");
  const Json row = report["sessions"][0];
  report["sessions"] = Json::array();
  for (int i = 0; i < 50; ++i) report["sessions"].push_back(row);
  auto listed = projected(report);
  const auto* sessions = listed.get_if<ClientEvent::Sessions>();
  ASSERT_EQ(sessions->sessions.size(), 50u);
  EXPECT_EQ(sessions->sessions[0].updated_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(sessions->selected->name, "Build fixes");
  // The fifty-first row goes past the limit, so the refusal comes from the row count and not from
  // any field of the row.
  report["sessions"].push_back(row);
  EXPECT_EQ(refusal(report), "session report has more than 50 sessions");

  report = sample("rpc.sessions");
  // Clearing only the path leaves the id set, and the refusal names selected_session_id, so the id
  // and the path must be null together. Once both are null the report projects with no selection
  // at all.
  report["selected_session_path"] = nullptr;
  EXPECT_EQ(refusal_without_schema(report),
            "event rpc.sessions is missing or has an invalid selected_session_id field");
  report["selected_session_id"] = nullptr;
  EXPECT_EQ(projected(report).get_if<ClientEvent::Sessions>()->selected, std::nullopt);

  report = sample("rpc.sessions");
  // Oversized values are clamped rather than refused. An entry_count of 5000000000 comes out as
  // 1000000000, and a 600-byte name is cut to 512 bytes.
  report["sessions"][0]["entry_count"] = 5000000000u;
  report["sessions"][0]["name"] = std::string(600, 'n');
  auto capped = projected(report);
  EXPECT_EQ(capped.get_if<ClientEvent::Sessions>()->sessions[0].entry_count, 1000000000u);
  EXPECT_EQ(capped.get_if<ClientEvent::Sessions>()->sessions[0].name->size(), 512u);
  // A number where the timestamp string belongs is a type error, so the schema stops the report
  // and the projection never sees it.
  report["sessions"][0]["updated_at"] = 5;
  EXPECT_TRUE(refused_before_projection(report));
}

// In a clone record, copy.source describes the session that was copied and copy.session describes
// the new one. A clone carries no selected prompt.
TEST(SessionReportsTest, CopiesOfSessions) {
  Json clone = sample("rpc.session.cloned");
  auto cloned = projected(clone);
  const auto& copy = cloned.get_if<ClientEvent::SessionCloned>()->copy;
  EXPECT_EQ(copy.source.session_id, "s-1");
  EXPECT_EQ(copy.source.name, "Build fixes");
  EXPECT_EQ(copy.session.session_id, "s-2");
  EXPECT_EQ(copy.selected_prompt, std::nullopt);
  // Giving the new session the source's own id is refused, and the message names session_id.
  clone["session_id"] = "s-1";
  EXPECT_EQ(refusal_without_schema(clone),
            "event rpc.session.cloned is missing or has an invalid session_id field");

  // A fork also records the entry it was taken at, that entry's prompt and the entry count of the
  // new session.
  auto forked = projected(sample("rpc.session.forked"));
  const auto& fork = forked.get_if<ClientEvent::SessionForked>()->copy;
  EXPECT_EQ(fork.selected_entry_id, "e-5");
  EXPECT_EQ(fork.selected_prompt, "Explain the build.");
  EXPECT_EQ(fork.entry_count, 6u);
}

// The sample tree page is truncated and carries a cursor. Its first node is a message node with a
// user role, and its second is an event node with no role. Each case below changes one relation
// and expects either acceptance, a schema refusal, or a projection refusal that names a field.
TEST(SessionReportsTest, TreePageRules) {
  const Json page = sample("rpc.session.tree");
  EXPECT_EQ(projected(page).get_if<ClientEvent::SessionTree>()->page.nodes.size(), 2u);

  struct Case {
    const char* name;
    void (*change)(Json&);
    const char* field;  // empty: accepted; null: refused by the schema's own types
  };
  // From these cases, a truncated page needs a cursor equal to its last node's id, and a complete
  // page must have no cursor. There may be no more nodes than total_node_count. Nodes need a
  // session. Entry ids may not repeat. Message nodes need a role and event nodes may not have one.
  const std::vector<Case> cases = {
      {"truncated page not ending at its cursor", [](Json& v) { v["next_after_entry_id"] = "e-1"; },
       "tree page"},
      {"truncated page without a cursor", [](Json& v) { v["next_after_entry_id"] = nullptr; },
       "tree page"},
      {"complete page with a cursor", [](Json& v) { v["truncated"] = false; }, "tree page"},
      {"complete page",
       [](Json& v) {
         v["truncated"] = false;
         v["next_after_entry_id"] = nullptr;
       },
       ""},
      {"more nodes than the total", [](Json& v) { v["total_node_count"] = 1; }, "tree page"},
      {"no session but nodes",
       [](Json& v) {
         v["session_id"] = nullptr;
         v["session_path"] = nullptr;
       },
       "tree page"},
      {"repeated entry id", [](Json& v) { v["nodes"][1]["entry_id"] = "e-1"; }, "nodes"},
      {"event node with a role", [](Json& v) { v["nodes"][1]["role"] = "user"; }, "role"},
      {"message node without a role", [](Json& v) { v["nodes"][0]["role"] = nullptr; }, "role"},
      {"unknown role", [](Json& v) { v["nodes"][0]["role"] = "robot"; }, nullptr},
      {"unknown kind", [](Json& v) { v["nodes"][0]["kind"] = "note"; }, nullptr},
  };
  // The schema states these rules too; the projection keeps to them on its own.
  for (const auto& c : cases) {
    // The trace tags any failure with the case name, because every case runs through the same
    // three checks.
    SCOPED_TRACE(c.name);
    Json value = page;
    c.change(value);
    // The three-way split follows the field convention noted in Case: null, empty, or a named
    // field.
    if (c.field == nullptr) {
      EXPECT_TRUE(refused_before_projection(value));
    } else if (std::string_view(c.field).empty()) {
      EXPECT_TRUE(projects(value));
    } else {
      EXPECT_EQ(
          refusal_without_schema(value),
          std::string("event rpc.session.tree is missing or has an invalid ") + c.field + " field");
    }
  }

  // A tree with no session is accepted once everything that would need a session is cleared too:
  // no nodes, a zero total, not truncated, no cursor and no active leaf. Its page then holds no
  // session.
  Json empty_session = page;
  empty_session["session_id"] = nullptr;
  empty_session["session_path"] = nullptr;
  empty_session["nodes"] = Json::array();
  empty_session["total_node_count"] = 0;
  empty_session["truncated"] = false;
  empty_session["next_after_entry_id"] = nullptr;
  empty_session["active_leaf_id"] = nullptr;
  EXPECT_EQ(projected(empty_session).get_if<ClientEvent::SessionTree>()->page.session,
            std::nullopt);

  Json preview = page;
  // A 600-byte preview is cut to 512 bytes, and preview_truncated records the cut. The first
  // node's role still projects as User.
  preview["nodes"][0]["preview"] = std::string(600, 'p');
  auto cut = projected(preview);
  const auto& node = cut.get_if<ClientEvent::SessionTree>()->page.nodes[0];
  EXPECT_EQ(node.preview.size(), 512u);
  EXPECT_TRUE(node.preview_truncated);
  EXPECT_EQ(node.role, SessionTreeNodeRole::User);

  Json nodes = page;
  nodes["truncated"] = false;
  nodes["next_after_entry_id"] = nullptr;
  // A total of 500 above the 200 nodes shown is not refused, even on a page marked complete.
  nodes["total_node_count"] = 500;
  const Json node_value = nodes["nodes"][1];
  nodes["nodes"] = Json::array();
  // The ids n0 to n199 are all distinct, so the later refusal can only come from the count.
  for (int i = 0; i < 200; ++i) {
    Json item = node_value;
    item["entry_id"] = "n" + std::to_string(i);
    nodes["nodes"].push_back(item);
  }
  EXPECT_TRUE(projects(nodes));
  // The 201st node keeps the sample's second id, which none of n0 to n199 uses. The refusal is
  // therefore the node limit and not a repeated id.
  nodes["nodes"].push_back(node_value);
  EXPECT_EQ(refusal(nodes), "session tree report has more than 200 nodes");
}

// The changed flag must agree with whether the leaf moved. The sample has changed set with
// differing leaves. Clearing the flag is refused. With both leaves null and changed false the
// event projects, and setting changed again is refused.
TEST(SessionReportsTest, NavigationAndUnrevert) {
  Json navigated = sample("rpc.session.tree.navigated");
  auto moved = projected(navigated);
  EXPECT_TRUE(moved.get_if<ClientEvent::SessionTreeNavigated>()->navigation.changed);
  navigated["changed"] = false;
  EXPECT_EQ(refusal_without_schema(navigated),
            "event rpc.session.tree.navigated is missing or has an invalid changed field");
  navigated["previous_active_leaf_id"] = nullptr;
  navigated["active_leaf_id"] = nullptr;
  EXPECT_TRUE(projects(navigated));
  navigated["changed"] = true;
  EXPECT_EQ(refusal_without_schema(navigated),
            "event rpc.session.tree.navigated is missing or has an invalid changed field");

  Json unreverted = sample("rpc.session.tree.unreverted");
  EXPECT_EQ(projected(unreverted)
                .get_if<ClientEvent::SessionTreeUnreverted>()
                ->unrevert.source_transition_id,
            "t-1");
  // Setting the active leaf to e-1 breaks a relation the projection checks in the unrevert report,
  // and the refusal names active_leaf_id.
  unreverted["active_leaf_id"] = "e-1";
  EXPECT_EQ(refusal_without_schema(unreverted),
            "event rpc.session.tree.unreverted is missing or has an invalid active_leaf_id field");
}

TEST(SessionReportsTest, QueueLimitsAndRemovalRule) {
  Json updated = sample("queue.updated");
  updated["steering"] = Json::array();
  updated["follow_up"] = Json::array();
  // Ten steering and ninety follow-up messages make exactly 100 messages, which the count allows.
  // But 90 × 100000 bytes = 9000000 bytes, which is over 8388608, so the content limit is the one
  // reported.
  for (int i = 0; i < 10; ++i) updated["steering"].push_back("s");
  for (int i = 0; i < 90; ++i) updated["follow_up"].push_back(std::string(100000, 'f'));
  EXPECT_EQ(refusal(updated), "queue event queue.updated exceeds the 8388608-byte content limit");
  // At 101 messages both limits are exceeded, yet the count message is reported, so the count is
  // checked before the content size.
  updated["follow_up"].push_back("f");
  EXPECT_EQ(refusal(updated), "queue event queue.updated has more than 100 messages");
  // A number among the messages is a type error that the schema refuses.
  updated["follow_up"].push_back(3);
  EXPECT_TRUE(refused_before_projection(updated));

  updated = sample("queue.updated");
  // With follow_up_mode removed, the follow-up mode comes out as OneAtATime. The steering mode
  // follows the string "all", and the token is carried over from the sample.
  updated.erase("follow_up_mode");
  updated["steering_mode"] = "all";
  auto modes = projected(updated);
  EXPECT_EQ(modes.get_if<ClientEvent::QueueUpdated>()->steering_mode, QueueMode::All);
  EXPECT_EQ(modes.get_if<ClientEvent::QueueUpdated>()->follow_up_mode, QueueMode::OneAtATime);
  EXPECT_EQ(modes.get_if<ClientEvent::QueueUpdated>()->token, "rev-1");
  // An unknown mode string is refused by the schema, not mapped to a default.
  updated["steering_mode"] = "some";
  EXPECT_TRUE(refused_before_projection(updated));

  // Each row gives a removal operation and kind, the number of steering and follow-up messages it
  // reports, and whether the projection accepts it.
  struct Removal {
    const char* operation;
    Json kind;
    int steering;
    int follow_up;
    bool accepted;
  };
  // From the rows, a pop names a kind and reports exactly one message of that kind and none of the
  // other. A clear with a null kind accepts any counts. A clear with a kind needs the other list
  // to be empty: clear steering with 2/1 is refused.
  const std::vector<Removal> removals = {
      {"pop", "steering", 1, 0, true},   {"pop", "steering", 1, 1, false},
      {"pop", "steering", 2, 0, false},  {"pop", nullptr, 1, 0, false},
      {"pop", "follow_up", 0, 1, true},  {"clear", nullptr, 2, 3, true},
      {"clear", "steering", 2, 0, true}, {"clear", "steering", 2, 1, false},
  };
  for (const auto& r : removals) {
    // The trace reads, for example, pop "steering" 1/0, because kind is dumped as JSON.
    SCOPED_TRACE(std::string(r.operation) + " " + r.kind.dump() + " " + std::to_string(r.steering) +
                 "/" + std::to_string(r.follow_up));
    Json removed = sample("queue.items.removed");
    removed["operation"] = r.operation;
    removed["kind"] = r.kind;
    // Both lists are rebuilt from scratch, so the row's counts are the only messages in the event.
    removed["steering"] = Json::array();
    removed["follow_up"] = Json::array();
    for (int i = 0; i < r.steering; ++i) removed["steering"].push_back("s");
    for (int i = 0; i < r.follow_up; ++i) removed["follow_up"].push_back("f");
    if (r.accepted) {
      EXPECT_TRUE(projects(removed));
    } else {
      EXPECT_EQ(refusal_without_schema(removed),
                "event queue.items.removed is missing or has an invalid queue removal field");
    }
  }
}

// The evidence object holds the fields a full skill invocation carries. The digest is 64 filler
// characters, and the check does not rest on their value.
TEST(SessionReportsTest, InjectedMessageText) {
  const Json evidence = {{"content_sha256", std::string(64, 'a')},
                         {"instructions_truncated", false},
                         {"name", "review"},
                         {"original_content", "/review now"},
                         {"request", "now"}};
  struct Case {
    Json invocation;
    const char* shown;  // null: refused by the schema
  };
  // With no invocation, the shown text is the sample message's own text. With full evidence it is
  // original_content. An empty object, an object missing the other evidence fields, and a bare
  // string are all refused by the schema.
  const std::vector<Case> cases = {
      {nullptr, "Use the release preset."},
      {evidence, "/review now"},
      {Json::object(), nullptr},
      {Json{{"original_content", "/review now"}}, nullptr},
      {"text", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.invocation.dump());
    Json injected = sample("queue.message.injected");
    injected["skill_invocation"] = c.invocation;
    if (c.shown == nullptr) {
      EXPECT_TRUE(refused_before_projection(injected));
      continue;
    }
    auto event = projected(injected);
    // An injected queue message projects as a live message wrapping the queue event, so it must be
    // unwrapped before the text can be read.
    ASSERT_EQ(event.kind(), ClientEventKind::LiveMessage);
    EXPECT_EQ(unwrapped(event).get_if<ClientEvent::QueueMessageInjected>()->text, c.shown);
  }
}

// The projection reads no clock and writes no profile: only the timer it is handed records its
// stages, here lasting one step of the clock each.
TEST(MessagesPageTest, PageIsProjectedWithItsExactResult) {
  const Json report = sample("rpc.messages");
  // The profile directory is read back below, to show that an untimed projection leaves no lines
  // in it.
  const testing::ProfileDirectory profile;
  static_cast<void>(projected(report));
  EXPECT_TRUE(profile.lines().empty());
  // Every clock reading advances 250 µs. Each stage therefore lasts 0.25 ms. The second profile
  // argument is 1 here, for the one message on the page, and 201 in the refused page below.
  testing::SteppingClock clock(std::chrono::microseconds(250));
  const std::optional<ClientEvent> event = projected(report, hydration_profile::StageTimer(clock));
  // A successful page records a projection stage and then a clone stage.
  EXPECT_EQ(profile.lines(), (std::vector<std::string>{
                                 profile_line("zarn.page_projection", 1, "0.25"),
                                 profile_line("zarn.page_clone", 1, "0.25"),
                             }));
  const auto* messages = event->get_if<ClientEvent::Messages>();
  ASSERT_NE(messages, nullptr);
  const MessagesPage& page = messages->page;
  EXPECT_EQ(messages->command_id, "cmd-12");
  EXPECT_EQ(page.entry_ids, std::vector<std::string>{"e-9"});
  EXPECT_EQ(page.session->session_id, "s-1");
  EXPECT_EQ(page.session->name, std::nullopt);
  EXPECT_EQ(page.next_before_entry_id, "e-8");
  EXPECT_TRUE(page.truncated);
  ASSERT_NE(page.transcript, nullptr);
  ASSERT_EQ(page.messages->size(), 1u);
  // The projected messages serialize back to exactly the report's messages array.
  EXPECT_EQ(Json(*page.messages), report["messages"]);
  // An exact result exists for this one-message page. The two-message page below has none.
  ASSERT_TRUE(page.exact_result.has_value());
  EXPECT_EQ(page.exact_result->call_key, "r6:call-1");

  // A clone shares the page's messages and transcript.
  const ClientEvent copy = event->clone();
  EXPECT_EQ(copy.get_if<ClientEvent::Messages>()->page.messages.get(), page.messages.get());

  Json two = report;
  // The copied message gets a new entry id, so the page is not refused for a repeated entry.
  two["messages"].push_back(two["messages"][0]);
  two["messages"][1]["entry_id"] = "e-10";
  auto two_event = projected(two);
  EXPECT_FALSE(two_event.get_if<ClientEvent::Messages>()->page.exact_result.has_value());
}

// A page of 201 messages is one past the limit. It is not dropped but arrives as a MessagesFailed
// event that keeps the command id, so the requester can match the failure.
TEST(MessagesPageTest, RefusedPageArrivesAsFailure) {
  Json report = sample("rpc.messages");
  const Json message = report["messages"][0];
  report["messages"] = Json::array();
  for (int i = 0; i < 201; ++i) report["messages"].push_back(message);
  const testing::ProfileDirectory profile;
  testing::SteppingClock clock(std::chrono::microseconds(250));
  const std::optional<ClientEvent> event = projected(report, hydration_profile::StageTimer(clock));
  // Only the projection stage is timed, with the count of 201. The clone stage is absent because
  // no page was built.
  EXPECT_EQ(profile.lines(),
            std::vector<std::string>{profile_line("zarn.page_projection", 201, "0.25")});
  const auto* failed = event->get_if<ClientEvent::MessagesFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->command_id, "cmd-12");
  EXPECT_EQ(failed->error, "history page has more than 200 messages");

  // A null truncated flag is a type error, so the schema refuses the report and no failure event
  // is built.
  report["truncated"] = nullptr;
  EXPECT_TRUE(refused_before_projection(report));
}

// A page refused for one of its ids arrives as a failed page naming that id, timed or not. Ids
// past the short-string size live on the heap, where a refusal that lost its copy of the id would
// show; both roles that can repeat are tried.
TEST(MessagesPageTest, APageRefusedForAnIdNamesIt) {
  const Json tool = sample("rpc.messages")["messages"][0];
  Json user = tool;
  // The user message is derived from the tool sample by changing its role and nulling the three
  // tool fields.
  user["role"] = "user";
  for (const char* name : {"tool_call_id", "tool_name", "tool_result"}) user[name] = nullptr;
  const auto with_id = [](Json message, const std::string& id) {
    message["entry_id"] = id;
    return message;
  };
  // The heap id is 40 characters long, and the long id is 4096 characters long.
  const std::string heap_id = "entry-" + std::string(34, 'a');
  const std::string long_id(4096, 'z');
  const struct {
    const char* name;
    std::vector<Json> messages;
    std::string error;
  } cases[] = {
      {"a short tool id twice",
       {with_id(tool, "e-1"), with_id(tool, "e-1")},
       "history page repeats persisted entry e-1"},
      {"a heap tool id twice",
       {with_id(tool, heap_id), with_id(tool, heap_id)},
       "history page repeats persisted entry " + heap_id},
      {"a heap user id again after another",
       {with_id(user, heap_id), with_id(tool, "e-2"), with_id(user, heap_id)},
       "history page repeats persisted entry " + heap_id},
      {"the longest id twice",
       {with_id(tool, long_id), with_id(tool, long_id)},
       ("history page repeats persisted entry " + long_id).substr(0, 1024)},
  };
  // One clock is shared by all cases. Its readings only feed the timings, and those are not
  // checked here.
  testing::SteppingClock clock(std::chrono::microseconds(250));
  for (const auto& c : cases) {
    Json report = sample("rpc.messages");
    report["messages"] = c.messages;
    // Each case is run untimed and timed, and both must yield the same failure naming the id.
    for (const auto timer :
         {hydration_profile::StageTimer(), hydration_profile::StageTimer(clock)}) {
      const std::optional<ClientEvent> event = projected(report, timer);
      ASSERT_TRUE(event.has_value()) << c.name;
      const auto* failed = event->get_if<ClientEvent::MessagesFailed>();
      ASSERT_NE(failed, nullptr) << c.name;
      EXPECT_EQ(failed->command_id, "cmd-12") << c.name;
      EXPECT_EQ(failed->error, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace nimb::tui
