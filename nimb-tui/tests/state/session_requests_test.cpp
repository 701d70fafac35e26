// Session and history requests: argument checks and guards in their order, the command each
// request sends and the slot it records, and the abandoning of requests too large to send.
#include "state/session_requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "session_fixtures.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using testing::Names;
using testing::run;
using testing::session_ref;

// The id is long enough that both the session-id check and the tree-entry-id check refuse it.
const std::string kLongId(4097, 'x');

// A refusal shows as a status line with its text, followed by a redraw.
Names refused(std::string_view text) { return {"SetStatus " + std::string(text), "Redraw"}; }

void with_session(AppState& s) { s.session = session_ref("s1"); }

// The rows fix the order in which checks run. The argument checks come first, then a pending
// metadata refresh, then the missing session, then the pending history request. A model configure
// blocks and a model catalog does not. An active session operation or command is a reducer error
// rather than a status.
TEST(SessionRequests, ChecksAndGuardsInOrder) {
  const Names sent_select{"Send select_session select_session-1", "CloseSessionTree", "Redraw"};
  const struct Row {
    const char* name;
    std::function<void(AppState&)> setup;
    std::function<Action()> action;
    Names expected;
  } rows[] = {
      {"an id too long is refused before any guard",
       [](AppState& s) {
         s.history_request = HistoryRequest{HistoryRequest::Latest{}, "h", false, {}, {}};
       },
       [] { return Action::SelectSession{kLongId}; }, refused(reducer::kSessionIdRefusal)},
      {"a valid id meets the history guard",
       [](AppState& s) {
         s.history_request = HistoryRequest{HistoryRequest::Latest{}, "h", false, {}, {}};
       },
       [] { return Action::SelectSession{"s2"}; }, refused(reducer::kWaitForHistoryRefusal)},
      {"an empty session id",
       {},
       [] { return Action::SelectSession{""}; },
       refused(reducer::kSessionIdRefusal)},
      {"an empty tree entry id", with_session, [] { return Action::ForkSession{""}; },
       refused(reducer::kTreeEntryIdRefusal)},
      {"a navigation to an entry id too long", with_session,
       [] { return Action::NavigateSessionTree{kLongId}; }, refused(reducer::kTreeEntryIdRefusal)},
      {"an empty tree cursor", with_session,
       [] { return Action::RequestSessionTree{std::string()}; },
       refused(reducer::kTreeCursorRefusal)},
      {"no tree cursor passes", with_session,
       [] { return Action::RequestSessionTree{std::nullopt}; },
       Names{"Send get_session_tree get_session_tree-1", "Redraw"}},
      {"an owed refresh comes before the missing session",
       [](AppState& s) { s.metadata_refresh_pending = true; },
       [] { return Action::SetSessionName{"n"}; },
       refused(reducer::kWaitForMetadataRefreshRefusal)},
      {"no persisted session",
       {},
       [] { return Action::CloneSession{}; },
       refused(reducer::kNoPersistedSessionRefusal)},
      {"S before G: the missing session before a pending history request",
       [](AppState& s) {
         s.history_request = HistoryRequest{HistoryRequest::Latest{}, "h", false, {}, {}};
       },
       [] { return Action::UnrevertSessionTree{}; }, refused(reducer::kNoPersistedSessionRefusal)},
      {"a pending model catalog does not block",
       [](AppState& s) {
         s.model_request.kind = ModelRequestKind::Catalog;
         s.model_request.command_id = "get_model_catalog-9";
       },
       [] { return Action::SelectSession{"s2"}; }, sent_select},
      {"a model configure blocks",
       [](AppState& s) {
         // The refresh flag is also set, but the configuration refusal is shown, so the configure
         // guard runs before the refresh guard.
         s.model_request.kind = ModelRequestKind::Configure;
         s.model_request.command_id = "configure-9";
         s.metadata_refresh_pending = true;
       },
       [] { return Action::SelectSession{"s2"}; }, refused(reducer::kWaitForConfigurationRefusal)},
      {"a statistics request blocks",
       [](AppState& s) {
         // A pending statistics request is refused with the same message as an owed metadata
         // refresh.
         s.stats_request = StatsRequest{"get_session_stats-2", {}, 0, {}, {}, {}};
       },
       [] { return Action::NewSession{}; }, refused(reducer::kWaitForMetadataRefreshRefusal)},
      {"an operation in flight is a reducer error",
       [](AppState& s) {
         s.session_operation = SessionOperation{SessionOperation::NewSession{"new_session-1"}};
       },
       [] { return Action::RequestSessions{}; }, Names{"error: session operation is active"}},
      {"an active command is a reducer error",
       [](AppState& s) { s.start_command("init-3", ActiveCommandKind::Init); },
       [] { return Action::RequestLatestMessages{}; },
       Names{"error: cannot submit a prompt while command init-3 is active"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppState state;
    if (row.setup) row.setup(state);
    std::uint64_t counter = 0;
    // The operation state is recorded first, so the check below can show that a refusal leaves it
    // as it was.
    const bool had_operation = state.session_operation.has_value();
    EXPECT_EQ(run(state, counter, row.action()), row.expected);
    // A refusal spends no id and starts nothing.
    if (row.expected.front().starts_with("Send")) continue;
    // A refused row leaves the counter at 0, leaves the operation state unchanged and keeps the
    // session settled.
    EXPECT_EQ(counter, 0U);
    EXPECT_EQ(state.session_operation.has_value(), had_operation);
    EXPECT_TRUE(state.session_settled);
  }
}

// Every operation starts with a session and a counter of 0, so each command id ends in -1 and the
// counter ends at 1. List requests emit SessionPageRequested before their send. Operations that
// change the session close the tree, and a tree page request does not.
TEST(SessionRequests, EachOperationSendsItsCommandAndRecordsItself) {
  struct Row {
    Action action;
    Names effects;
    SessionOperationKind kind;
  } rows[] = {
      {Action::RequestLatestMessages{},
       {"Send get_messages get_messages-1", "Redraw"},
       SessionOperationKind::StartupHistory},
      {Action::RequestSessions{},
       {"SessionPageRequested", "Send get_sessions get_sessions-1", "Redraw"},
       SessionOperationKind::SessionList},
      {Action::SearchSessions{"notes", "cur-2"},
       {"SessionPageRequested", "Send get_sessions get_sessions-1", "Redraw"},
       SessionOperationKind::SessionList},
      {Action::SelectSession{"s2"},
       {"Send select_session select_session-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::Select},
      {Action::NewSession{},
       {"Send new_session new_session-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::NewSession},
      {Action::SetSessionName{"renamed"},
       {"Send set_session_name set_session_name-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::Rename},
      {Action::CloneSession{},
       {"Send clone_session clone_session-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::Clone},
      {Action::ForkSession{"e7"},
       {"Send fork_session fork_session-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::Fork},
      {Action::RequestSessionTree{"e5"},
       {"Send get_session_tree get_session_tree-1", "Redraw"},
       SessionOperationKind::TreePage},
      {Action::NavigateSessionTree{"e3"},
       {"Send navigate_session_tree navigate_session_tree-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::Navigate},
      {Action::UnrevertSessionTree{},
       {"Send unrevert_session_tree unrevert_session_tree-1", "CloseSessionTree", "Redraw"},
       SessionOperationKind::Unrevert},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.effects.front());
    AppState state;
    with_session(state);
    std::uint64_t counter = 0;
    auto result = reducer::reduce(state, std::move(row.action), counter);
    ASSERT_TRUE(result);
    EXPECT_EQ(testing::effect_names(*result), row.effects);
    ASSERT_TRUE(state.session_operation);
    EXPECT_EQ(state.session_operation->kind(), row.kind);
    // Recording an operation also unsettles the session, until its reply arrives.
    EXPECT_FALSE(state.session_settled);
    EXPECT_EQ(counter, 1U);
  }
}

TEST(SessionRequests, WhatTheCommandsCarry) {
  AppState state;
  // The counter starts at 4 and is incremented before use, so the search sends get_sessions-5.
  std::uint64_t counter = 4;
  auto result = reducer::reduce(state, Action::SearchSessions{"notes", "cur-2"}, counter);
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<Effect::SessionPageRequested>((*result)[0].value).command_id,
            "get_sessions-5");
  // The page-request effect comes first and the send comes second, so index 1 holds the command.
  const auto sent = std::get<Effect::Send>((*result)[1].value).command.serialize();
  EXPECT_EQ(sent["query"], "notes");
  EXPECT_EQ(sent["cursor"], "cur-2");

  // The state is reset but the counter is kept, so the fork takes id 6.
  state = AppState();
  with_session(state);
  ASSERT_TRUE(reducer::reduce(state, Action::ForkSession{"e7"}, counter));
  const auto& fork = std::get<SessionOperation::Fork>(state.session_operation->value);
  EXPECT_EQ(fork.command_id, "fork_session-6");
  EXPECT_EQ(fork.entry_id, "e7");

  // The start-up history names no session.
  state = AppState();
  with_session(state);
  // A session is set, yet the start-up get_messages command still carries no session_id.
  result = reducer::reduce(state, Action::RequestLatestMessages{}, counter);
  ASSERT_TRUE(result);
  EXPECT_FALSE(
      std::get<Effect::Send>((*result)[0].value).command.serialize().contains("session_id"));
}

// A 1025-byte query is one past the builder's 1024-byte limit. The id is spent before the builder
// fails, so the counter reads 1, but no operation is recorded and the session stays settled.
TEST(SessionRequests, ABuilderRefusalSpendsTheIdAndRecordsNothing) {
  AppState state;
  std::uint64_t counter = 0;
  EXPECT_EQ(run(state, counter, Action::SearchSessions{std::string(1025, 'q'), std::nullopt}),
            Names{"error: invalid generated RPC command: Session query exceeds 1024 UTF-8 bytes"});
  EXPECT_EQ(counter, 1U);
  EXPECT_FALSE(state.session_operation);
  EXPECT_TRUE(state.session_settled);
}

// A transcript whose one entry is outside every history group.
void add_live_entry(AppState& s) { Transcript::make_mut(s.transcript).push_user_prompt("live"); }

// This sets up a loaded history with both cursors and newer history available, which the older and
// newer page requests depend on.
void loaded_history(AppState& s) {
  s.history.session = session_ref("s1");
  s.history.before_cursor = "u1";
  s.history.after_cursor = "u9";
  s.history.newer_history = true;
}

// Refused history requests are silent. They emit no effects at all, not even a status, and leave
// the pending request and the counter untouched. A running prompt blocks the latest and newer
// pages but not the older page, while /init blocks the older page too.
TEST(HistoryRequests, TheSilentGuardAndWhatEachRequestAsksFor) {
  const Names none{};
  struct Row {
    const char* name;
    std::function<void(AppState&)> setup;
    Action action;
    Names effects;
    std::optional<HistoryRequestKind> kind;
  } rows[] = {
      {"older page", loaded_history, Action::HistoryBefore{},
       Names{"Send get_messages get_messages-1", "Redraw"}, HistoryRequestKind::Before},
      {"older page beside a prompt",
       [](AppState& s) {
         loaded_history(s);
         s.start_command("prompt-1", ActiveCommandKind::Prompt);
       },
       Action::HistoryBefore{}, Names{"Send get_messages get_messages-1", "Redraw"},
       HistoryRequestKind::Before},
      {"older page beside /init",
       [](AppState& s) {
         loaded_history(s);
         s.start_command("init-1", ActiveCommandKind::Init);
       },
       Action::HistoryBefore{}, none, std::nullopt},
      {"older page without a cursor", {}, Action::HistoryBefore{}, none, std::nullopt},
      {"latest page beside a prompt",
       [](AppState& s) { s.start_command("prompt-1", ActiveCommandKind::Prompt); },
       Action::HistoryLatest{}, none, std::nullopt},
      {"newer page beside a prompt",
       [](AppState& s) {
         loaded_history(s);
         s.start_command("prompt-1", ActiveCommandKind::Prompt);
       },
       Action::HistoryAfter{}, none, std::nullopt},
      {"newer page", loaded_history, Action::HistoryAfter{},
       Names{"Send get_messages get_messages-1", "Redraw"}, HistoryRequestKind::After},
      {"newer page with live entries shown reads the latest",
       [](AppState& s) {
         loaded_history(s);
         add_live_entry(s);
       },
       Action::HistoryAfter{}, Names{"Send get_messages get_messages-1", "Redraw"},
       HistoryRequestKind::Latest},
      {"no newer history", {}, Action::HistoryAfter{}, none, std::nullopt},
      {"latest page",
       {},
       Action::HistoryLatest{},
       Names{"Send get_messages get_messages-1", "Redraw"},
       HistoryRequestKind::Latest},
      {"a pending history request",
       [](AppState& s) {
         s.history_request =
             HistoryRequest{HistoryRequest::Latest{}, "get_messages-9", false, {}, {}};
       },
       Action::HistoryLatest{}, none, std::nullopt},
      {"an owed refresh", [](AppState& s) { s.metadata_refresh_pending = true; },
       Action::HistoryLatest{}, none, std::nullopt},
      {"a session operation",
       [](AppState& s) {
         s.session_operation = SessionOperation{SessionOperation::NewSession{"new_session-1"}};
       },
       Action::HistoryLatest{}, none, std::nullopt},
      {"no projection to continue", {}, Action::ContinueHistoryProjection{}, none, std::nullopt},
      {"exact detail of an entry that has none", add_live_entry, Action::RequestExactDetail{0},
       none, std::nullopt},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppState state;
    if (row.setup) row.setup(state);
    // The prior request is kept so that the silent rows can be shown to change nothing.
    const std::optional<HistoryRequest> before = state.history_request;
    std::uint64_t counter = 0;
    EXPECT_EQ(run(state, counter, std::move(row.action)), row.effects);
    if (!row.kind) {
      EXPECT_EQ(state.history_request, before);
      EXPECT_EQ(counter, 0U);
      continue;
    }
    ASSERT_TRUE(state.history_request);
    EXPECT_EQ(state.history_request->kind(), *row.kind);
  }
}

// The loaded history's session is used over the state's session. An older page asks for 75 entries
// and a latest page for 200. Here live_work is false for the older page and true for the latest
// page taken with a live entry shown.
TEST(HistoryRequests, SessionCursorsAndTheLiveWorkFlag) {
  AppState state;
  loaded_history(state);
  state.session = session_ref("other");
  std::uint64_t counter = 0;
  auto result = reducer::reduce(state, Action::HistoryBefore{}, counter);
  ASSERT_TRUE(result);
  auto sent = std::get<Effect::Send>((*result)[0].value).command.serialize();
  EXPECT_EQ(sent["session_id"], "s1");  // the loaded history's session comes first
  EXPECT_EQ(sent["before_entry_id"], "u1");
  EXPECT_EQ(sent["limit"], 75);
  EXPECT_EQ(std::get<HistoryRequest::Before>(state.history_request->request).cursor, "u1");
  EXPECT_FALSE(state.history_request->live_work);

  state = AppState();
  state.session = session_ref("s7");
  add_live_entry(state);
  result = reducer::reduce(state, Action::HistoryLatest{}, counter);
  ASSERT_TRUE(result);
  sent = std::get<Effect::Send>((*result)[0].value).command.serialize();
  EXPECT_EQ(sent["session_id"], "s7");
  EXPECT_EQ(sent["limit"], 200);
  EXPECT_TRUE(state.history_request->live_work);
}

// With no page cursor, the projection is continued by asking for its first entry id itself. The
// recorded request keeps the source unchanged.
TEST(HistoryRequests, ContinuingAProjection) {
  HistorySource source;
  source.kind = HistorySourceKind::Projection;
  source.first_entry_id = "u5";
  source.boundary_entry_id = "u0";
  AppState state;
  Transcript::make_mut(state.transcript).history_source() = source;
  std::uint64_t counter = 0;
  auto result = reducer::reduce(state, Action::ContinueHistoryProjection{}, counter);
  ASSERT_TRUE(result);
  auto sent = std::get<Effect::Send>((*result)[0].value).command.serialize();
  EXPECT_EQ(sent["entry_ids"], Json::array({"u5"}));  // without a cursor the anchor itself
  EXPECT_EQ(std::get<HistoryRequest::Projection>(state.history_request->request).source, source);

  // Once a page cursor exists, the request pages backwards from that cursor.
  source.page_cursor = "u3";
  state = AppState();
  Transcript::make_mut(state.transcript).history_source() = source;
  result = reducer::reduce(state, Action::ContinueHistoryProjection{}, counter);
  ASSERT_TRUE(result);
  sent = std::get<Effect::Send>((*result)[0].value).command.serialize();
  EXPECT_EQ(sent["before_entry_id"], "u3");
}

// With a refresh owed, the latest-history request becomes a metadata refresh, recorded as live
// work.
TEST(HistoryRequests, TheMetadataRefreshAndItsAbandon) {
  AppState state;
  state.session = session_ref("s1");
  state.metadata_refresh_pending = true;
  std::uint64_t counter = 0;
  auto refresh = reducer::request_latest_history(state, counter);
  ASSERT_TRUE(refresh);
  EXPECT_EQ(testing::effect_names(*refresh), (Names{"SendMetadataRefresh", "Redraw"}));
  ASSERT_TRUE(state.history_request);
  EXPECT_EQ(state.history_request->kind(), HistoryRequestKind::MetadataRefresh);
  EXPECT_TRUE(state.history_request->live_work);

  // Nothing while one is pending; a foreign id changes nothing.
  refresh = reducer::request_latest_history(state, counter);
  ASSERT_TRUE(refresh);
  EXPECT_TRUE(refresh->empty());
  // An unsent notice for a foreign id is ignored. Only get_messages-1, the id this refresh took,
  // abandons it.
  EXPECT_EQ(run(state, counter, Action::MetadataRefreshUnsent{"get_messages-9", 65536}), Names{});
  EXPECT_TRUE(state.history_request);

  // Abandoning the refresh clears both the pending request and the owed flag, and puts the frame
  // limit in the status.
  EXPECT_EQ(run(state, counter, Action::MetadataRefreshUnsent{"get_messages-1", 65536}),
            refused("Session metadata refresh exceeds the negotiated 65536-byte RPC frame limit; "
                    "reopen the session to refresh its active branch."));
  EXPECT_FALSE(state.history_request);
  EXPECT_FALSE(state.metadata_refresh_pending);
}

// The committed session waits on history request get_messages-4. A notice for get_messages-3 is
// ignored.
TEST(HistoryRequests, AbandoningACommittedSessionsHistory) {
  AppState state;
  state.session_settled = false;
  state.session_operation = SessionOperation{SessionOperation::CommittedSession{
      "get_messages-4", session_ref("s9"), std::nullopt, {}, {}, {}, "Session fork"}};
  std::uint64_t counter = 0;
  EXPECT_EQ(run(state, counter, Action::SessionHistoryUnsent{"get_messages-3", 4096}), Names{});
  EXPECT_TRUE(state.session_operation);
  // The matching notice drops the operation and settles the session. Its status names the
  // operation's label, the session and the frame limit.
  EXPECT_EQ(run(state, counter, Action::SessionHistoryUnsent{"get_messages-4", 4096}),
            refused("Session fork committed session s9, but its history request exceeds the "
                    "negotiated 4096-byte RPC frame limit. Reopen the session after reconnecting "
                    "with a larger limit."));
  EXPECT_FALSE(state.session_operation);
  EXPECT_TRUE(state.session_settled);
}

}  // namespace
}  // namespace nimb::tui
