// The theme and logo pickers: opening on the current choice, the keys that move, cancel and apply
// (Enter only once a frame has shown the highlight), and the drawn box as golden cell rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "overlays/logo_picker.hpp"
#include "overlays/theme_picker.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;
using Rows = std::vector<std::string>;
using ThemeKind = ThemePickerOutcome::Kind;
using LogoKind = LogoPickerOutcome::Kind;

KeyEvent key(Key k, KeyModifiers modifiers = KeyModifiers::None) {
  return {KeyCode::of(k), modifiers, term::KeyKind::Press};
}
KeyEvent character(char32_t c, KeyModifiers modifiers = KeyModifiers::None) {
  return {KeyCode::character(c), modifiers, term::KeyKind::Press};
}

struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

// Each call builds a fresh buffer at the origin, so no cells are left from an earlier draw. The
// picker is taken by non-const reference because drawing updates `picker.drawn`: which row, if
// any, the frame showed as highlighted.
Drawn draw(ThemePicker& picker, std::uint16_t width, std::uint16_t height,
           const ResolvedPalette& palette, bool no_color = false) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map =
      theme_picker::draw_overlay(buffer, buffer.area(), picker, palette, no_color);
  return {term::testing::dump_buffer(buffer), map};
}

// Works like the theme overload: a fresh buffer per call, and the draw updates the logo picker's
// `drawn` record that Enter depends on.
Drawn draw(LogoPicker& picker, std::uint16_t width, std::uint16_t height,
           const ResolvedPalette& palette, bool no_color = false) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map =
      logo_picker::draw_overlay(buffer, buffer.area(), picker, palette, no_color);
  return {term::testing::dump_buffer(buffer), map};
}

// Returns the catalog's own entry, so tests can compare addresses, both directly and through the
// theme pointer an Apply outcome carries.
const Theme& named(std::string_view name) {
  const Theme* theme = theme::theme_named(name);
  EXPECT_NE(theme, nullptr) << name;
  return *theme;
}

// Catalog order here is Vapor, Glass, Orchid, Ember, Storm, Grove, Wave, Paper, Dawn, so
// nimb-ember opens on index 3.
TEST(ThemePicker, OpensOnTheCurrentThemeAndAppliesOnlyWhatWasDrawn) {
  ThemePicker picker = ThemePicker::open(named("nimb-ember"));
  EXPECT_EQ(picker.highlight, 3u);
  EXPECT_EQ(picker.drawn.shown(), std::nullopt);
  // Nothing has been drawn yet, so Enter is swallowed rather than applying a highlight the user
  // never saw.
  EXPECT_EQ(picker.handle_key(key(Key::Enter)).kind, ThemeKind::None);

  // The draw records row 3 as shown, which is what lets the next Enter apply Ember.
  draw(picker, 50, 14, testing::colour_palette());
  EXPECT_EQ(picker.handle_key(key(Key::Enter)),
            (ThemePickerOutcome{ThemeKind::Apply, &named("nimb-ember")}));

  // A move and Enter in one burst: the new row has not been shown yet.
  EXPECT_EQ(picker.handle_key(key(Key::Down)).kind, ThemeKind::None);
  // Down already cleared the shown record, so this Enter does nothing even though the highlight
  // sits on Storm.
  EXPECT_EQ(picker.handle_key(key(Key::Enter)).kind, ThemeKind::None);
  EXPECT_EQ(&picker.highlighted_theme(), &named("nimb-storm"));
  draw(picker, 50, 14, testing::colour_palette());
  EXPECT_EQ(picker.handle_key(key(Key::Enter)),
            (ThemePickerOutcome{ThemeKind::Apply, &named("nimb-storm")}));

  // A theme the catalog does not hold opens on the first row.
  Theme stranger = named("nimb-ember");
  // A copy that differs only by a trailing space in its name matches no catalog row, and open
  // falls back to row 0.
  stranger.name = "nimb-ember ";
  EXPECT_EQ(ThemePicker::open(stranger).highlight, 0u);
}

// Each case sets the highlight to `from` and records that row as drawn, then sends one key. The
// catalog has nine rows, 0 to 8, so End lands on 8.
TEST(ThemePicker, KeysMoveClampAndCancel) {
  const struct {
    // Starting highlight, which is also the row recorded as already drawn.
    std::size_t from;
    KeyEvent key;
    ThemeKind kind;
    // Expected highlight after the key. PageUp and PageDown move five rows and clamp: 2 goes to 7,
    // 7 to 2, 6 stops at 8, 3 stops at 0.
    std::size_t to;
    // Whether `drawn.shown()` still holds a value afterwards. Every movement key clears it, even
    // when clamping leaves the highlight in place, as with Up at 0 or Down at 8. Cancel and
    // ignored keys keep it.
    bool keeps_drawn;
  } cases[] = {
      {0, key(Key::Up), ThemeKind::None, 0, false},
      {4, key(Key::Up), ThemeKind::None, 3, false},
      {8, key(Key::Down), ThemeKind::None, 8, false},
      {4, key(Key::Home), ThemeKind::None, 0, false},
      {4, key(Key::End), ThemeKind::None, 8, false},
      {6, key(Key::PageDown), ThemeKind::None, 8, false},
      {2, key(Key::PageDown), ThemeKind::None, 7, false},
      {3, key(Key::PageUp), ThemeKind::None, 0, false},
      {7, key(Key::PageUp), ThemeKind::None, 2, false},
      {4, key(Key::Esc), ThemeKind::Cancel, 4, true},
      {4, key(Key::Esc, KeyModifiers::Shift), ThemeKind::Cancel, 4, true},
      {4, character(U'c', KeyModifiers::Ctrl), ThemeKind::Cancel, 4, true},
      {4, character(U'c', KeyModifiers::Ctrl | KeyModifiers::Shift), ThemeKind::None, 4, true},
      {4, character(U'C', KeyModifiers::Ctrl), ThemeKind::None, 4, true},
      {4, character(U'c'), ThemeKind::None, 4, true},
      {4, key(Key::Enter, KeyModifiers::Alt), ThemeKind::None, 4, true},
      {4, key(Key::Down, KeyModifiers::Ctrl), ThemeKind::None, 4, true},
      {4, key(Key::Up, KeyModifiers::Shift), ThemeKind::None, 4, true},
      {4, key(Key::Left), ThemeKind::None, 4, true},
      {4, key(Key::Tab), ThemeKind::None, 4, true},
      {4, key(Key::Backspace), ThemeKind::None, 4, true},
  };
  // The modifier rows pin exact matching. Esc cancels with or without Shift. Ctrl+c cancels, but
  // Ctrl+Shift+c, Ctrl+C and a plain c do not. Modified Enter, Down and Up are ignored.
  for (const auto& c : cases) {
    ThemePicker picker;
    picker.highlight = c.from;
    // Starts each case as if a frame had already shown the `from` row, so the test can see whether
    // the key clears that record.
    picker.drawn.record(c.from);
    const ThemePickerOutcome outcome = picker.handle_key(c.key);
    // The starting row and key number are streamed so a failing table row can be told apart.
    EXPECT_EQ(outcome.kind, c.kind) << c.from << " " << static_cast<int>(c.key.code.key);
    EXPECT_EQ(picker.highlight, c.to) << c.from << " " << static_cast<int>(c.key.code.key);
    EXPECT_EQ(picker.drawn.shown().has_value(), c.keeps_drawn)
        << c.from << " " << static_cast<int>(c.key.code.key);
  }
}

TEST(ThemePicker, RowTexts) {
  // Names are padded to nine columns before the description, as in "Vapor" plus four spaces.
  EXPECT_EQ(theme_picker::row_lines(0, 2),
            Rows({"Vapor    Quiet blue and spectral teal",
                  "Glass    Terminal-backed glass with luminous ice and mint"}));
  // Asking for five rows from index 8 yields one, because the count is clamped at the catalog's
  // end.
  EXPECT_EQ(theme_picker::row_lines(8, 5), Rows({"Dawn     Blush canvas and muted berry"}));
}

TEST(LogoPicker, OpensOnTheSettingWithTheLogoRandomStandsFor) {
  // Logo rows are Random, Classic NIMB, Nimb Braille, Mavo Braille and Mavo Mark Braille. With the
  // setting Random, `run_logo` takes the second argument.
  LogoPicker random =
      LogoPicker::open(StartupLogo::Random, StartupLogo::MavoBraille, StartupLogo::Classic);
  EXPECT_EQ(random.highlight, 0u);
  EXPECT_EQ(random.run_logo, StartupLogo::MavoBraille);
  EXPECT_EQ(random.drawn.shown(), std::nullopt);

  // With a fixed setting, the highlight is that logo's row (2 for Nimb Braille), and `run_logo`
  // takes the third argument.
  const LogoPicker fixed =
      LogoPicker::open(StartupLogo::NimbBraille, StartupLogo::NimbBraille, StartupLogo::Classic);
  EXPECT_EQ(fixed.highlight, 2u);
  EXPECT_EQ(fixed.run_logo, StartupLogo::Classic);

  EXPECT_EQ(random.handle_key(key(Key::Enter)).kind, LogoKind::None);
  draw(random, 40, 8, testing::colour_palette());
  // Applying Random carries both the setting and the logo it stands for this run.
  EXPECT_EQ(random.handle_key(key(Key::Enter)),
            (LogoPickerOutcome{LogoKind::Apply, StartupLogo::Random, StartupLogo::MavoBraille}));

  EXPECT_EQ(random.handle_key(key(Key::End)).kind, LogoKind::None);
  EXPECT_EQ(logo_picker::row_lines(random.highlight, 1), Rows({"Mavo Mark Braille"}));
  draw(random, 40, 8, testing::colour_palette());
  // A fixed logo is applied with the same value in both fields.
  EXPECT_EQ(random.handle_key(key(Key::Enter)),
            (LogoPickerOutcome{LogoKind::Apply, StartupLogo::MavoMarkBraille,
                               StartupLogo::MavoMarkBraille}));
  // From row 4, PageUp returns to row 0.
  EXPECT_EQ(random.handle_key(key(Key::PageUp)).kind, LogoKind::None);
  EXPECT_EQ(random.highlight, 0u);
  EXPECT_EQ(random.handle_key(character(U'c', KeyModifiers::Ctrl)).kind, LogoKind::Cancel);
}

// A 44 by 6 box keeps rows 0 and 5 for the border and row 1 for the note, which leaves three list
// rows. With the highlight at 5, the window shows indices 3 to 5, so the highlight sits on the
// last visible row. Unhighlighted texts are clipped at the 42-column interior after their
// two-space indent.
TEST(ThemePickerDraw, RowsAroundTheHighlight) {
  ThemePicker picker;
  picker.highlight = 5;
  Drawn drawn = draw(picker, 44, 6, testing::colour_palette());
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ Themes ──────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>Preview only until Enter.                 <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Ember    Peach and coral on warm charcoa<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Storm    Tokyo Night blues and violet   <fg=#a0a0a8>│</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>› Grove    Forest green and warm "
                "parchment</><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└ ↑↓ preview • Enter apply • Esc cancel ───┘</>",
            }));
  // The rect is the list area, 42 by 3, at x 1 and y 2. In these cases the next two values equal
  // the first shown index and the shown count.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 42, 3), 3, 3, 1}));
  // The draw recorded the highlighted row, so a following Enter would apply Grove.
  EXPECT_EQ(picker.drawn.shown(), 5u);

  picker.highlight = 0;
  // Height 12 gives ten interior rows; after the note, nine list rows remain, so every theme fits
  // and the window starts at 0.
  drawn = draw(picker, 44, 12, testing::colour_palette());
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ Themes ──────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>Preview only until Enter.                 <fg=#a0a0a8>│</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>› Vapor    Quiet blue and spectral "
                "teal   </><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Glass    Terminal-backed glass with lumi<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Orchid   Mauve, periwinkle, and soft pin<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Ember    Peach and coral on warm charcoa<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Storm    Tokyo Night blues and violet   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Grove    Forest green and warm parchment<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Wave     Ink blue, violet, and sakura   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Paper    Warm paper and crisp blue ink  <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Dawn     Blush canvas and muted berry   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└ ↑↓ preview • Enter apply • Esc cancel ───┘</>",
            }));
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 42, 9), 0, 9, 1}));

  // Too low for the rows: the box alone, and Enter keeps waiting.
  drawn = draw(picker, 44, 3, testing::colour_palette());
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ Themes ──────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</>                                          <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└ ↑↓ preview • Enter apply • Esc cancel ───┘</>",
            }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});
  // This frame showed no rows, so it clears the record that the previous draw left at 0.
  EXPECT_EQ(picker.drawn.shown(), std::nullopt);
  EXPECT_EQ(picker.handle_key(key(Key::Enter)).kind, ThemeKind::None);
}

// Under NO_COLOR, the note changes and is clipped to the 38-column interior. The highlight uses
// bold reverse video instead of palette colours. At width 40, the footer hint fills the bottom
// edge with no dashes left.
TEST(ThemePickerDraw, NoColorNoteAndReverseVideo) {
  ThemePicker picker;
  picker.highlight = 1;
  const Drawn drawn = draw(picker, 40, 5, testing::monochrome_palette(), true);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a1a1a1>┌ Themes ──────────────────────────────┐</>",
                "<fg=#a1a1a1>│</>NO_COLOR: monochrome; Enter still appl<fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>  Vapor    Quiet blue and spectral tea<fg=#a1a1a1>│</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a1a1a1>│</><bold reversed>› Glass    Terminal-backed glass with "
                "</><fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>└ ↑↓ preview • Enter apply • Esc cancel┘</>",
            }));
}

// Height 8 leaves six interior rows, exactly the note plus the five logo rows, so no preview is
// drawn. At width 30, the footer hint is cut after "Enter apply •".
TEST(LogoPickerDraw, PreviewBelowTheRowsWhenTallEnough) {
  LogoPicker picker =
      LogoPicker::open(StartupLogo::Classic, StartupLogo::Classic, StartupLogo::Classic);
  Drawn drawn = draw(picker, 30, 8, testing::colour_palette());
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a0a0a8>┌ Startup logo ──────────────┐</>",
                            "<fg=#a0a0a8>│</>Preview only until Enter.   <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>  Random                    <fg=#a0a0a8>│</>",
                            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                            "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>› Classic NIMB            "
                            "  </><fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>  Nimb Braille              <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>  Mavo Braille              <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>  Mavo Mark Braille         <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>└ ↑↓ preview • Enter apply • ┘</>",
                        }));
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 28, 5), 0, 5, 1}));

  // Height 14 adds room below the list for the highlighted logo's preview, drawn in the accent
  // colour and centred with three columns on each side, followed by a blank row. The map is
  // unchanged, so the preview is not part of the list area.
  drawn = draw(picker, 30, 14, testing::colour_palette());
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ Startup logo ──────────────┐</>",
                "<fg=#a0a0a8>│</>Preview only until Enter.   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Random                    <fg=#a0a0a8>│</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>› Classic NIMB              "
                "</><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Nimb Braille              <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Mavo Braille              <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  Mavo Mark Braille         <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>   <fg=#81a2be>█   █ ███ █    █ ████ </>   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>   <fg=#81a2be>██  █  █  ██  ██ █   █</>   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>   <fg=#81a2be>█ █ █  █  █ ██ █ ████ </>   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>   <fg=#81a2be>█  ██  █  █    █ █   █</>   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>   <fg=#81a2be>█   █ ███ █    █ ████ </>   <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>                            <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└ ↑↓ preview • Enter apply • ┘</>",
            }));
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 28, 5), 0, 5, 1}));

  // The highlight is set without any key or Enter, and the preview follows it: row 3's logo
  // appears, centred in the monochrome foreground.
  picker.highlight = 3;
  drawn = draw(picker, 30, 14, testing::monochrome_palette(), true);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a1a1a1>┌ Startup logo ──────────────┐</>",
                "<fg=#a1a1a1>│</>NO_COLOR: monochrome; Enter <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>  Random                    <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>  Classic NIMB              <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>  Nimb Braille              <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</><bold reversed>› Mavo Braille              </><fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>  Mavo Mark Braille         <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>       <fg=#9d9d9d>⠀⠀⠀⣠⡶⠞⠛⠳⢶⣄⠀⠀⠀</>        <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>       <fg=#9d9d9d>⠀⠀⣾⠃⣶⡄⠀⢠⣶⠘⣷⠀⠀</>        <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>       <fg=#9d9d9d>⠀⢸⡇⠀⣿⠙⠶⠋⣿⠀⢸⡇⠀</>        <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>       <fg=#9d9d9d>⠀⠀⢿⡄⠿⠀⠀⠀⠿⢠⡿⠀⠀</>        <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>       <fg=#9d9d9d>⠀⠀⠀⠙⠷⢦⣤⡴⠾⠋⠀⠀⠀</>        <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</>                            <fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>└ ↑↓ preview • Enter apply • ┘</>",
            }));
}

}  // namespace
}  // namespace nimb::tui
