// The theme picker (" Themes "): the whole screen is drawn in the highlighted theme while it is
// open, and Enter applies the highlighted theme once a frame has shown it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "overlays/drawn_mark.hpp"
#include "overlays/theme.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

struct ThemePickerOutcome {
  enum class Kind : std::uint8_t { None, Cancel, Apply };
  Kind kind = Kind::None;
  // For `Apply`: the chosen theme of the process-wide catalog.
  const Theme* theme = nullptr;

  friend bool operator==(const ThemePickerOutcome&, const ThemePickerOutcome&) = default;
};

class ThemePicker {
 public:
  // The highlight as of the last completed draw; none since any move.
  DrawnMark<std::size_t> drawn;
  // An index into the catalog's themes.
  std::size_t highlight = 0;

  // Highlights the first catalog theme named like `current`, else the first theme.
  static ThemePicker open(const Theme& current);
  const Theme& highlighted_theme() const;
  ThemePickerOutcome handle_key(const term::KeyEvent& key);
};

namespace theme_picker {

inline constexpr std::string_view kTitle = " Themes ";
// Labels are padded to this many characters before the description.
inline constexpr std::size_t kLabelColumns = 8;

// The texts of `count` catalog themes from `first`: the label padded, a space, the description.
std::vector<std::string> row_lines(std::size_t first, std::size_t count);

// Draws the picker into `area` and records the highlight as drawn when the rows had room.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, ThemePicker& picker,
                           const ResolvedPalette& palette, bool no_color);

}  // namespace theme_picker
}  // namespace nimb::tui
