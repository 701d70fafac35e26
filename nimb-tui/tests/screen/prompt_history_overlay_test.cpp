// Golden screens of the prompt history overlay in colour and under NO_COLOR, with the cursor it
// places and the list rows it reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/terminal.hpp"
#include "nimb/term/testing/buffer_dump.hpp"
#include "screen/prompt_history.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;

// Draws the prompt history overlay into a fresh buffer and checks the dumped rows under a colour
// and a monochrome palette, the cursor the frame ends with, and the OverlayRowMap that
// draw_overlay returns. Each test opens a search with refresh, may change it with paste or
// handle_key, then draws; Drawn gathers the three results of one draw. Drawing also writes into
// the search, so its drawn record and page_rows are checked after a draw. In these goldens the
// palettes differ only in the border colour and in how the selected row is styled.
struct Drawn {
  std::vector<std::string> screen;
  std::optional<term::Position> cursor;
  OverlayRowMap rows;
};

// The buffer spans from the origin to the far corner of area, so an offset area leaves blank rows
// and columns before it: Rect(2, 1, 40, 7) gives a 42 by 8 buffer whose first row and first two
// columns stay empty. The cursor is read from the frame only after draw_overlay has run.
Drawn draw(PromptHistorySearch& search, const PromptHistory& history, term::Rect area,
           const ResolvedPalette& palette) {
  // The sums are computed as int and narrowed back to std::uint16_t for the Rect.
  term::Buffer buffer(term::Rect(0, 0, static_cast<std::uint16_t>(area.x + area.width),
                                 static_cast<std::uint16_t>(area.y + area.height)));
  term::Frame frame(buffer);
  Drawn drawn;
  drawn.rows = prompt_history::draw_overlay(search, frame, area, history, palette);
  drawn.screen = term::testing::dump_buffer(buffer);
  drawn.cursor = frame.cursor_position();
  return drawn;
}

// Recorded oldest first, so the ids run 0, 1, 2 and the matches list "ship it" (id 2) first and
// the multi-line prompt (id 0) last; its newline and tab show as single spaces in the list.
PromptHistory three_prompts() {
  PromptHistory history;
  history.record("Refactor the parser\nand keep\ttabs");
  history.record("write tests for the overlay, all of them, every single case listed");
  history.record("ship it");
  return history;
}

// refresh computes the matches against the current history; with an empty query every entry
// matches, newest first.
PromptHistorySearch open_search(const PromptHistory& history) {
  PromptHistorySearch search;
  search.refresh(history);
  return search;
}

TEST(PromptHistoryOverlay, EmptyHistory) {
  PromptHistory history;
  PromptHistorySearch search = open_search(history);
  const Drawn colour = draw(search, history, term::Rect(0, 0, 44, 7), testing::colour_palette());
  EXPECT_EQ(colour.screen,
            (std::vector<std::string>{
                "<fg=#a0a0a8>┌ Prompt history ──────────────────────────┐</>",
                "<fg=#a0a0a8>│</>>                                         <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>No prompts submitted in this TUI run.     <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>0 matches · ↑↓ PgUp/PgDn · current TUI run<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└ Enter restore · Esc/Ctrl-R close ────────┘</>",
            }));
  // Column 0 is the border and columns 1 and 2 hold "> ", so the cursor of the empty query sits at
  // column 3 of row 1.
  EXPECT_EQ(colour.cursor, (term::Position{3, 1}));
  EXPECT_EQ(colour.rows, OverlayRowMap{});
  // With no match there is no selection to record as drawn.
  EXPECT_FALSE(search.drawn.shown());
  // Seven rows less two borders, the query row, the blank row under it and the footer leave 2 list
  // rows, which the draw stores as the page size.
  EXPECT_EQ(search.page_rows, 2u);
  const Drawn mono = draw(search, history, term::Rect(0, 0, 44, 7), testing::monochrome_palette());
  EXPECT_EQ(mono.screen,
            (std::vector<std::string>{
                "<fg=#a1a1a1>┌ Prompt history ──────────────────────────┐</>",
                "<fg=#a1a1a1>│</>>                                         <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>                                          <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>No prompts submitted in this TUI run.     <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>                                          <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>0 matches · ↑↓ PgUp/PgDn · current TUI run<fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>└ Enter restore · Esc/Ctrl-R close ────────┘</>",
            }));
}

TEST(PromptHistoryOverlay, NoMatch) {
  const PromptHistory history = three_prompts();
  PromptHistorySearch search = open_search(history);
  search.paste("zebra", history);
  // The area is offset to (2, 1), so the whole overlay moves one row down and two columns right.
  const Drawn colour = draw(search, history, term::Rect(2, 1, 40, 7), testing::colour_palette());
  EXPECT_EQ(colour.screen,
            (std::vector<std::string>{
                "                                          ",
                "  <fg=#a0a0a8>┌ Prompt history ──────────────────────┐</>",
                "  <fg=#a0a0a8>│</>> zebra                               <fg=#a0a0a8>│</>",
                "  <fg=#a0a0a8>│</>                                      <fg=#a0a0a8>│</>",
                "  <fg=#a0a0a8>│</>No matching prompts.                  <fg=#a0a0a8>│</>",
                "  <fg=#a0a0a8>│</>                                      <fg=#a0a0a8>│</>",
                "  <fg=#a0a0a8>│</>0 matches · ↑↓ PgUp/PgDn · current TU…<fg=#a0a0a8>│</>",
                "  <fg=#a0a0a8>└ Enter restore · Esc/Ctrl-R close ────┘</>",
            }));
  // x is 2 for the offset, 1 for the border, 2 for "> " and 5 for "zebra", giving 10; y is the
  // offset 1 plus the title row.
  EXPECT_EQ(colour.cursor, (term::Position{10, 2}));
  EXPECT_EQ(colour.rows, OverlayRowMap{});
  const Drawn mono = draw(search, history, term::Rect(2, 1, 40, 7), testing::monochrome_palette());
  EXPECT_EQ(mono.screen,
            (std::vector<std::string>{
                "                                          ",
                "  <fg=#a1a1a1>┌ Prompt history ──────────────────────┐</>",
                "  <fg=#a1a1a1>│</>> zebra                               <fg=#a1a1a1>│</>",
                "  <fg=#a1a1a1>│</>                                      <fg=#a1a1a1>│</>",
                "  <fg=#a1a1a1>│</>No matching prompts.                  <fg=#a1a1a1>│</>",
                "  <fg=#a1a1a1>│</>                                      <fg=#a1a1a1>│</>",
                "  <fg=#a1a1a1>│</>0 matches · ↑↓ PgUp/PgDn · current TU…<fg=#a1a1a1>│</>",
                "  <fg=#a1a1a1>└ Enter restore · Esc/Ctrl-R close ────┘</>",
            }));
}

// End selects the last match, id 0; with only 2 list rows the list scrolls so that row is the
// bottom one and "ship it" is out of view.
TEST(PromptHistoryOverlay, ThreeMatchesWithTheSelectionBelowTheWindow) {
  const PromptHistory history = three_prompts();
  PromptHistorySearch search = open_search(history);
  search.handle_key(KeyEvent{KeyCode::of(Key::End), term::KeyModifiers::None}, history);
  const Drawn colour = draw(search, history, term::Rect(0, 0, 36, 7), testing::colour_palette());
  EXPECT_EQ(colour.screen, (std::vector<std::string>{
                               "<fg=#a0a0a8>┌ Prompt history ──────────────────┐</>",
                               "<fg=#a0a0a8>│</>>                                 <fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>│</>                                  <fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>│</>  write tests for the overlay, al…<fg=#a0a0a8>│</>",
                               // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                               "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>› Refactor the parser "
                               "and keep ta…</><fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>│</>3 matches · ↑↓ PgUp/PgDn · curren…<fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>└ Enter restore · Esc/Ctrl-R close ┘</>",
                           }));
  // The rect is the list's place inside the border: column 1, row 3, the inner width 36 - 2 = 34,
  // and the 2 list rows.
  EXPECT_EQ(colour.rows, (OverlayRowMap{term::Rect(1, 3, 34, 2), 1, 2, 1}));
  EXPECT_TRUE(search.drawn.shown());
  // shown() tests true yet compares equal to 0: a selection was recorded as drawn, and it is id 0,
  // the selected entry.
  EXPECT_EQ(search.drawn.shown(), 0u);
  EXPECT_EQ(search.page_rows, 2u);
  // Under monochrome the selected row is bold and reversed instead of coloured.
  const Drawn mono = draw(search, history, term::Rect(0, 0, 36, 7), testing::monochrome_palette());
  EXPECT_EQ(
      mono.screen,
      (std::vector<std::string>{
          "<fg=#a1a1a1>┌ Prompt history ──────────────────┐</>",
          "<fg=#a1a1a1>│</>>                                 <fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>│</>                                  <fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>│</>  write tests for the overlay, al…<fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>│</><bold reversed>› Refactor the parser and keep ta…</><fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>│</>3 matches · ↑↓ PgUp/PgDn · curren…<fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>└ Enter restore · Esc/Ctrl-R close ┘</>",
      }));

  // With room for every match the list starts at its first row again.
  const Drawn tall = draw(search, history, term::Rect(0, 0, 36, 9), testing::colour_palette());
  // Nine rows leave 4 list rows for 3 matches; the second value goes from 1 to 0 as the list
  // starts at its first row.
  EXPECT_EQ(tall.rows, (OverlayRowMap{term::Rect(1, 3, 34, 4), 0, 3, 1}));
}

// The query is 25 characters but only 16 columns follow "> " in the 18-column interior, so the
// input scrolls to keep the cursor in view.
TEST(PromptHistoryOverlay, QueryLongerThanTheWindowKeepsTheCursorVisible) {
  const PromptHistory history = three_prompts();
  PromptHistorySearch search = open_search(history);
  // Only the multi-line prompt contains this text once its newline and tab are collapsed to
  // spaces, hence 1 match.
  search.paste("the parser and keep tabs ", history);
  const Drawn colour = draw(search, history, term::Rect(0, 0, 20, 6), testing::colour_palette());
  EXPECT_EQ(colour.screen,
            (std::vector<std::string>{
                "<fg=#a0a0a8>┌ Prompt history ──┐</>",
                "<fg=#a0a0a8>│</>>  and keep tabs  <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                  <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>› Refactor the pa…</><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>1 matches · ↑↓ Pg…<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└ Enter restore · E┘</>",
            }));
  // Query characters 10 to 24 fill columns 3 to 17, and the cursor after the last one lands on
  // column 18, the last inner column.
  EXPECT_EQ(colour.cursor, (term::Position{18, 1}));
  const Drawn mono = draw(search, history, term::Rect(0, 0, 20, 6), testing::monochrome_palette());
  EXPECT_EQ(mono.screen, (std::vector<std::string>{
                             "<fg=#a1a1a1>┌ Prompt history ──┐</>",
                             "<fg=#a1a1a1>│</>>  and keep tabs  <fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>│</>                  <fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>│</><bold reversed>› Refactor the pa…</><fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>│</>1 matches · ↑↓ Pg…<fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>└ Enter restore · E┘</>",
                         }));

  // Moved to the start, the window starts at column 0.
  search.handle_key(KeyEvent{KeyCode::of(Key::Home), term::KeyModifiers::None}, history);
  // Home moves the list selection to the first match, as the selection tests show; Ctrl-A is what
  // moves the query cursor to its start.
  search.handle_key(KeyEvent{KeyCode::character(U'a'), term::KeyModifiers::Ctrl}, history);
  const Drawn start = draw(search, history, term::Rect(0, 0, 20, 6), testing::colour_palette());
  EXPECT_EQ(start.screen[1], "<fg=#a0a0a8>│</>> the parser and k<fg=#a0a0a8>│</>");
  // The cursor sits on the first query character, right after "> ".
  EXPECT_EQ(start.cursor, (term::Position{3, 1}));
}

TEST(PromptHistoryOverlay, QueryLimitNoticeReplacesTheCount) {
  const PromptHistory history = three_prompts();
  PromptHistorySearch search = open_search(history);
  // A paste one byte over kMaxHistoryQueryBytes is refused, and the footer shows the limit notice
  // where the match count would be.
  search.paste(std::string(kMaxHistoryQueryBytes + 1, 'x'), history);
  const Drawn drawn = draw(search, history, term::Rect(0, 0, 50, 7), testing::colour_palette());
  EXPECT_EQ(drawn.screen[5],
            "<fg=#a0a0a8>│</>Search is limited to 1024 bytes; input kept.    <fg=#a0a0a8>│</>");
}

TEST(PromptHistoryOverlay, ListAreaTooSmall) {
  const PromptHistory history = three_prompts();
  PromptHistorySearch search = open_search(history);
  // At 4 columns the interior is 2 wide and the 6 rows leave one row between the blank line and
  // the footer; none of the three matches is drawn, and the title, count and key hints are cut to
  // what fits.
  const Drawn colour = draw(search, history, term::Rect(0, 0, 4, 6), testing::colour_palette());
  EXPECT_EQ(colour.screen, (std::vector<std::string>{
                               "<fg=#a0a0a8>┌ P┐</>",
                               "<fg=#a0a0a8>│</>> <fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>│</>  <fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>│</>  <fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>│</>3…<fg=#a0a0a8>│</>",
                               "<fg=#a0a0a8>└ E┘</>",
                           }));
  // No list rows are reported and no selection is recorded as drawn, so an Enter after this draw
  // restores nothing.
  EXPECT_EQ(colour.rows, OverlayRowMap{});
  EXPECT_FALSE(search.drawn.shown());
  const Drawn mono = draw(search, history, term::Rect(0, 0, 4, 6), testing::monochrome_palette());
  EXPECT_EQ(mono.screen, (std::vector<std::string>{
                             "<fg=#a1a1a1>┌ P┐</>",
                             "<fg=#a1a1a1>│</>> <fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>│</>  <fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>│</>  <fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>│</>3…<fg=#a1a1a1>│</>",
                             "<fg=#a1a1a1>└ E┘</>",
                         }));
}

}  // namespace
}  // namespace nimb::tui
