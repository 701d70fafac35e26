// Drawing pieces the list overlays share: colour-role styles, one fitted line in a row, list rows
// with their highlight, and clamped moves through a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"
#include "text/palette.hpp"

namespace nimb::tui::overlay_draw {

// Text in one palette colour; an unset colour leaves the terminal's default.
term::Style colour_style(const std::optional<term::Color>& colour);

// `text` fitted to the row's width on the first line of `row`.
void draw_fitted(term::Buffer& buffer, term::Rect row, std::string_view text,
                 const term::Style& style = {});

// One line per list row from the top of `area`, each row's line style patched over its full width
// so a highlight spans the row. Lines past the area's height are left out.
void draw_rows(term::Buffer& buffer, term::Rect area, std::span<const term::Line> lines);

// Where `step` from `position` lands within [0, last], without overflow.
std::size_t clamped_step(std::size_t position, std::int64_t step, std::size_t last) noexcept;

// A bordered box's inside extent from its outer one, at least 1 even where the box has no inside.
constexpr std::size_t inner_extent(std::uint16_t outer) noexcept {
  return outer > 3 ? outer - 2u : 1u;
}

// The first row of a window of `height` lines that keeps `selected` on its last line at most.
constexpr std::size_t first_shown(std::size_t selected, std::size_t height) noexcept {
  const std::size_t keep = height == 0 ? 0 : height - 1;
  return selected > keep ? selected - keep : 0;
}

}  // namespace nimb::tui::overlay_draw
