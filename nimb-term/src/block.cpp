// Drawing a block: its style, its border and its corner titles.
#include "nimb/term/block.hpp"

#include <algorithm>
#include <string_view>

namespace nimb::term {

namespace {

struct BorderSet {
  std::string_view top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

constexpr BorderSet kPlain{"┌", "┐", "└", "┘", "─", "│"};
constexpr BorderSet kRounded{"╭", "╮", "╰", "╯", "─", "│"};

// The left title starts at the span's left edge; the right title gets only the columns the left
// one left free and ends at the span's right edge. Example: span width 20, left title 8 wide
// leaves room 12, so a right title 15 wide is cut to 12 and starts where the left one ended.
void render_titles(const std::optional<Line>& left, const std::optional<Line>& right,
                   std::uint16_t row, Rect span, Buffer& buffer) {
  std::size_t used = 0;
  if (left) {
    const std::uint16_t end = buffer.set_line(span.x, row, *left, span.width);
    used = static_cast<std::size_t>(end - span.x);
  }
  if (right) {
    // Cannot underflow, because `set_line` writes no further than `span.width` columns, so `used`
    // is at most `span.width`.
    const std::size_t room = span.width - used;
    const std::size_t width = std::min(right->width(), room);
    buffer.set_line(static_cast<std::uint16_t>(span.right() - width), row, *right, width);
  }
}

}  // namespace

// Each side's inset is the border plus its padding. `x` and `y` are held at the far edge, so a
// too-large inset gives an empty rectangle inside the area. Example: width 5 with a border and
// padding 2 on each side gives width 0.
Rect Block::inner(Rect area) const noexcept {
  const std::uint16_t border = borders ? 1 : 0;
  const std::uint16_t left = saturating_add(border, padding.left);
  const std::uint16_t right = saturating_add(border, padding.right);
  const std::uint16_t top = saturating_add(border, padding.top);
  const std::uint16_t bottom = saturating_add(border, padding.bottom);
  const std::uint16_t x = std::min(saturating_add(area.x, left), area.right());
  const std::uint16_t y = std::min(saturating_add(area.y, top), area.bottom());
  const std::uint16_t width = saturating_sub(area.width, saturating_add(left, right));
  const std::uint16_t height = saturating_sub(area.height, saturating_add(top, bottom));
  return Rect(x, y, width, height);
}

void Block::render(Rect area, Buffer& buffer) const {
  // Clipping first keeps `area` non-empty below, so `last_x` and `last_y` cannot wrap.
  area = area.intersection(buffer.area());
  if (area.is_empty()) return;
  buffer.set_style(area, style);

  const std::uint16_t last_x = static_cast<std::uint16_t>(area.right() - 1);
  const std::uint16_t last_y = static_cast<std::uint16_t>(area.bottom() - 1);
  if (borders) {
    const BorderSet& set = border_type == BorderType::Rounded ? kRounded : kPlain;
    // The lines' glyphs are checked once, then copied to each cell of the border.
    const auto glyph = [](std::string_view symbol) {
      Cell c;
      c.set_symbol(symbol);
      return c;
    };
    const Cell horizontal = glyph(set.horizontal);
    const Cell vertical = glyph(set.vertical);
    const auto put = [&](std::uint16_t x, std::uint16_t y, const Cell& symbol) {
      if (Cell* c = buffer.cell({x, y})) {
        c->set_symbol(symbol);
        c->set_style(border_style);
      }
    };
    for (std::uint16_t x = area.x; x <= last_x; ++x) {
      put(x, area.y, horizontal);
      put(x, last_y, horizontal);
    }
    for (std::uint16_t y = area.y; y <= last_y; ++y) {
      put(area.x, y, vertical);
      put(last_x, y, vertical);
    }
    // Corners go last, over the lines already drawn there. In a one-row or one-column area they
    // overlap, and the later call wins.
    put(area.x, area.y, glyph(set.top_left));
    put(last_x, area.y, glyph(set.top_right));
    put(area.x, last_y, glyph(set.bottom_left));
    put(last_x, last_y, glyph(set.bottom_right));
  }

  // Between the corners when there is a border, the whole row otherwise.
  const std::uint16_t inset = borders ? 1 : 0;
  // The inset is capped at the width. Example: width 1 with a border gives a span of width 0, and
  // nothing is drawn.
  const Rect title_span(
      static_cast<std::uint16_t>(area.x + std::min<std::uint16_t>(inset, area.width)), area.y,
      saturating_sub(area.width, static_cast<std::uint16_t>(2 * inset)), 1);
  if (title_span.width == 0) return;
  render_titles(title_top_left, title_top_right, area.y, title_span, buffer);
  // In a one-row area `last_y` equals `area.y`, so the bottom titles are drawn over the top ones.
  render_titles(title_bottom_left, title_bottom_right, last_y, title_span, buffer);
}

}  // namespace nimb::term
