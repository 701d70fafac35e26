// Golden screens of the widgets and the vertical layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/list.hpp"
#include "nimb/term/paragraph.hpp"

namespace nimb::term {
namespace {

using Rows = std::vector<std::string>;

// Every test draws into a buffer that starts at the origin, so cell coordinates in the checks are
// the buffer's own columns and rows.
Buffer blank(std::uint16_t width, std::uint16_t height) {
  return Buffer(Rect(0, 0, width, height));
}

TEST(TermLayout, VerticalSplits) {
  const Rect area(3, 10, 20, 10);
  {
    // The lengths take 3 + 1 of the 10 rows and the minimum gets the other 6; each y is counted
    // from the area's y of 10, giving 10, 13 and 19.
    const auto [top, rest, bottom] =
        vertical_layout(area, {Constraint::length(3), Constraint::min(2), Constraint::length(1)});
    EXPECT_EQ(top, Rect(3, 10, 20, 3));
    EXPECT_EQ(rest, Rect(3, 13, 20, 6));
    EXPECT_EQ(bottom, Rect(3, 19, 20, 1));
  }
  {  // too short: the minimum is kept, the later length shrinks first
    // Asked for 2 + 1 + 2 = 5 rows in 4: the first length and the minimum keep theirs, and the
    // last length is cut to 1 at y = 3.
    const auto [a, b, c] = vertical_layout(
        Rect(0, 0, 5, 4), {Constraint::length(2), Constraint::min(1), Constraint::length(2)});
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(b.height, 1);
    EXPECT_EQ(c, Rect(0, 3, 5, 1));
  }
  {  // two minimums share what is left, the earlier taking the odd row
    // The 4 rows beyond the minimums 1 + 2 are split 2 and 2, so a = 3 rows and b = 4 rows
    // starting at y = 3.
    const auto [a, b] = vertical_layout(Rect(0, 0, 5, 7), {Constraint::min(1), Constraint::min(2)});
    EXPECT_EQ(a.height, 3);
    EXPECT_EQ(b, Rect(0, 3, 5, 4));
  }
  {  // without a minimum the spare rows stay unused
    // The lengths use only 3 of the 7 rows; rows 3 to 6 belong to no part.
    const auto [a, b] =
        vertical_layout(Rect(0, 0, 5, 7), {Constraint::length(1), Constraint::length(2)});
    EXPECT_EQ(b, Rect(0, 1, 5, 2));
  }
}

TEST(TermBlock, BordersTitlesAndInner) {
  Buffer b = blank(16, 4);
  const Block block =
      Block()
          .with_borders(BorderType::Rounded)
          .with_border_style(Style{}.with_fg(Color::indexed(8)))
          .with_padding(Padding{1, 1, 0, 0})
          .with_title_top_left(Line(" Keys ", Style{}.with_modifier(Modifier::Bold)))
          .with_title_top_right(Line(" 3 ", Style{}.with_fg(Color::indexed(2))))
          .with_title_bottom_right(Line(" Esc close "));
  block.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{
                           "╭ Keys ───── 3 ╮",
                           "│              │",
                           "│              │",
                           "╰─── Esc close ╯",
                       }));
  // The borders take one column on each side (x 1, width 14), and the padding's two 1s take one
  // more each (x 2, width 12); the rows lose only the border rows, since the vertical padding is
  // 0.
  EXPECT_EQ(block.inner(b.area()), Rect(2, 1, 12, 2));
  // Titles keep the border colour unless they set their own.
  EXPECT_EQ(b.cell({2, 0})->fg, Color::indexed(8));
  // Cell 2 is the 'K' of " Keys ", which starts at x = 1 just after the corner, so it carries the
  // title's bold.
  EXPECT_EQ(b.cell({2, 0})->modifiers, Modifier::Bold);
  // The right title " 3 " ends at x = 14, just before the corner, so its '3' sits at x = 13.
  EXPECT_EQ(b.cell({13, 0})->fg, Color::indexed(2));
}

TEST(TermBlock, TitlesLongerThanTheBlockAreCut) {
  Buffer b = blank(10, 3);
  const Block block = Block()
                          .with_borders()
                          .with_title_top_left(Line(" a title far too long "))
                          .with_title_top_right(Line(" right "))
                          .with_title_bottom_left(Line("日本語日本語"));
  // Only 8 columns lie between the corners: the left title is cut to " a title", leaving the right
  // title no room; the wide clusters fit four to the 8 columns.
  block.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{
                           "┌ a title┐",
                           "│        │",
                           "└日本語日┘",
                       }));

  Buffer narrow = blank(10, 1);
  const Block plain =
      Block().with_title_top_left(Line("ab")).with_title_top_right(Line(" wide right "));
  // With no borders, "ab" uses 2 of the 10 columns and the right title starts straight after it,
  // cut to its first 8 columns.
  plain.render(narrow.area(), narrow);
  EXPECT_EQ(narrow.lines(), Rows{"ab wide ri"});  // the right title gets the room that is left
}

TEST(TermParagraph, LeftAlignedClipping) {
  Buffer b = blank(8, 4);
  const Paragraph p =
      Paragraph(Text::from("first line is long\nwide 日本語\ne\u0301\u0301 combining\n\nhidden"))
          .with_style(Style{}.with_bg(Color::indexed(0)));
  p.render(Rect(1, 0, 6, 3), b);
  EXPECT_EQ(b.lines(), (Rows{
                           " first  ",
                           " wide   ",  // the wide cluster does not fit the last column
                           " e\u0301\u0301 comb ",
                           "        ",
                       }));
  // Column 0 lies outside the area, so the paragraph's background never reaches it; x = 6 is the
  // area's last column, filled though no text reaches it.
  EXPECT_EQ(b.cell({0, 0})->bg, Color::reset());
  EXPECT_EQ(b.cell({6, 2})->bg, Color::indexed(0));
}

TEST(TermParagraph, CentredWordWrapTrimsBlanksAtBreaks) {
  const Paragraph p = Paragraph(Text::from("Nimb: terminal too small (minimum 30x8)"))
                          .with_alignment(Alignment::Center)
                          .wrapped();
  Buffer b = blank(29, 3);
  p.render(b.area(), b);
  // The first row is 24 characters in 29 columns: of the 5 spare columns, 2 go left and 3 go
  // right; the second row, 14 characters, gets 7 and 8.
  EXPECT_EQ(b.lines(), (Rows{
                           "  Nimb: terminal too small   ",
                           "       (minimum 30x8)        ",
                           "                             ",
                       }));

  Buffer narrow = blank(6, 5);
  const Paragraph q = Paragraph(Text::from("   ab   abcdefghij  c")).wrapped();
  q.render(narrow.area(), narrow);
  // The leading blanks are dropped; "abcdefghij" is wider than 6, so it starts a new row and is
  // split hard after "abcdef"; "ghij  c" would need 7 columns, so "c" moves down.
  EXPECT_EQ(narrow.lines(), (Rows{"ab    ", "abcdef", "ghij  ", "c     ", "      "}));
}

TEST(TermParagraph, WrapBreaksBetweenWords) {
  const struct {
    std::string text;
    std::size_t width;
    Rows rows;
  } cases[] = {
      {"alpha beta gamma", 10, {"alpha beta", "gamma"}},
      {"selection replaces text", 9, {"selection", "replaces", "text"}},
      {"   leading blanks", 8, {"leading", "blanks"}},
      {"word   ", 4, {"word"}},
      {"a  b", 3, {"a", "b"}},
      {"a  b", 4, {"a  b"}},
      {"abcdefghij k", 4, {"abcd", "efgh", "ij k"}},
      {"to abcdefghij", 6, {"to", "abcdef", "ghij"}},
      {"漢字 x", 3, {"漢", "字", "x"}},
      {"ab", 0, {"a", "b"}},
      {"", 5, {""}},
      {"   ", 5, {""}},
  };
  for (const auto& c : cases) {
    Rows rows;
    // Only the text is compared, so the spans of each wrapped line are joined into one string.
    for (const Line& line : wrap_line(Line(c.text), c.width)) {
      std::string row;
      for (const Span& span : line.spans) row += span.content;
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(rows, c.rows) << '"' << c.text << "\" at " << c.width;
  }
  // Each cluster keeps its span's style across the break.
  const Style bold = Style{}.with_modifier(Modifier::Bold);
  // The trailing blank of "loud " falls at the break and is dropped, leaving one bold span on the
  // first line.
  const std::vector<Line> styled = wrap_line(Line({Span("loud ", bold), Span("quiet")}), 5);
  ASSERT_EQ(styled.size(), 2u);
  EXPECT_EQ(styled[0].spans.size(), 1u);
  EXPECT_EQ(styled[0].spans[0].content, "loud");
  EXPECT_EQ(styled[0].spans[0].style, bold);
  EXPECT_EQ(styled[1].spans[0].content, "quiet");
  EXPECT_EQ(styled[1].spans[0].style, Style{});
}

TEST(TermParagraph, InsideABlock) {
  Buffer b = blank(12, 4);
  const Paragraph p = Paragraph(Text::from("Prompt in progress."))
                          .with_block(Block().with_borders())
                          .with_alignment(Alignment::Center)
                          .wrapped();
  // The borders leave a 10 by 2 inner area; each 9-character row puts its single spare column on
  // the right.
  p.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{
                           "┌──────────┐",
                           "│Prompt in │",
                           "│progress. │",
                           "└──────────┘",
                       }));
}

TEST(TermList, ScrollsToTheSelectionAndIndentsForTheSymbol) {
  std::vector<Line> items;
  for (const char* name : {"zero", "one", "two", "three", "four", "five", "six"})
    items.emplace_back(name);
  const List list = List(items)
                        .with_highlight_style(Style{}.with_modifier(Modifier::Reversed))
                        .with_highlight_symbol("› ");

  Buffer b = blank(8, 3);
  ListState state{4, 0};
  // Selection 4 in 3 rows scrolls so that it is the last row shown: offset = 4 - 3 + 1 = 2; the
  // 2-column symbol is matched by a 2-space indent on the other rows.
  list.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 2u);
  EXPECT_EQ(b.lines(), (Rows{"  two   ", "  three ", "› four  "}));
  EXPECT_EQ(b.cell({7, 2})->modifiers, Modifier::Reversed);  // the highlight covers the whole row
  EXPECT_EQ(b.cell({7, 1})->modifiers, Modifier::None);

  state.selected = 3;  // already in view: no scrolling
  b.reset();
  list.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 2u);
  // A selection above the offset scrolls the list up to the selection.
  state.selected = 0;
  b.reset();
  list.render(b.area(), b, state);
  EXPECT_EQ(state.offset, 0u);
  EXPECT_EQ(b.lines(), (Rows{"› zero  ", "  one   ", "  two   "}));

  // Without a selection no indent is drawn and the offset of 5 is kept; only items five and six
  // remain, so the last row stays blank.
  ListState none{std::nullopt, 5};
  b.reset();
  list.render(b.area(), b, none);
  EXPECT_EQ(b.lines(), (Rows{"five    ", "six     ", "        "}));

  // Index 42 lies past the 7 items; the list is drawn with the last item, 6, as the selection, so
  // offset = 6 - 3 + 1 = 4.
  ListState past_end{42, 0};
  b.reset();
  list.render(b.area(), b, past_end);
  EXPECT_EQ(past_end.offset, 4u);
  EXPECT_EQ(b.lines()[2], "› six   ");
}

TEST(TermClear, ResetsCellsAndStyles) {
  Buffer b = blank(4, 2);
  b.set_string(0, 0, "abcd", Style{}.with_bg(Color::indexed(5)));
  // The area is 5 rows tall but the buffer has 2, and only cells inside both are reset, text and
  // background alike.
  Clear{}.render(Rect(1, 0, 2, 5), b);
  EXPECT_EQ(b.lines(), (Rows{"a  d", "    "}));
  EXPECT_EQ(b.cell({1, 0})->bg, Color::reset());
  EXPECT_EQ(b.cell({3, 0})->bg, Color::indexed(5));
}

}  // namespace
}  // namespace nimb::term
