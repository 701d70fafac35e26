// Installing projected history into a live transcript: refusal of unsettled pages, fresh ids and
// groups, stitching of calls and results and of process cards across page borders and into live
// cards, filing of historical processes, revival, and the exact detail of a cut card.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/history.hpp"
#include "transcript/history_messages.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using tool_cards::call_identity_key;
using namespace history_messages;

// Projects a page that the test expects to be accepted and keeps only its transcript; a refused
// page fails the test inside project and yields an empty transcript instead.
std::shared_ptr<Transcript> page(const std::vector<Json>& messages) {
  return project(messages).transcript;
}

// Looks an entry up by position, not by id; entries().at throws std::out_of_range past the end, so
// a wrong count fails the test loudly.
const TranscriptEntry& at(const Transcript& t, std::size_t position) {
  return t.entries().at(position);
}

TEST(HistoryInstall, RefusesAnUnsettledPageAndTakesAnEmptyOneWithoutChange) {
  Transcript live;
  live.push_user_prompt("live");
  const std::uint64_t generation = live.generation();

  Transcript unsettled;
  // One Pending entry is enough to make the page unsettled; both install calls must then return
  // false and leave the live entries and the generation as they were.
  unsettled.push_entry(EntryRole::Assistant, "streaming", std::nullopt, SettleState::Pending);
  EXPECT_FALSE(live.insert_history_entries(unsettled, 0));
  EXPECT_FALSE(live.append_history_entries(unsettled));
  EXPECT_EQ(live.entries().size(), 1U);
  EXPECT_EQ(live.generation(), generation);

  // An empty page is accepted, but nothing changes, so the generation stays put.
  EXPECT_TRUE(live.insert_history_entries(Transcript{}, 0));
  EXPECT_EQ(live.generation(), generation);
}

TEST(HistoryInstall, GivesFreshIdsAndGroupsInPageOrder) {
  Transcript live;
  const std::uint64_t first = live.push_user_prompt("live");
  // Marks the live entry so the test can see that install leaves it alone while it clears the same
  // field on installed entries.
  live.entry_mut(first).display_text = "kept on the live entry";
  const std::uint64_t revision = live.entry(first)->revision;
  // Installed entries take ids from this counter in page order, so the three new entries get
  // next_id, next_id + 1 and next_id + 2.
  const std::uint64_t next_id = live.next_entry_id();
  const std::uint64_t generation = live.generation();

  // Projects to three entries: the user text, the assistant text and a card for c1; the text and
  // the card come from one message, so they share a group and the page has two groups.
  auto projected = page({user("u", "old"), assistant("a", "reply", {tool_call("c1")})});
  // Gives a page entry a display text; the loop below expects install to drop it.
  Transcript::make_mut(projected).entry_mut(0).display_text = "dropped";
  ASSERT_EQ(projected->entries().size(), 3U);
  // Position 0 puts the page in front of the live prompt, which ends up at position 3.
  ASSERT_TRUE(live.insert_history_entries(*projected, 0));

  ASSERT_EQ(live.entries().size(), 4U);
  std::set<std::uint64_t> groups;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(at(live, i).id, next_id + i);
    EXPECT_FALSE(at(live, i).display_text.has_value());
    ASSERT_TRUE(at(live, i).history_group.has_value());
    groups.insert(*at(live, i).history_group);
    EXPECT_EQ(live.entry(next_id + i), &at(live, i));
  }
  EXPECT_EQ(groups.size(), 2U);
  EXPECT_EQ(at(live, 3).id, first);
  // The live entry keeps its id, revision and display text, and the whole install counts as one
  // generation step, not one per entry.
  EXPECT_EQ(at(live, 3).revision, revision);
  EXPECT_EQ(live.generation(), generation + 1);
  EXPECT_TRUE(at(live, 3).display_text.has_value());
}

TEST(HistoryInstall, AppendsAfterTheHistoryAlreadyShown) {
  Transcript live;
  // Each appended page goes after the history already shown and before any live entry, so "c"
  // lands at position 2, ahead of "live 1".
  ASSERT_TRUE(live.append_history_entries(*page({user("u1", "a"), user("u2", "b")})));
  live.push_user_prompt("live 1");
  live.push_user_prompt("live 2");
  ASSERT_TRUE(live.append_history_entries(*page({user("u3", "c")})));
  ASSERT_EQ(live.entries().size(), 5U);
  EXPECT_EQ(at(live, 2).text, "c");
  EXPECT_EQ(at(live, 3).text, "live 1");

  // With no history yet, appending still goes in front of the live prompt.
  Transcript fresh;
  fresh.push_user_prompt("live");
  ASSERT_TRUE(fresh.append_history_entries(*page({user("u", "old")})));
  EXPECT_EQ(at(fresh, 0).text, "old");
}

TEST(HistoryInstall, InstalledUserEntriesCountAsTheLastUserEntry) {
  Transcript live;
  ASSERT_TRUE(live.append_history_entries(*page({user("u1", "a"), user("u2", "b")})));
  // The later of the two installed user entries, at position 1, is the one reported.
  EXPECT_EQ(live.last_user_entry_id(), at(live, 1).id);
}

TEST(HistoryInstall, JoinsACallAndItsResultFromTwoPagesInEitherOrder) {
  // The call is only on the older page and its result only on the newer one, so neither page alone
  // answers the call.
  const auto older = page({assistant("a", "", {tool_call("c1")})});
  const auto newer = page({tool("r", "c1", "done")});
  // The card's revision as projected; stitching must raise it by exactly one, whichever page is
  // installed first.
  const std::uint64_t card_revision = older->entries().front().revision;

  Transcript newer_first;
  ASSERT_TRUE(newer_first.append_history_entries(*newer));
  // Here the result is installed first and waits; inserting the older page in front lets its card
  // claim that result.
  ASSERT_TRUE(newer_first.insert_history_entries(*older, 0));

  Transcript older_first;
  ASSERT_TRUE(older_first.append_history_entries(*older));
  ASSERT_TRUE(older_first.append_history_entries(*newer));

  for (const Transcript* t : {&newer_first, &older_first}) {
    // The result entry is absorbed into the card, and the persisted ids keep page order, a then r,
    // in both runs.
    ASSERT_EQ(t->entries().size(), 1U);
    const TranscriptEntry& card_entry = at(*t, 0);
    const auto& card = std::get<ToolCard>(card_entry.body);
    EXPECT_EQ(card.state, ToolCardState::Completed);
    EXPECT_EQ(card.result_text, "done");
    EXPECT_EQ(card_entry.persisted_entry_ids, (std::vector<std::string>{"a", "r"}));
    EXPECT_TRUE(card_entry.open_calls.empty());
    EXPECT_EQ(card_entry.revision, card_revision + 1);
  }
}

TEST(HistoryInstall, WaitingResultsGoToTheEarlierOpenCall) {
  // The result on the middle page is open on the older card and on a later history card; the
  // backward walk finds the older one first.
  const auto older = page({assistant("a1", "", {tool_call("c1")})});
  const auto middle = page({tool("r", "c1", "done")});
  const auto newer = page({assistant("a2", "", {tool_call("c1")})});
  Transcript t;
  // The middle and newer pages go in first; the result cannot join the a2 card, which stands after
  // it.
  ASSERT_TRUE(t.append_history_entries(*middle));
  ASSERT_TRUE(t.append_history_entries(*newer));
  // Inserting the older page puts the a1 card before the waiting result, and the backward walk
  // from the result reaches it first.
  ASSERT_TRUE(t.insert_history_entries(*older, 0));
  ASSERT_EQ(t.entries().size(), 2U);
  EXPECT_EQ(at(t, 0).persisted_entry_ids, (std::vector<std::string>{"a1", "r"}));
  EXPECT_EQ(std::get<ToolCard>(at(t, 0).body).state, ToolCardState::Completed);
  // The a2 card gets no result and keeps the Cancelled state that projection gives an unanswered
  // call.
  EXPECT_EQ(std::get<ToolCard>(at(t, 1).body).state, ToolCardState::Cancelled);

  // Open only on a later history entry: the result keeps waiting.
  Transcript waiting;
  ASSERT_TRUE(waiting.append_history_entries(*middle));
  ASSERT_TRUE(waiting.append_history_entries(*newer));
  EXPECT_EQ(waiting.entries().size(), 2U);
  // The result stays an early result at position 0 and is not merged into the a2 card behind it.
  EXPECT_TRUE(at(waiting, 0).early_result.has_value());
}

TEST(HistoryInstall, JoinsOneProcessAcrossTwoPages) {
  // Both pages poll p1; the older report says still running and the newer says completed, and each
  // page projects to one process card.
  const auto older =
      page({assistant("a1", "", {poll_call("c1", "p1")}),
            tool("r1", "c1", "Process p1 is still running\nstdout:\nfirst", "bash")});
  const auto newer =
      page({assistant("a2", "", {poll_call("c2", "p1")}),
            tool("r2", "c2", "Process p1 completed with exit code 0\nstdout:\nsecond", "bash")});
  Transcript t;
  ASSERT_TRUE(t.append_history_entries(*newer));
  // The newer page's card survives; the older card folds into it, not the other way round.
  const std::uint64_t kept_id = at(t, 0).id;
  ASSERT_TRUE(t.insert_history_entries(*older, 0));

  ASSERT_EQ(t.entries().size(), 1U);
  const TranscriptEntry& entry = at(t, 0);
  EXPECT_EQ(entry.id, kept_id);
  const auto& card = std::get<ProcessCard>(entry.body);
  EXPECT_EQ(card.state, ProcessCardState::Completed);
  // The older output comes first in the merged log although its page was installed second.
  const std::size_t first = card.log.text.find("first");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, card.log.text.find("second"));
  EXPECT_EQ(entry.persisted_entry_ids, (std::vector<std::string>{"a1", "r1", "a2", "r2"}));
  EXPECT_EQ(t.live_processes().at(call_identity_key("p1")), kept_id);
}

TEST(HistoryInstall, PutsAHistoricalProcessInFrontOfItsLiveCard) {
  Transcript t;
  // A live poll of p1 creates the live process card before any history is shown.
  const std::uint64_t live_card = t.start_tool_call(live_poll("live-call", "p1"));
  const std::uint64_t sequence_before =
      t.call_bindings().at(call_identity_key("live-call")).sequence;

  const auto older =
      page({assistant("a1", "", {poll_call("c1", "p1")}),
            tool("r1", "c1", "Process p1 is still running\nstdout:\nearlier output", "bash")});
  // The historical card has its result, so it merges into the live card instead of standing apart.
  ASSERT_TRUE(t.insert_history_entries(*older, 0));

  ASSERT_EQ(t.entries().size(), 1U);
  EXPECT_EQ(at(t, 0).id, live_card);
  EXPECT_FALSE(at(t, 0).history_group.has_value());
  const auto& card = std::get<ProcessCard>(at(t, 0).body);
  EXPECT_NE(card.log.text.find("earlier output"), std::string::npos);
  // The merge raises the sequence of the live call's binding.
  EXPECT_GT(t.call_bindings().at(call_identity_key("live-call")).sequence, sequence_before);
  EXPECT_EQ(at(t, 0).persisted_entry_ids, (std::vector<std::string>{"a1", "r1"}));

  // A historical card with a call still open stays apart.
  Transcript open;
  open.start_tool_call(live_poll("live-call", "p2"));
  // c9 has no persisted result, so its card keeps an open call and stays a separate entry next to
  // the live card.
  ASSERT_TRUE(open.insert_history_entries(*page({assistant("a", "", {poll_call("c9", "p2")})}), 0));
  EXPECT_EQ(open.entries().size(), 2U);
}

TEST(HistoryInstall, FilesHistoricalProcessesWithinTheIndexLimit) {
  const auto projected = page({assistant("a", "", {poll_call("c1", "hp")}),
                               tool("r", "c1", "Process hp completed with exit code 0", "bash")});

  Transcript roomy;
  ASSERT_TRUE(roomy.append_history_entries(*projected));
  EXPECT_TRUE(roomy.live_processes().contains(call_identity_key("hp")));

  Transcript full;
  // Fills the live process index with 128 distinct processes, each under its own call id.
  for (int i = 0; i < 128; ++i) {
    const std::string n = std::to_string(i);
    full.start_tool_call(live_poll("call" + n, "p" + n));
  }
  ASSERT_EQ(full.live_processes().size(), 128U);
  // The install itself still succeeds; only the filing of hp is skipped, and the index stays at
  // 128.
  ASSERT_TRUE(full.insert_history_entries(*projected, 0));
  EXPECT_FALSE(full.live_processes().contains(call_identity_key("hp")));
  EXPECT_EQ(full.live_processes().size(), 128U);
}

TEST(HistoryInstall, RevivesAHistoricalProcessAtTheLiveEnd) {
  Transcript t;
  ASSERT_TRUE(
      t.append_history_entries(*page({assistant("a", "", {poll_call("c1", "p1")}),
                                      tool("r", "c1", "Process p1 is still running", "bash"),
                                      user("u1", "one"), user("u2", "two")})));
  // The poll call and its result make one process card, followed by the two user entries.
  ASSERT_EQ(t.entries().size(), 3U);
  const std::uint64_t process = at(t, 0).id;
  const std::uint64_t follower_revision = at(t, 1).revision;
  const std::uint64_t last_revision = at(t, 2).revision;
  const std::uint64_t process_revision = at(t, 0).revision;
  const std::uint64_t generation = t.generation();

  // Revival moves the process card from position 0 to the end, and the two user entries shift
  // forward by one.
  t.revive_historical_process(process);
  EXPECT_EQ(at(t, 2).id, process);
  EXPECT_FALSE(at(t, 2).history_group.has_value());
  // Only the moved card and u2, now just before it, get new revisions; u1 keeps its revision, and
  // the generation rises by one.
  EXPECT_EQ(at(t, 2).revision, process_revision + 1);
  EXPECT_EQ(at(t, 0).revision, follower_revision);
  EXPECT_EQ(at(t, 1).revision, last_revision + 1);
  EXPECT_EQ(t.entry(process), &at(t, 2));
  EXPECT_EQ(t.generation(), generation + 1);

  // The last entry only loses its group.
  const std::uint64_t before_last = at(t, 1).revision;
  t.revive_historical_process(process);
  // The card's revision still rises, to two above its first value.
  EXPECT_EQ(at(t, 2).revision, process_revision + 2);
  EXPECT_EQ(at(t, 1).revision, before_last);
}

TEST(HistoryInstall, ALiveCallReachingAHistoricalProcessRevivesIt) {
  Transcript t;
  ASSERT_TRUE(t.append_history_entries(
      *page({assistant("a", "", {poll_call("c1", "p1")}),
             tool("r", "c1", "Process p1 is still running", "bash"), user("u", "later")})));
  const std::uint64_t process = at(t, 0).id;
  // start_tool_call returns the existing card's id rather than making a new card, and the card
  // moves behind the user entry.
  EXPECT_EQ(t.start_tool_call(live_poll("live", "p1")), process);
  EXPECT_EQ(at(t, 1).id, process);
  EXPECT_FALSE(at(t, 1).history_group.has_value());
  const auto& card = std::get<ProcessCard>(at(t, 1).body);
  EXPECT_EQ(card.state, ProcessCardState::Polling);
  // Two polls: the historical one and the live one.
  EXPECT_EQ(card.polls, 2U);
}

TEST(HistoryInstall, OffersTheExactDetailOfACutCard) {
  const Json read_args = {{"path", "notes.txt"}};
  Transcript t;
  ASSERT_TRUE(t.append_history_entries(*page({
      assistant("a1", "", {tool_call("c1", "read", read_args)}),
      tool("r1", "c1", "one\ntwo", "read", true),
      assistant("a2", "", {tool_call("c2", "read", read_args)}),
      tool("r2", "c2", "whole", "read"),
      assistant("a3", "", {tool_call("c3", "mcp")}),
      tool("r3", "c3", "cut", "mcp", true),
      assistant("a4", "", {tool_call("c4", "read", read_args)}),
      user("u", "hi"),
  })));
  // Five entries because each answered call merges with its result: 0 is the cut read of r1, 1 the
  // whole read of r2, 2 the cut mcp result, 3 the unanswered a4 read and 4 the user message.
  ASSERT_EQ(t.entries().size(), 5U);
  const std::uint64_t cut = at(t, 0).id;
  EXPECT_TRUE(t.can_request_exact_detail(cut));
  EXPECT_FALSE(t.can_request_exact_detail(at(t, 1).id));  // not cut
  EXPECT_FALSE(t.can_request_exact_detail(at(t, 2).id));  // no structured detail
  EXPECT_FALSE(t.can_request_exact_detail(at(t, 3).id));  // one persisted id
  EXPECT_FALSE(t.can_request_exact_detail(at(t, 4).id));  // a message
  EXPECT_FALSE(t.can_request_exact_detail(9999));

  // The exact reply holds r1 whole, three lines with a summary, and exact_tool_result picks it out
  // by entry id.
  Json whole = tool("r1", "c1", "one\ntwo\nthree", "read");
  whole["tool_result"] = {{"summary", "3 lines"}};
  const auto exact = history::exact_tool_result(std::vector<Json>{whole}, "r1");
  ASSERT_TRUE(exact.has_value());
  const std::uint64_t generation = t.generation();
  // Building the detail for the cut card gives a Read detail and leaves the generation alone.
  const auto detail = t.tool_detail(cut, *exact);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->kind, ToolDetailKind::Read);
  EXPECT_EQ(t.generation(), generation);
  EXPECT_FALSE(t.tool_detail(at(t, 1).id, *exact).has_value());

  Transcript unavailable;
  Json broken = tool_call("c1", "read", read_args);
  // Truncated arguments leave the card without a usable detail source, so even a cut result cannot
  // ask for exact detail.
  broken["arguments_truncated"] = true;
  ASSERT_TRUE(unavailable.append_history_entries(
      *page({assistant("a", "", {broken}), tool("r", "c1", "x", "read", true)})));
  EXPECT_FALSE(unavailable.can_request_exact_detail(at(unavailable, 0).id));
}

// Installed pages take ids after the live entries', stitching drops some, and a revived process
// moves to the end: ids and positions part ways, and every lookup still finds what a scan finds.
TEST(HistoryInstall, FindsEachEntryByIdWhereverItStands) {
  Transcript t;
  t.push_user_prompt("live 1");
  t.push_user_prompt("live 2");
  // First page: a process card for p1 and u1, inserted before both live prompts.
  ASSERT_TRUE(t.insert_history_entries(
      *page({assistant("a", "", {poll_call("c1", "p1")}),
             tool("r", "c1", "Process p1 is still running", "bash"), user("u1", "one")}),
      0));
  // The second page goes in front of everything: u0, then a card for c2 with its call still open.
  ASSERT_TRUE(t.insert_history_entries(
      *page({user("u0", "zero"), assistant("b", "", {tool_call("c2")})}), 0));
  // The result s joins the open c2 card and leaves no entry of its own, while u2 goes after u1 and
  // before the live prompts.
  ASSERT_TRUE(t.append_history_entries(*page({tool("s", "c2", "done"), user("u2", "two")})));
  t.push_user_prompt("live 3");
  // Position 2 holds the p1 card at this point; revival moves it behind live 3, and live 4
  // follows, which gives nine entries.
  t.revive_historical_process(at(t, 2).id);
  t.push_user_prompt("live 4");

  const std::deque<TranscriptEntry>& entries = t.entries();
  ASSERT_EQ(entries.size(), 9U);
  // Ids that name no entry, whether never used or dropped by stitching, must give no position and
  // no pointer.
  for (std::uint64_t id = 0; id <= t.next_entry_id(); ++id) {
    SCOPED_TRACE(id);
    const auto scanned = std::find_if(entries.begin(), entries.end(),
                                      [&](const TranscriptEntry& e) { return e.id == id; });
    if (scanned == entries.end()) {
      EXPECT_EQ(t.position(id), std::nullopt);
      EXPECT_EQ(t.entry(id), nullptr);
      continue;
    }
    const auto index = static_cast<std::size_t>(scanned - entries.begin());
    // The position, the const lookup and the mutable lookup must all agree with the linear scan.
    EXPECT_EQ(t.position(id), index);
    EXPECT_EQ(t.entry(id), &*scanned);
    EXPECT_EQ(&t.entry_mut(id), &*scanned);
  }
}

TEST(HistoryInstall, ResumesAProjectionFromItsAnchor) {
  Transcript t;
  EXPECT_FALSE(t.projection_resume_entry_id().has_value());
  ASSERT_TRUE(t.append_history_entries(*page({user("u1", "a"), user("u2", "b")})));
  const std::uint64_t live = t.push_user_prompt("live");
  // Engages the source with no anchor, which still gives no resume point.
  t.history_source() = HistorySource{};
  EXPECT_FALSE(t.projection_resume_entry_id().has_value());
  // Anchored on the installed u2 entry, the resume point is that entry's persisted id.
  t.history_source()->anchor_entry = at(t, 1).id;
  EXPECT_EQ(t.projection_resume_entry_id(), "u2");
  // Anchored on the live prompt, no resume id comes back.
  t.history_source()->anchor_entry = live;
  EXPECT_FALSE(t.projection_resume_entry_id().has_value());
}

}  // namespace
}  // namespace nimb::tui
