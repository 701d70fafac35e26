// Recovery of the live transcript from persisted history: partly known processes rebuilt from the
// messages the live card lacks, the matching rules, and merges that advance or complete the
// recovery and move its marker.
#include "transcript/recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/history_messages.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using tool_cards::call_identity_key;
using namespace history_messages;

// Collects each entry's text in transcript order, so tests compare what a reader sees.
std::vector<std::string> texts(const Transcript& t) {
  std::vector<std::string> out;
  for (const TranscriptEntry& e : t.entries()) out.push_back(e.text.str());
  return out;
}

TEST(Recovery, RebuildsAPartlyKnownProcessFromWhatTheLiveCardLacks) {
  // Process p1 is polled in a1/r1 and again in a2/r2. a2 also carries an unrelated call c3, and a3
  // follows with c4.
  const std::vector<Json> messages = {
      assistant("a1", "", {poll_call("c1", "p1")}),
      tool("r1", "c1", "Process p1 is still running\nstdout:\nA", "bash"),
      assistant("a2", "checking both", {poll_call("c2", "p1"), tool_call("c3")}),
      tool("r2", "c2", "Process p1 completed with exit code 0\nstdout:\nB", "bash"),
      assistant("a3", "", {tool_call("c4")}),
  };
  const ProjectedHistory page = project(messages);

  Transcript live;
  // The live card lists only the first poll's messages, so it knows p1 only in part.
  const std::uint64_t card = live.start_tool_call(live_poll("c1", "p1"));
  live.entry_mut(card).persisted_entry_ids = {"a1", "r1"};

  // The rebuilt process entry lists only a2 and r2, the messages the live card lacks, and counts
  // one poll from them.
  const auto recovered = recovery::recover_live_history(live, *page.transcript, messages);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().fmt();
  const auto& entries = recovered->entries();
  const auto process = std::find_if(entries.begin(), entries.end(), [](const TranscriptEntry& e) {
    return std::holds_alternative<ProcessCard>(e.body);
  });
  ASSERT_NE(process, entries.end());
  EXPECT_EQ(process->persisted_entry_ids, (std::vector<std::string>{"a2", "r2"}));
  EXPECT_EQ(std::get<ProcessCard>(process->body).polls, 1U);
  // After recovery, every entry's id equals its position, and entry() lookups return that same
  // element.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, i);
    EXPECT_EQ(recovered->entry(i), &entries[i]);
  }

  // A card the live transcript knows completely, or not at all, stays as projected.
  Transcript knows_all;
  // Listing all four messages makes the live card complete, and the result keeps the projected
  // entry count.
  knows_all.entry_mut(knows_all.start_tool_call(live_poll("c1", "p1"))).persisted_entry_ids = {
      "a1", "r1", "a2", "r2"};
  const auto unchanged = recovery::recover_live_history(knows_all, *page.transcript, messages);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->entries().size(), page.transcript->entries().size());

  // Without a message to rebuild it from, the page is refused.
  const auto refused = recovery::recover_live_history(live, *page.transcript, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fmt(),
            "history message 0 has an invalid recovery process fragments field");
}

TEST(Recovery, MatchesEntriesByTheirFirstApplicableRule) {
  // A tool result that arrived before its call, keyed "k" and persisted as "r".
  TranscriptEntry waiting;
  waiting.early_result = ToolResult{};
  waiting.early_result->call_key = "k";
  waiting.persisted_entry_ids = {"r"};
  waiting.body = ToolCard{};

  TranscriptEntry caller;
  // An entry with an open call for key "k", the call that the waiting result belongs to.
  caller.open_calls = {OpenCall{"k", 0, BindingKind::ToolCard}};
  caller.body = ToolCard{};

  TranscriptEntry pending_caller = caller;
  pending_caller.body = ProcessCard{};
  // The same open call on a process card, first still active and then settled.
  pending_caller.settle = SettleState::Active;
  TranscriptEntry settled_caller = pending_caller;
  settled_caller.settle = SettleState::Settled;

  TranscriptEntry origin_holder;
  origin_holder.origins = {"r"};

  const auto process_entry = [](std::string key) {
    ProcessCard card;
    card.process_key = std::move(key);
    TranscriptEntry entry;
    entry.body = std::move(card);
    return entry;
  };
  const auto card_entry = [](std::string display_id) {
    ToolCard card;
    card.display_id = std::move(display_id);
    TranscriptEntry entry;
    entry.body = std::move(card);
    return entry;
  };
  const TranscriptEntry process_a = process_entry("pa");
  const TranscriptEntry process_b = process_entry("pb");
  const TranscriptEntry card_x = card_entry("x");
  const TranscriptEntry card_y = card_entry("y");

  TranscriptEntry user_live;
  user_live.origins = {"u1"};
  TranscriptEntry user_page;
  user_page.persisted_entry_ids = {"u1"};
  TranscriptEntry assistant_page = user_page;
  assistant_page.role = EntryRole::Assistant;
  // A user entry flagged as the recovery marker.
  TranscriptEntry marker = user_live;
  marker.recovered = true;

  struct Case {
    const char* name;
    const TranscriptEntry& live;
    const TranscriptEntry& recovered;
    bool match;
  };
  // A live early result matches the recovered caller of its key. A recovered early result matches
  // a live entry that names it as an origin, or a settled live caller, but not an active one.
  // Process cards match on process_key and tool cards on display_id; different body kinds never
  // match. Messages match when the live origins name the page entry's id and the roles agree. A
  // recovery marker matches nothing.
  const std::vector<Case> cases = {
      {"live result for a recovered call", waiting, caller, true},
      {"recovered result named as an origin", origin_holder, waiting, true},
      {"recovered result for a settled live call", settled_caller, waiting, true},
      {"recovered result for an unsettled live call", pending_caller, waiting, false},
      {"different bodies", process_a, card_x, false},
      {"same process", process_a, process_a, true},
      {"other process", process_a, process_b, false},
      {"same card", card_x, card_x, true},
      {"other card", card_x, card_y, false},
      {"message named by origin", user_live, user_page, true},
      {"other role", user_live, assistant_page, false},
      {"recovery marker", marker, user_page, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recovery::entries_match(c.live, c.recovered), c.match) << c.name;

  // Drops the names listed in the entry's origins; the rest keep their order.
  EXPECT_EQ(recovery::unlisted_names(std::vector<std::string>{"a", "u1", "r", "b"}, user_live),
            (std::vector<std::string>{"a", "r", "b"}));
  // Argument order matters: the same two entries give false once swapped.
  EXPECT_TRUE(recovery::any_name_listed(user_live, user_page));
  EXPECT_FALSE(recovery::any_name_listed(user_page, user_live));
}

TEST(Recovery, DoesNothingWithoutARecoveryInProgress) {
  Transcript live;
  live.push_user_prompt("live");
  const ProjectedHistory page = project({user("u1", "old")});
  const std::uint64_t generation = live.generation();
  // With no history_source there is no recovery in progress: the merge returns no pair, and
  // neither the generation nor the entries change.
  EXPECT_FALSE(
      recovery::merge_recovered_history(live, *page.transcript, page.entry_ids, "c").has_value());
  EXPECT_EQ(live.generation(), generation);
  EXPECT_EQ(texts(live), (std::vector<std::string>{"live"}));
}

// A live transcript with a recovery marker between two live prompts; the first prompt is the
// anchor and came from the persisted message "u2".
struct MarkedTranscript {
  Transcript live;
  std::uint64_t first = 0;
  std::uint64_t marker = 0;
  std::uint64_t second = 0;

  // The source is taken by value and gets its anchor set before it is installed, so a test can
  // reuse its own source for several transcripts.
  explicit MarkedTranscript(HistorySource source) {
    first = live.push_user_prompt("second prompt");
    live.record_entry_origin(first, "u2");
    marker = live.push_user_prompt("…");
    // Marks the placeholder between the prompts as the place where recovered history goes.
    live.entry_mut(marker).recovered = true;
    second = live.push_user_prompt("third prompt");
    source.anchor_entry = first;
    live.history_source() = std::move(source);
  }
};

TEST(Recovery, MergesKnownEntriesInsertsTheRestAndMovesTheMarker) {
  HistorySource source;
  // u0 is not on the page, so this merge leaves recovery open.
  source.boundary_entry_id = "u0";
  source.first_entry_id = "u2";
  MarkedTranscript t(source);
  const ProjectedHistory page =
      project({user("u1", "first prompt"), assistant("a1", "answer"), user("u2", "second prompt")});
  const std::uint64_t generation = t.live.generation();

  // Returns the marker's id and the id of the live entry after it.
  const auto pair =
      recovery::merge_recovered_history(t.live, *page.transcript, page.entry_ids, "cursor-1");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(*pair, std::pair(t.marker, t.second));
  // The page's unknown u1 and a1 are inserted before the live prompt matched to u2, and the marker
  // now sits ahead of them.
  EXPECT_EQ(texts(t.live), (std::vector<std::string>{"…", "first prompt", "answer", "second prompt",
                                                     "third prompt"}));
  // The matched live entry keeps its own id and gains no persisted ids.
  EXPECT_EQ(t.live.entries()[3].id, t.first);
  EXPECT_EQ(t.live.entries()[3].persisted_entry_ids, (std::vector<std::string>{}));
  // Each inserted entry carries a history_group and can be found by its id.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(t.live.entries()[i].history_group.has_value());
    EXPECT_EQ(t.live.entry(t.live.entries()[i].id), &t.live.entries()[i]);
  }
  // The two inserted entries have different groups.
  EXPECT_NE(*t.live.entries()[1].history_group, *t.live.entries()[2].history_group);
  ASSERT_TRUE(t.live.history_source().has_value());
  // The cursor is stored for the next page, the anchor moves to the earliest inserted entry, and
  // the generation rises by exactly one.
  EXPECT_EQ(t.live.history_source()->page_cursor, "cursor-1");
  EXPECT_EQ(t.live.history_source()->anchor_entry, t.live.entries()[1].id);
  EXPECT_EQ(t.live.generation(), generation + 1);
}

TEST(Recovery, CompletesAtTheBoundary) {
  HistorySource source;
  source.boundary_entry_id = "u1";
  MarkedTranscript t(source);
  // Reaching boundary u1 ends recovery: the source is cleared and the marker removed, and the
  // page's u1 lands before the matched u2.
  const ProjectedHistory page = project({user("u1", "first prompt"), user("u2", "second prompt")});
  recovery::merge_recovered_history(t.live, *page.transcript, page.entry_ids, "more");
  EXPECT_FALSE(t.live.history_source().has_value());
  EXPECT_EQ(texts(t.live),
            (std::vector<std::string>{"first prompt", "second prompt", "third prompt"}));
}

// With to_session_start set, recovery ends only when a page requested with a cursor comes back
// with none.
TEST(Recovery, CompletesAtTheSessionStartOnlyAfterAPagedRequest) {
  HistorySource source;
  source.boundary_entry_id = "u1";  // not consulted
  source.to_session_start = true;
  const ProjectedHistory page = project({user("u1", "first prompt")});

  MarkedTranscript first_page(source);
  // A first page, requested without a cursor, returns no cursor, yet recovery stays open.
  recovery::merge_recovered_history(first_page.live, *page.transcript, page.entry_ids,
                                    std::nullopt);
  ASSERT_TRUE(first_page.live.history_source().has_value());
  EXPECT_FALSE(first_page.live.history_source()->page_cursor.has_value());

  // Giving the source a page_cursor makes the next merge count as a paged request.
  source.page_cursor = "u2";
  MarkedTranscript paged(source);
  recovery::merge_recovered_history(paged.live, *page.transcript, page.entry_ids, "still more");
  ASSERT_TRUE(paged.live.history_source().has_value());
  EXPECT_EQ(paged.live.history_source()->page_cursor, "still more");
  // After a paged request, an empty cursor finishes recovery and clears every recovered flag.
  recovery::merge_recovered_history(paged.live, *page.transcript, page.entry_ids, std::nullopt);
  EXPECT_FALSE(paged.live.history_source().has_value());
  for (const TranscriptEntry& e : paged.live.entries()) EXPECT_FALSE(e.recovered);
}

TEST(Recovery, HandsAWaitingResultToTheLiveCall) {
  HistorySource source;
  // A boundary id that never appears on the page keeps recovery open.
  source.boundary_entry_id = "none";
  Transcript live;
  live.history_source() = source;
  ToolCallRequest request;
  request.call_key = call_identity_key("c1");
  request.name = "mcp";
  const std::uint64_t card = live.start_tool_call(request);
  // The live card waits on call c1 and already lists a1.
  live.entry_mut(card).open_calls = {OpenCall{request.call_key, 0, BindingKind::ToolCard}};
  live.entry_mut(card).persisted_entry_ids = {"a1"};

  const ProjectedHistory page = project({tool("r1", "c1", "finished")});
  // Result r1 for c1 goes to the live card instead of becoming a new entry: the card completes,
  // keeps its id, and adds r1 to its persisted ids.
  recovery::merge_recovered_history(live, *page.transcript, page.entry_ids, "next");
  ASSERT_EQ(live.entries().size(), 1U);
  const TranscriptEntry& entry = live.entries().front();
  EXPECT_EQ(entry.id, card);
  EXPECT_EQ(std::get<ToolCard>(entry.body).state, ToolCardState::Completed);
  EXPECT_EQ(entry.persisted_entry_ids, (std::vector<std::string>{"a1", "r1"}));
}

}  // namespace
}  // namespace nimb::tui
