// Session switches: the commit drops the old session at once, history pages linked by cursors are
// gathered and projected once, and every page fault ends the switch with one status text.
#include "state/session_switch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "runtime/hydration_profile.hpp"
#include "runtime/profile_fixture.hpp"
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
using testing::texts;

// The fork's target carries the name "Copy"; the tests compare both state.session and
// history.session against it, so the name must survive even though the pages report the session
// without one.
const SessionRef kTarget = session_ref("s3", "Copy");

// A client showing s1 that has forked it at "e7"; the switch is committed and waits for the
// latest page as "get_messages-2".
AppState forked(std::uint64_t& counter) {
  // Each field set here is one that TheCommitDropsTheOldSessionAtOnce expects to be cleared by the
  // commit, so a field added here needs a matching check there.
  AppState state;
  state.session = session_ref("s1", "Main");
  state.history.session = session_ref("s1");
  state.history.entries = std::vector<std::string>{"old"};
  state.history.active_leaf_id = "leaf-1";
  Transcript::make_mut(state.transcript).push_user_prompt("old prompt");
  state.queue.token = "t1";
  state.last_prompt_error = "failed before";
  state.context_usage = protocol::ContextBudget{};
  // One counter numbers every command id in order of issue: the fork takes "fork_session-1", the
  // committed history request "get_messages-2" and the queue refresh "get_queue_state-3".
  run(state, counter, Action::ForkSession{"e7"});
  deliver(state, counter,
          ClientEvent::SessionForked{"fork_session-1", SessionCopy{*state.session, kTarget, "e7",
                                                                   "redo this", "leaf-1", "l", 2}});
  // The fork's successful finish is what commits the switch, and its history request goes out as
  // SendCommittedSessionHistory rather than a plain Send.
  EXPECT_EQ(deliver(state, counter, finished("fork_session-1", "fork_session", true)),
            (Names{"ResetTranscriptViews", "SendCommittedSessionHistory",
                   "Send get_queue_state get_queue_state-3", "Redraw"}));
  return state;
}

// The page event alone must produce no effects; all merging and installing happens on the
// command's finish, whose effects are returned.
Names page_answer(AppState& state, std::uint64_t& counter, const std::string& id,
                  MessagesPage page) {
  EXPECT_EQ(deliver(state, counter, testing::messages_event(id, std::move(page))), Names{});
  return deliver(state, counter, finished(id, "get_messages", true));
}

TEST(SessionSwitch, TheCommitDropsTheOldSessionAtOnce) {
  std::uint64_t counter = 0;
  AppState state = forked(counter);
  EXPECT_TRUE(state.transcript->entries().empty());
  // The pager is back to its default value, so no entry, cursor or session of s1 survives into the
  // new session.
  EXPECT_EQ(state.history, HistoryPager{});
  EXPECT_FALSE(state.queue.token);
  EXPECT_FALSE(state.context_usage);
  EXPECT_FALSE(state.last_prompt_error);
  EXPECT_EQ(state.session, kTarget);
  // history_session_id already names the target, while session_settled stays false until the
  // history is installed or the switch fails.
  EXPECT_EQ(state.history_session_id, "s3");
  EXPECT_FALSE(state.session_settled);
  // The pending operation is the CommittedSession alternative, waiting on "get_messages-2"; its
  // label "Session fork" is what later status texts begin with.
  const auto& committed =
      std::get<SessionOperation::CommittedSession>(state.session_operation->value);
  EXPECT_EQ(committed.command_id, "get_messages-2");
  EXPECT_EQ(committed.label, "Session fork");
}

TEST(SessionSwitch, ThreePagesAreProjectedOnceAndInstalledWithTheForksPrompt) {
  // The profile directory captures the stage records, and the clock advances 1 ms per read; only
  // the last finish below is given a timer built on it.
  const testing::ProfileDirectory profile;
  testing::SteppingClock clock(std::chrono::milliseconds(1));
  std::uint64_t counter = 0;
  AppState state = forked(counter);
  const SessionRef reported = session_ref("s3");  // pages carry no name

  // Reducing directly, rather than through deliver, exposes the effect payloads so the older-page
  // request can be inspected.
  auto effects = reducer::reduce(
      state,
      Action::Event{testing::messages_event(
          "get_messages-2", page_of(prompts(5, 6), {reported, "l", "u5", {}, true}))},
      counter);
  ASSERT_TRUE(effects);
  effects = reducer::reduce(state, Action::Event{finished("get_messages-2", "get_messages", true)},
                            counter);
  ASSERT_TRUE(effects);
  EXPECT_EQ(testing::effect_names(*effects), (Names{"SendCommittedSessionHistory", "Redraw"}));
  // The newest page holds u5 and u6 with cursor "u5", so the next request asks for entries before
  // u5, with a page limit of 200.
  const auto older =
      std::get<Effect::SendCommittedSessionHistory>((*effects)[0].value).command.serialize();
  EXPECT_EQ(older["session_id"], "s3");
  EXPECT_EQ(older["before_entry_id"], "u5");
  EXPECT_EQ(older["limit"], 200);

  // Counter 3 went to the queue refresh, so the second page answers "get_messages-4"; its cursor
  // "u3" asks for one more page.
  EXPECT_EQ(page_answer(state, counter, "get_messages-4",
                        page_of(prompts(3, 4), {reported, "l", "u3", {}, true})),
            (Names{"SendCommittedSessionHistory", "Redraw"}));
  // Pages are only gathered while the backfill continues: nothing is projected into the transcript
  // and the session is not settled yet.
  EXPECT_TRUE(state.transcript->entries().empty());
  EXPECT_FALSE(state.session_settled);

  // This page carries no cursor and is not cut, so it is the oldest page and its finish installs
  // the whole history.
  effects = reducer::reduce(state,
                            Action::Event{testing::messages_event(
                                "get_messages-5", page_of(prompts(1, 2), {reported, "l"}))},
                            counter);
  // The timer is passed only here, so every profile stage recorded comes from the install.
  effects = reducer::reduce(state, Action::Event{finished("get_messages-5", "get_messages", true)},
                            counter, hydration_profile::StageTimer(clock));
  ASSERT_TRUE(effects);
  // The install resets the views, restores the fork's prompt "redo this", and sends the stats
  // request as "get_session_stats-6".
  EXPECT_EQ(testing::effect_names(*effects),
            (Names{"ResetTranscriptViews", "RestoreSessionPrompt", "Redraw",
                   "Send get_session_stats get_session_stats-6", "Redraw"}));
  EXPECT_EQ(std::get<Effect::RestoreSessionPrompt>((*effects)[1].value).text, "redo this");

  // Pages arrive newest first (5–6, 3–4, 1–2), but the transcript is built oldest first across all
  // three.
  EXPECT_EQ(texts(*state.transcript),
            (std::vector<std::string>{"prompt 1", "prompt 2", "prompt 3", "prompt 4", "prompt 5",
                                      "prompt 6"}));
  EXPECT_EQ(state.history.entries, (std::vector<std::string>{"u1", "u2", "u3", "u4", "u5", "u6"}));
  EXPECT_EQ(state.history.entry_index->size(), 6U);
  // The oldest page had no cursor, so the pager has no more older history to ask for.
  EXPECT_FALSE(state.history.before_cursor);
  EXPECT_EQ(state.history.session, kTarget);  // the target's name, not the page's
  EXPECT_EQ(state.history.active_leaf_id, "l");
  EXPECT_TRUE(state.session_settled);
  EXPECT_FALSE(state.session_operation);
  // Exactly two stages are recorded, projection before install, each timed once.
  EXPECT_EQ(profile.stages(),
            (std::vector<std::string>{"zarn.final_projection", "zarn.history_install"}));
}

// The reducer neither reads a clock nor writes the profile: the last page's finish, reduced on
// two equal states, leaves them equal with equal effects, and nothing is recorded without a timer.
TEST(SessionSwitch, TheLastPageReducedTwiceGivesEqualResultsAndRecordsNothing) {
  const testing::ProfileDirectory profile;
  std::uint64_t counter = 0;
  AppState state = forked(counter);
  const SessionRef reported = session_ref("s3");
  ASSERT_EQ(page_answer(state, counter, "get_messages-2",
                        page_of(prompts(3, 4), {reported, "l", "u3", {}, true})),
            (Names{"SendCommittedSessionHistory", "Redraw"}));
  ASSERT_EQ(
      deliver(state, counter,
              testing::messages_event("get_messages-4", page_of(prompts(1, 2), {reported, "l"}))),
      Names{});

  // The clone and the copied counter give the second reduction equal inputs, so any difference in
  // results would have to come from outside the state.
  AppState other = state.clone();
  std::uint64_t other_counter = counter;
  // No StageTimer is passed, so this reduction should leave the profile untouched.
  const auto last = [](AppState& s, std::uint64_t& c) {
    return reducer::reduce(s, Action::Event{finished("get_messages-4", "get_messages", true)}, c);
  };
  const auto once = last(state, counter);
  const auto twice = last(other, other_counter);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(testing::effect_names(*once), testing::effect_names(*twice));
  EXPECT_EQ(testing::state_digest(state), testing::state_digest(other));
  EXPECT_EQ(texts(*state.transcript), texts(*other.transcript));
  EXPECT_EQ(texts(*state.transcript),
            (std::vector<std::string>{"prompt 1", "prompt 2", "prompt 3", "prompt 4"}));
  EXPECT_EQ(state.history, other.history);
  // Both reductions issued the same command ids, so the counters end equal.
  EXPECT_EQ(counter, other_counter);
  EXPECT_TRUE(profile.lines().empty());
}

// An older page that does not fit the frame limit gives the switch up as its first page would.
TEST(SessionSwitch, AnOlderPageOverTheLimitAbandonsTheSwitch) {
  std::uint64_t counter = 0;
  AppState state = forked(counter);
  const SessionRef reported = session_ref("s3");
  ASSERT_EQ(page_answer(state, counter, "get_messages-2",
                        page_of(prompts(5, 6), {reported, "l", "u5", {}, true})),
            (Names{"SendCommittedSessionHistory", "Redraw"}));
  // The older-page request "get_messages-4" could not be sent within a 100-byte frame; this ends
  // the switch just as an oversized first request would.
  const Names answer = run(state, counter, Action::SessionHistoryUnsent{"get_messages-4", 100});
  ASSERT_FALSE(answer.empty());
  // The status names the label, the committed session and the negotiated limit, and asks the user
  // to reconnect with a larger limit.
  EXPECT_EQ(answer.front(),
            "SetStatus Session fork committed session s3, but its history request exceeds the "
            "negotiated 100-byte RPC frame limit. Reopen the session after reconnecting with a "
            "larger limit.");
  EXPECT_FALSE(state.session_operation);
  EXPECT_TRUE(state.session_settled);
}

TEST(SessionSwitch, PageFaultsEndTheSwitchWithTheResumeHint) {
  // Every page fault shares this prefix; each row appends its own error text followed by the
  // "/resume s3" hint.
  const std::string hint =
      "SetStatus session history hydration failed: Session fork committed "
      "session s3, but history loading failed: ";
  const struct Row {
    const char* name;
    std::function<ClientEvent()> event;
    std::string error;
  } rows[] = {
      {"a page that failed its projection",
       [] {
         // A MessagesFailed event passes its own error text straight into the status.
         return ClientEvent::MessagesFailed{"get_messages-2", "history page repeats u1"};
       },
       "history page repeats u1"},
      {"a page without a session",
       [] { return testing::messages_event("get_messages-2", page_of(prompts(1, 1))); },
       "backend returned another session"},
      {"a page of another session",
       [] {
         // This page names s3 but with the path "/x", which counts as another session just as a
         // page with no session does.
         return testing::messages_event("get_messages-2",
                                        page_of(prompts(1, 1), {session_ref("s3", {}, "/x")}));
       },
       "backend returned another session"},
      {"a refused get_messages",
       [] { return finished("get_messages-2", "get_messages", false, "no such session"); },
       "no such session"},
      {"a refused get_messages without error",
       [] { return finished("get_messages-2", "get_messages", false); },
       "backend reported failure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t counter = 0;
    AppState state = forked(counter);
    // Every fault ends with the status and a redraw, yet still sends the stats request, numbered 4
    // after the queue refresh took 3.
    EXPECT_EQ(deliver(state, counter, row.event()),
              (Names{hint + row.error + ". Use /resume s3 to retry", "Redraw",
                     "Send get_session_stats get_session_stats-4", "Redraw"}));
    EXPECT_FALSE(state.session_operation);
    EXPECT_TRUE(state.session_settled);
    // A fault leaves the committed session in place with an empty transcript; the old session is
    // not restored.
    EXPECT_EQ(state.session, kTarget);  // as the commit left it
    EXPECT_TRUE(state.transcript->entries().empty());
  }

  // A cursor fault found when the page completes ends it the same way.
  std::uint64_t counter = 0;
  // The page holds u1 and u2 but its cursor is "u2"; a cursor must equal the page's first id, and
  // this check runs only on the finish.
  AppState state = forked(counter);
  EXPECT_EQ(page_answer(state, counter, "get_messages-2",
                        page_of(prompts(1, 2), {session_ref("s3"), {}, "u2", {}, true})),
            (Names{hint + "backend returned a malformed history cursor. Use /resume s3 to retry",
                   "Redraw", "Send get_session_stats get_session_stats-4", "Redraw"}));
}

TEST(SessionSwitch, MergeRefusals) {
  const SessionRef s = session_ref("s");
  // The newest page, holding a cursor to the older ones.
  const auto newest = [&] { return page_of(prompts(5, 6), {s, "l", "u5", {}, true}); };
  // An older page whose own ids repeat, as a backend could list them.
  MessagesPage repeating = page_of(prompts(3, 4), {s, "l"});
  // Overriding the ids makes u3 appear twice within a single page.
  repeating.entry_ids = {"u3", "u4", "u3"};
  const struct Row {
    const char* name;
    bool with_backfill;
    MessagesPage page;
    std::string_view error;
  } rows[] = {
      {"first id is not the cursor", false, page_of(prompts(5, 6), {s, "l", "u6", {}, true}),
       reducer::kMalformedHistoryCursorText},
      {"a newer cursor", false, page_of(prompts(5, 6), {s, "l", {}, "u7"}),
       reducer::kMalformedHistoryCursorText},
      {"a cursor on a page not cut", false, page_of(prompts(5, 6), {s, "l", "u5"}),
       reducer::kMalformedHistoryCursorText},
      {"a cut page without a cursor", false, page_of(prompts(5, 6), {s, "l", {}, {}, true}),
       reducer::kMalformedHistoryCursorText},
      {"the same cursor again", true, page_of(prompts(5, 6), {s, "l", "u5", {}, true}),
       reducer::kHistoryChangedText},
      {"an id seen already", true, page_of(prompts(4, 5), {s, "l"}), reducer::kHistoryChangedText},
      {"an id repeated within the page", true, repeating, reducer::kHistoryChangedText},
      {"another session path", true, page_of(prompts(3, 4), {session_ref("s", {}, "/y"), "l"}),
       reducer::kHistoryChangedText},
      {"another active leaf", true, page_of(prompts(3, 4), {s, "m"}), reducer::kHistoryChangedText},
      {"an empty older page", true, page_of({}, {s, "l"}), reducer::kHistoryChangedText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<HistoryBackfill> backfill;
    // With a backfill in place, any overlap, repeat, change of path or leaf, or empty page means
    // the history changed between requests.
    if (row.with_backfill) {
      auto first = reducer::merge_history_page(std::nullopt, newest());
      ASSERT_TRUE(first);
      backfill = std::move(*first);
    }
    auto merged = reducer::merge_history_page(std::move(backfill), row.page);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), row.error);
  }

  // A whole history in one page keeps its own projection.
  const MessagesPage whole = page_of(prompts(1, 3), {s, "l"});
  // A single uncut page with no backfill is kept as given: its transcript and ids stay unchanged,
  // its messages are emptied, and no gathered pages remain.
  auto merged = reducer::merge_history_page(std::nullopt, whole);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->page.transcript, whole.transcript);
  EXPECT_EQ(merged->page.entry_ids, whole.entry_ids);
  EXPECT_TRUE(merged->page.messages->empty());
  EXPECT_TRUE(merged->pages.empty());
}

TEST(SessionSwitch, TheStartupHistoryAdoptsTheReportedSessionOnlyWhenInstalled) {
  std::uint64_t counter = 0;
  AppState state;
  // The startup request takes "get_messages-1"; at startup a cut page's follow-up goes out as a
  // plain Send rather than as committed-session history.
  run(state, counter, Action::RequestLatestMessages{});
  EXPECT_EQ(page_answer(state, counter, "get_messages-1",
                        page_of(prompts(3, 4), {session_ref("s8"), "l", "u3", {}, true})),
            (Names{"Send get_messages get_messages-2", "Redraw"}));
  // The reported session s8 is adopted only when the history is installed, not when the first page
  // arrives.
  EXPECT_FALSE(state.session);
  EXPECT_EQ(page_answer(state, counter, "get_messages-2",
                        page_of(prompts(1, 2), {session_ref("s8"), "l"})),
            (Names{"ResetTranscriptViews", "Send get_queue_state get_queue_state-3", "Redraw",
                   "Send get_session_stats get_session_stats-4", "Redraw"}));
  EXPECT_EQ(state.session, session_ref("s8"));
  EXPECT_EQ(state.history_session_id, "s8");
  EXPECT_EQ(texts(*state.transcript).size(), 4U);
  EXPECT_TRUE(state.session_settled);

  state = AppState();
  run(state, counter, Action::RequestLatestMessages{});
  // After run, the counter holds the number of the request just issued, so the id is rebuilt from
  // it.
  const std::string id = "get_messages-" + std::to_string(counter);
  // A startup failure gives its own status text, with no resume hint and no stats request, yet
  // still settles the session.
  EXPECT_EQ(deliver(state, counter, ClientEvent::MessagesFailed{id, "bad page"}),
            (Names{"SetStatus startup history failed: bad page", "Redraw"}));
  EXPECT_TRUE(state.session_settled);
}

}  // namespace
}  // namespace nimb::tui
