// The views' text filters as case tables: what is replaced, how tabs expand by column, and where a
// one-line fit cuts.
#include "text/display_safe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimb::tui {
namespace {

// U+FFFD, the character each filtered scalar becomes in the expected outputs; it is one per
// scalar, so "\r\n" turns into two of them.
constexpr std::string_view kR = "\uFFFD";

// ESC, U+202E, U+061C, tab, LF and CR are replaced, while accented letters, wide CJK, ZWJ U+200D,
// private use U+E000 and U+FFFD itself pass through unchanged.
TEST(DisplaySafe, ReplacesControlsAndBidiFormattingOnly) {
  const struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"a\x1b[31mb", std::string("a") + std::string(kR) + "[31mb"},
      {"x\u202Ey\u061Cz", std::string("x") + std::string(kR) + "y" + std::string(kR) + "z"},
      {"\t\n\r", std::string(kR) + std::string(kR) + std::string(kR)},
      {"é漢\u200D\uE000\uFFFD", "é漢\u200D\uE000\uFFFD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The prefix shows that push_display_safe appends to `out` and leaves what was already there.
    std::string out = "kept|";
    push_display_safe(c.in, out);
    EXPECT_EQ(out, "kept|" + c.out) << c.in;
  }
}

// Tab stops fall every four columns: a tab at column 1 gives three spaces to reach 4, and at
// column 4 a full four to reach 8; other graphemes come back whole, or as one U+FFFD per unsafe
// scalar.
TEST(DisplaySafe, ExpandGraphemeReachesTheNextTabStop) {
  const struct {
    std::string_view grapheme;
    std::size_t column;
    std::string out;
  } cases[] = {
      {"\t", 0, "    "},
      {"\t", 1, "   "},
      {"\t", 3, " "},
      {"\t", 4, "    "},
      {"\r\n", 2, std::string(kR) + std::string(kR)},
      {"\x1b", 0, std::string(kR)},
      {"e\u0301", 7, "e\u0301"},
      {"漢", 5, "漢"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display::expand_grapheme(c.grapheme, c.column), c.out)
        << c.grapheme << " at " << c.column;
  }
}

// "…" takes one column of the width, so "abcdef" at 5 keeps four letters; width 0 gives nothing,
// and a single line break, CR LF included, becomes one space.
TEST(DisplaySafe, FitToWidthCutsOnClustersWithAnEllipsis) {
  const struct {
    std::string_view in;
    std::size_t width;
    std::string out;
  } cases[] = {
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd…"},
      {"abcdef", 3, "ab…"},
      {"ab", 0, ""},
      {"ab", 1, "…"},
      {"a", 1, "a"},
      {"a", 0, ""},
      {"ab漢", 3, "ab…"},
      {"a漢bc", 3, "a…"},  // the wide character does not fit the one column left
      {"one\ntwo", 7, "one two"},
      {"one\r\ntwo", 20, "one two"},
      {"a\tb", 10, "a   b"},
      {"a\x1b"
       "b",
       5, std::string("a") + std::string(kR) + "b"},
      {"x\u202Ey", 5, std::string("x") + std::string(kR) + "y"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},
      {"", 0, ""},
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_width(c.in, c.width), c.out) << c.in << " at " << c.width;
  }
}

// Trimming follows the White_Space property, so U+3000, NBSP and em space go as well, while spaces
// inside the text stay.
TEST(DisplaySafe, TrimWhiteSpaceUsesTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space(" \t\u3000word  x\u00A0\n"), "word  x");
  EXPECT_EQ(trim_white_space("\u2003"), "");
  EXPECT_EQ(trim_white_space("é"), "é");
}

}  // namespace
}  // namespace nimb::tui
