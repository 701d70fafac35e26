// Positions, sizes and rectangles in terminal cells, with 16-bit saturating arithmetic: no sum
// passes 65535, no difference goes below 0, and no rectangle extends past column or row 65535.
#pragma once

#include <algorithm>
#include <cstdint>

namespace nimb::term {

// Widens both operands to unsigned so the sum cannot wrap, then clamps it: 65000 + 1000 gives
// 66000, returned as 65535.
inline constexpr std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) noexcept {
  const unsigned sum = unsigned{a} + unsigned{b};
  return static_cast<std::uint16_t>(std::min(sum, 0xFFFFu));
}

// A difference that would go negative is 0 instead of wrapping: 3 − 5 gives 0.
inline constexpr std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) noexcept {
  return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend constexpr bool operator==(Position, Position) noexcept = default;
};

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend constexpr bool operator==(Size, Size) noexcept = default;
};

struct Margin {
  std::uint16_t horizontal = 0;
  std::uint16_t vertical = 0;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr Rect() noexcept = default;
  // Width and height are clamped so the rectangle ends at column or row 65535 at most: x 65530
  // with width 10 keeps a width of 5.
  constexpr Rect(std::uint16_t x_, std::uint16_t y_, std::uint16_t width_,
                 std::uint16_t height_) noexcept
      : x(x_),
        y(y_),
        width(std::min(width_, static_cast<std::uint16_t>(0xFFFF - x_))),
        height(std::min(height_, static_cast<std::uint16_t>(0xFFFF - y_))) {}
  constexpr Rect(Position origin, Size size) noexcept
      : Rect(origin.x, origin.y, size.width, size.height) {}

  constexpr std::uint16_t left() const noexcept { return x; }
  constexpr std::uint16_t top() const noexcept { return y; }
  // Exclusive edges.
  constexpr std::uint16_t right() const noexcept { return saturating_add(x, width); }
  constexpr std::uint16_t bottom() const noexcept { return saturating_add(y, height); }
  // The product of two 16-bit sides always fits in 32 bits, so the area never overflows.
  constexpr std::uint32_t area() const noexcept { return std::uint32_t{width} * height; }
  constexpr bool is_empty() const noexcept { return width == 0 || height == 0; }
  constexpr Position origin() const noexcept { return {x, y}; }
  constexpr Size size() const noexcept { return {width, height}; }

  // Right and bottom are exclusive, so an empty rectangle contains no position.
  constexpr bool contains(Position p) const noexcept {
    return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
  }

  // Rectangles that do not overlap give an empty rectangle rather than a wrapped one:
  // Rect(0,0,5,5) and Rect(10,0,5,5) give x0 10 and x1 5, and the width saturates to 0.
  constexpr Rect intersection(const Rect& other) const noexcept {
    const std::uint16_t x0 = std::max(x, other.x);
    const std::uint16_t y0 = std::max(y, other.y);
    const std::uint16_t x1 = std::min(right(), other.right());
    const std::uint16_t y1 = std::min(bottom(), other.bottom());
    return Rect(x0, y0, saturating_sub(x1, x0), saturating_sub(y1, y0));
  }

  // Shrunk by the margin on every side; an area too small for the margin becomes empty.
  constexpr Rect inner(Margin margin) const noexcept {
    // Doubling the margin in unsigned cannot overflow 16 bits; width 5 with margin 3 fails the
    // test and gives an empty rectangle at (x+3, y+3), while width 6 takes the second path to
    // width 0.
    if (width < 2u * margin.horizontal || height < 2u * margin.vertical) {
      return Rect(saturating_add(x, margin.horizontal), saturating_add(y, margin.vertical), 0, 0);
    }
    return Rect(static_cast<std::uint16_t>(x + margin.horizontal),
                static_cast<std::uint16_t>(y + margin.vertical),
                static_cast<std::uint16_t>(width - 2 * margin.horizontal),
                static_cast<std::uint16_t>(height - 2 * margin.vertical));
  }

  friend constexpr bool operator==(const Rect&, const Rect&) noexcept = default;
};

}  // namespace nimb::term
