// The kernels in plain C++, for every target and as the reference the vector versions are tested
// against.
#include "kernel_impl.hpp"

namespace nimb::search::detail {
namespace {

// Each block is exactly 64 bytes. Bit i of every mask is the test applied to `p[i]`, so callers
// must have all 64 bytes readable.
struct PortableBlock {
  template <class Pred>
  static std::uint64_t mask(const std::uint8_t* p, Pred pred) {
    std::uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(pred(p[i])) << i;
    return m;
  }
  static std::uint64_t eq(const std::uint8_t* p, std::uint8_t c) {
    return mask(p, [c](std::uint8_t b) { return b == c; });
  }
  static std::uint64_t terms(const std::uint8_t* p) { return mask(p, is_ascii_terminator); }
  static std::uint64_t cont(const std::uint8_t* p) {
    // Picks out UTF-8 continuation bytes, 0x80 to 0xBF, which are the bytes whose top two bits are
    // 10.
    return mask(p, [](std::uint8_t b) { return (b & 0xC0) == 0x80; });
  }
  static std::uint64_t high(const std::uint8_t* p) {
    return mask(p, [](std::uint8_t b) { return b >= 0x80; });
  }
};

// This table checks UTF-8 with the scalar routine. The other kernels here are the templates
// instantiated over one 64-byte-at-a-time block.
const Kernels kTable = {
    "portable",
    &scan_piece_impl<PortableBlock>,
    &utf8_valid_scalar,
    &find_terminator_impl<PortableBlock>,
    &count_chars_impl<PortableBlock>,
    &find_literal_impl<PortableBlock>,
    &skip_quiet_impl<PortableBlock>,
};

}  // namespace

const Kernels* portable_kernels() { return &kTable; }

}  // namespace nimb::search::detail
