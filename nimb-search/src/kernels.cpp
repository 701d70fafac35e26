// Picks the kernel table for the running CPU.
#include "kernels.hpp"

namespace nimb::search::detail {
namespace {

// Requires AVX2, BMI and POPCNT together, so a CPU that lacks any one of them gets no AVX2 table.
// Builds for anything other than x86 always answer false.
bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Fills in the CPU feature data that the `__builtin_cpu_supports` calls below read.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

bool cpu_has_avx512bw() {
#if defined(__x86_64__) || defined(__i386__)
  // Goes through `cpu_has_avx2` first, so the feature data is filled in and the AVX-512 table is
  // only offered where the AVX2 requirements also hold.
  return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

}  // namespace

std::size_t usable_kernels(const Kernels* out[], std::size_t capacity) {
  std::size_t count = 0;
  // The candidates are listed slowest first. Null entries are dropped, and when `capacity` is
  // short the earlier, slower tables are the ones kept.
  const Kernels* candidates[] = {portable_kernels(), sse2_kernels(),
                                 cpu_has_avx2() ? avx2_kernels() : nullptr,
                                 cpu_has_avx512bw() ? avx512_kernels() : nullptr};
  for (const Kernels* k : candidates) {
    if (k != nullptr && count < capacity) out[count++] = k;
  }
  return count;
}

const Kernels& best_kernels() {
  // The choice is made once, on the first call, and later calls reuse it.
  static const Kernels* const chosen = [] {
    const Kernels* all[4] = {};
    const std::size_t count = usable_kernels(all, 4);
    // `portable_kernels` always returns a table, so `count` is at least 1. The last usable entry
    // is the fastest one.
    return all[count - 1];
  }();
  return *chosen;
}

}  // namespace nimb::search::detail
