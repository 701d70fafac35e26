// What the theme picker and the logo picker share: a fixed list whose highlighted row is previewed
// at once and applied by Enter only after a frame has shown it, its keys, and its box of a note
// line over the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "overlays/drawn_mark.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui::preview_picker {

inline constexpr std::string_view kFooter = " ↑↓ preview • Enter apply • Esc cancel ";
inline constexpr std::string_view kNote = "Preview only until Enter.";
inline constexpr std::string_view kNoColorNote = "NO_COLOR: monochrome; Enter still applies.";
inline constexpr std::size_t kPageStep = 5;

enum class KeyResult : std::uint8_t { None, Cancel, Apply };

// Moves `highlight` within [0, row_count - 1] and forgets `drawn` on every move key, even one that
// stays put; Enter applies only while `drawn` equals `highlight`. Esc with any modifiers and
// exactly Ctrl+C cancel; every other key with a modifier does nothing. `row_count` is at least 1.
KeyResult handle_key(DrawnMark<std::size_t>& drawn, std::size_t& highlight, std::size_t row_count,
                     const term::KeyEvent& key);

// The texts of `count` rows from row `first`.
using RowTexts = std::vector<std::string> (*)(std::size_t first, std::size_t count);

struct ListSpec {
  std::string_view title;
  std::size_t row_count = 0;
  // Rows the list may take below the note; none means every inner row left.
  std::optional<std::size_t> max_rows;
  RowTexts row_texts = nullptr;
};

// Draws the box with its titles, the note and the rows around `highlight`, kept on the last shown
// row once it is below the first page. None when the inner area has less than 2 rows or no columns:
// then only the box and its titles are drawn.
std::optional<OverlayRowMap> draw_list(term::Buffer& buffer, term::Rect area, const ListSpec& spec,
                                       std::size_t highlight, const ResolvedPalette& palette,
                                       bool no_color);

}  // namespace nimb::tui::preview_picker
