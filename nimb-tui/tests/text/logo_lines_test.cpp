// The logo pictures: the largest that fits is chosen, centred in the width, in the logo's colour.
#include "text/logo_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/unicode.hpp"
#include "test_palettes.hpp"

namespace nimb::tui::display {
namespace {

// A picture's size as the test reads it: rows, the first span's indent and the second span's
// width; an all-zero Shape stands for an empty result, meaning no variant fits.
struct Shape {
  std::size_t rows = 0;
  std::size_t indent = 0;
  std::size_t width = 0;

  friend bool operator==(const Shape&, const Shape&) = default;
};

// Only the first line is read here; the loop in the test checks every line has the same two spans,
// and .at() fails the test if a line has fewer.
Shape shape_of(const std::vector<term::Line>& lines) {
  if (lines.empty()) return {};
  const term::Line& first = lines.front();
  return {lines.size(), first.spans.at(0).width(), first.spans.at(1).width()};
}

// Classic needs 22 columns and 5 rows, so 21 columns or 4 rows yields nothing; a smaller variant
// is taken when the largest does not fit, as MavoBraille at 40x9 falls to its 5-row, 13-wide
// picture; the indent is the spare columns halved and rounded down, e.g. (40-13)/2 = 13 and
// (30-22)/2 = 4.
TEST(LogoLines, LargestVariantThatFits) {
  const ResolvedPalette palette = testing::colour_palette();
  const struct {
    StartupLogo logo;
    std::size_t width;
    std::size_t height;
    Shape shape;
  } cases[] = {
      {StartupLogo::Classic, 22, 5, {5, 0, 22}},
      {StartupLogo::Classic, 30, 40, {5, 4, 22}},
      {StartupLogo::Random, 23, 5, {5, 0, 22}},
      {StartupLogo::Classic, 21, 40, {}},
      {StartupLogo::Classic, 40, 4, {}},
      {StartupLogo::NimbBraille, 120, 40, {16, 43, 34}},
      {StartupLogo::NimbBraille, 34, 15, {10, 7, 20}},
      {StartupLogo::NimbBraille, 19, 40, {5, 5, 8}},
      {StartupLogo::MavoBraille, 25, 10, {10, 3, 19}},
      {StartupLogo::MavoBraille, 37, 19, {19, 0, 37}},
      {StartupLogo::MavoBraille, 40, 9, {5, 13, 13}},
      {StartupLogo::MavoBraille, 12, 40, {}},
      {StartupLogo::MavoBraille, 40, 4, {}},
      {StartupLogo::MavoMarkBraille, 36, 16, {16, 0, 36}},
      {StartupLogo::MavoMarkBraille, 16, 10, {5, 2, 11}},
  };
  for (const auto& c : cases) {
    // The last argument is no_color, left off here so the colour path is tested.
    const auto lines = logo_lines(c.logo, c.width, c.height, palette, false);
    EXPECT_EQ(shape_of(lines), c.shape)
        << static_cast<int>(c.logo) << " " << c.width << "x" << c.height;
    for (const term::Line& line : lines) {
      ASSERT_EQ(line.spans.size(), 2u);
      // The indent is plain spaces in the default style, so only the picture span carries a
      // colour.
      EXPECT_EQ(line.spans[0].content, std::string(c.shape.indent, ' '));
      EXPECT_EQ(line.spans[0].style, term::Style{});
      EXPECT_EQ(line.spans[1].width(), c.shape.width);
    }
  }
}

// Each Braille logo must use only the Braille Patterns block, U+2800 to U+28FF, at three heights,
// and Classic only the full block and space; `valid` catches malformed UTF-8 and the walk advances
// by each character's byte length.
TEST(LogoLines, PicturesUseOnlyTheirCharacters) {
  for (const StartupLogo logo :
       {StartupLogo::NimbBraille, StartupLogo::MavoBraille, StartupLogo::MavoMarkBraille}) {
    for (const std::size_t height : {5u, 10u, 19u}) {
      for (const term::Line& line :
           logo_lines(logo, 40, height, testing::colour_palette(), false)) {
        const std::string& text = line.spans[1].content;
        for (std::size_t pos = 0; pos < text.size();) {
          const term::Utf8Char c = term::decode_utf8(text, pos);
          EXPECT_TRUE(c.valid && c.scalar >= 0x2800 && c.scalar <= 0x28FF) << text;
          pos += c.length;
        }
      }
    }
  }
  for (const term::Line& line :
       logo_lines(StartupLogo::Classic, 22, 5, testing::colour_palette(), false)) {
    const std::string& text = line.spans[1].content;
    for (std::size_t pos = 0; pos < text.size();) {
      const term::Utf8Char c = term::decode_utf8(text, pos);
      EXPECT_TRUE(c.scalar == U'█' || c.scalar == U' ') << text;
      pos += c.length;
    }
  }
}

// Mavo logos take kMavoColor in colour, but fall back to `primary` when no_color is true or the
// palette is monochrome; NimbBraille always uses `primary`, and Classic with an empty palette
// keeps the default style.
TEST(LogoLines, MavoColourUnlessMonochrome) {
  const ResolvedPalette colour = testing::colour_palette();
  const ResolvedPalette mono = testing::monochrome_palette();
  const term::Style mavo = term::Style{}.with_fg(kMavoColor);
  const auto style_of = [](StartupLogo logo, const ResolvedPalette& palette, bool no_color) {
    // At 40x5 each logo yields its five-row picture, going by the shapes above, so at(0) has a
    // line to read.
    return logo_lines(logo, 40, 5, palette, no_color).at(0).spans.at(1).style;
  };
  EXPECT_EQ(style_of(StartupLogo::MavoBraille, colour, false), mavo);
  EXPECT_EQ(style_of(StartupLogo::MavoMarkBraille, colour, false), mavo);
  EXPECT_EQ(style_of(StartupLogo::MavoBraille, colour, true),
            term::Style{}.with_fg(*colour.primary));
  EXPECT_EQ(style_of(StartupLogo::MavoMarkBraille, mono, false),
            term::Style{}.with_fg(*mono.primary));
  EXPECT_EQ(style_of(StartupLogo::NimbBraille, colour, false),
            term::Style{}.with_fg(*colour.primary));
  EXPECT_EQ(style_of(StartupLogo::Classic, ResolvedPalette{}, false), term::Style{});
}

}  // namespace
}  // namespace nimb::tui::display
