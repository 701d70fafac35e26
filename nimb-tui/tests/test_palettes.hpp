// Palettes for screen tests: a colour theme, one that keeps the terminal's background with an
// empty slot, and the monochrome form used under NO_COLOR.
#pragma once

#include "nimb/term/style.hpp"
#include "text/palette.hpp"

namespace nimb::tui::testing {

// Builds a grey with equal red, green and blue channels, so gray(24) is #181818 and gray(157) is
// #9d9d9d, the values the monochrome dumps expect.
inline term::Color gray(std::uint8_t level) { return term::Color::rgb(level, level, level); }

// The colour theme the screen dumps are written against: foreground #d4d4d4 on background #18181e
// is what a blanked overlay shows, and primary #81a2be colours a row's name or a selected row's
// background.
inline ResolvedPalette colour_palette() {
  using term::Color;
  ResolvedPalette p;
  p.background = Color::rgb(0x18, 0x18, 0x1e);
  p.foreground = Color::rgb(0xd4, 0xd4, 0xd4);
  p.primary = Color::rgb(0x81, 0xa2, 0xbe);
  p.secondary = Color::rgb(0xa7, 0xad, 0xb3);
  p.accent = Color::rgb(0x8a, 0xbe, 0xb7);
  p.success = Color::rgb(0xc5, 0xcd, 0x78);
  p.warning = Color::rgb(0xf0, 0xc6, 0x74);
  p.error = Color::rgb(0xd9, 0x79, 0x79);
  p.surface = Color::rgb(0x1e, 0x1e, 0x24);
  p.panel = Color::rgb(0x2d, 0x2d, 0x38);
  p.muted = Color::rgb(0xa0, 0xa0, 0xa8);
  p.addition = Color::rgb(0xb5, 0xbd, 0x68);
  p.addition_background = Color::rgb(0x16, 0x24, 0x1e);
  p.deletion = Color::rgb(0xcc, 0x66, 0x66);
  p.deletion_background = Color::rgb(0x24, 0x1a, 0x1d);
  return p;
}

// Keeps the terminal's background, and leaves `panel` to the terminal's default.
inline ResolvedPalette terminal_background_palette() {
  using term::Color;
  ResolvedPalette p;
  // Setting this flag is what makes an overlay take `surface`, #252a35, as its fill in the overlay
  // tests, where the other palettes use `background`.
  p.terminal_background = true;
  p.background = Color::rgb(0x16, 0x18, 0x1a);
  p.foreground = Color::rgb(0xf7, 0xf8, 0xff);
  p.primary = Color::rgb(0xb2, 0xcc, 0xff);
  p.secondary = Color::rgb(0xe0, 0xc2, 0xff);
  p.accent = Color::rgb(0xa3, 0xe6, 0xd8);
  p.success = Color::rgb(0xc8, 0xea, 0x90);
  p.warning = Color::rgb(0xf2, 0xda, 0x9a);
  p.error = Color::rgb(0xff, 0xb0, 0xa8);
  p.surface = Color::rgb(0x25, 0x2a, 0x35);
  p.muted = Color::rgb(0xaa, 0xb1, 0xc2);
  p.addition = Color::rgb(0xb5, 0xbd, 0x68);
  p.addition_background = Color::rgb(0x16, 0x24, 0x1e);
  p.deletion = Color::rgb(0xcc, 0x66, 0x66);
  p.deletion_background = Color::rgb(0x24, 0x1a, 0x1d);
  return p;
}

// Every slot is a grey from gray(), with `monochrome` set; under it the selected-row dump expects
// bold reversed text rather than a coloured background.
inline ResolvedPalette monochrome_palette() {
  ResolvedPalette p;
  p.monochrome = true;
  p.background = gray(24);
  p.foreground = gray(212);
  p.primary = gray(157);
  p.secondary = gray(172);
  p.accent = gray(175);
  p.success = gray(196);
  p.warning = gray(201);
  p.error = gray(141);
  p.surface = gray(30);
  p.panel = gray(46);
  p.muted = gray(161);
  p.addition = gray(181);
  p.addition_background = gray(33);
  p.deletion = gray(132);
  p.deletion_background = gray(28);
  return p;
}

}  // namespace nimb::tui::testing
