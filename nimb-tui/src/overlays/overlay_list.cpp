// The list overlays' box, and a window of list rows with its highlight.
#include "overlays/overlay_list.hpp"

#include <string>
#include <utility>

#include "nimb/term/list.hpp"
#include "text/ui.hpp"

namespace nimb::tui::overlay_list {
namespace {

// Drawn before the highlighted row by the list widget.
constexpr std::string_view kMarker = "› ";

}  // namespace

term::Block muted_box(std::string_view title, std::string_view footer,
                      const ResolvedPalette& palette) {
  term::Style border;
  // The border takes the muted colour only when the palette sets one; the title goes top left and
  // the footer bottom left.
  if (palette.muted) border = border.with_fg(*palette.muted);
  term::Block block;
  block.with_borders()
      .with_border_style(border)
      .with_title_top_left(term::Line(std::string(title)))
      .with_title_bottom_left(term::Line(std::string(footer)));
  return block;
}

OverlayRowMap draw_rows(term::Buffer& buffer, term::Rect area, std::vector<term::Line> rows,
                        std::size_t first, std::size_t selected, const ResolvedPalette& palette) {
  // With no rows nothing is drawn and the map stays empty.
  if (rows.empty()) return {};
  OverlayRowMap map;
  map.area = area;
  map.first_row = first;
  // `rows` is the window that starts at list row `first`, so the map covers exactly these rows.
  map.row_count = rows.size();
  map.row_height = 1;
  term::ListState state;
  // The list state indexes the window, so the absolute selection is shifted by `first`; a
  // selection above the window gives no highlight.
  if (selected >= first) state.selected = selected - first;
  term::List(std::move(rows))
      .with_highlight_symbol(std::string(kMarker))
      .with_highlight_style(display::selection_style(palette))
      .render(area, buffer, state);
  return map;
}

}  // namespace nimb::tui::overlay_list
