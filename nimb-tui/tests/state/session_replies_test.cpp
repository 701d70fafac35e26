// Session replies: every operation answered in both orders, repeated and foreign answers, each
// mismatch and failure text, and what the completions change.
#include "state/session_replies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "session_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::deliver;
using testing::finished;
using testing::Names;
using testing::page_of;
using testing::prompts;
using testing::run;
using testing::session_ref;

// Builds a tree node with only its entry id set. The mismatch rows use it to plant a cursor entry
// in a page.
SessionTreeNode tree_node(std::string entry_id) {
  SessionTreeNode node;
  node.entry_id = std::move(entry_id);
  return node;
}

// kShown is the named session the client shows. kOther is the session that select, clone and fork
// lead to.
const SessionRef kShown = session_ref("s1", "Main");
const SessionRef kOther = session_ref("s3", "Copy");

// A client showing session s1 at leaf "leaf-1".
AppState shown_session() {
  AppState state;
  // The shown session carries the name "Main" while the history's copy has no name. The reducer
  // has to treat them as one session, and Helpers shows that same_session ignores names.
  state.session = kShown;
  state.history.session = session_ref("s1");
  // "leaf-1" is the leaf that replies are checked against. The mismatch rows move or clear it
  // after the request has gone out.
  state.history.active_leaf_id = "leaf-1";
  return state;
}

SessionCopy copy_of_shown(std::optional<std::string> entry = std::nullopt,
                          std::optional<std::string> prompt = std::nullopt) {
  // Copies kShown into kOther and carries "leaf-1", the leaf set by shown_session. That is why the
  // clone row that clears the active leaf gets a mismatch.
  return SessionCopy{kShown, kOther, std::move(entry), std::move(prompt), "leaf-1", "leaf-9", 4};
}

// A navigation of s1 to "e3" from "leaf-1". `changed` decides the outcome: false only restores the
// editor text, while true leaves a committed switch, as WhatTheCompletionsChange shows.
TreeNavigation navigation(bool changed, std::optional<std::string> editor_text) {
  return TreeNavigation{session_ref("s1"),      "e3",    "leaf-1", "e3",
                        std::move(editor_text), changed, 3};
}

// The effects of completing an operation that lands on another session. The numbers in the ids
// come from the shared counter, so this list holds only for the order of requests these operations
// follow.
const Names kSwitched{"ResetTranscriptViews", "SendCommittedSessionHistory",
                      "Send get_queue_state get_queue_state-3", "Redraw"};

struct Operation {
  const char* name;
  std::function<Action()> start;  // null: the operation is set up directly
  std::string command_id;
  std::string command_type;
  std::function<ClientEvent(std::string)> reply;  // null: the finish alone answers
  // The effect names produced by whichever of reply and finish arrives second.
  Names completed;
};

// Holds one row per session operation kind. The first test asserts the row count against
// kSessionOperationKinds, so a new kind needs a row here.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> kOperations = {
      {"startup history",
       [] { return Action::RequestLatestMessages{}; },
       "get_messages-1",
       "get_messages",
       [](std::string id) {
         // A page of prompts u1 and u2 in s1 at "leaf-1", the startup history that completes the
         // first load.
         return testing::messages_event(std::move(id),
                                        page_of(prompts(1, 2), {session_ref("s1"), "leaf-1"}));
       },
       {"ResetTranscriptViews", "Send get_queue_state get_queue_state-2", "Redraw",
        "Send get_session_stats get_session_stats-3", "Redraw"}},
      {"session list",
       [] { return Action::RequestSessions{}; },
       "get_sessions-1",
       "get_sessions",
       [](std::string id) {
         return ClientEvent::Sessions{std::move(id), {}, "next", std::nullopt, std::nullopt};
       },
       {"SessionPage", "Redraw"}},
      {"select", [] { return Action::SelectSession{"s3"}; }, "select_session-1", "select_session",
       [](std::string id) {
         // The reply names kOther, whose id "s3" matches the one the selection asked for.
         return ClientEvent::SessionSelected{std::move(id), kOther};
       },
       kSwitched},
      {"committed session",
       nullptr,
       "get_messages-1",
       "get_messages",
       [](std::string id) {
         // The committed history of kOther, holding one prompt. Completing with it resets the
         // views and restores the prompt.
         return testing::messages_event(std::move(id), page_of(prompts(1, 1), {kOther}));
       },
       {"ResetTranscriptViews", "RestoreSessionPrompt", "Redraw"}},
      {"rename",
       [] { return Action::SetSessionName{"Renamed"}; },
       "set_session_name-1",
       "set_session_name",
       [](std::string id) {
         return ClientEvent::SessionNameChanged{std::move(id), session_ref("s1", "Renamed"), "Main",
                                                2};
       },
       {"Redraw"}},
      {"clone", [] { return Action::CloneSession{}; }, "clone_session-1", "clone_session",
       [](std::string id) {
         return ClientEvent::SessionCloned{std::move(id), copy_of_shown()};
       },
       kSwitched},
      {"fork", [] { return Action::ForkSession{"e7"}; }, "fork_session-1", "fork_session",
       [](std::string id) {
         // The fork's entry "e7" matches the entry the request named. The mismatch rows show that
         // a different entry, or none, fails the fork.
         return ClientEvent::SessionForked{std::move(id), copy_of_shown("e7", "redo this")};
       },
       kSwitched},
      {"tree page",
       [] { return Action::RequestSessionTree{std::nullopt}; },
       "get_session_tree-1",
       "get_session_tree",
       [](std::string id) {
         return ClientEvent::SessionTree{
             std::move(id), SessionTreePage{session_ref("s1"), "leaf-1", {}, "e9", 12, true}};
       },
       {"SessionTreePage", "Redraw"}},
      {"navigate",
       [] { return Action::NavigateSessionTree{"e3"}; },
       "navigate_session_tree-1",
       "navigate_session_tree",
       [](std::string id) {
         // The branch did not change, so completing only restores "edit me" to the editor and
         // redraws, with no switch.
         return ClientEvent::SessionTreeNavigated{std::move(id), navigation(false, "edit me")};
       },
       {"RestoreSessionPrompt", "Redraw"}},
      {"unrevert", [] { return Action::UnrevertSessionTree{}; }, "unrevert_session_tree-1",
       "unrevert_session_tree",
       [](std::string id) {
         return ClientEvent::SessionTreeUnreverted{
             std::move(id), TreeUnrevert{session_ref("s1"), "t1", "leaf-1", "leaf-0", 3}};
       },
       kSwitched},
      {"new session",
       [] { return Action::NewSession{}; },
       "new_session-1",
       "new_session",
       nullptr,
       {"ResetTranscriptViews", "Send get_queue_state get_queue_state-2", "Redraw",
        "Send get_session_stats get_session_stats-3", "Redraw"}},
  };
  // Built once and shared by every test, which only ever reads it.
  return kOperations;
}

// The operation started: through its request, or for a committed session as the switch left it.
AppState started(const Operation& op, std::uint64_t& counter) {
  AppState state = shown_session();
  if (op.start) {
    // Each request must be accepted, and its effects must end in a Redraw.
    EXPECT_EQ(run(state, counter, op.start()).back(), "Redraw");
  } else {
    // The committed session has no request of its own. The state is set as a switch leaves it, and
    // the counter is set to 1 as if one request had gone out.
    counter = 1;
    state.session_settled = false;
    state.session_operation = SessionOperation{SessionOperation::CommittedSession{
        op.command_id, kOther, "restored", {}, {}, {}, "Session selection"}};
  }
  return state;
}

TEST(SessionReplies, EveryOperationCompletesInEitherOrderAndOnlyOnce) {
  // Makes sure the table covers every operation kind.
  ASSERT_EQ(operations().size(), kSessionOperationKinds);
  for (const Operation& op : operations()) {
    for (const bool reply_first : {true, false}) {
      SCOPED_TRACE(std::string(op.name) + (reply_first ? ", reply first" : ", finish first"));
      std::uint64_t counter = 0;
      AppState state = started(op, counter);
      const auto finish = [&] { return finished(op.command_id, op.command_type, true); };
      if (op.reply) {
        ClientEvent first = reply_first ? op.reply(op.command_id) : finish();
        // The reply is cloned so that the same event can be delivered a second time.
        const ClientEvent again = first.clone();
        // The first half gives no effects, because the operation waits for the other half before
        // it completes.
        EXPECT_EQ(deliver(state, counter, std::move(first)), Names{});
        EXPECT_EQ(deliver(state, counter, again.clone()), Names{});  // a second one is ignored
        // The operation is still pending and the session is still unsettled after both the first
        // half and its repeat.
        ASSERT_TRUE(state.session_operation);
        EXPECT_FALSE(state.session_settled);
        EXPECT_EQ(deliver(state, counter, reply_first ? finish() : op.reply(op.command_id)),
                  op.completed);
      } else {
        EXPECT_EQ(deliver(state, counter, finish()), op.completed);
      }
      // Snapshot after completion. For a switch it holds the new committed operation rather than
      // nothing.
      const std::optional<SessionOperation> after = state.session_operation;
      // Nothing answers twice: the operation is gone, or replaced by the switch's own.
      EXPECT_EQ(deliver(state, counter, finish()), Names{});
      if (op.reply) {
        EXPECT_EQ(deliver(state, counter, op.reply(op.command_id)), Names{});
      }
      EXPECT_EQ(state.session_operation, after);
    }
  }
}

TEST(SessionReplies, AForeignIdIsDeclinedAndTheOperationWaits) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    std::uint64_t counter = 0;
    AppState state = started(op, counter);
    const std::optional<SessionOperation> waiting = state.session_operation;
    if (op.reply) {
      // A reply under an id the operation did not send is declined.
      EXPECT_EQ(deliver(state, counter, op.reply("other-77")), Names{});
    }
    EXPECT_EQ(deliver(state, counter, finished("other-77", op.command_type, false)), Names{});
    // The right id with another command type ("get_state") is declined as well.
    EXPECT_EQ(deliver(state, counter, finished(op.command_id, "get_state", false)), Names{});
    EXPECT_EQ(state.session_operation, waiting);
  }
}

TEST(SessionReplies, FailedFinishes) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    std::uint64_t counter = 0;
    AppState state = started(op, counter);
    // A failed finish ends the operation, settles the session and leaves the shown session in
    // place.
    const Names shown = deliver(state, counter, finished(op.command_id, op.command_type, false));
    EXPECT_FALSE(state.session_operation);
    EXPECT_TRUE(state.session_settled);
    EXPECT_EQ(state.session, kShown);
    // A failed session list reports through SessionPageFailed, where every other operation sets a
    // status.
    if (op.command_type == "get_sessions") {
      EXPECT_EQ(shown, (Names{"SessionPageFailed", "Redraw"}));
    } else {
      ASSERT_EQ(shown.size(), 2U);
      // Without an error text from the backend, the status ends in the reducer's default reason.
      EXPECT_NE(shown[0].find(" failed: backend reported failure"), std::string::npos) << shown[0];
    }
  }

  std::uint64_t counter = 0;
  // Entry 1 is the session list. Calling the reducer directly lets the test read the fields of the
  // failure effect.
  AppState state = started(operations()[1], counter);
  auto result = reducer::reduce(
      state, Action::Event{finished("get_sessions-1", "get_sessions", false)}, counter);
  ASSERT_TRUE(result);
  const auto& failed = std::get<Effect::SessionPageFailed>((*result)[0].value);
  EXPECT_EQ(failed.command_id, "get_sessions-1");
  EXPECT_EQ(failed.error, reducer::kSessionCatalogFailedText);

  // Entry 10 is the new session. The counter goes on from the session list above: get_sessions-1
  // used 1, so this request becomes new_session-2.
  state = started(operations()[10], counter);
  // The backend's error text "disk full" takes the place of the default reason in the status.
  EXPECT_EQ(deliver(state, counter, finished("new_session-2", "new_session", false, "disk full")),
            (Names{"SetStatus new session failed: disk full", "Redraw"}));
  EXPECT_EQ(state.session, kShown);
}

TEST(SessionReplies, EveryMismatchEndsTheOperationWithItsLabel) {
  // Each row holds a request, an optional change made after it is sent, a reply that does not
  // match, and the status text that must end the operation.
  struct Row {
    const char* name;
    Action start;
    std::function<void(AppState&)> setup;
    ClientEvent reply;
    std::string status;
  } rows[] = {
      {"selection of another session",
       Action::SelectSession{"s2"},
       {},
       ClientEvent::SessionSelected{"select_session-1", kOther},
       "session selection failed: backend returned another session"},
      {"rename of another session",
       Action::SetSessionName{"n"},
       {},
       ClientEvent::SessionNameChanged{"set_session_name-1", kOther, std::nullopt, 1},
       "session naming failed: backend returned another session"},
      {"clone from another leaf", Action::CloneSession{},
       [](AppState& s) { s.history.active_leaf_id.reset(); },
       ClientEvent::SessionCloned{"clone_session-1", copy_of_shown()},
       "session clone failed: backend returned another source session"},
      {"fork of another entry",
       Action::ForkSession{"e7"},
       {},
       ClientEvent::SessionForked{"fork_session-1", copy_of_shown("e8")},
       "session fork failed: backend returned another session or tree entry"},
      {"fork without its entry",
       Action::ForkSession{"e7"},
       {},
       ClientEvent::SessionForked{"fork_session-1", copy_of_shown()},
       "session fork failed: backend returned another session or tree entry"},
      {"tree page of another leaf",
       Action::RequestSessionTree{std::nullopt},
       {},
       ClientEvent::SessionTree{"get_session_tree-1",
                                SessionTreePage{session_ref("s1"), "leaf-2", {}, {}, 0, false}},
       "session tree failed: backend returned a stale or malformed page"},
      {"tree continuation holding its cursor",
       Action::RequestSessionTree{"e5"},
       {},
       ClientEvent::SessionTree{
           "get_session_tree-1",
           SessionTreePage{session_ref("s1"), "leaf-1", {tree_node("e5")}, {}, 1, false}},
       "session tree failed: backend returned a stale or malformed page"},
      {"tree continuation repeating its cursor",
       Action::RequestSessionTree{"e5"},
       {},
       ClientEvent::SessionTree{"get_session_tree-1",
                                SessionTreePage{session_ref("s1"), "leaf-1", {}, "e5", 1, true}},
       "session tree failed: backend returned a stale or malformed page"},
      {"navigation from another leaf", Action::NavigateSessionTree{"e3"},
       [](AppState& s) { s.history.active_leaf_id = "leaf-7"; },
       ClientEvent::SessionTreeNavigated{"navigate_session_tree-1", navigation(true, {})},
       "session tree navigation failed: backend returned another session, entry, or active leaf"},
      {"unrevert of another session",
       Action::UnrevertSessionTree{},
       {},
       ClientEvent::SessionTreeUnreverted{"unrevert_session_tree-1",
                                          TreeUnrevert{kOther, "t", "leaf-1", "leaf-0", 1}},
       "session tree unrevert failed: backend returned another session or active leaf"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t counter = 0;
    AppState state = shown_session();
    // The request itself must be accepted, so its first effect must not be a status.
    ASSERT_FALSE(run(state, counter, std::move(row.start)).front().starts_with("SetStatus"));
    // The setup runs after the request, so the mismatch is found against the state as it stands
    // when the reply arrives. For example, the active leaf is cleared, or moved to "leaf-7".
    if (row.setup) row.setup(state);
    EXPECT_EQ(deliver(state, counter, row.reply.clone()),
              (Names{"SetStatus " + row.status, "Redraw"}));
    EXPECT_FALSE(state.session_operation);
    EXPECT_TRUE(state.session_settled);
    EXPECT_EQ(state.session, kShown);
  }

  // A continuation page that does not repeat its cursor is taken; a first page is never tested.
  std::uint64_t counter = 0;
  AppState state = shown_session();
  run(state, counter, Action::RequestSessionTree{std::nullopt});
  // The first page has no cursor to repeat, so a node "e5" with the next cursor "e5" is accepted.
  // The finish has not come yet, so there are no effects.
  EXPECT_EQ(
      deliver(state, counter,
              ClientEvent::SessionTree{
                  "get_session_tree-1",
                  SessionTreePage{session_ref("s1"), "leaf-1", {tree_node("e5")}, "e5", 1, true}}),
      Names{});
}

TEST(SessionReplies, WhatTheCompletionsChange) {
  std::uint64_t counter = 0;
  AppState state = shown_session();
  run(state, counter, Action::SetSessionName{"Renamed"});
  // Here the finish comes first and the reply completes the rename.
  deliver(state, counter, finished("set_session_name-1", "set_session_name", true));
  deliver(state, counter,
          ClientEvent::SessionNameChanged{"set_session_name-1", session_ref("s1", "Renamed"),
                                          "Main", 2});
  // The new name reaches both the shown session and the history's copy of it.
  EXPECT_EQ(state.session->name, "Renamed");
  EXPECT_EQ(state.history.session->name, "Renamed");
  EXPECT_TRUE(state.session_settled);

  // The page marks the session the reply selected, else the one shown.
  for (const bool reply_selects : {true, false}) {
    // The state is reset on each pass but the counter keeps counting, so the id is built from the
    // counter's current value.
    state = shown_session();
    run(state, counter, Action::RequestSessions{});
    // After the request, the counter equals the number in the request's id.
    const std::string id = "get_sessions-" + std::to_string(counter);
    deliver(state, counter, finished(id, "get_sessions", true));
    auto result =
        reducer::reduce(state,
                        Action::Event{ClientEvent::Sessions{
                            id,
                            {SessionSummary{"s5", "/p/s5", std::nullopt, "2026-01-01", 3}},
                            "n",
                            "p",
                            reply_selects ? std::optional(session_ref("s5")) : std::nullopt}},
                        counter);
    ASSERT_TRUE(result);
    const auto& page = std::get<Effect::SessionPage>((*result)[0].value);
    EXPECT_EQ(page.command_id, id);
    EXPECT_EQ(page.sessions.size(), 1U);
    EXPECT_EQ(page.next_cursor, "n");
    EXPECT_EQ(page.previous_cursor, "p");
    // The page marks the session selected by the reply, or "s1" when the reply selects none.
    EXPECT_EQ(page.selected_session_id, reply_selects ? "s5" : "s1");
  }

  // A tree continuation appends; a navigation that changed the branch switches under the name
  // the client knows, with the editor text to restore.
  state = shown_session();
  // A request with a cursor ("e1") is a continuation, so its page must be marked to append.
  run(state, counter, Action::RequestSessionTree{"e1"});
  std::string id = "get_session_tree-" + std::to_string(counter);
  deliver(
      state, counter,
      ClientEvent::SessionTree{id, SessionTreePage{session_ref("s1"), "leaf-1", {}, {}, 0, false}});
  auto result =
      reducer::reduce(state, Action::Event{finished(id, "get_session_tree", true)}, counter);
  ASSERT_TRUE(result);
  EXPECT_TRUE(std::get<Effect::SessionTreePage>((*result)[0].value).append);

  state = shown_session();
  run(state, counter, Action::NavigateSessionTree{"e3"});
  id = "navigate_session_tree-" + std::to_string(counter);
  deliver(state, counter, ClientEvent::SessionTreeNavigated{id, navigation(true, "typed")});
  deliver(state, counter, finished(id, "navigate_session_tree", true));
  // A changed branch turns the finished navigation into a committed-session operation instead of
  // clearing it.
  ASSERT_TRUE(state.session_operation);
  const auto& committed =
      std::get<SessionOperation::CommittedSession>(state.session_operation->value);
  // The target carries the name "Main" that the client knows, even though the reply named s1
  // without a name.
  EXPECT_EQ(committed.target, session_ref("s1", "Main"));
  EXPECT_EQ(committed.restore_text, "typed");
  EXPECT_EQ(committed.label, "Session tree navigation");
  // The session stays unsettled while the committed-session operation is pending.
  EXPECT_FALSE(state.session_settled);
}

TEST(SessionReplies, ANewSessionStartsFromNothing) {
  std::uint64_t counter = 0;
  AppState state = shown_session();
  // make_mut gives a writable transcript so the old prompt can be planted.
  Transcript::make_mut(state.transcript).push_user_prompt("old");
  state.history.entries = std::vector<std::string>{"u1"};
  state.last_prompt_error = "failed";
  state.queue.token = "t";
  const std::uint64_t generation = state.context_generation;
  run(state, counter, Action::NewSession{});
  deliver(state, counter, finished("new_session-1", "new_session", true));
  EXPECT_TRUE(state.transcript->entries().empty());
  EXPECT_FALSE(state.session);
  EXPECT_FALSE(state.history_session_id);
  EXPECT_EQ(state.history, HistoryPager{});
  EXPECT_FALSE(state.last_prompt_error);
  EXPECT_FALSE(state.queue.token);
  // A new session advances the context generation by exactly one.
  EXPECT_EQ(state.context_generation, generation + 1);
  EXPECT_TRUE(state.session_settled);
}

TEST(SessionReplies, Helpers) {
  // same_session compares the id and the path but not the name. matching_session returns the first
  // argument when both are the same session.
  EXPECT_TRUE(reducer::same_session(session_ref("a", "x"), session_ref("a", "y")));
  EXPECT_FALSE(reducer::same_session(session_ref("a"), session_ref("a", {}, "/other")));
  EXPECT_EQ(reducer::matching_session(session_ref("a", "x"), session_ref("a")),
            session_ref("a", "x"));
  EXPECT_FALSE(reducer::matching_session(std::nullopt, session_ref("a")));

  AppState state;
  // The error is 2000 characters followed by nine short lines. The status that results is capped
  // at 1024 characters and begins "<label> failed: " followed by the error.
  const auto effects = reducer::fail_session_operation(
      state, "session fork", std::string(2000, 'e') + "\n1\n2\n3\n4\n5\n6\n7\n8\n9");
  const auto& text = std::get<Effect::SetStatus>(effects[0].value).text;
  EXPECT_EQ(text.size(), 1024U);
  EXPECT_TRUE(text.starts_with("session fork failed: eee"));
}

}  // namespace
}  // namespace nimb::tui
