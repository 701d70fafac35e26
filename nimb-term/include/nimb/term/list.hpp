// `List`: one row per item, with an optional selection that is marked by a highlight symbol and
// style and kept in view by scrolling the list just as far as needed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"

namespace nimb::term {

struct ListState {
  std::optional<std::size_t> selected;
  // Index of the first item shown; rendering updates it.
  std::size_t offset = 0;
};

struct List {
  std::vector<Line> items;
  // Patched over the whole area.
  Style style;
  // Patched over the whole selected row after it is drawn.
  Style highlight_style;
  // Drawn before the selected item; while an item is selected every row is indented by its width.
  std::string highlight_symbol;

  List() = default;
  explicit List(std::vector<Line> lines) : items(std::move(lines)) {}
  List& with_style(const Style& s) {
    style = s;
    return *this;
  }
  List& with_highlight_style(const Style& s) {
    highlight_style = s;
    return *this;
  }
  List& with_highlight_symbol(std::string symbol) {
    highlight_symbol = std::move(symbol);
    return *this;
  }

  // Draws the items from `state.offset`, first moving the offset just enough to show the selected
  // item. A selection past the last item counts as the last item.
  void render(Rect area, Buffer& buffer, ListState& state) const;
};

}  // namespace nimb::term
