// Head and tail cuts of backend texts: one pass to count lines, one bounded pass to find the cut.
#include "transcript/bounded_text.hpp"

#include <algorithm>
#include <cstring>

namespace nimb::tui::tool_cards {

namespace {

// Line feeds counted eight bytes at a time: a byte of `word ^ pattern` is zero exactly where the
// input holds a line feed, and the high bit of each byte of `found` marks such a zero byte without
// a carry from its neighbours.
std::uint64_t count_line_feeds(std::string_view text) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  constexpr std::uint64_t kPattern = kOnes * '\n';
  std::uint64_t total = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t x = word ^ kPattern;
    const std::uint64_t found = ~(((x & kLow7) + kLow7) | x | kLow7);
    // One per marked byte, summed into the top byte.
    total += ((found >> 7) * kOnes) >> 56;
  }
  for (; i < text.size(); ++i) total += text[i] == '\n' ? 1 : 0;
  return total;
}

}  // namespace

std::uint64_t line_count(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const std::uint64_t feeds = count_line_feeds(text);
  return text.back() == '\n' ? feeds : feeds + 1;
}

namespace {

// Offset of the kept head's end: before the `max_lines`-th line feed below `cut`, else `cut`.
std::size_t head_end(std::string_view text, std::size_t cut, std::uint64_t max_lines) {
  std::size_t pos = 0;
  for (std::uint64_t seen = 0; pos < cut;) {
    const void* hit = std::memchr(text.data() + pos, '\n', cut - pos);
    if (hit == nullptr) return cut;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (++seen == max_lines) return at;
    pos = at + 1;
  }
  return cut;
}

// Offset of the kept tail's start: after the `max_lines`-th line feed counted back from the end
// (a final line feed does not count), but not before `start`.
std::size_t tail_start(std::string_view text, std::size_t start, std::uint64_t max_lines) {
  std::size_t end = text.size();
  if (end > start && text[end - 1] == '\n') --end;
  for (std::uint64_t seen = 0; end > start;) {
    const void* hit = memrchr(text.data() + start, '\n', end - start);
    if (hit == nullptr) return start;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (++seen == max_lines) return at + 1;
    end = at;
  }
  return start;
}

}  // namespace

BoundedText bounded_text(std::string_view text, std::uint64_t max_bytes, std::uint64_t max_lines,
                         bool tail) {
  const std::size_t length = text.size();
  const std::uint64_t lines = line_count(text);
  std::size_t begin = 0;
  std::size_t end = 0;
  if (max_lines == 0) {
    begin = end = tail ? length : 0;
  } else if (length <= max_bytes && lines <= max_lines) {
    end = length;
  } else if (!tail) {
    const std::size_t cut = floor_char_boundary(text, std::min<std::uint64_t>(length, max_bytes));
    end = cut == 0 ? 0 : head_end(text, cut, max_lines);
  } else {
    std::size_t start = length > max_bytes ? length - static_cast<std::size_t>(max_bytes) : 0;
    while (!is_char_boundary(text, start)) ++start;
    begin = tail_start(text, start, max_lines);
    end = length;
  }
  BoundedText out;
  out.text.assign(text.substr(begin, end - begin));
  out.original_bytes = length;
  out.original_lines = lines;
  out.omitted_bytes = length - out.text.size();
  const std::uint64_t kept_lines = line_count(out.text);
  out.omitted_lines = lines > kept_lines ? lines - kept_lines : 0;
  out.start_offset = begin;
  return out;
}

}  // namespace nimb::tui::tool_cards
