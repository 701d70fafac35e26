// Drawing a list with its selection scrolled into view.
#include "nimb/term/list.hpp"

#include <algorithm>

#include "nimb/term/unicode.hpp"

namespace nimb::term {

// The stored offset is updated here, so it carries over to the next render.
void List::render(Rect area, Buffer& buffer, ListState& state) const {
  area = area.intersection(buffer.area());
  buffer.set_style(area, style);
  if (items.empty()) {
    // An empty list resets the scroll, so a later non-empty list starts at the top.
    state.offset = 0;
    return;
  }
  if (area.is_empty()) return;

  const std::size_t height = area.height;
  // The stored offset and selection are clamped to the last item, so a state left over from a
  // longer list still works.
  std::size_t offset = std::min(state.offset, items.size() - 1);
  std::optional<std::size_t> selected;
  if (state.selected) selected = std::min(*state.selected, items.size() - 1);
  if (selected) {
    if (*selected < offset) offset = *selected;
    // This scrolls just enough to show the selection. For example, height 5, selected 9 and offset
    // 2 give offset 9 + 1 - 5 = 5, which makes the selection the last visible row.
    if (*selected >= offset + height) offset = *selected + 1 - height;
  }
  state.offset = offset;

  // With a selection, every row gets a gutter of the symbol's width, blank on unselected rows, so
  // the items stay aligned.
  const std::size_t symbol_width = selected ? display_width(highlight_symbol) : 0;
  const std::string blank(symbol_width, ' ');
  const std::size_t end = std::min(items.size(), offset + height);
  for (std::size_t i = offset; i < end; ++i) {
    const auto y = static_cast<std::uint16_t>(area.y + (i - offset));
    std::uint16_t x = area.x;
    if (selected) {
      const bool is_selected = i == *selected;
      x = buffer.set_stringn(x, y, is_selected ? highlight_symbol : blank, area.width, Style{});
      const std::size_t room = static_cast<std::size_t>(area.right() - x);
      buffer.set_line(x, y, items[i], room);
      // The highlight covers the whole row width, gutter included.
      if (is_selected) buffer.set_style(Rect(area.x, y, area.width, 1), highlight_style);
    } else {
      buffer.set_line(x, y, items[i], area.width);
    }
  }
}

}  // namespace nimb::term
