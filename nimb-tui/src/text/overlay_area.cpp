// Overlay rectangles and their preparation.
#include "text/overlay_area.hpp"

#include <algorithm>
#include <cstdint>

#include "nimb/term/block.hpp"
#include "nimb/term/style.hpp"

namespace nimb::tui::display {
namespace {

// Bounds of the modal rectangle. An area below the minimum gets no modal at all, and the maximum
// caps wide or tall screens.
constexpr std::uint16_t kMinWidth = 30;
constexpr std::uint16_t kMinHeight = 8;
constexpr std::uint16_t kMaxWidth = 100;
constexpr std::uint16_t kMaxHeight = 28;

// Four fifths of `size`, at most `most`; `least` below `small`.
std::uint16_t modal_extent(std::uint16_t size, std::uint16_t small, std::uint16_t least,
                           std::uint16_t most) noexcept {
  // `small` is where four fifths first reaches `least`. Width 37 gives 4*37/5 = 29, below 30, so
  // the minimum 30 is used; width 38 gives 30. Height 9 gives 7, so 8 is used; height 10 gives 8.
  // The product is computed in unsigned.
  if (size < small) return least;
  return static_cast<std::uint16_t>(std::min<unsigned>(4u * size / 5u, most));
}

}  // namespace

std::optional<term::Rect> centered_modal_area(term::Rect area) noexcept {
  // Rejecting areas below the minimum first keeps `area.width - width` and `area.height - height`
  // from going negative below.
  if (area.width < kMinWidth || area.height < kMinHeight) return std::nullopt;
  const std::uint16_t width = modal_extent(area.width, 38, kMinWidth, kMaxWidth);
  const std::uint16_t height = modal_extent(area.height, 10, kMinHeight, kMaxHeight);
  // For example, an 80 by 24 area gives a 64 by 19 rectangle at x + 8 and y + 2.
  return term::Rect(static_cast<std::uint16_t>(area.x + (area.width - width) / 2),
                    static_cast<std::uint16_t>(area.y + (area.height - height) / 2), width, height);
}

term::Style overlay_style(const ResolvedPalette& palette) {
  term::Style style;
  if (palette.foreground) style = style.with_fg(*palette.foreground);
  const auto& background = palette.terminal_background ? palette.surface : palette.background;
  if (background) style = style.with_bg(*background);
  return style;
}

void clear_overlay_area(term::Buffer& buffer, term::Rect rect, const ResolvedPalette& palette) {
  // A wide character starting in the column just left of the rectangle would lose its right half
  // to the clear. It is blanked in the main screen's colours instead, with no background when the
  // terminal's background is kept. This is skipped when the rectangle touches the buffer's left
  // edge, and null or narrow cells are left alone.
  if (rect.x > buffer.area().x) {
    term::Style theme;
    if (palette.foreground) theme = theme.with_fg(*palette.foreground);
    if (!palette.terminal_background && palette.background) {
      theme = theme.with_bg(*palette.background);
    }
    const auto left = static_cast<std::uint16_t>(rect.x - 1);
    for (std::uint16_t y = rect.y; y < rect.bottom(); ++y) {
      term::Cell* cell = buffer.cell({left, y});
      if (cell == nullptr || cell->width() < 2) continue;
      cell->reset();
      cell->set_style(theme);
    }
  }
  term::Clear{}.render(rect, buffer);

  // Painted after the clear so the cleared cells end up in the overlay colours.
  term::Block{}.with_style(overlay_style(palette)).render(rect, buffer);
}

}  // namespace nimb::tui::display
