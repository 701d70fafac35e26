// The one rule for a well-formed UTF-8 sequence in JSON text, shared by the strict reader and the
// plain reading of a message.delta.
#pragma once

namespace nimb::protocol {

// How the sequence whose lead byte (at or above 0x80) is at `p` reads: its length when well formed;
// otherwise `cut` when the text ends before a bad byte, else the offset of the first bad byte from
// `p` (0 for the lead itself).
struct Utf8Step {
  int length = 0;
  int bad_at = 0;
  bool cut = false;
};

inline Utf8Step step_utf8(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  int length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      lo = 0xA0;
    } else if (lead == 0xED) {
      hi = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      lo = 0x90;
    } else if (lead == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return Utf8Step{};
  }
  for (int i = 1; i < length; ++i) {
    if (p + i == end) return Utf8Step{.cut = true};
    const unsigned char c = p[i];
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return Utf8Step{.bad_at = i};
  }
  return Utf8Step{.length = length};
}

}  // namespace nimb::protocol
