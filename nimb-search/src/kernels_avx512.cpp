// The kernels over AVX-512BW, picked at run time on CPUs that have it: byte compares land directly
// in 64-bit masks, which is the shape every kernel works in. Like the AVX2 file, this one shares no
// inline code with the rest of the program.
#include "kernel_impl.hpp"

#if defined(__AVX512BW__)
#include <immintrin.h>

#include "utf8_check_avx2.hpp"

namespace nimb::search::detail {
namespace {

struct Avx512Block {
  static __m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static __m512i splat(std::uint8_t c) { return _mm512_set1_epi8(static_cast<char>(c)); }
  static std::uint64_t eq(const std::uint8_t* p, std::uint8_t c) {
    return _mm512_cmpeq_epi8_mask(load(p), splat(c));
  }
  static std::uint64_t terms(const std::uint8_t* p) {
    const __m512i x = load(p);
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, splat(0x0A)), splat(3)) |
           _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, splat(0x1C)), splat(2));
  }
  static std::uint64_t cont(const std::uint8_t* p) {
    return _mm512_cmplt_epi8_mask(load(p), _mm512_set1_epi8(-64));
  }
  static std::uint64_t high(const std::uint8_t* p) { return _mm512_movepi8_mask(load(p)); }
};

// The pre-pass keeps its facts in vector registers: an OR for high bits, and minimums that reach
// zero where a NUL or a carriage return was seen.
PieceFlags scan_piece_avx512(const std::uint8_t* t, std::size_t n) {
  __m512i high = _mm512_setzero_si512();
  __m512i low = _mm512_set1_epi8(-1);
  __m512i cr = _mm512_set1_epi8(-1);
  const __m512i cr_bits = _mm512_set1_epi8(0x0D);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = Avx512Block::load(t + i);
    high = _mm512_or_si512(high, x);
    low = _mm512_min_epu8(low, x);
    cr = _mm512_min_epu8(cr, _mm512_xor_si512(x, cr_bits));
  }
  const PieceFlags tail = scan_piece_impl<Avx512Block>(t + i, n - i);
  return {tail.nul || _mm512_cmpeq_epi8_mask(low, _mm512_setzero_si512()) != 0,
          tail.ascii && _mm512_movepi8_mask(high) == 0,
          tail.cr || _mm512_cmpeq_epi8_mask(cr, _mm512_setzero_si512()) != 0};
}

const Kernels kTable = {
    "avx512",
    &scan_piece_avx512,
    &utf8_valid_avx2,
    &find_terminator_impl<Avx512Block>,
    &count_chars_impl<Avx512Block>,
    &find_literal_impl<Avx512Block>,
    &skip_quiet_impl<Avx512Block>,
};

}  // namespace

const Kernels* avx512_kernels() { return &kTable; }

}  // namespace nimb::search::detail

#else

namespace nimb::search::detail {
const Kernels* avx512_kernels() { return nullptr; }
}  // namespace nimb::search::detail

#endif
