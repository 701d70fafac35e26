// The welcome screen and its line builders, and the refreshing panel, as golden cells.
#include "screen/welcome.hpp"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

// Joins the text of a line's spans and drops their styles, so the line builders can be checked as
// plain strings. The result also shows whether a builder pads on the right, as the centring checks
// rely on.
std::string text_of(const term::Line& line) {
  // Starts empty, so a line with no spans yields an empty string.
  std::string text;
  // Spans are joined in order with no separator; their widths and styles play no part.
  for (const term::Span& span : line.spans) text += span.content;
  return text;
}

// Draws the welcome screen for one state, size, logo and palette, with the version text v0.3 demo
// and the default key bindings, and returns the screen as golden rows.
testing::Rows draw(const AppState& state, std::uint16_t width, std::uint16_t height,
                   StartupLogo logo, const ResolvedPalette& palette) {
  // The buffer covers exactly width by height cells at the origin, so the dump holds height rows
  // of width cells each, as every golden below does.
  term::Buffer buffer(term::Rect(0, 0, width, height));
  // The buffer's own area is passed as the area to draw in. The version text is drawn after Nimb
  // in the title row, in a second colour.
  ui::draw_welcome(buffer, buffer.area(), state, "v0.3 demo", logo, palette,
                   KeyBindings::defaults());
  // dump_buffer writes each row as one string. Runs with a style are wrapped in a tag that names
  // their foreground and modifiers and closed by </>, and unstyled cells appear as plain spaces.
  return term::testing::dump_buffer(buffer);
}

// Each builder is checked on its text alone, through text_of, so only spacing and content are
// under test here.
TEST(Welcome, LineBuilders) {
  // The palette is passed only because the builders need one; text_of discards the styles it sets.
  const ResolvedPalette palette = testing::monochrome_palette();
  // At 80 columns the label, gap and key form a 44-column block, 15 + 28 + 1, centred by (80 - 44)
  // / 2 = 18 leading spaces with nothing after the key. The 120-column goldens below show the same
  // 44-column block at 38 = (120 - 44) / 2.
  EXPECT_EQ(text_of(ui::hint_row("Browse commands", "/", 80, palette)),
            std::string(18, ' ') + "Browse commands" + std::string(28, ' ') + "/");
  // A gap below 3 columns becomes 2.
  EXPECT_EQ(text_of(ui::hint_row("Browse commands", "/", 18, palette)), "Browse commands  /");
  // Centring pads only on the left, by (8 - 3) / 2 = 2 spaces, and adds nothing on the right.
  EXPECT_EQ(text_of(ui::center_line(term::Line("abc"), 8)), "  abc");
  // A line wider than the width comes back whole, neither padded nor cut.
  EXPECT_EQ(text_of(ui::center_line(term::Line("abcdef"), 4)), "abcdef");
  // One line in four rows gives 2 lines, so (4 - 1) / 2 = 1 padding line is added and the rest of
  // the height is not filled.
  EXPECT_EQ(ui::center_vertically({term::Line("a")}, 4).size(), 2u);
  // Lines beyond the height are all kept: two lines in one row stay two lines.
  EXPECT_EQ(ui::center_vertically({term::Line("a"), term::Line("b")}, 1).size(), 2u);
  // The title puts Nimb and a space before the given text. The escape byte becomes U+FFFD, the
  // three UTF-8 bytes EF BF BD, so that byte is not written to the terminal as it is.
  EXPECT_EQ(text_of(ui::title_line("new\x1b", palette, 10)), "Nimb new\xEF\xBF\xBD");
}

// The wide screen's lines in monochrome: every logo at 120x40, and the fall-backs as room shrinks.
TEST(Welcome, Sizes) {
  // A state built with a provider and a model. Its prompt line invites a prompt or a slash
  // command.
  const AppState connected("acme", "m-large");
  // A default state has no connection. Its prompt line is replaced by the /connect line, and a
  // Connect a provider hint row is added, as the nimb case shows.
  const AppState unconnected;
  // Each case renders one logo at one size and compares every cell, padding included, so any shift
  // in alignment or in which parts are drawn shows as a golden difference.
  const struct {
    // The name labels failures. Below the wide sizes, the names track what is dropped: at 30
    // columns the tagline goes and the prompt line is shortened, at two rows only the title and
    // the connect line remain, and at one row only the title.
    std::string name;
    // Cases point at one of the two states above, so the connected and unconnected texts can be
    // compared at the same size.
    const AppState* state;
    // At 40 columns the hint rows fill the full width, with the label at column 0 and the key
    // ending in column 39. At 39 columns neither the hint rows nor the logo are drawn, only the
    // three centred text rows.
    std::uint16_t width;
    // At 40 columns, 19 rows hold a 10-row logo over the 9 rows of blank, text, blank and hints.
    // At 13 rows a 5-row logo sits directly on the title, with no blank row between them.
    std::uint16_t height;
    // The same logo comes in a smaller form when room shrinks: the mavo logo is 19 rows tall at
    // 120 by 40, 10 rows at 40 by 19, and 5 rows at 40 by 13.
    StartupLogo logo;
    // The content is centred vertically. Classic at 120 by 40 stacks a 5-row logo, a blank, 3 text
    // rows, a blank and 4 hints, 14 rows in all, with (40 - 14) / 2 = 13 rows above. The 16-row
    // mavo mark makes 25 rows, and the 15 spare rows split 7 above and 8 below, so an odd spare
    // row goes below.
    testing::Rows expected;
  } cases[] = {
      {"classic 120x40",
       &connected,
       120,
       40,
       StartupLogo::Classic,
       {
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                 <fg=#9d9d9d>█   █ ███ █    █ ████ </>                                                 ",
    "                                                 <fg=#9d9d9d>██  █  █  ██  ██ █   █</>                                                 ",
    "                                                 <fg=#9d9d9d>█ █ █  █  █ ██ █ ████ </>                                                 ",
    "                                                 <fg=#9d9d9d>█  ██  █  █    █ █   █</>                                                 ",
    "                                                 <fg=#9d9d9d>█   █ ███ █    █ ████ </>                                                 ",
    "                                                                                                                        ",
    "                                                     <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>                                                     ",
    "<fg=#d4d4d4>                                           A coding agent that stays in sync</>                                            ",
    "<fg=#a1a1a1>                                            Type a prompt or / for commands.</>                                            ",
    "                                                                                                                        ",
    "                                      <fg=#d4d4d4>Ask Nimb anything</>                      <fg=#a1a1a1>Enter</>                                      ",
    "                                      <fg=#d4d4d4>Resume a session</>                     <fg=#a1a1a1>/resume</>                                      ",
    "                                      <fg=#d4d4d4>Browse commands</>                            <fg=#a1a1a1>/</>                                      ",
    "                                      <fg=#d4d4d4>Mention a project file</>                     <fg=#a1a1a1>@</>                                      ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
}},
      {"mavo 120x40",
       &connected,
       120,
       40,
       StartupLogo::MavoBraille,
       {
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⣀⣀⣤⣤⣤⣤⣤⣤⣤⣀⣀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⢀⣠⣴⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⣦⣄⡀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⣠⣴⣿⣿⣿⣿⣿⠿⠛⠛⠉⠉⠉⠉⠉⠛⠛⠿⣿⣿⣿⣿⣿⣦⣄⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⢠⣾⣿⣿⣿⡿⠛⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠛⢿⣿⣿⣿⣷⡄⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⣴⣿⣿⣿⡿⠋⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠙⢿⣿⣿⣿⣦⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⣼⣿⣿⣿⠏⠀⠀⣶⣶⣶⣶⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣶⣶⣶⣶⠀⠀⠹⣿⣿⣿⣧⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⣸⣿⣿⣿⠇⠀⠀⠀⣿⣿⣿⣿⣿⣆⠀⠀⠀⠀⠀⠀⠀⣰⣿⣿⣿⣿⣿⠀⠀⠀⠸⣿⣿⣿⣇⠀</>                                          ",
    "                                         <fg=#9d9d9d>⢀⣿⣿⣿⡏⠀⠀⠀⠀⣿⣿⣿⣿⣿⣿⣷⡄⠀⠀⠀⢠⣾⣿⣿⣿⣿⣿⣿⠀⠀⠀⠀⢹⣿⣿⣿⡀</>                                          ",
    "                                         <fg=#9d9d9d>⢸⣿⣿⣿⠁⠀⠀⠀⠀⣿⣿⣿⡇⠙⢿⣿⣿⣦⠀⣴⣿⣿⡿⠋⢸⣿⣿⣿⠀⠀⠀⠀⠈⣿⣿⣿⡇</>                                          ",
    "                                         <fg=#9d9d9d>⢸⣿⣿⣿⠀⠀⠀⠀⠀⣿⣿⣿⡇⠀⠈⠻⣿⣿⣿⣿⣿⠟⠁⠀⢸⣿⣿⣿⠀⠀⠀⠀⠀⣿⣿⣿⡇</>                                          ",
    "                                         <fg=#9d9d9d>⢸⣿⣿⣿⡀⠀⠀⠀⠀⣿⣿⣿⡇⠀⠀⠀⠉⠉⠉⠉⠉⠀⠀⠀⢸⣿⣿⣿⠀⠀⠀⠀⢀⣿⣿⣿⡇</>                                          ",
    "                                         <fg=#9d9d9d>⠈⣿⣿⣿⣇⠀⠀⠀⠀⣿⣿⣿⡇⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢸⣿⣿⣿⠀⠀⠀⠀⣸⣿⣿⣿⠁</>                                          ",
    "                                         <fg=#9d9d9d>⠀⢹⣿⣿⣿⡆⠀⠀⠀⣿⣿⣿⡇⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢸⣿⣿⣿⠀⠀⠀⢰⣿⣿⣿⡏⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⢻⣿⣿⣿⣆⠀⠀⠿⠿⠿⠇⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠸⠿⠿⠿⠀⠀⣰⣿⣿⣿⡟⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠻⣿⣿⣿⣷⣄⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⣠⣾⣿⣿⣿⠟⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠘⢿⣿⣿⣿⣷⣤⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣤⣾⣿⣿⣿⡿⠃⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠙⠻⣿⣿⣿⣿⣿⣶⣤⣤⣀⣀⣀⣀⣀⣤⣤⣶⣿⣿⣿⣿⣿⠟⠋⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠈⠙⠻⢿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡿⠟⠋⠁⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                         <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠉⠉⠛⠛⠛⠛⠛⠛⠛⠉⠉⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                                                                                                        ",
    "                                                     <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>                                                     ",
    "<fg=#d4d4d4>                                           A coding agent that stays in sync</>                                            ",
    "<fg=#a1a1a1>                                            Type a prompt or / for commands.</>                                            ",
    "                                                                                                                        ",
    "                                      <fg=#d4d4d4>Ask Nimb anything</>                      <fg=#a1a1a1>Enter</>                                      ",
    "                                      <fg=#d4d4d4>Resume a session</>                     <fg=#a1a1a1>/resume</>                                      ",
    "                                      <fg=#d4d4d4>Browse commands</>                            <fg=#a1a1a1>/</>                                      ",
    "                                      <fg=#d4d4d4>Mention a project file</>                     <fg=#a1a1a1>@</>                                      ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
}},
      {"mavo mark 120x40",
       &connected,
       120,
       40,
       StartupLogo::MavoMarkBraille,
       {
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⣿⣿⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣿⣿⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⣿⣿⣿⣿⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠈⠻⠟⠁⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⠀⠀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⡀⠀⠀⢀⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣦⣴⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⣿⣿⣿⣿⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠈⠻⠟⠁⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                          ",
    "                                                                                                                        ",
    "                                                     <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>                                                     ",
    "<fg=#d4d4d4>                                           A coding agent that stays in sync</>                                            ",
    "<fg=#a1a1a1>                                            Type a prompt or / for commands.</>                                            ",
    "                                                                                                                        ",
    "                                      <fg=#d4d4d4>Ask Nimb anything</>                      <fg=#a1a1a1>Enter</>                                      ",
    "                                      <fg=#d4d4d4>Resume a session</>                     <fg=#a1a1a1>/resume</>                                      ",
    "                                      <fg=#d4d4d4>Browse commands</>                            <fg=#a1a1a1>/</>                                      ",
    "                                      <fg=#d4d4d4>Mention a project file</>                     <fg=#a1a1a1>@</>                                      ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
}},
      {"nimb 120x40",
       &unconnected,
       120,
       40,
       StartupLogo::NimbBraille,
       {
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣀⣀⣀⣀⣀⣀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⢀⣤⣶⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⣦⣄⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⢠⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⣄⠀⠀⠀⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⣴⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⡀⠀⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⣸⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣷⡀⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⢠⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡇⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⣠⣼⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⢠⣾⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣦⡀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⢠⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡄⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⣼⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⢻⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠘⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡟⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠈⠻⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⠟⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠈⠛⠿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⣿⡟⠋⠁⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠇⠀⠀⠀⠀⠀</>                                           ",
    "                                           <fg=#9d9d9d>⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀⠀</>                                           ",
    "                                                                                                                        ",
    "                                                     <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>                                                     ",
    "<fg=#d4d4d4>                                           A coding agent that stays in sync</>                                            ",
    "<fg=#a1a1a1>                                               /connect to add a provider</>                                               ",
    "                                                                                                                        ",
    "                                      <fg=#d4d4d4>Ask Nimb anything</>                      <fg=#a1a1a1>Enter</>                                      ",
    "                                      <fg=#d4d4d4>Connect a provider</>                  <fg=#a1a1a1>/connect</>                                      ",
    "                                      <fg=#d4d4d4>Resume a session</>                     <fg=#a1a1a1>/resume</>                                      ",
    "                                      <fg=#d4d4d4>Browse commands</>                            <fg=#a1a1a1>/</>                                      ",
    "                                      <fg=#d4d4d4>Mention a project file</>                     <fg=#a1a1a1>@</>                                      ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
    "                                                                                                                        ",
}},
      {"mavo with 10 free rows",
       &connected,
       40,
       19,
       StartupLogo::MavoBraille,
       {
    "          <fg=#9d9d9d>⠀⠀⠀⠀⠀⣀⣠⣤⣴⣶⣦⣤⣄⣀⠀⠀⠀⠀⠀</>           ",
    "          <fg=#9d9d9d>⠀⠀⢀⣴⣾⡿⠟⠛⠉⠉⠉⠛⠻⢿⣷⣦⡀⠀⠀</>           ",
    "          <fg=#9d9d9d>⠀⣠⣿⡿⢋⣀⡀⠀⠀⠀⠀⠀⢀⣀⡙⢿⣿⣄⠀</>           ",
    "          <fg=#9d9d9d>⢠⣿⡟⠀⢸⣿⣿⣆⠀⠀⠀⣰⣿⣿⡇⠀⢻⣿⡄</>           ",
    "          <fg=#9d9d9d>⣼⣿⠁⠀⢸⣿⡏⢿⣷⣤⣾⡿⢹⣿⡇⠀⠈⣿⣧</>           ",
    "          <fg=#9d9d9d>⢻⣿⡀⠀⢸⣿⡇⠀⠙⠛⠋⠀⢸⣿⡇⠀⢀⣿⡟</>           ",
    "          <fg=#9d9d9d>⠘⣿⣧⠀⢸⣿⡇⠀⠀⠀⠀⠀⢸⣿⡇⠀⣼⣿⠃</>           ",
    "          <fg=#9d9d9d>⠀⠙⣿⣷⣌⠉⠁⠀⠀⠀⠀⠀⠈⠉⣡⣾⣿⠋⠀</>           ",
    "          <fg=#9d9d9d>⠀⠀⠈⠻⢿⣷⣦⣤⣀⣀⣀⣤⣴⣾⡿⠟⠁⠀⠀</>           ",
    "          <fg=#9d9d9d>⠀⠀⠀⠀⠀⠉⠙⠛⠻⠿⠟⠛⠋⠉⠀⠀⠀⠀⠀</>           ",
    "                                        ",
    "             <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>             ",
    "<fg=#d4d4d4>   A coding agent that stays in sync</>    ",
    "<fg=#a1a1a1>    Type a prompt or / for commands.</>    ",
    "                                        ",
    "<fg=#d4d4d4>Ask Nimb anything</>                  <fg=#a1a1a1>Enter</>",
    "<fg=#d4d4d4>Resume a session</>                 <fg=#a1a1a1>/resume</>",
    "<fg=#d4d4d4>Browse commands</>                        <fg=#a1a1a1>/</>",
    "<fg=#d4d4d4>Mention a project file</>                 <fg=#a1a1a1>@</>",
}},
      {"mavo with 4 free rows",
       &connected,
       40,
       13,
       StartupLogo::MavoBraille,
       {
    "             <fg=#9d9d9d>⠀⠀⠀⣠⡶⠞⠛⠳⢶⣄⠀⠀⠀</>              ",
    "             <fg=#9d9d9d>⠀⠀⣾⠃⣶⡄⠀⢠⣶⠘⣷⠀⠀</>              ",
    "             <fg=#9d9d9d>⠀⢸⡇⠀⣿⠙⠶⠋⣿⠀⢸⡇⠀</>              ",
    "             <fg=#9d9d9d>⠀⠀⢿⡄⠿⠀⠀⠀⠿⢠⡿⠀⠀</>              ",
    "             <fg=#9d9d9d>⠀⠀⠀⠙⠷⢦⣤⡴⠾⠋⠀⠀⠀</>              ",
    "             <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>             ",
    "<fg=#d4d4d4>   A coding agent that stays in sync</>    ",
    "<fg=#a1a1a1>    Type a prompt or / for commands.</>    ",
    "                                        ",
    "<fg=#d4d4d4>Ask Nimb anything</>                  <fg=#a1a1a1>Enter</>",
    "<fg=#d4d4d4>Resume a session</>                 <fg=#a1a1a1>/resume</>",
    "<fg=#d4d4d4>Browse commands</>                        <fg=#a1a1a1>/</>",
    "<fg=#d4d4d4>Mention a project file</>                 <fg=#a1a1a1>@</>",
}},
      {"39 columns",
       &connected,
       39,
       12,
       StartupLogo::NimbBraille,
       {
    "                                       ",
    "                                       ",
    "                                       ",
    "                                       ",
    "            <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>             ",
    "<fg=#d4d4d4>   A coding agent that stays in sync</>   ",
    "<fg=#a1a1a1>   Type a prompt or / for commands.</>    ",
    "                                       ",
    "                                       ",
    "                                       ",
    "                                       ",
    "                                       ",
}},
      {"30 columns",
       &connected,
       30,
       6,
       StartupLogo::Classic,
       {
    "                              ",
    "                              ",
    "        <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>        ",
    "<fg=#a1a1a1>      Type a prompt or /</>      ",
    "                              ",
    "                              ",
}},
      {"two rows",
       &unconnected,
       30,
       2,
       StartupLogo::Classic,
       {
    "        <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>        ",
    "<fg=#a1a1a1>  /connect to add a provider</>  ",
}},
      {"one row",
       &connected,
       30,
       1,
       StartupLogo::Classic,
       {
    "        <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>v0.3 demo</>        ",
}},
  };
  // Every size case uses the monochrome palette, where the logo and the Nimb title share one
  // colour.
  for (const auto& c : cases) {
    // The case name is passed along so that a mismatch reports which size or logo failed.
    testing::expect_rows(draw(*c.state, c.width, c.height, c.logo, testing::monochrome_palette()),
                         c.expected, c.name);
  }
}

// Renders one small screen in the colour palette. Here the logo, the title and the muted text each
// take a distinct colour, unlike in the monochrome goldens.
TEST(Welcome, Colour) {
  const AppState connected("acme", "m-large");
  // At 44 columns the hint block fills the width exactly. The 14-row stack of a 5-row logo, a
  // blank, 3 text rows, a blank and 4 hints sits in 16 rows with one blank row above and one
  // below.
  testing::expect_rows(
      draw(connected, 44, 16, StartupLogo::MavoMarkBraille, testing::colour_palette()),
      {
    "                                            ",
    "                <fg=#ff5898>⠀⠀⠀⠀⣠⣶⣄⠀⠀⠀⠀</>                 ",
    "                <fg=#ff5898>⠀⠀⣠⡾⠋⣀⠙⢷⣄⠀⠀</>                 ",
    "                <fg=#ff5898>⠀⢾⣏⠀⢾⣿⡷⠀⣹⡷⠀</>                 ",
    "                <fg=#ff5898>⠀⠀⠙⢷⣄⠉⣠⡾⠋⠀⠀</>                 ",
    "                <fg=#ff5898>⠀⠀⠀⠀⠙⠶⠋⠀⠀⠀⠀</>                 ",
    "                                            ",
    "               <fg=#81a2be bold>Nimb </><fg=#a0a0a8>v0.3 demo</>               ",
    "<fg=#d4d4d4>     A coding agent that stays in sync</>      ",
    "<fg=#a0a0a8>      Type a prompt or / for commands.</>      ",
    "                                            ",
    "<fg=#d4d4d4>Ask Nimb anything</>                      <fg=#a0a0a8>Enter</>",
    "<fg=#d4d4d4>Resume a session</>                     <fg=#a0a0a8>/resume</>",
    "<fg=#d4d4d4>Browse commands</>                            <fg=#a0a0a8>/</>",
    "<fg=#d4d4d4>Mention a project file</>                     <fg=#a0a0a8>@</>",
    "                                            ",
},
      "welcome colour");
}

// The refreshing panel shows a notice line, a blank row and a line with the provider, model and
// third value. The two heights check that the last line is dropped when it has no row.
TEST(Welcome, RefreshingPanel) {
  // The third constructor value appears after the middle dot in the model line, as acme/m-large ·
  // high.
  AppState state("acme", "m-large", "high");
  // Each call draws a 60-column panel of the given height from the origin, in the colour palette,
  // and returns its dump.
  const auto panel = [&](std::uint16_t height) {
    // A fresh buffer for each height keeps the two checks independent of each other.
    term::Buffer buffer(term::Rect(0, 0, 60, height));
    ui::draw_refreshing_panel(buffer, buffer.area(), state, testing::colour_palette());
    return term::testing::dump_buffer(buffer);
  };
  // At three rows the notice, a blank and the model line each take one row, left-aligned and
  // padded to 60 columns.
  testing::expect_rows(
      panel(3),
      {
    "<fg=#a0a0a8>Refreshing context… You can keep editing your draft.</>        ",
    "                                                            ",
    "<fg=#a0a0a8>acme/m-large · high</>                                         ",
},
      "with model");
  // At two rows the model line is left out, and the blank row is still drawn below the notice.
  testing::expect_rows(
      panel(2),
      {
    "<fg=#a0a0a8>Refreshing context… You can keep editing your draft.</>        ",
    "                                                            ",
},
      "too short for the model");
}

}  // namespace
}  // namespace nimb::tui
// clang-format on
