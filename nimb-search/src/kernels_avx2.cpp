// The kernels over AVX2, picked at run time on CPUs that have it. This file alone is compiled for
// AVX2, so it must not share inline code with the rest of the program (see kernels.hpp).
#include "kernel_impl.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

#include "utf8_check_avx2.hpp"

namespace nimb::search::detail {
namespace {

struct Avx2Block {
  static __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static std::uint64_t bits(__m256i lo, __m256i hi) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
  }
  template <class F>
  static std::uint64_t each(const std::uint8_t* p, F f) {
    return bits(f(load(p)), f(load(p + 32)));
  }
  static std::uint64_t eq(const std::uint8_t* p, std::uint8_t c) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
    return each(p, [v](__m256i x) { return _mm256_cmpeq_epi8(x, v); });
  }
  static std::uint64_t terms(const std::uint8_t* p) {
    return each(p, [](__m256i x) {
      const __m256i a = _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x09)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8(0x0E), x));
      const __m256i b = _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x1B)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8(0x1F), x));
      return _mm256_or_si256(a, b);
    });
  }
  static std::uint64_t cont(const std::uint8_t* p) {
    return each(p, [](__m256i x) { return _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), x); });
  }
  static std::uint64_t high(const std::uint8_t* p) {
    return each(p, [](__m256i x) { return x; });
  }
};

// The pre-pass keeps its facts in vector registers: an OR for high bits, and minimums that reach
// zero where a NUL or a carriage return was seen.
PieceFlags scan_piece_avx2(const std::uint8_t* t, std::size_t n) {
  __m256i high = _mm256_setzero_si256();
  __m256i low = _mm256_set1_epi8(-1);
  __m256i cr = _mm256_set1_epi8(-1);
  const __m256i cr_bits = _mm256_set1_epi8(0x0D);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = Avx2Block::load(t + i);
    high = _mm256_or_si256(high, x);
    low = _mm256_min_epu8(low, x);
    cr = _mm256_min_epu8(cr, _mm256_xor_si256(x, cr_bits));
  }
  const PieceFlags tail = scan_piece_impl<Avx2Block>(t + i, n - i);
  const __m256i zero = _mm256_setzero_si256();
  return {tail.nul || _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)) != 0,
          tail.ascii && _mm256_movemask_epi8(high) == 0,
          tail.cr || _mm256_movemask_epi8(_mm256_cmpeq_epi8(cr, zero)) != 0};
}

const Kernels kTable = {
    "avx2",
    &scan_piece_avx2,
    &utf8_valid_avx2,
    &find_terminator_impl<Avx2Block>,
    &count_chars_impl<Avx2Block>,
    &find_literal_impl<Avx2Block>,
    &skip_quiet_impl<Avx2Block>,
};

}  // namespace

const Kernels* avx2_kernels() { return &kTable; }

}  // namespace nimb::search::detail

#else

namespace nimb::search::detail {
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace nimb::search::detail

#endif
