// The detail pane as golden cells: the card's own detail and the exact one fetched for the same
// entry, an empty and an incomplete detail, the line styles, and the cases that draw nothing.
#include "screen/detail_pane.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/transcript_builder.hpp"
#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

using testing::detail_row;
using testing::Rows;
using testing::TranscriptBuilder;

// The default palette for draw is monochrome, so golden rows carry only the bold attribute and no
// colours. The colour test passes its own palette.
ResolvedPalette plain_palette() {
  ResolvedPalette p;
  p.monochrome = true;
  return p;
}

// Four rows, one of each diff kind: a header with no line numbers, context with both, a deletion
// with only the old number and an addition with only the new. CardDetail expects them drawn as "@@
// ...", "   1   keep", "   2 - old" and "   2 + new".
std::vector<DetailRow> diff_rows() {
  return {detail_row(DetailRowKind::Header, std::nullopt, std::nullopt, "@@ -1,2 +1,2 @@"),
          detail_row(DetailRowKind::Context, 1, 1, "keep"),
          detail_row(DetailRowKind::Deletion, 2, std::nullopt, "old"),
          detail_row(DetailRowKind::Addition, std::nullopt, 2, "new")};
}

// Holds a two-entry transcript (a user message, then the tool card) shared into the app state. It
// also holds a detail view that each test opens on an entry id before drawing.
struct Pane {
  TranscriptBuilder builder;
  AppState state;
  DetailView view;
  std::uint64_t entry = 0;

  explicit Pane(ToolCard card) {
    builder.user("change it").tool(std::move(card));
    // entry takes the id of the card, the last entry added. The user message sits one id before
    // it, which NothingToShow relies on.
    entry = builder.last_id();
    state.transcript = builder.share();
  }

  // Draws into a fresh buffer covering the whole width by height and dumps it as one string per
  // row, so an undrawn pane comes back as all spaces.
  Rows draw(std::uint16_t width, std::uint16_t height,
            const ResolvedPalette& palette = plain_palette()) {
    term::Buffer buffer(term::Rect(0, 0, width, height));
    ui::draw_detail_view(buffer, buffer.area(), state, view, palette);
    return term::testing::dump_buffer(buffer);
  }
};

// The default card is an edit of a.txt with summary "Edited a.txt" and stat "+1 -1". Passing true
// marks the detail incomplete, and an empty rows vector gives a detail with no rows.
ToolCard diff_card(bool incomplete = false, std::vector<DetailRow> rows = diff_rows()) {
  return testing::detail_card(
      "edit", "a.txt",
      testing::tool_detail_of(ToolDetailKind::ModifiedFile, "Edited a.txt", "+1 -1", std::move(rows),
                              incomplete));
}

// At height 11 the body holds six rows inside its borders: four for the diff and two blank. At
// width 44 the hint line is cut off at the last column.
TEST(DetailPane, CardDetail) {
  Pane pane(diff_card());
  pane.view.open(pane.entry, {});
  testing::expect_rows(pane.draw(44, 11), {
    "┌ live retained detail ────────────────────┐",
    "│Edited a.txt  +1 -1                       │",
    "└──────────────────────────────────────────┘",
    "┌ detail ──────────────────────────────────┐",
    "│<bold>@@ -1,2 +1,2 @@</>                           │",
    "│   1   keep                               │",
    "│   2 - old                                │",
    "│   2 + new                                │",
    "│                                          │",
    "└──────────────────────────────────────────┘",
    "↑/↓ scroll · PgUp/PgDn · Home/End · Esc clos",
  }, "diff");
}

// The layout matches CardDetail and only the attributes differ. Borders and hint take one colour,
// and the header is coloured and bold. Deletion and addition get a foreground and background over
// the row text only, and context stays unstyled.
TEST(DetailPane, StylesByLineKind) {
  Pane pane(diff_card());
  pane.view.open(pane.entry, {});
  testing::expect_rows(pane.draw(44, 11, testing::colour_palette()), {
    "<fg=#a0a0a8>┌ live retained detail ────────────────────┐</>",
    "<fg=#a0a0a8>│</>Edited a.txt  +1 -1                       <fg=#a0a0a8>│</>",
    "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
    "<fg=#a0a0a8>┌ detail ──────────────────────────────────┐</>",
    "<fg=#a0a0a8>│</><fg=#81a2be bold>@@ -1,2 +1,2 @@</>                           <fg=#a0a0a8>│</>",
    "<fg=#a0a0a8>│</>   1   keep                               <fg=#a0a0a8>│</>",
    "<fg=#a0a0a8>│</><fg=#cc6666 bg=#241a1d>   2 - old</>                                <fg=#a0a0a8>│</>",
    "<fg=#a0a0a8>│</><fg=#b5bd68 bg=#16241e>   2 + new</>                                <fg=#a0a0a8>│</>",
    "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
    "<fg=#a0a0a8>└──────────────────────────────────────────┘</>",
    "<fg=#a0a0a8>↑/↓ scroll · PgUp/PgDn · Home/End · Esc clos</>",
  }, "diff in colour");
}

TEST(DetailPane, ExactDetailReplacesTheCard) {
  Pane pane(diff_card());
  // An exact detail retained in history whose entry id matches the opened entry is drawn instead
  // of the card's own detail. Its empty stat leaves only the summary in the header box.
  pane.state.history.exact_detail = RetainedExactDetail{
      testing::tool_detail_of(ToolDetailKind::ModifiedFile, "Exact a.txt", "",
                              {detail_row(DetailRowKind::Plain, std::nullopt, std::nullopt, "from history")}),
      pane.entry};
  pane.view.open(pane.entry, {});
  testing::expect_rows(pane.draw(44, 8), {
    "┌ live retained detail ────────────────────┐",
    "│Exact a.txt                               │",
    "└──────────────────────────────────────────┘",
    "┌ detail ──────────────────────────────────┐",
    "│  from history                            │",
    "│                                          │",
    "└──────────────────────────────────────────┘",
    "↑/↓ scroll · PgUp/PgDn · Home/End · Esc clos",
  }, "exact");

  // An exact detail of another entry is not used.
  pane.state.history.exact_detail->entry_id = pane.entry + 100;
  // Row 1 is the summary line inside the top box. Finding the card's summary there shows the
  // card's own detail is used again once the ids differ.
  EXPECT_NE(pane.draw(44, 8)[1].find("Edited a.txt"), std::string::npos);
}

TEST(DetailPane, EmptyAndIncomplete) {
  // Width 48 leaves room for the full hint and for the incomplete marker in the body title. With
  // no rows, the body shows a placeholder line.
  Pane pane(diff_card(true, {}));
  pane.view.open(pane.entry, {});
  testing::expect_rows(pane.draw(48, 8), {
    "┌ live retained detail ────────────────────────┐",
    "│Edited a.txt  +1 -1                           │",
    "└──────────────────────────────────────────────┘",
    "┌ detail • retained content incomplete ────────┐",
    "│(no retained detail rows)                     │",
    "│                                              │",
    "└──────────────────────────────────────────────┘",
    "↑/↓ scroll · PgUp/PgDn · Home/End · Esc close   ",
  }, "no rows, incomplete");
}

// An 8-row overlay: header 3, body 4 (2 inside the borders), hint 1.
TEST(DetailPane, EightRows) {
  std::vector<DetailRow> rows;
  for (std::uint64_t i = 1; i <= 8; ++i) rows.push_back(detail_row(DetailRowKind::ReadLine, i, i, "line " + std::to_string(i)));
  Pane pane(testing::detail_card("read", "a.txt", testing::tool_detail_of(ToolDetailKind::Read, "Read a.txt", "", rows)));
  pane.view.open(pane.entry, {});
  testing::expect_rows(pane.draw(40, 8), {
    "┌ live retained detail ────────────────┐",
    "│Read a.txt                            │",
    "└──────────────────────────────────────┘",
    "┌ detail ──────────────────────────────┐",
    "│   1 │ line 1                         │",
    "│   2 │ line 2                         │",
    "└──────────────────────────────────────┘",
    "↑/↓ scroll · PgUp/PgDn · Home/End · Esc ",
  }, "8 rows");
}

TEST(DetailPane, NothingToShow) {
  // Every case below expects a fully blank 30 by 6 buffer, meaning the pane draws nothing at all.
  const Rows blank(6, std::string(30, ' '));
  // The view is never opened here.
  Pane closed(diff_card());
  EXPECT_EQ(closed.draw(30, 6), blank);

  Pane missing(diff_card());
  // An id 100 past the card matches no entry in the transcript.
  missing.view.open(missing.entry + 100, {});
  EXPECT_EQ(missing.draw(30, 6), blank);

  // A completed card whose detail is an unavailable reason rather than a tool detail.
  ToolCard unavailable_card = testing::tool_card("edit", ToolCardState::Completed);
  unavailable_card.detail = DetailUnavailableReason{};
  Pane unavailable(std::move(unavailable_card));
  unavailable.view.open(unavailable.entry, {});
  EXPECT_EQ(unavailable.draw(30, 6), blank);

  Pane message(diff_card());
  // Opening the user message, which is not a tool card, also draws nothing.
  message.view.open(message.entry - 1, {});  // the user entry
  EXPECT_EQ(message.draw(30, 6), blank);
}

}  // namespace
}  // namespace nimb::tui
