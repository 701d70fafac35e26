// Sizes, counts and totals that stop at their ends instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace nimb::tui {

// a + b, or the largest value where that would wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// a - b, or 0 where that would wrap.
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept {
  return a > b ? a - b : 0;
}

}  // namespace nimb::tui
