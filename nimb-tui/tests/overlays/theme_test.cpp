// The theme catalog: its carried document and readers, lookups, the light/dark switch and the
// palettes with their monochrome grays.
#include "overlays/theme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "nimb/protocol/json_writer.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Color;

// Prints each of r, g and b as two lowercase hex digits after '#', so Color::rgb(0xee, 0xee, 0xee)
// becomes "#eeeeee". The buffer of 8 holds those seven characters and the terminator. Because the
// output is lowercase, the round-trip test holds only while the carried document writes its
// colours in lowercase.
std::string hex(Color c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// Quotes and escapes through the protocol's own writer, so names come out exactly as
// append_json_string would emit them.
std::string json_text(std::string_view text) {
  std::string out;
  protocol::append_json_string(out, text);
  return out;
}

// The catalog in the document's layout: two-space indentation, ": " after names, declaration order.
std::string write_catalog(const Catalog& c) {
  std::string out = "{\n";
  out += "  \"default\": " + json_text(c.default_theme) + ",\n";
  out += "  \"paper\": " + json_text(c.paper) + ",\n";
  out += "  \"command\": {\n";
  out += "    \"name\": " + json_text(c.command.name) + ",\n";
  out += "    \"description\": " + json_text(c.command.description) + ",\n";
  out += "    \"slash_command\": " + json_text(c.command.slash_command) + ",\n";
  out += "    \"slash_aliases\": ";
  // An empty alias list stays "[]" on one line. Otherwise each alias takes its own line at six
  // spaces and the bracket closes at four. The round trip compares byte for byte, so this layout
  // must match the document exactly.
  if (c.command.slash_aliases.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < c.command.slash_aliases.size(); ++i) {
      out += (i == 0 ? "\n      " : ",\n      ") + json_text(c.command.slash_aliases[i]);
    }
    out += "\n    ]";
  }
  // order is the command's last member, so it takes no trailing comma, and the "}," that follows
  // leads into the themes array.
  out += ",\n    \"order\": " + std::to_string(c.command.order) + "\n  },\n";
  out += "  \"themes\": [";
  for (std::size_t t = 0; t < c.themes.size(); ++t) {
    const Theme& theme = c.themes[t];
    // The first theme opens without a separator and each later one starts with ",\n", which keeps
    // the array free of a trailing comma.
    out += t == 0 ? "\n    {\n" : ",\n    {\n";
    out += "      \"name\": " + json_text(theme.name) + ",\n";
    out += "      \"slug\": " + json_text(theme.slug) + ",\n";
    out += "      \"label\": " + json_text(theme.label) + ",\n";
    out += "      \"description\": " + json_text(theme.description) + ",\n";
    out += std::string("      \"dark\": ") + (theme.dark ? "true" : "false") + ",\n";
    out += std::string("      \"terminal_background\": ") +
           (theme.terminal_background ? "true" : "false") + ",\n";
    out += "      \"colors\": {\n";
    // in_order() is paired index for index with kPaletteKeys, so both must list the fifteen slots
    // in the same order; the last pair takes no comma.
    const auto colors = theme.colors.in_order();
    for (std::size_t i = 0; i < colors.size(); ++i) {
      out += "        " + json_text(theme::kPaletteKeys[i]) + ": " + json_text(hex(colors[i]));
      out += i + 1 < colors.size() ? ",\n" : "\n";
    }
    out += "      }\n    }";
  }
  out += "\n  ]\n}\n";
  return out;
}

// Reading the carried document and writing it back through write_catalog must give the same text,
// so no member is lost or reordered in parsing.
TEST(ThemeCatalog, CarriedDocumentReadsAndWritesBackIdentically) {
  const std::string_view document = theme::catalog_document();
  // Pinning the size makes any edit to the carried document show up here, even one that still
  // parses.
  EXPECT_EQ(document.size(), 6554u);
  const Catalog& c = theme::catalog();
  EXPECT_EQ(write_catalog(c), document);

  EXPECT_EQ(c.default_theme, "nimb");
  EXPECT_EQ(c.paper, "nimb-light");
  EXPECT_EQ(c.command.name, "theme");
  EXPECT_EQ(c.command.description, "Preview or choose a Nimb color theme");
  EXPECT_EQ(c.command.slash_command, "/theme");
  EXPECT_TRUE(c.command.slash_aliases.empty());
  EXPECT_EQ(c.command.order, 58);
  std::vector<std::string> names;
  names.reserve(c.themes.size());
  for (const Theme& theme : c.themes) names.push_back(theme.name);
  EXPECT_EQ(names, (std::vector<std::string>{"nimb", "nimb-glass", "nimb-orchid", "nimb-ember",
                                             "nimb-storm", "nimb-grove", "nimb-wave", "nimb-light",
                                             "nimb-dawn"}));
  // These indices follow the declaration order checked just above: 1 is nimb-glass, 7 is
  // nimb-light and 8 is nimb-dawn.
  EXPECT_TRUE(c.themes[1].terminal_background);
  EXPECT_FALSE(c.themes[7].dark);
  EXPECT_EQ(c.themes[8].colors.foreground, Color::rgb(0x57, 0x52, 0x79));
}

// Four threads call catalog() at the same time, and each must receive the same address that a
// later call returns.
TEST(ThemeCatalog, ParsedOnceForEveryThread) {
  std::vector<const Catalog*> seen(4, nullptr);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so every write to
    // `seen` is finished before the loop below reads it.
    std::vector<std::jthread> threads;
    threads.reserve(seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = &theme::catalog(); });
    }
  }
  for (const Catalog* c : seen) EXPECT_EQ(c, &theme::catalog());
}

// A one-theme catalog whose theme is `theme`, and whose command entry is `command`.
std::string catalog_text(std::string_view theme, std::string_view command = R"({"name":"theme",
    "description":"d","slash_command":"/theme","slash_aliases":[],"order":-3})") {
  // default and paper both name "a", which is the name theme_object gives its one theme. The
  // default command's order of -3 checks that a negative order is read.
  return std::string(R"({"default":"a","paper":"a","command":)") + std::string(command) +
         R"(,"themes":[)" + std::string(theme) + "]}";
}

// Fifteen distinct colours in palette order. The last is uppercase, so parsing must accept either
// case; the test below expects 0xee for it.
constexpr std::string_view kColors =
    R"({"background":"#000000","foreground":"#111111","primary":"#222222","secondary":"#333333",
        "accent":"#444444","success":"#555555","warning":"#666666","error":"#777777",
        "surface":"#888888","panel":"#999999","muted":"#aaaaaa","addition":"#bbbbbb",
        "addition_background":"#cccccc","deletion":"#dddddd","deletion_background":"#EEEEEE"})";

std::string theme_object(std::string_view members) {
  // `members` is spliced between "dark" and "colors", so any text passed in must end with a comma.
  return R"({"name":"a","slug":"s","label":"L","description":"D","dark":true,)" +
         std::string(members) + R"("colors":)" + std::string(kColors) + "}";
}

// A record can be written either as an object keyed by member name or as an array in declaration
// order, and both forms must give equal catalogs. The object form also skips unknown members such
// as "extra", even when their values are nested.
TEST(ThemeCatalog, RecordsReadAsObjectsOrArrays) {
  const auto as_object = theme::parse_catalog_json(
      catalog_text(theme_object(R"("terminal_background":true,"extra":[1,{"x":2}],)")));
  ASSERT_TRUE(as_object) << as_object.error();
  const Theme& theme = as_object->themes.at(0);
  EXPECT_TRUE(theme.terminal_background);
  EXPECT_EQ(theme.colors.deletion_background, Color::rgb(0xee, 0xee, 0xee));
  EXPECT_EQ(as_object->command.order, -3);

  // The array order is name, slug, label, description, dark, terminal_background and then the
  // fifteen colours. Unlike the object form, this array has no optional terminal_background entry.
  const std::string array_theme =
      R"(["a","s","L","D",true,true,["#000000","#111111","#222222","#333333","#444444",
         "#555555","#666666","#777777","#888888","#999999","#aaaaaa","#bbbbbb","#cccccc",
         "#dddddd","#eeeeee"]])";
  const auto as_array =
      theme::parse_catalog_json(R"(["a","a",["theme","d","/theme",[],-3],[)" + array_theme + "]]");
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(*as_array, *as_object);

  // When the object form leaves out terminal_background, it reads as false.
  const auto absent = theme::parse_catalog_json(catalog_text(theme_object("")));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->themes.at(0).terminal_background);
}

TEST(ThemeCatalog, MalformedRecordsAreRefused) {
  // Each text must fail to parse, and its error must contain the fragment. The cases are, in
  // order: a missing colours member, "dark" given twice, a six-element theme array, a number where
  // a bool belongs, an order too large to hold, a fractional order, a five-digit colour, and text
  // after the document.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {catalog_text(R"({"name":"a","slug":"s","label":"L","description":"D","dark":true})"),
       "missing field `colors`"},
      {catalog_text(theme_object(R"("dark":false,)")), "duplicate JSON object field: dark"},
      {catalog_text(R"(["a","s","L","D",true,{}])"), "invalid length 6, expected 7 elements"},
      {catalog_text(theme_object(R"("terminal_background":1,)")), "invalid type"},
      {catalog_text(theme_object(""), R"(["theme","d","/theme",[],18446744073709551615])"),
       "out of range"},
      {catalog_text(theme_object(""), R"(["theme","d","/theme",[],1.5])"), "invalid type"},
      {catalog_text(
           std::string(theme_object("")).replace(theme_object("").find("#EEEEEE"), 7, "#eeeee")),
       "expected #rrggbb"},
      {catalog_text(theme_object("")) + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto parsed = theme::parse_catalog_json(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
  }
}

// A colour is accepted only as '#' followed by exactly six hex digits, in either case. A missing
// '#', a shorter or longer run, a non-hex character, a sign, a leading space, the three-digit form
// and the empty string all give the same error.
TEST(ThemeCatalog, HexColours) {
  const struct {
    std::string_view text;
    bool ok;
    Color color;
  } cases[] = {
      {"#81a2be", true, Color::rgb(0x81, 0xa2, 0xbe)},
      {"#81A2BE", true, Color::rgb(0x81, 0xa2, 0xbe)},
      {"#000000", true, Color::rgb(0, 0, 0)},
      {"#FfFfFf", true, Color::rgb(255, 255, 255)},
      {"#81a2b", false, {}},
      {"#81a2be0", false, {}},
      {"#81a2beff", false, {}},
      {"81a2be", false, {}},
      {"#81a2bg", false, {}},
      {"#+1a2be", false, {}},
      {" #81a2b", false, {}},
      {"#fff", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto color = theme::parse_hex_color(c.text);
    ASSERT_EQ(color.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*color, c.color) << c.text;
    } else {
      EXPECT_EQ(color.error(), "expected #rrggbb") << c.text;
    }
  }
}

// Typed text matches a theme's slug, name or label regardless of case, but otherwise exactly. A
// leading space, an extra letter or a bare prefix finds nothing.
TEST(ThemeCatalog, FindThemeBySlugNameOrLabelInAnyCase) {
  const struct {
    std::string_view typed;
    const char* name;
  } cases[] = {
      {"vapor", "nimb"},       {"VaPoR", "nimb"},       {"NIMB", "nimb"},
      {"Paper", "nimb-light"}, {"paper", "nimb-light"}, {"NIMB-LIGHT", "nimb-light"},
      {"storm", "nimb-storm"}, {"Glass", "nimb-glass"}, {" paper", nullptr},
      {"papers", nullptr},     {"", nullptr},           {"nimb-", nullptr},
  };
  for (const auto& c : cases) {
    const Theme* theme = theme::find_theme(c.typed);
    if (c.name == nullptr) {
      EXPECT_EQ(theme, nullptr) << c.typed;
    } else {
      ASSERT_NE(theme, nullptr) << c.typed;
      EXPECT_EQ(theme->name, c.name) << c.typed;
    }
  }
}

TEST(ThemeSelection, DefaultsAndToggle) {
  const ThemeSelection defaults = theme::default_themes();
  EXPECT_EQ(defaults.current, theme::theme_named("nimb"));
  EXPECT_EQ(defaults.last_dark, theme::theme_named("nimb"));

  // From these cases, a dark current theme switches to nimb-light and leaves last_dark unchanged,
  // even when the current theme is a different dark theme such as nimb-glass. A light current
  // theme switches back to last_dark.
  const struct {
    const char* current;
    const char* last_dark;
    const char* next_current;
    const char* next_last_dark;
  } cases[] = {
      {"nimb-storm", "nimb-storm", "nimb-light", "nimb-storm"},
      {"nimb-light", "nimb-storm", "nimb-storm", "nimb-storm"},
      {"nimb-dawn", "nimb", "nimb", "nimb"},
      {"nimb-glass", "nimb", "nimb-light", "nimb"},
  };
  for (const auto& c : cases) {
    ThemeSelection selection{theme::theme_named(c.current), theme::theme_named(c.last_dark)};
    selection.toggle();
    EXPECT_EQ(selection.current->name, c.next_current) << c.current;
    EXPECT_EQ(selection.last_dark->name, c.next_last_dark) << c.current;
  }
  // Toggling twice from a dark theme that is also last_dark goes to nimb-light and then back to
  // that same theme.
  ThemeSelection twice{theme::theme_named("nimb-storm"), theme::theme_named("nimb-storm")};
  twice.toggle();
  twice.toggle();
  EXPECT_EQ(twice.current->name, "nimb-storm");
}

// Lists the fifteen optional slots in the same order as Palette::in_order(), so a whole palette
// can be compared as one array.
std::array<std::optional<Color>, 15> slots(const ResolvedPalette& p) {
  return {p.background,
          p.foreground,
          p.primary,
          p.secondary,
          p.accent,
          p.success,
          p.warning,
          p.error,
          p.surface,
          p.panel,
          p.muted,
          p.addition,
          p.addition_background,
          p.deletion,
          p.deletion_background};
}

// With colour enabled, every slot carries the theme's own colour unchanged. Only nimb-glass keeps
// terminal_background, and the default theme must equal the shared test palette.
TEST(ThemePalette, ColoursPassThroughWithoutNoColor) {
  for (const Theme& theme : theme::catalog().themes) {
    const ResolvedPalette resolved = theme::resolve_palette(theme, false);
    EXPECT_FALSE(resolved.monochrome);
    EXPECT_EQ(resolved.terminal_background, theme.name == "nimb-glass");
    std::array<std::optional<Color>, 15> expected;
    std::ranges::copy(theme.colors.in_order(), expected.begin());
    EXPECT_EQ(slots(resolved), expected) << theme.name;
  }
  EXPECT_EQ(slots(theme::resolve_palette(*theme::theme_named("nimb"), false)),
            slots(testing::colour_palette()));
}

TEST(ThemePalette, NoColorGraysOfTheDefaultTheme) {
  // Under no-colour, each slot of the default theme becomes the gray of the listed level,
  // monochrome is set and terminal_background is dropped. nimb-glass is the exception and keeps
  // its terminal_background.
  const ResolvedPalette resolved = theme::resolve_palette(*theme::theme_named("nimb"), true);
  EXPECT_TRUE(resolved.monochrome);
  EXPECT_FALSE(resolved.terminal_background);
  const struct {
    std::optional<Color> resolved;
    std::uint8_t level;
  } grays[] = {
      {resolved.background, 24},
      {resolved.surface, 30},
      {resolved.panel, 46},
      {resolved.foreground, 212},
      {resolved.primary, 157},
      {resolved.error, 141},
      {resolved.muted, 161},
      {resolved.warning, 201},
      {resolved.addition, 181},
      {resolved.addition_background, 33},
      // The plain gray 124 of `deletion` is too dark on 28; 132 is the nearest level that reads.
      {resolved.deletion, 132},
      {resolved.deletion_background, 28},
  };
  for (const auto& g : grays) EXPECT_EQ(g.resolved, testing::gray(g.level)) << int{g.level};
  EXPECT_TRUE(theme::resolve_palette(*theme::theme_named("nimb-glass"), true).terminal_background);
}

// The sRGB linearisation of level/255. For a gray all three channels are equal, so the weighted
// luminance reduces to this single value; level 0 gives 0 and level 255 gives 1.
double luminance_of(int level) {
  const double c = level / 255.0;
  const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  return linear;  // equal components: the weights sum to one
}

// Checks the contrast ratio (lighter + 0.05) / (darker + 0.05) against every background, requiring
// at least 4.5. An empty list counts as readable.
bool readable(int level, const std::vector<int>& backgrounds) {
  for (const int background : backgrounds) {
    const double a = luminance_of(level);
    const double b = luminance_of(background);
    if ((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) < 4.5) return false;
  }
  return true;
}

// Applies the luminance weights to the encoded channels and rounds to the nearest level, so pure
// green 255 gives lround(182.376) = 182.
int plain_gray(Color c) {
  return static_cast<int>(std::lround((0.7152 * c.g + 0.2126 * c.r) + 0.0722 * c.b));
}

// Text on the base is checked against the background and the surface, warning against the
// background and the panel, and addition and deletion against their own backgrounds. The chosen
// level must be the readable level nearest the plain gray, with ties going to the lower level.
// When no level at all is readable, the plain gray stays.
TEST(ThemePalette, NoColorTextGraysAreTheNearestReadableLevels) {
  for (const Theme& theme : theme::catalog().themes) {
    const Palette& c = theme.colors;
    const ResolvedPalette resolved = theme::resolve_palette(theme, true);
    const std::vector<int> base{plain_gray(c.background), plain_gray(c.surface)};
    const std::vector<int> panel{plain_gray(c.background), plain_gray(c.panel)};
    const struct {
      Color plain;
      std::optional<Color> adjusted;
      std::vector<int> backgrounds;
    } texts[] = {
        {c.foreground, resolved.foreground, base},
        {c.primary, resolved.primary, base},
        {c.secondary, resolved.secondary, base},
        {c.accent, resolved.accent, base},
        {c.success, resolved.success, base},
        {c.error, resolved.error, base},
        {c.muted, resolved.muted, base},
        {c.warning, resolved.warning, panel},
        {c.addition, resolved.addition, {plain_gray(c.addition_background)}},
        {c.deletion, resolved.deletion, {plain_gray(c.deletion_background)}},
    };
    EXPECT_EQ(resolved.background, testing::gray(static_cast<std::uint8_t>(base[0])));
    for (const auto& text : texts) {
      ASSERT_TRUE(text.adjusted);
      const int n = plain_gray(text.plain);
      // The level is read from the red channel, and the next check requires all three channels to
      // equal it.
      const int level = text.adjusted->r;
      EXPECT_EQ(*text.adjusted, testing::gray(static_cast<std::uint8_t>(level)));
      if (!readable(level, text.backgrounds)) {
        EXPECT_EQ(level, n) << theme.name;
        for (int l = 0; l <= 255; ++l) EXPECT_FALSE(readable(l, text.backgrounds)) << theme.name;
        continue;
      }
      const int distance = std::abs(level - n);
      for (int l = 0; l <= 255; ++l) {
        const int d = std::abs(l - n);
        if (d < distance || (d == distance && l < level)) {
          EXPECT_FALSE(readable(l, text.backgrounds)) << theme.name << " level " << l;
        }
      }
    }
  }
}

TEST(ThemePalette, ContrastAdjustedGray) {
  const std::array<Color, 2> black_white{Color::rgb(0, 0, 0), Color::rgb(255, 255, 255)};
  const std::array<Color, 2> black_gray{Color::rgb(0, 0, 0), Color::rgb(128, 128, 128)};
  // Against black and white, gray 117 is the nearest readable level to 100, with ratios of about
  // 4.56 and 4.61. Against black and 128, no level clears 4.5 on both, so 100 stays as it is. An
  // indexed colour passes through unchanged.
  EXPECT_EQ(theme::contrast_adjusted_gray(testing::gray(100), black_white), testing::gray(117));
  EXPECT_EQ(theme::contrast_adjusted_gray(testing::gray(100), black_gray), testing::gray(100));
  EXPECT_EQ(theme::contrast_adjusted_gray(Color::indexed(3), black_white), Color::indexed(3));
  // A background that is not RGB counts as black.
  const std::array<Color, 1> indexed{Color::indexed(7)};
  EXPECT_EQ(theme::contrast_adjusted_gray(testing::gray(20), indexed),
            theme::contrast_adjusted_gray(testing::gray(20), std::array{Color::rgb(0, 0, 0)}));
  // No backgrounds: the level itself passes.
  EXPECT_EQ(theme::contrast_adjusted_gray(testing::gray(9), {}), testing::gray(9));
}

}  // namespace
}  // namespace nimb::tui
