// The colours a frame is drawn with, resolved from the active theme: screens and overlays share it.
#pragma once

#include <optional>

#include "nimb/term/style.hpp"

namespace nimb::tui {

// An empty colour means the terminal's own default for that slot.
struct ResolvedPalette {
  // Set under NO_COLOR: emphasis uses bold and reverse video instead of colours.
  bool monochrome = false;
  // The theme keeps the terminal's background: the main screen paints none.
  bool terminal_background = false;
  std::optional<term::Color> background;
  std::optional<term::Color> foreground;
  std::optional<term::Color> primary;
  std::optional<term::Color> secondary;
  std::optional<term::Color> accent;
  std::optional<term::Color> success;
  std::optional<term::Color> warning;
  std::optional<term::Color> error;
  std::optional<term::Color> surface;
  std::optional<term::Color> panel;
  std::optional<term::Color> muted;
  std::optional<term::Color> addition;
  std::optional<term::Color> addition_background;
  std::optional<term::Color> deletion;
  std::optional<term::Color> deletion_background;
};

}  // namespace nimb::tui
