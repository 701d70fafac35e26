// The composer: word wrap and the cursor's row, selection columns and the selected line feed, the
// layout cache, styled rows, unsafe characters in an unfiltered draft, and completion rows.
#include "screen/composer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/testing/buffer_dump.hpp"
#include "nimb/term/unicode.hpp"
#include "test_keys.hpp"
#include "test_palettes.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using ColumnRange = std::pair<std::uint64_t, std::uint64_t>;

// "line/start:text" per visual row.
std::vector<std::string> rows(const ComposerLayout& layout) {
  // Turns the layout into "line/start:text" strings. Here line is the logical line, start is the
  // column in that line where the visual row begins, and text is what the row shows, trailing
  // blanks included.
  std::vector<std::string> out;
  out.reserve(layout.visual_lines.size());
  for (const VisualLine& row : layout.visual_lines) {
    out.push_back(std::to_string(row.line) + "/" + std::to_string(row.start_column) + ":" +
                  row.text);
  }
  return out;
}

// restore_text leaves the cursor after the text, which is why the cases below expect it on the
// last row.
PromptEditor editor_with(std::string_view text) {
  PromptEditor editor;
  editor.restore_text(text);
  return editor;
}

// At 8 columns "alpha beta" keeps "alpha " on row 0, starts "beta" at column 6, and puts the
// cursor at column 4 of row 1. A tab runs to the next multiple of four, so "ab\tc" at width 3
// gives "ab" plus two blanks split over two rows. A full row sends an end cursor to a new empty
// row, and a cluster wider than the row stays whole.
TEST(Composer, WrapAndCursor) {
  using Rows = std::vector<std::string>;
  const struct {
    std::string name;
    std::string text;
    std::size_t width;
    Rows expected;
    std::uint64_t cursor_row;
    std::uint64_t cursor_column;
  } cases[] = {
      {"empty draft", "", 8, {"0/0:"}, 0, 0},
      {"word break keeps the space above", "alpha beta", 8, {"0/0:alpha ", "0/6:beta"}, 1, 4},
      {"long word",
       std::string(20, 'a'),
       8,
       {"0/0:" + std::string(8, 'a'), "0/8:" + std::string(8, 'a'), "0/16:aaaa"},
       2,
       4},
      {"tab pieces", "ab\tc", 3, {"0/0:ab ", "0/3: c"}, 1, 2},
      {"full row with the cursor at its end", "abcd", 4, {"0/0:abcd", "0/4:"}, 1, 0},
      {"one column more", "abcde", 4, {"0/0:abcd", "0/4:e"}, 1, 1},
      {"trailing line feed", "ab\n", 4, {"0/0:ab", "1/0:"}, 1, 0},
      {"cluster wider than the row", "漢", 1, {"0/0:漢"}, 0, 2},
      {"leading blanks never break", "   abcdef", 4, {"0/0:   a", "0/4:bcde", "0/8:f"}, 2, 1},
      {"width 0 counts as 1", "ab", 0, {"0/0:a", "0/1:b", "0/2:"}, 2, 0},
  };
  // A fresh cache per case makes each layout computed, not reused.
  for (const auto& c : cases) {
    const PromptEditor editor = editor_with(c.text);
    ComposerLayoutCache cache;
    const ComposerLayout& layout = ui::composer_layout(cache, editor, c.width);
    EXPECT_EQ(rows(layout), c.expected) << c.name;
    EXPECT_EQ(layout.cursor_row, c.cursor_row) << c.name;
    EXPECT_EQ(layout.cursor_column, c.cursor_column) << c.name;
    // empty is set exactly when the draft has no text.
    EXPECT_EQ(layout.empty, c.text.empty()) << c.name;
  }
}

TEST(Composer, CursorInsideAWrappedLine) {
  PromptEditor editor = editor_with("alpha beta\ngamma");
  editor.offset_at_position(0, 7);  // just after the b of beta
  ComposerLayoutCache cache;
  const ComposerLayout& layout = ui::composer_layout(cache, editor, 8);
  EXPECT_EQ(rows(layout), (std::vector<std::string>{"0/0:alpha ", "0/6:beta", "1/0:gamma"}));
  EXPECT_EQ(layout.cursor_row, 1u);
  EXPECT_EQ(layout.cursor_column, 1u);
  EXPECT_EQ(layout.line_count, 2u);
}

TEST(Composer, SelectionColumns) {
  // The cursor goes to column 2 of "abcd", then Ctrl+Shift+End selects to the end of the text.
  PromptEditor editor = editor_with("abcd\nx\ty");
  editor.offset_at_position(0, 2);
  editor.handle_key(
      testing::key(term::Key::End, term::KeyModifiers::Ctrl | term::KeyModifiers::Shift));
  ComposerLayoutCache cache;
  const ComposerLayout& wide = ui::composer_layout(cache, editor, 8);
  ASSERT_EQ(wide.lines.size(), 2u);
  EXPECT_EQ(wide.lines[0].selection, ColumnRange(2, 5));
  EXPECT_EQ(wide.lines[1].selection, ColumnRange(0, 5));
  EXPECT_EQ(rows(wide), (std::vector<std::string>{"0/0:abcd", "1/0:x   y"}));

  // A line that fills the row puts the selected line feed on a row of its own.
  const ComposerLayout& narrow = ui::composer_layout(cache, editor, 4);
  // At 4 columns the tab piece "x   " fills a row of its own and "y" moves to the next.
  EXPECT_EQ(rows(narrow), (std::vector<std::string>{"0/0:abcd", "0/4:", "1/0:x   ", "1/4:y"}));
}

TEST(Composer, LaysOutOncePerRevisionAndWidth) {
  PromptEditor editor = editor_with("hello");
  ComposerLayoutCache cache;
  // The first call fills the cache for this revision at width 10.
  ui::composer_layout(cache, editor, 10);
  // A second frame that recomputed would not keep this mark.
  cache.layout->visual_lines[0].text = "marked";
  EXPECT_EQ(ui::composer_layout(cache, editor, 10).visual_lines[0].text, "marked");
  // A new width alone forces a fresh layout.
  EXPECT_EQ(ui::composer_layout(cache, editor, 9).visual_lines[0].text, "hello");
  cache.layout->visual_lines[0].text = "marked";
  // The insert bumps the editor's revision, so the cached layout at width 9 is stale even though
  // the width matches.
  editor.insert_text("!", EditGroup::Typing);
  EXPECT_EQ(ui::composer_layout(cache, editor, 9).visual_lines[0].text, "hello!");
  EXPECT_EQ(cache.revision, editor.revision());
  EXPECT_EQ(cache.width, 9u);
}

// The editor's range replacement takes text as given; nothing unsafe may reach a cell, and the
// cursor stays right after what is shown.
TEST(Composer, UnsafeCharactersInTheDraft) {
  PromptEditor editor;
  // The draft holds ESC opening a colour sequence, the U+202E format character and a tab.
  // replace_range stores them as given and reports Ok.
  ASSERT_EQ(editor.replace_range(0, 0, "a\x1b[31mb\u202Ec\td").status, EditStatus::Ok);
  ComposerLayoutCache cache;
  const ComposerLayout& layout = ui::composer_layout(cache, editor, 40);
  ASSERT_EQ(layout.visual_lines.size(), 1u);
  // ESC and U+202E each become one U+FFFD, and "[31m" stays as plain text. The tab starts at
  // column 9 and runs to 12, giving three blanks.
  EXPECT_EQ(layout.visual_lines[0].text, "a\uFFFD[31mb\uFFFDc   d");
  // The cursor column is measured on the replaced text, so it ends right after the last shown
  // cell.
  EXPECT_EQ(layout.cursor_column, term::display_width(layout.visual_lines[0].text));

  const HighlightContext context;
  const auto lines = ui::composer_visible_lines(layout.visual_lines, layout, 40, context,
                                                testing::colour_palette());
  term::Buffer buffer(term::Rect(0, 0, 40, 1));
  buffer.set_line(0, 0, lines[0], 40);
  // Every cell's symbol is decoded scalar by scalar, so a cluster of several code points is
  // checked in full.
  for (const term::Cell& cell : buffer.content()) {
    for (std::size_t pos = 0; pos < cell.symbol().size();) {
      const term::Utf8Char c = term::decode_utf8(cell.symbol(), pos);
      EXPECT_FALSE(display::is_unsafe_char(c.scalar))
          << "U+" << std::hex << std::uint32_t{c.scalar};
      pos += c.length;
    }
  }
}

// Stands in for the usage lookup: only "help" counts as a command with a usage.
bool knows_usage(std::string_view name) { return name == "help"; }

TEST(Composer, StyledRows) {
  const protocol::CommandDescriptor help{"help", "Show help", "/help", {}, 0};
  HighlightContext context;
  // The context tells the highlighter which commands exist, which of them have usages, and which
  // files an "@" may name.
  context.commands = {&help};
  context.has_usage = knows_usage;
  context.files = {"a.txt"};

  // Lays out at 12 columns, styles the visible rows and dumps the buffer as tagged text.
  const auto draw = [&](PromptEditor& editor, const ResolvedPalette& palette) {
    ComposerLayoutCache cache;
    const ComposerLayout& layout = ui::composer_layout(cache, editor, 12);
    const auto lines =
        ui::composer_visible_lines(layout.visual_lines, layout, 12, context, palette);
    term::Buffer buffer(term::Rect(0, 0, 12, static_cast<std::uint16_t>(lines.size())));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      buffer.set_line(0, static_cast<std::uint16_t>(i), lines[i], 12);
    }
    return term::testing::dump_buffer(buffer);
  };

  // At 12 columns the draft wraps after "/help ", so the file mention and the backtick span land
  // on row two. The command, the known file and the code between backticks each get their own
  // style.
  PromptEditor command = editor_with("/help @a.txt `x`");
  EXPECT_EQ(
      draw(command, testing::colour_palette()),
      (std::vector<std::string>{"<fg=#81a2be bold>/help</>       ",
                                "<fg=#c5cd78 underlined>@a.txt</> <fg=#a0a0a8 dim>`</><fg=#f0c674 "
                                "bg=#2d2d38>x</><fg=#a0a0a8 dim>`</>  "}));

  // A selection across the line feed: its clusters and one space for the feed, in the colours of
  // the selection over the heading's; in monochrome, bold and reversed.
  PromptEditor heading = editor_with("# ab\ncd");
  heading.offset_at_position(0, 3);
  heading.handle_key(testing::key(term::Key::Down, term::KeyModifiers::Shift));
  EXPECT_EQ(
      draw(heading, testing::colour_palette()),
      (std::vector<std::string>{"<fg=#81a2be bold># a</><fg=#18181e bg=#81a2be bold>b </>       ",
                                "<fg=#18181e bg=#81a2be bold>cd</>          "}));
  // Monochrome keeps the heading's bold and marks the selection by reversing. The blank for the
  // line feed has no foreground.
  EXPECT_EQ(draw(heading, testing::monochrome_palette()),
            (std::vector<std::string>{
                "<fg=#9d9d9d bold># a</><fg=#9d9d9d bold reversed>b</><bold reversed> </>       ",
                "<bold reversed>cd</>          "}));
}

TEST(Composer, CompletionRows) {
  const std::vector<CompletionRow> candidates = {{"/help", "Show help"},
                                                 {"/skill:lint\x1b", "[project:nimb] Lint"}};
  // Each row joins label and description with two blanks into a single span. The ESC after the
  // skill name becomes U+FFFD.
  const auto lines = ui::completion_rows(candidates);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].spans[0].content, "/help  Show help");
  EXPECT_EQ(lines[1].spans[0].content, "/skill:lint\uFFFD  [project:nimb] Lint");
}

}  // namespace
}  // namespace nimb::tui
