// What a list overlay's draw reports for mouse selection: where its rows were drawn, which of them
// came first and how many lines each takes. Kept from one frame to the next by the frame draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "nimb/term/geometry.hpp"

namespace nimb::tui {

struct OverlayRowMap {
  // The rectangle of the list lines.
  term::Rect area;
  // Index of the row drawn on the list's first line.
  std::size_t first_row = 0;
  // Rows drawn; 0 when the overlay offers no mouse rows (then every field is 0).
  std::size_t row_count = 0;
  // Lines per row; never 0 while `row_count` is not 0.
  std::uint16_t row_height = 0;

  // The row under a clicked cell: none outside `area`, past the rows drawn, or with no rows.
  std::optional<std::size_t> row_at(term::Position click) const noexcept {
    if (row_count == 0 || row_height == 0 || !area.contains(click)) return std::nullopt;
    const std::size_t line = static_cast<std::size_t>(click.y - area.y) / row_height;
    if (line >= row_count) return std::nullopt;
    return first_row + line;
  }

  friend bool operator==(const OverlayRowMap&, const OverlayRowMap&) = default;
};

}  // namespace nimb::tui
