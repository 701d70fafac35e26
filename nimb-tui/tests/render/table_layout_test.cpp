// Tables laid out for a width: natural widths, the common cap and the leftover, the narrow form,
// the untouched drawing below five columns, cell expansion and wrapping, the notice after a table,
// reuse of unchanged lines, and tables inside quotes.
#include "render/table_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/unicode.hpp"
#include "render/markdown_dump.hpp"
#include "text/display_safe.hpp"

namespace nimb::tui::testing {
namespace {

std::vector<SharedMarkdownLine> lines_of(std::string_view markdown) {
  return markdown::render(markdown, 0, {}).lines;
}

// The laid-out lines' texts, one after the other.
std::string grid(std::string_view markdown, std::uint64_t width) {
  // A table line's text already holds its rows joined by line feeds, and the line feed appended
  // here ends each laid-out line, so every expected grid ends with one.
  std::string out;
  for (const SharedMarkdownLine& line : table_layout::layout_table(lines_of(markdown), width)) {
    out += line_text(*line) + "\n";
  }
  return out;
}

// Worked width for the capped case: at width 30, three columns need 4 bars and 2 padding each, 10
// columns of frame, leaving 20 for text, which shows as 9, 8 and 3. The narrow and wrapping cases
// likewise leave width minus four for a single column (6 at width 10, 3 at width 7).
TEST(TableLayout, GridsAtTheirWidths) {
  struct Case {
    const char* name;
    std::string_view markdown;
    std::uint64_t width;
    std::string_view grid;
  };
  const Case cases[] = {
      {"header row only keeps natural widths", "|a|bc|\n|-|-|", 80,
       "┌───┬────┐\n│ a │ bc │\n└───┴────┘\n"},
      {"a body row under a rule", "|a|bc|\n|-|-|\n|d|e|", 80,
       "┌───┬────┐\n│ a │ bc │\n├───┼────┤\n│ d │ e  │\n└───┴────┘\n"},
      {"alignments pad left, both sides or right", "|a|b|c|\n|:-|:-:|-:|\n|xxx|xxx|xxx|", 80,
       "┌─────┬─────┬─────┐\n│ a   │  b  │   c │\n├─────┼─────┼─────┤\n│ xxx │ xxx │ xxx │\n"
       "└─────┴─────┴─────┘\n"},
      {"the common cap, then one more column from the left", "|aaaaaaaaaa|bbbbbbbbbb|ccc|\n|-|-|-|",
       30,
       "┌───────────┬──────────┬─────┐\n│ aaaaaaaaa │ bbbbbbbb │ ccc │\n"
       "│ a         │ bb       │     │\n└───────────┴──────────┴─────┘\n"},
      {"narrow form: one cell per row of width minus four", "|a|b|c|\n|-|-|-|\n|d|e|f|", 10,
       "┌────────┐\n│ a      │\n│ b      │\n│ c      │\n├────────┤\n│ d      │\n│ e      │\n"
       "│ f      │\n└────────┘\n"},
      {"below five columns the natural drawing stays", "|a|b|\n|-|-|", 4, "a │ b\n──┼──\n"},
      {"two short words wrap one per line", "|ab cd|\n|-|", 7,
       "┌─────┐\n│ ab  │\n│ cd  │\n└─────┘\n"},
      {"a long word breaks between clusters", "|abcdefg|\n|-|", 7,
       "┌─────┐\n│ abc │\n│ def │\n│ g   │\n└─────┘\n"},
      {"an empty cell is one line of spaces", "|a||\n|-|-|", 80,
       "┌───┬───┐\n│ a │   │\n└───┴───┘\n"},
      {"a table in a quote repeats the bars on every row", "> |a|\n> |-|\n> |b|", 80,
       "│ ┌───┐\n│ │ a │\n│ ├───┤\n│ │ b │\n│ └───┘\n"},
  };
  // The case name is streamed into the failure message so a mismatch says which layout broke.
  for (const Case& c : cases) EXPECT_EQ(grid(c.markdown, c.width), c.grid) << c.name;
}

// Each cluster of each span expanded at the column the cell has reached: what cell expansion shows.
std::vector<std::string> expanded_cluster_by_cluster(std::span<const StyledSpan> spans) {
  std::vector<std::string> out;
  // The column runs on across all spans of the cell, so a tab in a later span is expanded from the
  // cell start, not from its own span's start.
  std::size_t column = 0;
  for (const StyledSpan& span : spans) {
    std::string& text = out.emplace_back();
    for (const std::string_view cluster : term::graphemes(span.text)) {
      const std::string shown = display::expand_grapheme(cluster, column);
      // The column advances by the width of what is shown, so a tab replaced by several spaces
      // moves it by that many columns.
      column += term::display_width(shown);
      text += shown;
    }
  }
  return out;
}

TEST(TableLayout, CellExpansionTurnsTabsIntoSpacesFromTheCellStart) {
  // The source range 10 to 13 covers the three bytes of the text.
  StyledSpan span{"a\tb", 10, 13, 0, {}};
  const std::vector<StyledSpan> fragments = table_layout::expand_cells(std::span(&span, 1));
  ASSERT_EQ(fragments.size(), 1U);
  // The 'a' takes column 0 and the tab fills columns 1 to 3, so 'b' lands at column 4.
  EXPECT_EQ(fragments[0].text, "a   b");
  // The source start stays put even though expansion made the text longer.
  EXPECT_EQ(fragments[0].source_start, 10U);
  StyledSpan control{"x\x1b", 0, 2, 0, {}};
  // The escape control is shown as the replacement character rather than written raw.
  EXPECT_EQ(table_layout::expand_cells(std::span(&control, 1))[0].text, "x\uFFFD");

  // Runs of plain ASCII between tabs, wide and joined clusters, controls and spans that carry the
  // column on: the same as expanding cluster by cluster.
  const std::vector<std::vector<std::string>> cells = {
      {"ab", "\tc", "d\te"},
      {"1234567\t8", "\t"},
      {"e\u0301\tx", "a\u0301b\t", "1\uFE0F\u20E3\t#"},
      {"\u4e2d\tz", "\U0001F600\t!"},
      {"abc", "\u0301d\t", "\u200d\tq"},
      {"x\x1b\t", "a\r\nb\t", "\x7f\t."},
      {"\U0001F1EB\U0001F1F7a\t", "a\U0001F1E9\tb"},
      {"\xff\xfe"
       "a\tb",
       "tail\xc3"},
  };
  for (const std::vector<std::string>& texts : cells) {
    std::vector<StyledSpan> spans;
    // Source ranges are laid end to end, as the spans of one cell would be.
    std::uint64_t at = 0;
    for (const std::string& text : texts) {
      spans.push_back({text, at, at + text.size(), 0, {}});
      at += text.size();
    }
    std::vector<std::string> shown;
    for (const StyledSpan& fragment : table_layout::expand_cells(spans)) {
      shown.push_back(fragment.text);
    }
    // The reference expansion is the cluster-by-cluster one above; the cell texts are printed on
    // failure.
    EXPECT_EQ(shown, expanded_cluster_by_cluster(spans)) << ::testing::PrintToString(texts);
  }
}

TEST(TableLayout, WrappedPiecesKeepTheirSourceRanges) {
  const std::string markdown = "|ab *cd*|\n|-|";
  // Width 7 leaves 3 columns of text, so "ab" and "cd" wrap onto separate rows.
  const auto laid = table_layout::layout_table(lines_of(markdown), 7);
  ASSERT_EQ(laid.size(), 1U);
  std::vector<std::string> pieces;
  for (const StyledSpan& span : laid[0]->spans) {
    // Frame spans are skipped so only the cell pieces and their source slices remain.
    if (span.style.inline_style == InlineStyle::TableFrame) continue;
    pieces.push_back(span.text + "=" +
                     markdown.substr(span.source_start, span.source_end - span.source_start) +
                     style_dump(span.style));
  }
  // Both pieces carry the header's bold, and "cd" keeps its italic and a source range inside the
  // asterisks.
  EXPECT_EQ(pieces, (std::vector<std::string>{"ab=ab bold", "cd=cd bold italic"}));
}

TEST(TableLayout, NoticeAfterATableGetsItsOwnLine) {
  MarkdownLine line;
  markdown::push_span(line, "a", 1, 2, {});
  // The hand-built line has one cell and no alignment, placed over the "a" span.
  line.tables.push_back({{{{0, 1}}}, {markdown::Alignment::None}, "", 0, 1});
  line.has_table = true;
  SpanStyle marker;
  marker.inline_style = InlineStyle::Marker;
  markdown::push_span(line, markdown::kTruncationNotice, 5, 9, marker);
  const std::vector<SharedMarkdownLine> lines = {std::make_shared<MarkdownLine>(line)};
  const auto laid = table_layout::layout_table(lines, 20);
  EXPECT_EQ(line_text(*laid[0]),
            "┌───┐\n│ a │\n└───┘\n" + std::string(markdown::kTruncationNotice));
  // The line feed set before the notice is the second-to-last span, and it borrows the notice's
  // source start of 5.
  const StyledSpan& feed = laid[0]->spans[laid[0]->spans.size() - 2];
  EXPECT_EQ(feed.text, "\n");
  EXPECT_EQ(feed.source_start, 5U);
}

TEST(TableLayout, UnchangedLinesAtTheSameWidthAreTheSameObjects) {
  const auto lines = lines_of("para\n\n|a|b|\n|-|-|\n\nend");
  const auto first = table_layout::layout_table(lines, 30);
  // Passing the earlier input and output lets layout reuse lines whose input object is unchanged.
  const auto again = table_layout::layout_table(lines, 30, lines, first);
  ASSERT_EQ(first.size(), 3U);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i].get(), first[i].get()) << i;
  // Lines without tables are shared with the input; a table line is a new one.
  EXPECT_EQ(first[0].get(), lines[0].get());
  EXPECT_NE(first[1].get(), lines[1].get());
  // A new line object is laid out again even at the same index.
  auto changed = lines;
  // A freshly rendered line with the same text is still a new object, so reuse is by identity, not
  // content.
  changed[1] = lines_of("|a|b|\n|-|-|")[0];
  const auto relaid = table_layout::layout_table(changed, 30, lines, first);
  EXPECT_NE(relaid[1].get(), first[1].get());
  // The trailing paragraph line is the same object as before and is reused.
  EXPECT_EQ(relaid[2].get(), first[2].get());
}

TEST(TableLayout, RuleRowSpansTheColumnsWithTwoColumnsOfPadding) {
  const std::vector<std::uint64_t> widths = {1, 3};
  const StyledSpan rule = table_layout::rule_row(table_layout::kMiddleJoints, widths, 42);
  // Each width gains two padding columns, so widths 1 and 3 draw 3 and 5 rule characters.
  EXPECT_EQ(rule.text, "├───┼─────┤");
  EXPECT_EQ(rule.source_start, 42U);
  // A rule has no source text of its own, so its range is empty at the given position.
  EXPECT_EQ(rule.source_end, 42U);
  EXPECT_EQ(rule.style.inline_style, InlineStyle::TableFrame);
}

TEST(TableLayout, ManyCellLinesStopAtTheLimit) {
  std::vector<StyledSpan> fragments = {{std::string(5000, 'x'), 0, 5000, 0, {}}};
  const table_layout::WrappedCell cell = table_layout::wrap_cell(fragments, 1);
  // At width 1, 5000 characters would need 5000 lines; the wrap stops at kMaxCellLines instead.
  EXPECT_EQ(cell.lines.size(), table_layout::kMaxCellLines);
  // An empty cell still yields one line, the single pair (0, 0).
  EXPECT_EQ(table_layout::wrap_cell({}, 5).lines,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
}

}  // namespace
}  // namespace nimb::tui::testing
