// The transcript's counters: each grows by one and stops the program with its fixed text instead
// of wrapping, since only a programming fault can exhaust 64 bits.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {

inline void grow_counter(std::uint64_t& counter, std::string_view exhausted) {
  if (counter == std::numeric_limits<std::uint64_t>::max()) protocol::fatal(exhausted);
  ++counter;
}

// `value` + `step`, or a stop with `exhausted` past the largest value.
inline std::uint64_t checked_add(std::uint64_t value, std::uint64_t step,
                                 std::string_view exhausted) {
  if (step > std::numeric_limits<std::uint64_t>::max() - value) protocol::fatal(exhausted);
  return value + step;
}

}  // namespace nimb::tui
