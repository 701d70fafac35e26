// History replies: pages and finishes in either order, each kind's checks and what it applies,
// the refresh after a command, the exact detail of a card and the continuation of a projection.
#include "state/history_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixtures.hpp"
#include "state/session_requests.hpp"
#include "state/session_switch.hpp"

namespace nimb::tui {
namespace {

using history_messages::assistant;
using history_messages::tool;
using history_messages::tool_call;
using protocol::Json;
using testing::deliver;
using testing::finished;
using testing::Names;
using testing::page_of;
using testing::PageShape;
using testing::prompts;
using testing::run;
using testing::session_ref;
using testing::texts;

// The unnamed reference to s1 that every page here reports as its session.
const SessionRef kLoaded = session_ref("s1");

// The effect names that every failed history reply produces: a status message with the reason,
// clearing any pending scroll, and a redraw.
Names failure(std::string_view text) {
  return {"SetStatus Session history request failed: " + std::string(text),
          "ClearPendingHistoryScroll", "Redraw"};
}

// Prompts 3 and 4 of s1 are loaded; older ones start before "u3".
AppState loaded() {
  AppState state;
  state.session = session_ref("s1", "Main");
  // After this install the loaded entries are "u3" and "u4", and the before cursor is "u3".
  reducer::install_history(state, page_of(prompts(3, 4), {kLoaded, "leaf-1", "u3", {}, true}));
  return state;
}

// Issues `action` as the history request "get_messages-1".
void request(AppState& state, std::uint64_t& counter, Action action) {
  // The counter starts at 0 in every test, so the first request is always "get_messages-1". This
  // ASSERT ends only this helper, not the calling test.
  ASSERT_EQ(run(state, counter, std::move(action)),
            (Names{"Send get_messages get_messages-1", "Redraw"}));
}

TEST(HistoryReplies, AnOlderPageWhoseFinishCameFirst) {
  std::uint64_t counter = 0;
  AppState state = loaded();
  request(state, counter, Action::HistoryBefore{});
  // A finish that arrives before its page produces no effects and leaves the request open while it
  // waits for the page.
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)), Names{});
  EXPECT_TRUE(state.history_request);
  EXPECT_EQ(deliver(state, counter,
                    testing::messages_event("get_messages-1",
                                            page_of(prompts(1, 2), {kLoaded, "leaf-1"}))),
            (Names{"HistoryPageApplied", "Redraw"}));
  // Once the page is applied, the older prompts come first, the request slot is cleared, and the
  // before cursor is dropped because this page reported none.
  EXPECT_FALSE(state.history_request);
  EXPECT_EQ(texts(*state.transcript),
            (std::vector<std::string>{"prompt 1", "prompt 2", "prompt 3", "prompt 4"}));
  EXPECT_EQ(state.history.entries, (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
  EXPECT_TRUE(state.history.entry_index->contains("u1"));
  EXPECT_FALSE(state.history.before_cursor);
}

// In every row the page itself produces no effects, and the verdict comes only with the finish.
// Each failure must leave the pager and the transcript just as they were before the request.
TEST(HistoryReplies, FailuresLeaveTheHistoryAsItWas) {
  const struct Row {
    const char* name;
    std::function<void(AppState&)> setup;
    std::function<Action()> action;
    MessagesPage page;
    std::string_view text;
  } rows[] = {
      {"an older page reaching what is loaded",
       {},
       [] { return Action::HistoryBefore{}; },
       page_of(prompts(2, 3), {kLoaded, "leaf-1"}),
       reducer::kStaleHistoryPageText},
      {"an older page of another leaf",
       {},
       [] { return Action::HistoryBefore{}; },
       page_of(prompts(1, 2), {kLoaded, "leaf-2"}),
       reducer::kStaleHistoryPageText},
      {"an empty older page",
       {},
       [] { return Action::HistoryBefore{}; },
       page_of({}, {kLoaded, "leaf-1"}),
       reducer::kStaleHistoryPageText},
      {"a newer page holding its cursor",
       [](AppState& s) {
         s.history.newer_history = true;
         s.history.after_cursor = "u4";
       },
       [] { return Action::HistoryAfter{}; }, page_of(prompts(4, 5), {kLoaded, "leaf-1"}),
       reducer::kStaleHistoryPageText},
      {"a latest page of another session path",
       {},
       [] { return Action::HistoryLatest{}; },
       page_of(prompts(3, 4), {session_ref("s1", {}, "/moved"), "leaf-1"}),
       reducer::kLatestElsewhereText},
      {"a latest page of another leaf",
       {},
       [] { return Action::HistoryLatest{}; },
       page_of(prompts(3, 4), {kLoaded, "leaf-2"}),
       reducer::kLatestElsewhereText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t counter = 0;
    AppState state = loaded();
    if (row.setup) row.setup(state);
    // These are snapshots taken before the request, so the checks at the end can show that nothing
    // was changed.
    const HistoryPager pager = state.history;
    const auto transcript = state.transcript;
    request(state, counter, row.action());
    EXPECT_EQ(deliver(state, counter, testing::messages_event("get_messages-1", row.page)),
              Names{});
    EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)),
              failure(row.text));
    EXPECT_FALSE(state.history_request);
    EXPECT_EQ(state.history, pager);
    EXPECT_EQ(texts(*state.transcript), texts(*transcript));
  }
}

TEST(HistoryReplies, DuplicatesFailedPagesAndFailedFinishes) {
  std::uint64_t counter = 0;
  AppState state = loaded();
  request(state, counter, Action::HistoryBefore{});
  const MessagesPage page = page_of(prompts(1, 2), {kLoaded, "leaf-1"});
  deliver(state, counter, testing::messages_event("get_messages-1", page));
  // A second page for the same request fails it and clears the slot. The page already held is
  // discarded, so the entries stay at two.
  EXPECT_EQ(deliver(state, counter, testing::messages_event("get_messages-1", page)),
            failure(reducer::kDuplicateHistoryReportText));
  // The finish that follows is no longer the request's.
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)), Names{});
  EXPECT_EQ(state.history.entries->size(), 2U);

  // Resetting the counter makes the next request reuse the id "get_messages-1".
  request(state, counter = 0, Action::HistoryBefore{});
  // A finish with another id, or with another command type, is ignored. A failed finish without an
  // error text reports "backend reported failure".
  EXPECT_EQ(deliver(state, counter, finished("get_messages-2", "get_messages", false)), Names{});
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_state", false)), Names{});
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", false)),
            failure("backend reported failure"));

  request(state, counter = 0, Action::HistoryBefore{});
  // A messages-failed event ends the request at once and shows its own text.
  EXPECT_EQ(deliver(state, counter, ClientEvent::MessagesFailed{"get_messages-1", "too long"}),
            failure("too long"));
  EXPECT_FALSE(state.history_request);
}

TEST(HistoryReplies, NewerAndLatestPages) {
  std::uint64_t counter = 0;
  AppState state = loaded();
  state.history.newer_history = true;
  state.history.after_cursor = "u4";
  request(state, counter, Action::HistoryAfter{});
  deliver(state, counter,
          testing::messages_event("get_messages-1",
                                  page_of(prompts(5, 6), {kLoaded, "leaf-1", {}, "u6"})));
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)),
            (Names{"HistoryPageApplied", "Redraw"}));
  // The newer page is appended after "u3" and "u4". The after cursor moves to the page's "u6", and
  // newer history stays available.
  EXPECT_EQ(state.history.entries, (std::vector<std::string>{"u3", "u4", "u5", "u6"}));
  EXPECT_EQ(state.history.after_cursor, "u6");
  EXPECT_TRUE(state.history.newer_history);

  // Live entries make the newer page the latest one, and its leaf is not compared.
  Transcript::make_mut(state.transcript).push_user_prompt("live");
  request(state, counter = 0, Action::HistoryAfter{});
  // With a live prompt present, the request is marked as live work. Its page then replaces the
  // transcript as the latest, and its different leaf is accepted.
  EXPECT_TRUE(state.history_request->live_work);
  deliver(state, counter,
          testing::messages_event("get_messages-1", page_of(prompts(7, 8), {kLoaded, "leaf-9"})));
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)),
            (Names{"ResetTranscriptViews", "Redraw"}));
  EXPECT_EQ(texts(*state.transcript), (std::vector<std::string>{"prompt 7", "prompt 8"}));
  EXPECT_EQ(state.history.active_leaf_id, "leaf-9");
  EXPECT_FALSE(state.history.newer_history);
}

TEST(HistoryReplies, TheMetadataRefresh) {
  // After the first prompt of a new session nothing is known: the page's session is adopted.
  std::uint64_t counter = 0;
  // A default state knows no session, so the refresh adopts the page's session and leaf but
  // installs none of its messages.
  AppState state;
  state.metadata_refresh_pending = true;
  ASSERT_TRUE(reducer::request_latest_history(state, counter));
  deliver(state, counter,
          testing::messages_event("get_messages-1",
                                  page_of(prompts(1, 1), {session_ref("s9"), "leaf-4"})));
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)),
            Names{"Redraw"});
  EXPECT_EQ(state.session, session_ref("s9"));
  EXPECT_EQ(state.history_session_id, "s9");
  EXPECT_EQ(state.history.session, session_ref("s9"));
  EXPECT_EQ(state.history.active_leaf_id, "leaf-4");
  EXPECT_TRUE(state.transcript->entries().empty());  // the messages are not installed
  EXPECT_FALSE(state.metadata_refresh_pending);

  const struct Row {
    std::optional<SessionRef> reported;
    std::string_view text;
  } rows[] = {
      {session_ref("s2"), reducer::kAnotherPersistedSessionText},
      {std::nullopt, reducer::kNoPersistedSessionReportedText},
  };
  // If the page reports another session, or no session at all, the refresh fails, keeps the old
  // session and still clears the pending flag.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    state = AppState();
    state.session = session_ref("s1", "Main");
    state.metadata_refresh_pending = true;
    counter = 0;
    ASSERT_TRUE(reducer::request_latest_history(state, counter));
    deliver(state, counter,
            testing::messages_event("get_messages-1", page_of(prompts(1, 1), {row.reported})));
    EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)),
              failure(row.text));
    EXPECT_FALSE(state.metadata_refresh_pending);
    EXPECT_EQ(state.session, session_ref("s1", "Main"));
  }

  // The known session keeps its name.
  state = AppState();
  state.session = session_ref("s1", "Main");
  counter = 0;
  ASSERT_TRUE(reducer::request_latest_history(state, counter));
  // Here the finish comes before the page, and the name "Main" survives a page that reports s1
  // without a name.
  deliver(state, counter, finished("get_messages-1", "get_messages", true));
  deliver(state, counter,
          testing::messages_event("get_messages-1", page_of(prompts(1, 1), {kLoaded})));
  EXPECT_EQ(state.history.session, session_ref("s1", "Main"));
}

TEST(HistoryReplies, ARefreshStillOwedGoesOutOnceTheSlotIsFree) {
  std::uint64_t counter = 0;
  AppState state = loaded();
  request(state, counter, Action::HistoryBefore{});
  state.metadata_refresh_pending = true;
  deliver(state, counter,
          testing::messages_event("get_messages-1", page_of(prompts(1, 2), {kLoaded, "leaf-1"})));
  // The owed refresh is sent right after the page frees the request slot, and a second redraw
  // follows it.
  EXPECT_EQ(deliver(state, counter, finished("get_messages-1", "get_messages", true)),
            (Names{"HistoryPageApplied", "Redraw", "SendMetadataRefresh", "Redraw"}));
  ASSERT_TRUE(state.history_request);
  EXPECT_EQ(state.history_request->kind(), HistoryRequestKind::MetadataRefresh);
}

// s1 with a read card whose persisted result was cut ("r1"), entry id of the card.
std::uint64_t cut_card(AppState& state) {
  const Json args = {{"path", "notes.txt"}};
  reducer::install_history(state, page_of({assistant("a1", "", {tool_call("c1", "read", args)}),
                                           tool("r1", "c1", "one\ntwo", "read", true)},
                                          {kLoaded, "leaf-1"}));
  // The card is the transcript's first entry, and its id is what exact-detail requests name.
  return state.transcript->entries().front().id;
}

TEST(HistoryReplies, TheExactDetailOfACutCard) {
  // The whole result has three lines where the cut card had two, and it carries a summary.
  Json whole = tool("r1", "c1", "one\ntwo\nthree", "read");
  whole["tool_result"] = {{"summary", "3 lines"}};
  const struct Row {
    const char* name;
    std::vector<Json> messages;
    Names effects;
  } rows[] = {
      {"the whole result", {whole}, {"OpenExactDetail", "Redraw"}},
      {"two entries",
       {whole, history_messages::user("u9", "x")},
       failure(reducer::kExactDetailMismatchText)},
      {"another entry",
       {history_messages::user("u9", "x")},
       failure(reducer::kExactDetailMismatchText)},
      {"no tool result", {history_messages::user("r1", "x")}, failure(reducer::kNoToolDetailText)},
  };
  // Only a page holding exactly the card's one tool result opens the exact detail. An extra entry
  // or a different id is a mismatch, and entry "r1" with no tool result has no detail to show.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t counter = 0;
    AppState state;
    const std::uint64_t card = cut_card(state);
    request(state, counter, Action::RequestExactDetail{card});
    deliver(state, counter, finished("get_messages-1", "get_messages", true));
    EXPECT_EQ(deliver(state, counter,
                      testing::messages_event("get_messages-1",
                                              page_of(row.messages, {kLoaded, "leaf-1"}))),
              row.effects);
    // Exact detail is kept only in the row that opened it, and it belongs to the card's entry.
    EXPECT_EQ(state.history.exact_detail.has_value(), row.effects.front() == "OpenExactDetail");
    if (state.history.exact_detail) {
      EXPECT_EQ(state.history.exact_detail->entry_id, card);
    }
  }
}

// A live transcript recovering its history: a marker between two live prompts, the first of which
// came from the persisted "u2".
struct Recovering {
  // `marker` and `second` hold the ids of the recovered marker entry and the third prompt, and
  // `source` is the projection state the constructor installs.
  AppState state;
  std::uint64_t marker = 0;
  std::uint64_t second = 0;
  HistorySource source;

  explicit Recovering(std::optional<std::string> cursor) {
    Transcript& live = Transcript::make_mut(state.transcript);
    const std::uint64_t first = live.push_user_prompt("second prompt");
    live.record_entry_origin(first, "u2");
    marker = live.push_user_prompt("…");
    live.entry_mut(marker).recovered = true;
    second = live.push_user_prompt("third prompt");
    // The projection is anchored at the first live prompt, with "u0" as its boundary, "u2" as its
    // first persisted id, and the given page cursor.
    source.kind = HistorySourceKind::Projection;
    source.anchor_entry = first;
    source.boundary_entry_id = "u0";
    source.first_entry_id = "u2";
    source.page_cursor = std::move(cursor);
    live.history_source() = source;
  }
};

TEST(HistoryReplies, AProjectionStepMergesAndReanchors) {
  std::uint64_t counter = 0;
  Recovering r("u2");
  request(r.state, counter, Action::ContinueHistoryProjection{});
  deliver(r.state, counter,
          testing::messages_event(
              "get_messages-1",
              page_of({history_messages::user("u1", "first prompt"), assistant("a1", "answer")},
                      {std::nullopt, {}, "u1", {}, true})));
  // `reduce` is called directly, rather than through `deliver`, so the Reanchor payload can be
  // read back.
  auto result = reducer::reduce(
      r.state, Action::Event{finished("get_messages-1", "get_messages", true)}, counter);
  ASSERT_TRUE(result);
  EXPECT_EQ(testing::effect_names(*result), (Names{"Reanchor", "HistoryPageApplied", "Redraw"}));
  const auto& reanchor = std::get<Effect::Reanchor>((*result)[0].value);
  // The marker is replaced by the second prompt as the anchor, and the merged page's ids become
  // the loaded entries with "u1" as the new before cursor.
  EXPECT_EQ(reanchor.old_entry_id, r.marker);
  EXPECT_EQ(reanchor.new_entry_id, r.second);
  EXPECT_EQ(r.state.history.entries, (std::vector<std::string>{"u1", "a1"}));
  EXPECT_EQ(r.state.history.before_cursor, "u1");
}

TEST(HistoryReplies, ProjectionChecks) {
  const struct Row {
    const char* name;
    std::optional<std::string> cursor;
    std::vector<std::string> ids;
    PageShape shape;
    // When true, the source's cursor is moved after the request goes out, so the reply no longer
    // matches the projection it was asked for.
    bool source_changes = false;
  } rows[] = {
      {"the anchor and more", std::nullopt, {"u2", "u3"}, {}, false},
      {"not the anchor", std::nullopt, {"u3"}, {}, false},
      {"a page holding its cursor", "u5", {"u4", "u5"}, {{}, {}, "u4", {}, true}, false},
      {"a page holding the anchor", "u5", {"u1", "u2"}, {{}, {}, "u1", {}, true}, false},
      {"a cursor that does not advance", "u5", {"u3", "u4"}, {{}, {}, "u4", {}, true}, false},
      {"an empty page before the session start", "u5", {}, {}, false},
      {"no cursor and no boundary", "u5", {"u3", "u4"}, {}, false},
      {"another session", "u5", {"u3", "u4"}, {session_ref("s1"), {}, "u3", {}, true}, false},
      {"the projection moved on meanwhile", std::nullopt, {"u2"}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t counter = 0;
    Recovering r(row.cursor);
    request(r.state, counter, Action::ContinueHistoryProjection{});
    std::vector<Json> messages;
    messages.reserve(row.ids.size());
    for (const std::string& id : row.ids) messages.push_back(history_messages::user(id, id));
    if (row.source_changes) {
      Transcript::make_mut(r.state.transcript).history_source()->page_cursor = "elsewhere";
    }
    // The generation is taken after any change to the source, so it measures only the effect of
    // the reply.
    const auto generation = r.state.transcript->generation();
    deliver(r.state, counter, finished("get_messages-1", "get_messages", true));
    EXPECT_EQ(deliver(r.state, counter,
                      testing::messages_event("get_messages-1", page_of(messages, row.shape))),
              failure(reducer::kProjectionChangedText));
    EXPECT_EQ(r.state.transcript->generation(), generation);
    EXPECT_TRUE(r.state.history.entries->empty());
  }
}

// The dry run's copy shares the loaded history's ids; a write to either copy leaves the other.
// The loaded entries keep the page's order and every id the transcript holds, repeats included,
// whether or not the page lists them in the transcript's order.
TEST(HistoryReplies, InstalledEntriesAreThePageIdsTheTranscriptHolds) {
  const struct Row {
    std::vector<std::string> page_ids;
    std::vector<std::string> entries;
  } rows[] = {
      {{"u1", "u2", "u3"}, {"u1", "u2", "u3"}},
      {{"u3", "u1", "u2"}, {"u3", "u1", "u2"}},
      {{"x", "u1", "y", "u2", "u3", "z"}, {"u1", "u2", "u3"}},
      {{"u1", "u1", "u3", "u2", "u2"}, {"u1", "u1", "u3", "u2", "u2"}},
      {{"u2", "x"}, {"u2"}},
      {{}, {}},
  };
  // The loaded entries follow the page's order, drop ids the transcript does not hold, and keep
  // repeats. The index always holds the transcript's three ids.
  for (const Row& row : rows) {
    MessagesPage page = page_of(prompts(1, 3), {kLoaded, "leaf-1"});
    page.entry_ids = row.page_ids;
    AppState state;
    reducer::install_history(state, std::move(page));
    EXPECT_EQ(state.history.entries, row.entries) << ::testing::PrintToString(row.page_ids);
    EXPECT_EQ(state.history.entry_index, EntryIdSet({"u1", "u2", "u3"}));
  }
}

TEST(HistoryReplies, StateCopiesShareTheLoadedHistoryUntilOneWrites) {
  AppState state = loaded();
  AppState copy = state.clone();
  // Right after the clone, both states point at the same entry list and the same index.
  EXPECT_EQ(&*copy.history.entries, &*state.history.entries);
  EXPECT_EQ(&*copy.history.entry_index, &*state.history.entry_index);
  // `mut()` gives the copy its own list and index before the write, so the original keeps "u3" and
  // "u4" and never sees "u5".
  copy.history.entries.mut().emplace_back("u5");
  copy.history.entry_index.mut().insert("u5");
  EXPECT_EQ(state.history.entries, (std::vector<std::string>{"u3", "u4"}));
  EXPECT_FALSE(state.history.entry_index->contains("u5"));
  EXPECT_EQ(copy.history.entries->size(), 3U);
}

TEST(HistoryReplies, Helpers) {
  const EntryIdSet index({"u3"});
  const std::vector<std::string> page{"u1", "u2"};
  // A page overlaps when it holds the boundary id or any id already in the index.
  EXPECT_FALSE(reducer::page_overlaps_history(page, "u0", index));
  EXPECT_TRUE(reducer::page_overlaps_history(page, "u2", index));
  EXPECT_TRUE(reducer::page_overlaps_history(std::vector<std::string>{"u3"}, "u0", index));
  // In these cases the cursor advances only when the new cursor is the page's first id and differs
  // from the old one; an empty page never advances.
  EXPECT_TRUE(reducer::page_cursor_advances(page, "u5", "u1"));
  EXPECT_FALSE(reducer::page_cursor_advances(page, "u1", "u1"));
  EXPECT_FALSE(reducer::page_cursor_advances(page, "u5", "u2"));
  EXPECT_FALSE(reducer::page_cursor_advances({}, "u5", "u1"));

  AppState state;
  state.history.exact_detail = RetainedExactDetail{{}, 42};
  // A detail kept for entry 42, which the empty transcript does not hold, is dropped.
  reducer::drop_stale_exact_detail(state);
  EXPECT_FALSE(state.history.exact_detail);

  const auto effects = reducer::history_failure_effects(std::string(3000, 'x'));
  // A 3000-byte failure produces a status text of exactly 1024 bytes, prefix included.
  EXPECT_EQ(std::get<Effect::SetStatus>(effects[0].value).text.size(), 1024U);
}

}  // namespace
}  // namespace nimb::tui
