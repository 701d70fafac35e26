// `Block`: a styled area with an optional border (plain or rounded) on all four sides, up to one
// title in each corner of the border rows, and padding around what it holds; and `Clear`, which
// blanks an area.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"

namespace nimb::term {

enum class BorderType : std::uint8_t { Plain, Rounded };

struct Padding {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  std::uint16_t top = 0;
  std::uint16_t bottom = 0;
};

struct Block {
  bool borders = false;
  BorderType border_type = BorderType::Plain;
  // Patched over `style` on the border cells; titles are drawn over both.
  Style border_style;
  // Patched over the whole area.
  Style style;
  Padding padding;
  // Titles sit on the top and bottom rows between the corners (the whole row without borders). A
  // left title starts at the left and is cut at the right; a right title ends at the right within
  // the room the left title on its row leaves, and is cut at its end when that room is short.
  std::optional<Line> title_top_left;
  std::optional<Line> title_top_right;
  std::optional<Line> title_bottom_left;
  std::optional<Line> title_bottom_right;

  // Chainable setters, since designated initializers of this many members draw warnings.
  Block& with_borders(BorderType type = BorderType::Plain) {
    borders = true;
    border_type = type;
    return *this;
  }
  Block& with_border_style(const Style& s) {
    border_style = s;
    return *this;
  }
  Block& with_style(const Style& s) {
    style = s;
    return *this;
  }
  Block& with_padding(const Padding& p) {
    padding = p;
    return *this;
  }
  Block& with_title_top_left(Line title) {
    title_top_left = std::move(title);
    return *this;
  }
  Block& with_title_top_right(Line title) {
    title_top_right = std::move(title);
    return *this;
  }
  Block& with_title_bottom_left(Line title) {
    title_bottom_left = std::move(title);
    return *this;
  }
  Block& with_title_bottom_right(Line title) {
    title_bottom_right = std::move(title);
    return *this;
  }

  // The area inside the borders and padding.
  Rect inner(Rect area) const noexcept;
  void render(Rect area, Buffer& buffer) const;
};

struct Clear {
  void render(Rect area, Buffer& buffer) const noexcept { buffer.clear(area); }
};

}  // namespace nimb::term
