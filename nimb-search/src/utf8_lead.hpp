// What a UTF-8 lead byte promises: the sequence length and the range allowed for the second byte
// (narrowed after E0, ED, F0 and F4 so that overlong forms, surrogates and values past U+10FFFF
// fail).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimb::search {

struct Utf8Lead {
  std::size_t need;  // 0 when the byte cannot start a sequence
  std::uint8_t lo;
  std::uint8_t hi;
};

constexpr Utf8Lead utf8_lead(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0x80, 0xBF};
}

}  // namespace nimb::search
