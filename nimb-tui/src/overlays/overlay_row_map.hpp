// What a list overlay's draw hands back so that a click can be mapped to the row under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nimb/term/geometry.hpp"

namespace nimb::tui {

// Kept by the frame draw until the next frame. An overlay without mouse rows returns it all zero.
struct OverlayRowMap {
  // The rectangle of the list lines.
  term::Rect area;
  // The index of the row drawn on the list's first line.
  std::size_t first_row = 0;
  std::size_t row_count = 0;
  // Lines per row; never 0 while `row_count` is not.
  std::uint16_t row_height = 0;

  friend constexpr bool operator==(const OverlayRowMap&, const OverlayRowMap&) = default;
};

}  // namespace nimb::tui
