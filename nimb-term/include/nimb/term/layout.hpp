// Vertical layout: an area split top to bottom into rows of fixed lengths and of minimum heights
// that share whatever is left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nimb/term/geometry.hpp"

namespace nimb::term {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min };
  Kind kind = Kind::Length;
  std::uint16_t value = 0;

  static constexpr Constraint length(std::uint16_t rows) noexcept { return {Kind::Length, rows}; }
  static constexpr Constraint min(std::uint16_t rows) noexcept { return {Kind::Min, rows}; }
};

// Splits `area` into one rectangle per constraint, in order, each of the area's full width. Rows
// the constraints do not ask for go to the minimum constraints, evenly, the earlier ones taking the
// remainder; without one they stay unused at the bottom. When the area is too short, minimums are
// kept first and the lengths get what is left in order, so the later lengths shrink first.
void split_vertical(Rect area, std::span<const Constraint> constraints, std::span<Rect> out);

template <std::size_t N>
std::array<Rect, N> vertical_layout(Rect area, const Constraint (&constraints)[N]) {
  std::array<Rect, N> out{};
  split_vertical(area, std::span<const Constraint>(constraints, N), out);
  return out;
}

}  // namespace nimb::term
