// The kernels over SSE2, which every x86-64 CPU has.
#include "kernel_impl.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace nimb::search::detail {
namespace {

// Covers a 64-byte block as four 16-byte loads. Each per-byte result gives one mask bit, where bit
// i stands for `p[i]`.
struct Sse2Block {
  static std::uint64_t bits(__m128i a, __m128i b, __m128i c, __m128i d) {
    // Places the movemask of the vector at offset 16k into bits 16k to 16k+15, so the result has
    // the same layout as the portable mask.
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(a))) |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(b))) << 16 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(c))) << 32 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(d))) << 48;
  }
  static __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  template <class F>
  static std::uint64_t each(const std::uint8_t* p, F f) {
    return bits(f(load(p)), f(load(p + 16)), f(load(p + 32)), f(load(p + 48)));
  }
  static std::uint64_t eq(const std::uint8_t* p, std::uint8_t c) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(c));
    return each(p, [v](__m128i x) { return _mm_cmpeq_epi8(x, v); });
  }
  static std::uint64_t terms(const std::uint8_t* p) {
    return each(p, [](__m128i x) {
      // The compares are signed, so bytes 0x80 and above count as negative and never pass the
      // greater-than-0x09 test. Here `a` picks 0x0A to 0x0D and `b` picks 0x1C to 0x1E.
      const __m128i a = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x09)),
                                      _mm_cmplt_epi8(x, _mm_set1_epi8(0x0E)));
      const __m128i b = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1B)),
                                      _mm_cmplt_epi8(x, _mm_set1_epi8(0x1F)));
      return _mm_or_si128(a, b);
    });
  }
  static std::uint64_t cont(const std::uint8_t* p) {
    // 0x80..0xBF are the signed bytes below -64.
    return each(p, [](__m128i x) { return _mm_cmplt_epi8(x, _mm_set1_epi8(-64)); });
  }
  // Movemask already takes the top bit of each byte, so passing the bytes through unchanged marks
  // every byte at 0x80 or above.
  static std::uint64_t high(const std::uint8_t* p) {
    return each(p, [](__m128i x) { return x; });
  }
};

// UTF-8 checking stays scalar in this table. Only the block-wise kernels use the SSE2 block.
const Kernels kTable = {
    "sse2",
    &scan_piece_impl<Sse2Block>,
    &utf8_valid_scalar,
    &find_terminator_impl<Sse2Block>,
    &count_chars_impl<Sse2Block>,
    &find_literal_impl<Sse2Block>,
    &skip_quiet_impl<Sse2Block>,
};

}  // namespace

const Kernels* sse2_kernels() { return &kTable; }

}  // namespace nimb::search::detail

#else

namespace nimb::search::detail {
// Without SSE2 there is no table, and `usable_kernels` skips the null.
const Kernels* sse2_kernels() { return nullptr; }
}  // namespace nimb::search::detail

#endif
