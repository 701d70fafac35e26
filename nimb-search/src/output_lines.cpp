// The output-line blocks.
#include "nimb/search/output_lines.hpp"

#include <algorithm>
#include <charconv>

namespace nimb::search {
namespace {

// Blocks are 1 MiB. A single line longer than that gets a block of exactly its own size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

}  // namespace

// Each entry is written as path, separator, number, separator, text into the current block, and
// `lines_` keeps a view of it. Every block owns its own heap array, so growing `blocks_` leaves
// those views valid.
void OutputLines::push(std::string_view path, char separator, std::uint64_t number,
                       std::string_view text) {
  // 20 characters fit the largest `uint64_t` in decimal.
  char digits[20];
  const auto converted = std::to_chars(digits, digits + sizeof digits, number);
  const std::size_t size =
      path.size() + 2 + static_cast<std::size_t>(converted.ptr - digits) + text.size();
  // Whatever space is left in a full block is abandoned, because no entry is ever split across two
  // blocks.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) {
    const std::size_t capacity = std::max(kBlockSize, size);
    blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  }
  Block& block = blocks_.back();
  char* out = block.bytes.get() + block.used;
  char* at = out;
  at = std::copy(path.begin(), path.end(), at);
  *at++ = separator;
  at = std::copy(digits, converted.ptr, at);
  *at++ = separator;
  std::copy(text.begin(), text.end(), at);
  block.used += size;
  lines_.emplace_back(out, size);
}

// Copies each view into its own string.
std::vector<std::string> OutputLines::to_vector() const { return {lines_.begin(), lines_.end()}; }

}  // namespace nimb::search
