// How many rounds a property test runs. Its cases are drawn round after round from a fixed seed;
// under AddressSanitizer a round costs several times what it costs in an optimised build, so a
// sanitized build runs the first `sanitized` rounds of the same sequence and any other build runs
// all `full`.
#pragma once

namespace nimb::tui::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

constexpr int property_rounds(int full, int sanitized) {
  return kAddressSanitizer ? sanitized : full;
}

}  // namespace nimb::tui::testing
