// The cell buffer: clipped writing, wide and zero-width clusters, styling, clearing; and styles.
#include "nimb/term/buffer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "nimb/term/unicode.hpp"

namespace nimb::term {
namespace {

using Rows = std::vector<std::string>;

Buffer blank(std::uint16_t width, std::uint16_t height) {
  return Buffer(Rect(0, 0, width, height));
}

TEST(TermBuffer, SetStringClipsAndSkips) {
  const struct {
    std::string text;
    std::size_t max_width;
    std::string row;
    std::uint16_t end;
  } cases[] = {
      {"hello", 99, "hello ", 5},
      {"hello world", 99, "hello ", 6},  // stops at the buffer's edge
      {"hello", 3, "hel   ", 3},         // stops at the width given
      {"a\tb\x1b"
       "c",
       99, "abc   ", 3},                                 // controls are skipped
      {"a\u200Bb", 99, "ab    ", 2},                     // zero-width clusters are skipped
      {"e\u0301x", 99, "e\u0301x    ", 2},               // combining marks stay in their cell
      {"xe\u0301 \u0301", 99, "xe\u0301 \u0301   ", 3},  // also after ASCII
      {"ab日本", 99, "ab日本", 6},
      {"abc日", 4, "abc   ", 3},  // a wide cluster that does not fit ends the write
      {"abcde日z", 99, "abcde ", 5},
      {"a\xffz", 99, "a\uFFFDz   ", 3},  // malformed bytes are drawn as U+FFFD
  };
  for (const auto& c : cases) {
    Buffer b = blank(6, 1);
    EXPECT_EQ(b.set_stringn(0, 0, c.text, c.max_width, Style{}), c.end) << c.text;
    EXPECT_EQ(b.lines(), Rows{c.row}) << c.text;
  }
}

// A text written at once is drawn as the same text written a cluster at a time: a cluster that
// repeats takes what was checked for the one before, which must be what checking it again gives,
// down to a replaced or a skipped character and the columns a cluster advances by.
TEST(TermBuffer, RepeatedClustersDrawAsEachDrawnAlone) {
  const std::string texts[] = {
      "\u2500\u2500\u252C\u2500\u2500 x \u2502 y \u2502",
      "\u65E5\u65E5a\u65E5",
      "a\u0301a\u0301e\u0301a\u0301",
      "\xff\xff\xfe\xff",
      "\u202E\u202Ex\u202E",
      "\x1b\x1b\u200B\u200B\u2022\u2022",
      "\U0001F469\u200D\U0001F467\U0001F469\u200D\U0001F467|",
      "\U0001F1EF\U0001F1F5\U0001F1EF\U0001F1F5",
      "o\u0308\u0301\u0323\u0330o\u0308\u0301\u0323\u0330",
  };
  const Style style = Style{}.with_fg(Color::indexed(3)).with_modifier(Modifier::Bold);
  for (const std::string& text : texts) {
    Buffer whole = blank(40, 1);
    const std::uint16_t end = whole.set_stringn(1, 0, text, 99, style);
    Buffer alone = blank(40, 1);
    std::uint16_t x = 1;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t next = grapheme_end(text, pos);
      x = alone.set_stringn(x, 0, text.substr(pos, next - pos), 99, style);
      pos = next;
    }
    EXPECT_EQ(end, x) << text;
    EXPECT_EQ(whole.lines(), alone.lines()) << text;
    for (std::uint16_t column = 0; column < 40; ++column) {
      EXPECT_EQ(*whole.cell({column, 0}), *alone.cell({column, 0})) << text << " at " << column;
      EXPECT_EQ(whole.cell({column, 0})->width(), alone.cell({column, 0})->width()) << text;
    }
  }
  // A repeat that does not fit ends the write as the first would.
  Buffer clipped = blank(5, 1);
  EXPECT_EQ(clipped.set_stringn(0, 0, "\u65E5\u65E5\u65E5", 5, Style{}), 4);
  EXPECT_EQ(clipped.lines(), Rows{"\u65E5\u65E5 "});
}

TEST(TermBuffer, WideClusterResetsTheCellItCovers) {
  Buffer b = blank(4, 1);
  const Style red = Style{}.with_fg(Color::indexed(1)).with_bg(Color::indexed(4));
  b.set_string(0, 0, "wxyz", red);
  b.set_string(1, 0, "日", Style{});
  EXPECT_EQ(b.lines(), Rows{"w日z"});
  const Cell* covered = b.cell({2, 0});
  ASSERT_NE(covered, nullptr);
  EXPECT_EQ(covered->symbol(), " ");
  EXPECT_EQ(covered->fg, Color::reset());
  EXPECT_EQ(covered->bg, Color::reset());
  // The wide cell keeps the colours under it where the new style sets none.
  EXPECT_EQ(b.cell({1, 0})->bg, Color::indexed(4));
  EXPECT_EQ(b.cell({1, 0})->width(), 2);
}

TEST(TermBuffer, SetLineStopsAtTheFirstClusterThatDoesNotFit) {
  Buffer b = blank(5, 1);
  const Line line({Span("abc"), Span("日", Style{}.with_modifier(Modifier::Bold)), Span("z")},
                  Style{}.with_fg(Color::indexed(2)));
  EXPECT_EQ(b.set_line(1, 0, line, 4), 4);
  EXPECT_EQ(b.lines(), Rows{" abc "});  // "z" would fit after the gap, but the line ended
  EXPECT_EQ(b.cell({1, 0})->fg, Color::indexed(2));
  EXPECT_EQ(b.cell({1, 0})->modifiers, Modifier::None);

  Buffer wide = blank(6, 1);
  wide.set_line(0, 0, line, 6);
  EXPECT_EQ(wide.lines(), Rows{"abc日z"});
  EXPECT_EQ(wide.cell({3, 0})->fg, Color::indexed(2));  // the line's colour shows through the span
  EXPECT_EQ(wide.cell({3, 0})->modifiers, Modifier::Bold);
}

TEST(TermBuffer, WritesOutsideTheAreaChangeNothing) {
  Buffer b(Rect(2, 3, 4, 2));
  EXPECT_EQ(b.set_string(0, 0, "x", Style{}), 0);
  EXPECT_EQ(b.set_string(6, 3, "x", Style{}), 6);
  b.set_string(4, 4, "xyz", Style{});
  EXPECT_EQ(b.lines(), (Rows{"    ", "  xy"}));
  EXPECT_EQ(b.cell({1, 3}), nullptr);
  EXPECT_EQ(b.cell({6, 3}), nullptr);
  EXPECT_EQ(b.cell({5, 4})->symbol(), "y");
}

TEST(TermBuffer, CellSymbolsNeverCarryControls) {
  Cell c;
  c.set_symbol("\x1b[2J");
  EXPECT_EQ(c.symbol(), "\uFFFD[2J");
  c.set_symbol("a\xC2\x9B");  // C1 CSI
  EXPECT_EQ(c.symbol(), "a\uFFFD");
  c.set_symbol("日");
  EXPECT_EQ(c.width(), 2);
  c.set_symbol("\u202Ex\u2066\u061C");  // bidirectional formatting characters
  EXPECT_EQ(c.symbol(), "\uFFFDx\uFFFD\uFFFD");
  EXPECT_EQ(c.width(), 4);  // the width of what the cell holds, not of what it was given
}

// Symbols of up to eight bytes live in the cell, longer ones on the heap: each form must hold its
// text exactly and compare, copy and give way to the other as a plain value.
TEST(TermBuffer, LongClustersKeepTheirTextAcrossForms) {
  // Each with a twin of the same length that differs in its last character.
  const struct {
    std::string cluster;
    std::string twin;
  } cases[] = {
      {"\U0001F1EF\U0001F1F5", "\U0001F1EF\U0001F1F4"},            // 8 bytes: the most held inline
      {"o\u0308\u0301\u0323\u0330", "o\u0308\u0301\u0323\u0331"},  // 9: the least held apart
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
       "\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F467"},
      {"e\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A\u030B\u030C",
       "e\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A\u030B\u030D"},
      {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
  };
  const Style style = Style{}.with_fg(Color::indexed(3));
  const auto cell_of = [&](std::string_view symbol) {
    Cell c;
    c.set_symbol(symbol);
    c.set_style(style);
    return c;
  };
  for (const auto& [cluster, twin] : cases) {
    Buffer b = blank(30, 2);
    b.set_string(0, 0, "ab" + cluster + "c", style);
    const Cell& written = *b.cell({2, 0});
    EXPECT_EQ(written.symbol(), cluster);
    EXPECT_EQ(written.width(), display_width(cluster));
    EXPECT_TRUE(b.lines()[0].starts_with("ab" + cluster + "c")) << cluster;

    EXPECT_EQ(written, cell_of(cluster)) << cluster;
    EXPECT_NE(written, cell_of(twin)) << cluster;
    Cell copy = written;
    EXPECT_EQ(copy, written) << cluster;
    copy.set_symbol(copy.symbol());  // its own text
    EXPECT_EQ(copy, written) << cluster;

    // Written over in the other form, a cell equals one that only ever held the new symbol.
    Cell x = written;
    x.set_symbol("x");
    EXPECT_EQ(x, cell_of("x"));
    x.set_symbol(twin);
    EXPECT_EQ(x, cell_of(twin));
    x.reset();
    EXPECT_EQ(x, Cell{});

    // Moved and copied between buffers, as scrolls and frames move them.
    Buffer other = b;
    other.scroll_rows(0, 1, -1);
    EXPECT_EQ(*other.cell({2, 1}), written);
    EXPECT_EQ(*other.cell({2, 0}), Cell{});
    Cell moved = std::move(copy);
    copy = moved;
    x = std::move(moved);
    for (const Cell* c : {&copy, &x}) {
      EXPECT_EQ(*c, written) << cluster;
      EXPECT_EQ(c->width(), written.width()) << cluster;
    }
  }
}

bool holds_unsafe(std::string_view symbol) {
  for (std::size_t pos = 0; pos < symbol.size();) {
    const Utf8Char c = decode_utf8(symbol, pos);
    if (!c.valid || is_control(c.scalar) || is_bidi_formatting(c.scalar)) return true;
    pos += c.length;
  }
  return false;
}

TEST(TermBuffer, NoWriteLeavesAnUnsafeCharacterInACell) {
  std::string every_unsafe;
  for (char32_t c = 0; c <= 0x9F; ++c) {
    if (is_control(c)) append_utf8(every_unsafe, c);
  }
  for (const char32_t c : {0x061Cu, 0x200Eu, 0x200Fu, 0x202Au, 0x202Bu, 0x202Cu, 0x202Du, 0x202Eu,
                           0x2066u, 0x2067u, 0x2068u, 0x2069u}) {
    append_utf8(every_unsafe, c);
  }
  std::vector<std::string> texts;
  texts.reserve(every_unsafe.size());
  for (std::size_t i = 0; i < every_unsafe.size(); ++i) {
    texts.push_back("a" + every_unsafe.substr(i) + "e\u0301");  // each one first in turn
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 500; ++round) {
    std::string random;
    for (int i = 0; i < 24; ++i) random += static_cast<char>(byte(rng));
    texts.push_back(random);
  }
  for (const std::string& text : texts) {
    Buffer b = blank(40, 3);
    b.set_string(0, 0, text, Style{});
    b.set_line(0, 1, Line(std::vector<Span>{Span(text), Span(text)}), 40);
    b.cell({0, 2})->set_symbol(text);
    for (const Cell& cell : b.content()) EXPECT_FALSE(holds_unsafe(cell.symbol())) << text;
  }
}

TEST(TermBuffer, GoldenDumpMarksStyleRuns) {
  Buffer b = blank(8, 2);
  b.set_string(0, 0, "ab",
               Style{}.with_fg(Color::rgb(0x81, 0xa2, 0xbe)).with_modifier(Modifier::Bold));
  b.set_string(2, 0, "日", Style{}.with_bg(Color::indexed(4)));
  b.set_string(5, 0, "z", Style{}.with_modifier(Modifier::Reversed | Modifier::Bold));
  b.set_string(0, 1, "plain", Style{}.with_underline_color(Color::rgb(1, 2, 3)));
  EXPECT_EQ(testing::dump_buffer(b),
            (Rows{"<fg=#81a2be bold>ab</><bg=i4>日</> <bold reversed>z</>  ",
                  "<ul=#010203>plain</>   "}));
}

TEST(TermBuffer, StyleAndClearRectangles) {
  Buffer b = blank(4, 3);
  for (std::uint16_t y = 0; y < 3; ++y)
    b.set_string(0, y, "abcd", Style{}.with_modifier(Modifier::Italic));
  b.set_style(Rect(1, 1, 10, 10),
              Style{}.with_bg(Color::rgb(1, 2, 3)).without_modifier(Modifier::Italic));
  EXPECT_EQ(b.cell({0, 1})->bg, Color::reset());
  EXPECT_EQ(b.cell({3, 2})->bg, Color::rgb(1, 2, 3));
  EXPECT_EQ(b.cell({3, 2})->modifiers, Modifier::None);
  EXPECT_EQ(b.cell({0, 2})->modifiers, Modifier::Italic);

  b.clear(Rect(1, 0, 2, 2));
  EXPECT_EQ(b.lines(), (Rows{"a  d", "a  d", "abcd"}));
  EXPECT_EQ(*b.cell({1, 1}), Cell{});
}

// A fill leaves each cell as a reset and a style over the whole area do, whatever the cell held:
// wide, inline and heap-held clusters, colours and modifiers.
TEST(TermBuffer, FillIsAResetAndAStyleInOnePass) {
  const Style styles[] = {
      Style{},
      Style{}.with_fg(Color::rgb(9, 8, 7)).with_bg(Color::indexed(17)),
      Style{}.with_underline_color(Color::indexed(3)).with_modifier(Modifier::Bold | Modifier::Dim),
      Style{}.without_modifier(Modifier::Italic),
  };
  for (const Style& style : styles) {
    Buffer filled = blank(12, 2);
    filled.set_string(0, 0, "a日\u00e9o\u0308\u0301\u0323\u0330x",
                      Style{}.with_fg(Color::indexed(1)).with_modifier(Modifier::Italic));
    filled.set_string(0, 1, "日\u0301\u0302\u0303 z", Style{}.with_bg(Color::rgb(1, 2, 3)));
    Buffer expected = filled;
    expected.reset();
    expected.set_style(expected.area(), style);
    filled.fill(style);
    EXPECT_EQ(testing::dump_buffer(filled), testing::dump_buffer(expected));
    for (std::size_t i = 0; i < filled.content().size(); ++i)
      ASSERT_EQ(filled.content()[i], expected.content()[i]) << i;
  }
}

TEST(TermStyle, PatchSemantics) {
  const Style base = Style{}
                         .with_fg(Color::indexed(1))
                         .with_bg(Color::indexed(2))
                         .with_modifier(Modifier::Bold)
                         .without_modifier(Modifier::Italic);
  const Style over = Style{}
                         .with_fg(Color::rgb(9, 9, 9))
                         .with_modifier(Modifier::Italic)
                         .without_modifier(Modifier::Bold);
  const Style patched = base.patch(over);
  EXPECT_EQ(patched.foreground, Color::rgb(9, 9, 9));
  EXPECT_EQ(patched.background, Color::indexed(2));  // unset parts show through
  EXPECT_EQ(patched.add_modifiers, Modifier::Italic);
  EXPECT_EQ(patched.sub_modifiers, Modifier::Bold);
  // Adding a modifier takes it out of the removed set.
  EXPECT_EQ(Style{}.without_modifier(Modifier::Dim).with_modifier(Modifier::Dim).sub_modifiers,
            Modifier::None);

  Cell c;
  c.modifiers = Modifier::Bold | Modifier::Dim;
  c.set_style(Style{}.with_modifier(Modifier::Reversed).without_modifier(Modifier::Dim));
  EXPECT_EQ(c.modifiers, Modifier::Bold | Modifier::Reversed);
}

TEST(TermGeometry, RectArithmeticSaturates) {
  const Rect edge(65530, 65000, 100, 1000);
  EXPECT_EQ(edge.width, 5);
  EXPECT_EQ(edge.height, 535);
  EXPECT_EQ(edge.right(), 65535);
  EXPECT_FALSE(edge.contains({65535, 65000}));
  EXPECT_TRUE(edge.contains({65534, 65534}));

  const Rect a(2, 2, 4, 4);
  EXPECT_EQ(a.intersection(Rect(4, 0, 10, 3)), Rect(4, 2, 2, 1));
  EXPECT_TRUE(a.intersection(Rect(10, 10, 2, 2)).is_empty());
  EXPECT_EQ(a.inner(Margin{1, 1}), Rect(3, 3, 2, 2));
  EXPECT_TRUE(a.inner(Margin{3, 0}).is_empty());
}

}  // namespace
}  // namespace nimb::term
