// The list overlays' shared drawing pieces.
#include "overlays/overlay_draw.hpp"

#include <algorithm>

#include "text/display_safe.hpp"

namespace nimb::tui::overlay_draw {

term::Style colour_style(const std::optional<term::Color>& colour) {
  return colour ? term::Style{}.with_fg(*colour) : term::Style{};
}

void draw_fitted(term::Buffer& buffer, term::Rect row, std::string_view text,
                 const term::Style& style) {
  // An empty row draws nothing; the fitted text is also capped at the row width when written.
  if (row.is_empty()) return;
  buffer.set_stringn(row.x, row.y, fit_to_width(text, row.width), row.width, style);
}

void draw_rows(term::Buffer& buffer, term::Rect area, std::span<const term::Line> lines) {
  const std::size_t shown = std::min<std::size_t>(lines.size(), area.height);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto y = static_cast<std::uint16_t>(area.y + i);
    // The row's style is set across its full width before the line is written, so a highlight also
    // covers the cells past the text.
    buffer.set_style(term::Rect(area.x, y, area.width, 1), lines[i].style);
    buffer.set_line(area.x, y, lines[i], area.width);
  }
}

std::size_t clamped_step(std::size_t position, std::int64_t step, std::size_t last) noexcept {
  if (step < 0) {
    // Computes the step's size as -(step + 1) + 1 so that the most negative `int64_t` is never
    // negated. For example, position 3 with step -5 gives 5, which is at least 3, so the result is
    // 0.
    const std::uint64_t back = static_cast<std::uint64_t>(-(step + 1)) + 1;
    return back >= position ? 0 : position - static_cast<std::size_t>(back);
  }
  const auto forward = static_cast<std::uint64_t>(step);
  // A position already at or past `last` returns `last`. Forward steps are compared with the
  // remaining distance `last - position`, so adding them cannot overflow.
  if (position >= last) return last;
  return forward >= last - position ? last : position + static_cast<std::size_t>(forward);
}

}  // namespace nimb::tui::overlay_draw
