// The prompt history: what is kept and how, matching, the search's keys and pastes, and the Enter
// guard that ties a restore to what was drawn.
#include "screen/prompt_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/terminal.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;

// Exercises PromptHistory and PromptHistorySearch without a terminal. Recording keeps each prompt
// verbatim beside a whitespace-collapsed preview and a case-folded search key, moves a repeated
// prompt to the front under a new id, refuses blank or oversized prompts and evicts the oldest
// entries by count and by byte budget. A search is rebuilt from the history by refresh, lists
// matches newest first, and edits its query through handle_key and paste, re-matching after each
// accepted edit. A draw records the selection it showed in search.drawn and the list height in
// page_rows; selection moves clear that record, and Enter restores only a recorded selection.
KeyEvent key(Key k, KeyModifiers m = KeyModifiers::None) { return KeyEvent{KeyCode::of(k), m}; }
KeyEvent ch(char32_t c, KeyModifiers m = KeyModifiers::None) {
  return KeyEvent{KeyCode::character(c), m};
}

// Keeps the order of entries(), whose front is the newest prompt.
std::vector<std::string> prompts_of(const PromptHistory& history) {
  std::vector<std::string> out;
  for (const PromptHistoryEntry& entry : history.entries()) out.push_back(entry.prompt);
  return out;
}

// Summed in 64 bits so the tests can compare it with total_bytes after inserts, refusals and
// evictions.
std::uint64_t sum_of_costs(const PromptHistory& history) {
  std::uint64_t total = 0;
  for (const PromptHistoryEntry& entry : history.entries()) total += entry.cost();
  return total;
}

// Draws the overlay on a small screen, as a frame would.
OverlayRowMap draw(PromptHistorySearch& search, const PromptHistory& history) {
  // A 40 by 12 screen; draw_overlay also records the drawn selection and page_rows in the search,
  // which the Enter tests rely on.
  term::Buffer buffer(term::Rect(0, 0, 40, 12));
  term::Frame frame(buffer);
  return prompt_history::draw_overlay(search, frame, buffer.area(), history,
                                      testing::colour_palette());
}

PromptHistorySearch open_search(const PromptHistory& history) {
  PromptHistorySearch search;
  search.refresh(history);
  return search;
}

void type(PromptHistorySearch& search, std::string_view text, const PromptHistory& history) {
  // Each byte becomes its own character key, cast through unsigned char so bytes above 0x7F stay
  // positive; a multi-byte UTF-8 sequence would arrive as several characters, and callers here
  // pass ASCII only.
  for (const char c : text) search.handle_key(ch(static_cast<unsigned char>(c)), history);
}

TEST(PromptHistoryRecord, RepeatedPromptMovesToTheFrontWithANewId) {
  PromptHistory history;
  EXPECT_TRUE(history.record("first"));
  EXPECT_TRUE(history.record("second"));
  // Re-recording "first" drops its entry with id 0 and puts it in front as id 2.
  EXPECT_TRUE(history.record("first"));
  // The trailing space makes a distinct prompt with id 3: repeats are found by exact text, not by
  // the normalized form.
  EXPECT_TRUE(history.record("first "));
  EXPECT_EQ(prompts_of(history), (std::vector<std::string>{"first ", "first", "second"}));
  EXPECT_EQ(history.entries()[1].id, 2u);
  EXPECT_EQ(history.entries()[2].id, 1u);
  EXPECT_EQ(history.next_id(), 4u);
  EXPECT_EQ(history.total_bytes(), sum_of_costs(history));
  // Id 0 is gone because its entry was replaced when "first" was recorded again.
  EXPECT_EQ(history.find(0), nullptr);
  ASSERT_NE(history.find(3), nullptr);
  EXPECT_EQ(history.find(3)->prompt, "first ");
}

TEST(PromptHistoryRecord, RefusesBlankAndOversizedPromptsWithoutChange) {
  PromptHistory history;
  ASSERT_TRUE(history.record("kept"));
  EXPECT_FALSE(history.record(""));
  // Spaces, newlines, tabs, a carriage return and an ideographic space all count as blank.
  EXPECT_FALSE(history.record("  \n\t\r\n \u3000 "));
  EXPECT_FALSE(history.record(std::string(kMaxHistoryPromptBytes + 1, 'a')));
  // Fits the prompt limit, but with its preview and search key it costs more than the budget.
  EXPECT_FALSE(history.record(std::string(kMaxHistoryPromptBytes, 'a')));
  EXPECT_EQ(prompts_of(history), std::vector<std::string>{"kept"});
  // Refused prompts return false and use up no id, so only "kept" consumed one.
  EXPECT_EQ(history.next_id(), 1u);
  EXPECT_EQ(history.total_bytes(), sum_of_costs(history));
}

TEST(PromptHistoryRecord, PreviewAndSearchKeyComeFromTheNormalizedText) {
  PromptHistory history;
  ASSERT_TRUE(history.record("  a  b\n\tc \u00A0"));
  const PromptHistoryEntry& entry = history.entries().front();
  // The prompt keeps its leading spaces, tab and no-break space; the preview and search key
  // collapse each whitespace run to one space and trim the ends.
  EXPECT_EQ(entry.prompt, "  a  b\n\tc \u00A0");
  EXPECT_EQ(entry.preview, "a b c");
  EXPECT_EQ(entry.search_key, "a b c");

  ASSERT_TRUE(history.record("Straße  ÉTÉ"));
  EXPECT_EQ(history.entries().front().preview, "Straße ÉTÉ");
  // The search key is case folded: "ß" becomes "ss" and "É" becomes "é", while the preview keeps
  // the original case.
  EXPECT_EQ(history.entries().front().search_key, "strasse été");

  std::string exact;
  for (int i = 0; i < 160; ++i) exact += "é";
  ASSERT_TRUE(history.record(exact));
  // 160 characters fit the preview whole, although they take 320 bytes: the limit counts
  // characters.
  EXPECT_EQ(history.entries().front().preview, exact);
  ASSERT_TRUE(history.record(exact + "z"));
  // With 161 characters the preview keeps the first 159 (318 bytes) and adds "…", 160 characters
  // in all.
  EXPECT_EQ(history.entries().front().preview, exact.substr(0, 159 * 2) + "…");

  // The search key stops after 16384 characters.
  ASSERT_TRUE(history.record(std::string(20000, 'Q')));
  // The kept characters are lowercased as well.
  EXPECT_EQ(history.entries().front().search_key, std::string(kMaxNormalizedChars, 'q'));
}

TEST(PromptHistoryRecord, EvictsTheOldestByCountAndByBytes) {
  PromptHistory history;
  // 101 prompts against kMaxHistoryEntries: only "prompt 0" is evicted, so the oldest kept is
  // "prompt 1".
  for (int i = 0; i <= 100; ++i) ASSERT_TRUE(history.record("prompt " + std::to_string(i)));
  ASSERT_EQ(history.entries().size(), kMaxHistoryEntries);
  EXPECT_EQ(history.entries().front().prompt, "prompt 100");
  EXPECT_EQ(history.entries().back().prompt, "prompt 1");

  PromptHistory large;
  // Each of these prompts alone takes 1.5 MB, before its preview and search key are counted.
  const std::string big(1500000, 'x');
  ASSERT_TRUE(large.record("small"));
  ASSERT_TRUE(large.record(big + "1"));
  ASSERT_TRUE(large.record(big + "2"));
  EXPECT_EQ(large.entries().size(), 3u);
  ASSERT_TRUE(large.record(big + "3"));
  // Eviction goes oldest first, so the small entry goes before the first large one even though it
  // frees little.
  EXPECT_EQ(prompts_of(large), (std::vector<std::string>{big + "3", big + "2"}));
  EXPECT_EQ(large.total_bytes(), sum_of_costs(large));
  EXPECT_LE(large.total_bytes(), kHistoryByteBudget);
}

TEST(PromptHistoryHelpers, TakeCharsAndNormalize) {
  // The limit counts characters, so the two-byte "é" counts as one: "héllo" cut to 2 gives "hé"
  // plus the suffix.
  EXPECT_EQ(prompt_history::take_chars("héllo", 2, U'…'), "hé…");
  EXPECT_EQ(prompt_history::take_chars("hé", 5, std::nullopt), "hé");
  // An empty text with limit 0 still gets the suffix.
  EXPECT_EQ(prompt_history::take_chars("", 0, U'x'), "x");
  // Em space, line separator and paragraph separator count as whitespace too.
  EXPECT_EQ(prompt_history::normalize(" \u2003a\u2028\u2029b  "), "a b");
  EXPECT_EQ(prompt_history::normalize("\t\n"), "");
}

TEST(PromptHistorySearchRefresh, MatchesCaseFoldedSubstringsNewestFirst) {
  PromptHistory history;
  history.record("Fix the STRASSE parser");
  history.record("deploy  to\nstaging");
  history.record("Straße map");
  PromptHistorySearch search = open_search(history);
  // Ids 2, 1, 0 are newest first, and the first match is selected.
  EXPECT_EQ(search.matches, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(search.selected, 2u);

  search.paste("straße", history);
  // The folded query "strasse" matches both "Straße map" and "STRASSE"; the selection stays on id
  // 2, which still matches.
  EXPECT_EQ(search.matches, (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(search.selected, 2u);

  search = open_search(history);
  search.paste("  TO \r\n STAGING ", history);
  // Each of \r and \n becomes one space in the query text, which is otherwise kept as typed;
  // matching still finds "deploy  to\nstaging" because both sides are normalized.
  EXPECT_EQ(search.query.text(), "  TO    STAGING ");
  EXPECT_EQ(search.matches, std::vector<std::uint64_t>{1});
  EXPECT_EQ(search.selected, 1u);

  search = open_search(history);
  type(search, "nothing", history);
  EXPECT_TRUE(search.matches.empty());
  EXPECT_EQ(search.selected, std::nullopt);
  // Down with no matches does nothing and leaves no selection.
  EXPECT_EQ(search.handle_key(key(Key::Down), history), PromptHistoryOutcome{});
  EXPECT_EQ(search.selected, std::nullopt);
}

TEST(PromptHistorySearchRefresh, KeepsASelectionThatStillMatches) {
  PromptHistory history;
  history.record("alpha one");
  history.record("beta");
  history.record("alpha two");
  PromptHistorySearch search = open_search(history);
  search.handle_key(key(Key::End), history);
  // End selects the last match, the oldest id 0.
  EXPECT_EQ(search.selected, 0u);
  history.record("alpha three");
  search.refresh(history);
  EXPECT_EQ(search.matches, (std::vector<std::uint64_t>{3, 2, 1, 0}));
  // The new entry 3 joins the matches, but the selection stays on id 0 because it still matches.
  EXPECT_EQ(search.selected, 0u);
  // A changed query drops the selection, so the first match is selected again.
  type(search, "alpha", history);
  EXPECT_EQ(search.selected, 3u);
}

// Enter restores only the selection that the last draw recorded in search.drawn.
TEST(PromptHistorySearchKeys, EnterRestoresOnlyWhatWasDrawnSelected) {
  PromptHistory history;
  history.record("older");
  history.record("newer");
  PromptHistorySearch search = open_search(history);
  const PromptHistoryOutcome nothing{};
  // Before the first draw.
  EXPECT_EQ(search.handle_key(key(Key::Enter), history), nothing);
  draw(search, history);
  EXPECT_TRUE(search.drawn.shown());
  // Shift-Enter is not treated as Enter.
  EXPECT_EQ(search.handle_key(key(Key::Enter, KeyModifiers::Shift), history), nothing);
  // Id 1, the newer prompt, is the first match and was drawn selected.
  EXPECT_EQ(search.handle_key(key(Key::Enter), history),
            (PromptHistoryOutcome{PromptHistoryOutcomeKind::Restore, 1}));
  // Right after a move, until the next draw.
  search.handle_key(key(Key::Down), history);
  EXPECT_EQ(search.handle_key(key(Key::Enter), history), nothing);
  draw(search, history);
  EXPECT_EQ(search.handle_key(key(Key::Enter), history),
            (PromptHistoryOutcome{PromptHistoryOutcomeKind::Restore, 0}));
  // A draw with nothing to select leaves nothing to restore.
  type(search, "zzz", history);
  draw(search, history);
  EXPECT_FALSE(search.drawn.shown());
  EXPECT_EQ(search.handle_key(key(Key::Enter), history), nothing);

  PromptHistory empty;
  PromptHistorySearch none = open_search(empty);
  draw(none, empty);
  EXPECT_EQ(none.handle_key(key(Key::Enter), empty), nothing);
}

TEST(PromptHistorySearchKeys, CloseEditAndIgnore) {
  PromptHistory history;
  history.record("prompt");
  // Every closing key yields Close with id 0.
  const PromptHistoryOutcome close{PromptHistoryOutcomeKind::Close, 0};
  for (const KeyEvent& closing :
       {key(Key::Esc), key(Key::Esc, KeyModifiers::Alt), ch(U'c', KeyModifiers::Ctrl),
        ch(U'r', KeyModifiers::Ctrl), ch(U'R', KeyModifiers::Ctrl)}) {
    PromptHistorySearch search = open_search(history);
    EXPECT_EQ(search.handle_key(closing, history), close);
  }

  PromptHistorySearch search = open_search(history);
  type(search, "bc", history);
  // Alt and Ctrl letters without a binding, Tab, Ctrl-Backspace and shifted arrows return no
  // outcome and touch neither the query text nor its cursor.
  for (const KeyEvent& ignored :
       {ch(U'b', KeyModifiers::Alt), ch(U'x', KeyModifiers::Ctrl), ch(U'r', KeyModifiers::Alt),
        ch(U'j', KeyModifiers::Ctrl), key(Key::Tab), key(Key::Backspace, KeyModifiers::Ctrl),
        key(Key::Left, KeyModifiers::Shift), key(Key::Up, KeyModifiers::Shift)}) {
    EXPECT_EQ(search.handle_key(ignored, history), PromptHistoryOutcome{});
    EXPECT_EQ(search.query.text(), "bc");
    EXPECT_EQ(search.query.cursor(), 2u);
  }
  search.handle_key(ch(U'a', KeyModifiers::Ctrl), history);
  // Ctrl-A moves the cursor to the start, and a shifted character is still inserted as text.
  search.handle_key(ch(U'A', KeyModifiers::Shift), history);
  EXPECT_EQ(search.query.text(), "Abc");
  search.handle_key(ch(U'e', KeyModifiers::Ctrl), history);
  search.handle_key(key(Key::Left), history);
  // Ctrl-E goes to the end, Left steps back over "c", and Backspace removes the "b" before it.
  search.handle_key(key(Key::Backspace), history);
  EXPECT_EQ(search.query.text(), "Ac");
  search.handle_key(key(Key::Right), history);
  search.handle_key(key(Key::Left), history);
  // Right and Left return the cursor to before "c", which Delete removes.
  search.handle_key(key(Key::Delete), history);
  EXPECT_EQ(search.query.text(), "A");
}

TEST(PromptHistorySearchKeys, CursorMovesKeepTheDrawnSelection) {
  PromptHistory history;
  history.record("one");
  history.record("two");
  PromptHistorySearch search = open_search(history);
  type(search, "o", history);
  draw(search, history);
  // Left moves only the query cursor, so the drawn record survives and Enter restores id 1, the
  // first match for "o".
  search.handle_key(key(Key::Left), history);
  EXPECT_TRUE(search.drawn.shown());
  EXPECT_EQ(search.handle_key(key(Key::Enter), history),
            (PromptHistoryOutcome{PromptHistoryOutcomeKind::Restore, 1}));
}

TEST(PromptHistorySearchKeys, SelectionMovesStopAtTheEnds) {
  PromptHistory history;
  for (int i = 0; i < 12; ++i) history.record("prompt " + std::to_string(i));
  PromptHistorySearch search = open_search(history);
  ASSERT_EQ(search.selected, 11u);
  struct Step {
    KeyEvent key;
    std::uint64_t selected;
  };
  // Ids run from 11 (first match) down to 0 (last).
  const std::vector<Step> steps = {
      {key(Key::Up), 11},  {key(Key::Down), 10},  {key(Key::PageDown), 9}, {key(Key::End), 0},
      {key(Key::Down), 0}, {key(Key::PageUp), 1}, {key(Key::Home), 11},    {key(Key::PageUp), 11},
  };
  for (const Step& step : steps) {
    // Marks the current selection as drawn before each step, so the check after it proves that
    // every selection key clears the record.
    search.drawn.record(search.selected.value_or(0));
    EXPECT_EQ(search.handle_key(step.key, history), PromptHistoryOutcome{});
    EXPECT_EQ(search.selected, step.selected);
    EXPECT_FALSE(search.drawn.shown());
  }
  // A page is the list height of the last draw.
  search.page_rows = 5;
  search.handle_key(key(Key::PageDown), history);
  EXPECT_EQ(search.selected, 6u);
  search.handle_key(key(Key::PageDown), history);
  search.handle_key(key(Key::PageDown), history);
  EXPECT_EQ(search.selected, 0u);
  search.handle_key(key(Key::PageUp), history);
  EXPECT_EQ(search.selected, 5u);
  // A selection that is no longer among the matches counts as the first position.
  search.selected = 99;
  search.handle_key(key(Key::Down), history);
  EXPECT_EQ(search.selected, 10u);
}

TEST(PromptHistorySearchLimit, EditsAndPastesOverTheLimitKeepTheQuery) {
  PromptHistory history;
  history.record("x");
  PromptHistorySearch search = open_search(history);
  // A paste of exactly kMaxHistoryQueryBytes is accepted.
  search.paste(std::string(kMaxHistoryQueryBytes, 'x'), history);
  ASSERT_EQ(search.query.text().size(), kMaxHistoryQueryBytes);
  EXPECT_FALSE(search.query_over_limit);

  // The "y" would pass the limit, so it is refused whole and the notice flag is set.
  search.handle_key(ch(U'y'), history);
  EXPECT_EQ(search.query.text(), std::string(kMaxHistoryQueryBytes, 'x'));
  EXPECT_TRUE(search.query_over_limit);
  // The next accepted edit clears the notice.
  search.handle_key(key(Key::Backspace), history);
  EXPECT_FALSE(search.query_over_limit);
  EXPECT_EQ(search.query.text().size(), kMaxHistoryQueryBytes - 1);

  // "ab" would make the query one byte over the limit, so it is refused whole rather than cut to
  // "a".
  search.paste("ab", history);
  EXPECT_TRUE(search.query_over_limit);
  EXPECT_EQ(search.query.text().size(), kMaxHistoryQueryBytes - 1);
  search.paste("a", history);
  EXPECT_FALSE(search.query_over_limit);
  EXPECT_EQ(search.query.text().size(), kMaxHistoryQueryBytes);

  PromptHistorySearch fresh = open_search(history);
  fresh.paste(std::string(kMaxHistoryQueryBytes + 1, 'x'), history);
  EXPECT_TRUE(fresh.query_over_limit);
  EXPECT_EQ(fresh.query.text(), "");
  // The refused paste leaves an empty query, and an empty query matches the only entry, id 0.
  EXPECT_EQ(fresh.matches, std::vector<std::uint64_t>{0});
  fresh.paste("x", history);
  EXPECT_FALSE(fresh.query_over_limit);
}

TEST(PromptHistorySearchPaste, LineBreaksBecomeSpaces) {
  PromptHistory history;
  history.record("alpha beta");
  history.record("alpha gamma");
  PromptHistorySearch search = open_search(history);
  search.paste("alpha\r\nbeta", history);
  EXPECT_EQ(search.query.text(), "alpha  beta");
  // The query "alpha  beta" has two spaces but still matches "alpha beta", since matching
  // collapses whitespace.
  EXPECT_EQ(search.matches, std::vector<std::uint64_t>{0});
  EXPECT_EQ(search.selected, 0u);
  // A lone "\r" becomes one space, added at the cursor at the end of the query.
  search.paste("\r", history);
  EXPECT_EQ(search.query.text(), "alpha  beta ");
}

}  // namespace
}  // namespace nimb::tui
