// The scanner's kernels written once over a 64-byte block classifier `B`, instantiated per
// instruction set. Everything here has internal linkage so that each instruction set keeps its own
// copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.hpp"
#include "utf8_lead.hpp"

namespace nimb::search::detail {
namespace {

inline unsigned ctz64(std::uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }
inline unsigned clz64(std::uint64_t v) { return static_cast<unsigned>(__builtin_clzll(v)); }
inline unsigned popcount64(std::uint64_t v) {
  return static_cast<unsigned>(__builtin_popcountll(v));
}

inline bool is_ascii_terminator(std::uint8_t b) {
  return (b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E);
}

// Byte length of the line terminator that starts at `j` (a carriage return counts alone), else 0.
inline std::size_t terminator_at(const std::uint8_t* t, std::size_t j, std::size_t n) {
  const std::uint8_t b = t[j];
  if (b < 0x80) return is_ascii_terminator(b) ? 1 : 0;
  if (b == 0xC2) return (j + 1 < n && t[j + 1] == 0x85) ? 2 : 0;
  if (b == 0xE2) {
    return (j + 2 < n && t[j + 1] == 0x80 && (t[j + 2] == 0xA8 || t[j + 2] == 0xA9)) ? 3 : 0;
  }
  return 0;
}

// Budget of candidate comparisons before the filter counts as degenerate (a text built to make most
// positions candidates). Keeps the search linear.
inline bool over_budget(std::size_t work, std::size_t scanned, std::size_t pattern_size) {
  return work > 4 * scanned + 4 * pattern_size;
}

inline bool utf8_valid_scalar(const std::uint8_t* t, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      __builtin_memcpy(&word, t + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t b = t[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const auto [need, lo, hi] = utf8_lead(b);
    if (need == 0) {
      return false;
    }
    if (n - i < need || t[i + 1] < lo || t[i + 1] > hi) return false;
    for (std::size_t k = 2; k < need; ++k) {
      if ((t[i + k] & 0xC0) != 0x80) return false;
    }
    i += need;
  }
  return true;
}

template <class B>
PieceFlags scan_piece_impl(const std::uint8_t* t, std::size_t n) {
  std::uint64_t high = 0;
  std::uint64_t zero = 0;
  std::uint64_t cr = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    high |= B::high(t + i);
    zero |= B::eq(t + i, 0);
    cr |= B::eq(t + i, 0x0D);
  }
  for (; i < n; ++i) {
    high |= t[i] >= 0x80 ? 1 : 0;
    zero |= t[i] == 0 ? 1 : 0;
    cr |= t[i] == 0x0D ? 1 : 0;
  }
  return {zero != 0, high == 0, cr != 0};
}

template <class B>
std::size_t find_terminator_impl(const std::uint8_t* t, std::size_t from, std::size_t n) {
  std::size_t i = from;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t m = B::terms(t + i) | B::eq(t + i, 0xC2) | B::eq(t + i, 0xE2);
    for (; m != 0; m &= m - 1) {
      const std::size_t j = i + ctz64(m);
      if (terminator_at(t, j, n) != 0) return j;
    }
  }
  for (; i < n; ++i) {
    if (terminator_at(t, i, n) != 0) return i;
  }
  return n;
}

template <class B>
std::size_t count_chars_impl(const std::uint8_t* t, std::size_t n) {
  std::size_t chars = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) chars += 64 - popcount64(B::cont(t + i));
  for (; i < n; ++i) chars += (t[i] & 0xC0) != 0x80 ? 1 : 0;
  return chars;
}

template <class B>
LiteralHit find_literal_impl(const std::uint8_t* t, std::size_t n, const std::uint8_t* p,
                             std::size_t m) {
  if (m == 0) return {0, false};
  if (m > n) return {kNotFound, false};
  if (m == 1) {
    const void* hit = __builtin_memchr(t, p[0], n);
    return {hit == nullptr ? kNotFound
                           : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - t),
            false};
  }
  const std::uint8_t first = p[0];
  const std::uint8_t last = p[m - 1];
  std::size_t work = 0;
  std::size_t i = 0;
  for (; i + (m - 1) + 64 <= n; i += 64) {
    for (std::uint64_t c = B::eq(t + i, first) & B::eq(t + i + m - 1, last); c != 0; c &= c - 1) {
      const std::size_t j = i + ctz64(c);
      if (__builtin_memcmp(t + j + 1, p + 1, m - 2) == 0) return {j, false};
      work += m;
      if (over_budget(work, i + 64, m)) return {i, true};
    }
  }
  for (; i + m <= n; ++i) {
    if (t[i] != first || t[i + m - 1] != last) continue;
    if (__builtin_memcmp(t + i + 1, p + 1, m - 2) == 0) return {i, false};
    work += m;
    if (over_budget(work, i + 1, m)) return {i, true};
  }
  return {kNotFound, false};
}

// Position in the block of the first real match among the candidate bits, 64 when there is none, or
// 65 when candidate checking has become too expensive. Out of line so that the block loop holds no
// call and keeps its constants in registers.
[[gnu::noinline]] inline unsigned first_match_in_block(const std::uint8_t* p,
                                                       std::uint64_t candidates,
                                                       const std::uint8_t* pattern, std::size_t m,
                                                       std::size_t& work, std::size_t scanned) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const unsigned j = ctz64(candidates);
    if (m <= 2 || __builtin_memcmp(p + j + 1, pattern + 1, m - 2) == 0) return j;
    work += m;
    if (over_budget(work, scanned, m)) return 65;
  }
  return 64;
}

// Adds the ends of multi-byte terminators led by the C2/E2 bytes in `leads`; ends past the block go
// to `spill`.
inline void add_wide_ends(const std::uint8_t* t, std::size_t b, std::size_t n, std::uint64_t leads,
                          std::uint64_t& ends, std::uint64_t& spill) {
  for (; leads != 0; leads &= leads - 1) {
    const unsigned j = ctz64(leads);
    const std::size_t len = terminator_at(t, b + j, n);
    if (len == 0) continue;
    const std::size_t end = j + len - 1;
    if (end < 64) {
      ends |= std::uint64_t{1} << end;
    } else {
      spill |= std::uint64_t{1} << (end - 64);
    }
  }
}

// The rare case of a line limit below 64: every gap is checked one break at a time, and matches are
// left to the caller's line-by-line path.
template <class B>
QuietRun skip_quiet_short_lines(const QuietArgs& a) {
  if (a.pattern != nullptr) return {0, a.pos, false};
  const std::uint8_t* t = a.text;
  std::size_t line_start = a.pos;
  std::uint64_t lines = 0;
  std::uint64_t spill = 0;
  for (std::size_t b = a.pos; b + 64 <= a.stop && b + 65 <= a.size; b += 64) {
    const std::uint8_t* p = t + b;
    std::uint64_t ends = B::terms(p);
    const std::uint64_t lf_after =
        (B::eq(p, 0x0A) >> 1) | (static_cast<std::uint64_t>(p[64] == 0x0A) << 63);
    ends &= ~(B::eq(p, 0x0D) & lf_after);
    ends |= spill;
    spill = 0;
    if (!a.ascii) add_wide_ends(t, b, a.size, B::eq(p, 0xC2) | B::eq(p, 0xE2), ends, spill);
    if (ends == 0) break;
    for (; ends != 0; ends &= ends - 1) {
      const std::size_t start = b + ctz64(ends) + 1;
      if (start - line_start > a.max_gap) return {lines, line_start, false};
      ++lines;
      line_start = start;
    }
  }
  return {lines, line_start, false};
}

// The block loop, specialised on what the piece can hold so that the hot path tests nothing it
// does not need.
template <class B, bool kAscii, bool kCr, bool kMatch>
QuietRun quiet_loop(const QuietArgs& a) {
  const std::uint8_t* const t = a.text;
  const std::size_t n = a.size;
  const std::uint8_t* const pattern = a.pattern;
  const std::size_t m = kMatch ? a.pattern_size : 0;
  const std::uint8_t first_byte = kMatch ? pattern[0] : 0;
  const std::uint8_t last_byte = kMatch ? pattern[m - 1] : 0;
  const std::size_t last_offset = kMatch ? m - 1 : 0;
  const std::uint64_t max_gap = a.max_gap;
  // Each block looks this far past its end: the pattern's last byte, and the byte after a carriage
  // return.
  const std::size_t reach = m > 1 ? m - 1 : 1;
  if (n < reach) return {0, a.pos, false};
  const std::size_t limit = a.stop < n - reach ? a.stop : n - reach;

  std::size_t line_start = a.pos;
  std::uint64_t lines = 0;
  std::uint64_t spill = 0;  // ends of multi-byte terminators that fall into the next block
  std::size_t work = 0;

  // Bits at the last byte of each line break; a carriage return before a line feed is not one.
  const auto block_ends = [&](const std::uint8_t* p, std::size_t b) {
    std::uint64_t ends = B::terms(p);
    if constexpr (kCr) {
      if (const std::uint64_t cr = B::eq(p, 0x0D); cr != 0) {
        const std::uint64_t lf_after =
            (B::eq(p, 0x0A) >> 1) | (static_cast<std::uint64_t>(p[64] == 0x0A) << 63);
        ends &= ~(cr & lf_after);
      }
    }
    if constexpr (!kAscii) {
      ends |= spill;
      spill = 0;
      if (const std::uint64_t leads = B::eq(p, 0xC2) | B::eq(p, 0xE2); leads != 0) [[unlikely]] {
        add_wide_ends(t, b, n, leads, ends, spill);
      }
    }
    return ends;
  };
  // Counts the breaks of one block. Breaks inside a block are less than 64 bytes apart, so only the
  // first gap needs a look. Branch-free on purpose: whether a block holds a break is a coin toss
  // for short lines.
  const auto take = [&](std::size_t b, std::uint64_t ends) {
    const std::size_t first = ctz64(ends | (std::uint64_t{1} << 63)) + 1;
    if (b + first - line_start > max_gap) [[unlikely]]
      return false;
    lines += popcount64(ends);
    const std::size_t last = b + 64 - clz64(ends | 1);
    line_start = ends != 0 ? last : line_start;
    return true;
  };

  // Two blocks at a time when the limit allows (breaks in two blocks are less than 128 bytes
  // apart).
  const auto take_two = [&](std::size_t b, std::uint64_t e0, std::uint64_t e1) {
    const std::size_t first0 = ctz64(e0 | (std::uint64_t{1} << 63)) + 1;
    const std::size_t first1 = 64 + ctz64(e1 | (std::uint64_t{1} << 63)) + 1;
    const std::size_t first = e0 != 0 ? first0 : first1;
    if (b + first - line_start > max_gap) [[unlikely]]
      return false;
    lines += popcount64(e0) + popcount64(e1);
    const std::size_t last0 = e0 != 0 ? b + 64 - clz64(e0 | 1) : line_start;
    line_start = e1 != 0 ? b + 128 - clz64(e1 | 1) : last0;
    return true;
  };
  const auto candidates_at = [&](const std::uint8_t* p) -> std::uint64_t {
    if constexpr (kMatch) {
      return B::eq(p, first_byte) & B::eq(p + last_offset, last_byte);
    } else {
      (void)p;
      return 0;
    }
  };

  std::size_t b = a.pos;
  for (;;) {
    // The hot loops call nothing, so their constants stay in registers. They stop at the first
    // block with candidates, which the code after them checks.
    std::uint64_t ends = 0;
    std::uint64_t candidates = 0;
    if (max_gap >= 128) {
      for (; b + 128 <= limit; b += 128) {
        const std::uint8_t* p = t + b;
        const std::uint64_t e0 = block_ends(p, b);
        const std::uint64_t spill_into_second = spill;
        const std::uint64_t e1 = block_ends(p + 64, b + 64);
        const std::uint64_t c0 = candidates_at(p);
        const std::uint64_t c1 = candidates_at(p + 64);
        if ((c0 | c1) != 0) [[unlikely]] {
          if (c0 != 0) {
            spill = spill_into_second;
            ends = e0;
            candidates = c0;
          } else {
            if (!take(b, e0)) return {lines, line_start, false};
            b += 64;
            ends = e1;
            candidates = c1;
          }
          break;
        }
        if (!take_two(b, e0, e1)) return {lines, line_start, false};
      }
    }
    if (candidates == 0) {
      for (; b + 64 <= limit; b += 64) {
        const std::uint8_t* p = t + b;
        ends = block_ends(p, b);
        candidates = candidates_at(p);
        if (candidates != 0) [[unlikely]]
          break;
        if (!take(b, ends)) return {lines, line_start, false};
      }
    }
    if (candidates == 0) return {lines, line_start, false};
    const unsigned j = first_match_in_block(t + b, candidates, pattern, m, work, b - a.pos + 64);
    if (j == 65) return {lines, line_start, true};
    // Only breaks before a match count; its own line is left to the caller.
    if (j < 64) ends &= j == 0 ? 0 : (~std::uint64_t{0} >> (64 - j));
    if (!take(b, ends) || j < 64) return {lines, line_start, false};
    b += 64;
  }
}

template <class B, bool kAscii, bool kCr>
QuietRun quiet_loop_for_pattern(const QuietArgs& a) {
  return a.pattern != nullptr && a.pattern_size != 0 ? quiet_loop<B, kAscii, kCr, true>(a)
                                                     : quiet_loop<B, kAscii, kCr, false>(a);
}

template <class B>
QuietRun skip_quiet_impl(const QuietArgs& a) {
  if (a.max_gap < 64) return skip_quiet_short_lines<B>(a);
  if (a.ascii) {
    return a.cr ? quiet_loop_for_pattern<B, true, true>(a)
                : quiet_loop_for_pattern<B, true, false>(a);
  }
  return a.cr ? quiet_loop_for_pattern<B, false, true>(a)
              : quiet_loop_for_pattern<B, false, false>(a);
}

}  // namespace
}  // namespace nimb::search::detail
