// The box of a list overlay and its rows drawn from a given first row, the highlighted one marked
// "› " in the selection style, and the row map that mouse selection reads back.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/text.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui::overlay_list {

// A box with plain borders in `muted`, `title` on the top border and `footer` on the bottom one.
term::Block muted_box(std::string_view title, std::string_view footer,
                      const ResolvedPalette& palette);

// Draws `rows` (the rows from `first` on that fit `area`) with row `selected` highlighted, and maps
// them.
OverlayRowMap draw_rows(term::Buffer& buffer, term::Rect area, std::vector<term::Line> rows,
                        std::size_t first, std::size_t selected, const ResolvedPalette& palette);

}  // namespace nimb::tui::overlay_list
