// The vertical split of an area by lengths and minimums.
#include "nimb/term/layout.hpp"

#include <algorithm>
#include <vector>

namespace nimb::term {

// Fills only the first min(constraints, out) entries of `out` and leaves later entries as they
// are. Rows are handed out in passes, so every Min is served before any Length, whatever their
// order.
void split_vertical(Rect area, std::span<const Constraint> constraints, std::span<Rect> out) {
  const std::size_t count = std::min(constraints.size(), out.size());
  std::vector<std::uint32_t> rows(count, 0);
  std::uint32_t left = area.height;

  std::size_t mins = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (constraints[i].kind != Constraint::Kind::Min) continue;
    ++mins;
    rows[i] = std::min<std::uint32_t>(constraints[i].value, left);
    left -= rows[i];
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (constraints[i].kind != Constraint::Kind::Length) continue;
    // Lengths take what the minimums left, in order, so a later Length can get zero rows.
    rows[i] = std::min<std::uint32_t>(constraints[i].value, left);
    left -= rows[i];
  }
  if (mins > 0 && left > 0) {
    // For example, 7 rows left over 3 Min slots gives share 2 and remainder 1, so the first Min
    // gets 3 more rows and the others 2 more.
    const std::uint32_t share = left / static_cast<std::uint32_t>(mins);
    std::uint32_t remainder = left % static_cast<std::uint32_t>(mins);
    for (std::size_t i = 0; i < count; ++i) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      rows[i] += share + (remainder > 0 ? 1 : 0);
      if (remainder > 0) --remainder;
    }
  }

  std::uint32_t y = area.y;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = Rect(area.x, static_cast<std::uint16_t>(y), area.width,
                  static_cast<std::uint16_t>(rows[i]));
    y += rows[i];
  }
}

}  // namespace nimb::term
