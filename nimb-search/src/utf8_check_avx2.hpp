// UTF-8 validation over 256-bit vectors, shared by the AVX2 and AVX-512 kernel files (each includes
// it into its own anonymous namespace, compiled for its own instruction set).
#pragma once

#include <immintrin.h>
#include <cstddef>
#include <cstdint>

namespace nimb::search::detail {
namespace {

// UTF-8 validation by nibble lookups over each byte and its predecessor: every error class is a
// bit, a byte pair is bad when the three table lookups share one, and third and fourth bytes of a
// sequence are checked by where the lead bytes two and three places back demand continuations.
class Utf8Checker {
 public:
  // A block whose sign bits are all clear is pure ASCII and needs no table work, but it does prove
  // that a sequence left unfinished by the previous block was cut short.
  void add(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      error_ = _mm256_or_si256(error_, prev_incomplete_);
      prev_incomplete_ = _mm256_setzero_si256();
    } else {
      const __m256i prev1 = prev<1>(input);
      const __m256i special = special_cases(input, prev1);
      error_ = _mm256_or_si256(error_, multibyte_lengths(input, special));
      // Saturating subtraction leaves a non-zero byte only where the block ends in a lead that
      // needs more bytes than remain: 0xC0 or above in the last place, 0xE0 or above one place
      // earlier, 0xF0 or above two places earlier; every other lane subtracts 0xFF and becomes
      // zero.
      prev_incomplete_ = _mm256_subs_epu8(
          input,
          _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                           static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1)));
    }
    // Kept so the next block's prev<N> can reach the bytes across the block boundary.
    prev_input_ = input;
  }
  // A pending unfinished sequence counts as an error, so input ending inside a character is
  // invalid.
  bool valid() const {
    const __m256i all = _mm256_or_si256(error_, prev_incomplete_);
    return _mm256_testz_si256(all, all) != 0;
  }

 private:
  template <int N>
  __m256i prev(__m256i input) const {
    // Each byte's predecessor N places back: alignr shifts each 128-bit lane on its own, so the
    // permute supplies the previous block's high half beside this block's low half; before the
    // first block the predecessors are zero bytes.
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev_input_, input, 0x21), 16 - N);
  }

  static __m256i table(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7,
                       char a8, char a9, char a10, char a11, char a12, char a13, char a14,
                       char a15) {
    // shuffle_epi8 looks up within each 128-bit lane, so the sixteen entries are repeated in both.
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                            a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
  }

  static __m256i special_cases(__m256i input, __m256i prev1) {
    constexpr char kTooShort = 1 << 0;
    constexpr char kTooLong = 1 << 1;
    constexpr char kOverlong3 = 1 << 2;
    constexpr char kTooLarge = 1 << 3;
    constexpr char kSurrogate = 1 << 4;
    constexpr char kOverlong2 = 1 << 5;
    constexpr char kTooLarge1000 = 1 << 6;
    constexpr char kOverlong4 = 1 << 6;
    constexpr char kTwoConts = static_cast<char>(1 << 7);
    constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);

    // The 16-bit shift moves the neighbouring byte's bits into the top nibble, which the mask
    // clears, leaving each byte's high nibble as the index.
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
              kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate,
              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
              kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000),
        _mm256_and_si256(prev1, low_nibble));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kTooShort,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort,
              kTooShort, kTooShort),
        _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble));
    return _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
  }

  __m256i multibyte_lengths(__m256i input, __m256i special) const {
    // Subtracting 0x60 with saturation leaves bit 7 set only for a byte of 0xE0 or above two
    // places back; subtracting 0x70 does the same for 0xF0 or above three places back.
    const __m256i third = _mm256_subs_epu8(prev<2>(input), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(prev<3>(input), _mm256_set1_epi8(0x70));
    const __m256i must_be_continuation =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    // special has bit 7 set where this byte and the one before are both continuations; the xor
    // clears that bit where a lead demands the continuation and sets an error where demand and
    // byte disagree.
    return _mm256_xor_si256(must_be_continuation, special);
  }

  __m256i error_ = _mm256_setzero_si256();
  __m256i prev_input_ = _mm256_setzero_si256();
  __m256i prev_incomplete_ = _mm256_setzero_si256();
};

// Empty input adds no blocks and counts as valid.
bool utf8_valid_avx2(const std::uint8_t* t, std::size_t n) {
  Utf8Checker checker;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    checker.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)));
  for (; i < n; i += 32) {
    // Aligned for the aligned load; the zero fill reads as ASCII, so a sequence cut by the end of
    // the input fails in this final block.
    alignas(32) std::uint8_t block[32] = {};
    __builtin_memcpy(block, t + i, n - i < 32 ? n - i : 32);
    checker.add(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)));
  }
  return checker.valid();
}

}  // namespace
}  // namespace nimb::search::detail
