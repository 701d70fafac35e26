// The text fitting helpers, pinned as texts: the cell buffer would hide a helper that forgot to
// filter, since it drops controls itself.
#include "text/ui.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/testing/buffer_dump.hpp"
#include "nimb/term/unicode.hpp"
#include "test_palettes.hpp"

namespace nimb::tui::display {
namespace {

using Rows = std::vector<std::string>;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UiText, UnsafeCharactersAreControlsAndBidiFormatting) {
  const struct {
    char32_t scalar;
    bool unsafe;
  } cases[] = {
      {0x00, true},    {0x07, true},    {0x1F, true},    {0x20, false},   {0x7E, false},
      {0x7F, true},    {0x9F, true},    {0xA0, false},   {0x061B, false}, {0x061C, true},
      {0x200D, false}, {0x200E, true},  {0x200F, true},  {0x2029, false}, {0x202A, true},
      {0x202E, true},  {0x202F, false}, {0x2065, false}, {0x2066, true},  {0x2069, true},
      {0x206A, false}, {0xFFFD, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unsafe_char(c.scalar), c.unsafe) << std::hex << static_cast<unsigned>(c.scalar);
  }
  std::string out = "kept:";
  push_display_safe("a\x1b[0m\u202Eb\u061C\xff\u0085\u00e9", out);
  EXPECT_EQ(out, "kept:a\uFFFD[0m\uFFFDb\uFFFD\uFFFD\uFFFD\u00e9");
}

TEST(UiText, ColumnWalkStopsTabsEveryFourColumns) {
  EXPECT_EQ(cluster_columns("\t", 0), 4u);
  EXPECT_EQ(cluster_columns("\t", 1), 3u);
  EXPECT_EQ(cluster_columns("\t", 3), 1u);
  EXPECT_EQ(cluster_columns("\t", 4), 4u);
  EXPECT_EQ(cluster_columns("日", 5), 2u);
  EXPECT_EQ(cluster_columns("e\u0301", 5), 1u);
  // An unsafe character is measured as the U+FFFD that is shown for it.
  EXPECT_EQ(cluster_columns("\x1b", 0), 1u);
  EXPECT_EQ(cluster_columns("\u202E", 0), 1u);
}

TEST(UiText, SanitizeText) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"x\r\ny\rz", "x\ny\nz"},
      {"\r\r\n", "\n\n"},
      {"\tA", "    A"},
      {"ab\tc", "ab  c"},
      {"日\tc", "日  c"},               // after a two-column character
      {"e\u0301\tc", "e\u0301   c"},    // a combining mark takes no column
      {"abcde\nf\tg", "abcde\nf   g"},  // the column restarts after a line feed
      {"a\x07\tb", "a\uFFFD  b"},       // BEL becomes U+FFFD, one column wide
      {"a\u202Eb\u061Cc", "a\uFFFDb\uFFFDc"},
      {"\x1b[2J\u0085\xff", "\uFFFD[2J\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_text(c.text), c.expected) << c.text;
}

TEST(UiText, SingleLinePreviews) {
  const std::string a158 = repeat("a", 158);
  const std::string marks160 = repeat("e\u0301", 160);
  const struct {
    std::string text;
    std::string head;
    std::string tail;
  } cases[] = {
      {"", "", ""},
      {"x\r\ny", "x y", "x y"},  // CR LF is one cluster and one space
      {"x\ry\nz\tw", "x y z w", "x y z w"},
      {"a\x07\u202E\u061Cb", "a\uFFFD\uFFFD\uFFFDb", "a\uFFFD\uFFFD\uFFFDb"},
      // 160 clusters, counting CR LF as one, fit; a 161st is cut.
      {a158 + "\r\nb", a158 + " b", a158 + " b"},
      {a158 + "\r\nbc", a158 + " b…", "…" + repeat("a", 157) + " bc"},
      {"x\r\n" + repeat("b", 159), "x " + repeat("b", 158) + "…", "… " + repeat("b", 159)},
      {marks160, marks160, marks160},
      {"z" + marks160, "z" + repeat("e\u0301", 159) + "…", "…" + marks160},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(single_line_preview(c.text), c.head) << c.text;
    EXPECT_EQ(single_line_tail_preview(c.text), c.tail) << c.text;
  }
}

TEST(UiText, CutsToAWidth) {
  const struct {
    std::string text;
    std::size_t width;
    std::string truncated;
    std::string elided;
  } cases[] = {
      {"hello", 0, "", ""},
      {"hello", 1, "…", "…"},
      {"hello", 3, "he…", "…lo"},
      {"hello", 4, "hel…", "…llo"},  // one column short
      {"hello", 5, "hello", "hello"},
      {"", 0, "", ""},
      {"ab日c", 4, "ab…", "…日c"},     // the wide character does not fit before the mark
      {"ab日cd", 4, "ab…", "…cd"},     // nor does it fit after it
      {"ab日c", 5, "ab日c", "ab日c"},  // exactly wide enough
      {"ae\u0301bc", 3, "ae\u0301…", "…bc"},
      {"abce\u0301", 3, "ab…", "…ce\u0301"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_to_width(c.text, c.width), c.truncated) << c.text << " at " << c.width;
    EXPECT_EQ(elide_start_to_width(c.text, c.width), c.elided) << c.text << " at " << c.width;
  }
}

TEST(UiText, PreviewToWidth) {
  const struct {
    std::string text;
    std::size_t width;
    std::string expected;
  } cases[] = {
      {"hello world", 0, ""},
      {"hello world", 1, "…"},
      {"hello world", 5, "hell…"},
      {"hello world", 11, "hello world"},
      {"x\r\ny\tz", 10, "x y z"},
      {"a\x07\u202Eb", 10, "a\uFFFD\uFFFDb"},
      {"ab日cd", 4, "ab…"},  // never wider than asked, even with a wide character at the cut
      {"abc日", 4, "abc…"},
      {"ae\u0301\u0302bcd", 3, "ae\u0301\u0302…"},
      {repeat("a", 200), 170, repeat("a", 160) + "…"},
  };
  for (const auto& c : cases) {
    const std::string fitted = preview_to_width(c.text, c.width);
    EXPECT_EQ(fitted, c.expected) << c.text << " at " << c.width;
    EXPECT_LE(term::display_width(fitted), c.width) << c.text;
  }
}

TEST(UiText, SliceColumns) {
  const struct {
    std::string text;
    std::size_t start;
    std::size_t width;
    std::string expected;
    std::size_t column;
  } cases[] = {
      {"xy\tz", 1, 4, "y  z", 1},   // the tab spans columns 2 and 3
      {"ab\tcd", 3, 2, " c", 3},    // a tab across the start gives its columns inside
      {"ab\tcd", 1, 2, "b ", 1},    // and across the end
      {"\tz", 0, 2, "  ", 0},       // a tab at column 0
      {"日\tz", 0, 9, "日  z", 0},  // after a wide character
      {"ab日", 0, 3, "ab日", 0},    // a wide character at the right edge is taken whole
      {"日ab", 1, 2, "a", 2},       // one across the start is left out
      {"ae\u0301b", 1, 1, "e\u0301", 1},
      {"abc", 5, 0, "", 5},   // no width
      {"abc", 10, 2, "", 3},  // nothing there: where the walk stopped
      {"abcdef", 2, 2, "cd", 2},
  };
  for (const auto& c : cases) {
    const ColumnSlice slice = slice_columns(c.text, c.start, c.width);
    EXPECT_EQ(slice.text, c.expected) << c.text << " from " << c.start;
    EXPECT_EQ(slice.column, c.column) << c.text << " from " << c.start;
  }
}

TEST(UiText, WrapPreview) {
  const struct {
    std::string text;
    std::size_t width;
    std::size_t max_rows;
    Rows expected;
  } cases[] = {
      {"abcdefghij", 4, 2, {"abcd", "efg…"}},
      {"abcdefghij", 4, 3, {"abcd", "efgh", "ij"}},
      {"abcdefgh", 4, 2, {"abcd", "efgh"}},
      {"", 4, 2, {""}},
      {"abc", 0, 2, {}},
      {"abc", 4, 0, {}},
      {"ab日c", 3, 5, {"ab", "日c"}},
      {"abc日d", 4, 1, {"abc…"}},  // the cut row had room for the mark
      {"abc日日", 4, 1, {"abc…"}},
      {"日x", 1, 3, {"日", "x"}},  // too wide for any row: on a row of its own
      {"a\r\nb\tc\x07", 10, 2, {"a b c\uFFFD"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_preview(c.text, c.width, c.max_rows), c.expected)
        << c.text << " at " << c.width << "x" << c.max_rows;
  }
}

Rows draw(const term::Line& line, std::uint16_t width) {
  term::Buffer buffer(term::Rect(0, 0, width, 1));
  buffer.set_line(0, 0, line, width);
  return term::testing::dump_buffer(buffer);
}

TEST(UiText, RowWithTrailingLabel) {
  const struct {
    ResolvedPalette palette;
    bool selected;
    std::string row;
  } cases[] = {
      {testing::colour_palette(), false, "  <fg=#81a2be bold>gpt</>  fast\uFFFDmodel wit…"},
      {testing::colour_palette(), true,
       "<fg=#18181e bg=#81a2be bold>› gpt  fast\uFFFDmodel wit…</>"},
      {testing::terminal_background_palette(), false,
       "  <fg=#b2ccff bold>gpt</>  fast\uFFFDmodel wit…"},
      {testing::monochrome_palette(), false, "  <fg=#9d9d9d bold>gpt</>  fast\uFFFDmodel wit…"},
      {testing::monochrome_palette(), true, "<bold reversed>› gpt  fast\uFFFDmodel wit…</>"},
  };
  for (const auto& c : cases) {
    const term::Line line =
        row_with_trailing_label("gpt", "fast\x07model\twith tabs", c.selected, 22, c.palette);
    ASSERT_EQ(line.spans.size(), 4u);
    EXPECT_EQ(line.spans[3].content, "fast\uFFFDmodel wit…");  // the description, filtered and cut
    EXPECT_EQ(draw(line, 22), Rows{c.row});
  }
  // A name that leaves no room gets no description.
  const term::Line crowded =
      row_with_trailing_label("a-very-long-name", "text", false, 10, testing::colour_palette());
  EXPECT_EQ(crowded.spans[3].content, "");
  EXPECT_EQ(crowded.width(), 20u);
}

}  // namespace
}  // namespace nimb::tui::display
