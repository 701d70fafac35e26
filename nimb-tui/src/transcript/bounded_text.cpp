// Head and tail cuts of backend texts: one pass to count lines, one bounded pass to find the cut.
#include "transcript/bounded_text.hpp"

#include <algorithm>
#include <cstring>

namespace nimb::tui::tool_cards {

std::uint64_t line_count(std::string_view text) noexcept {
  if (text.empty()) return 0;
  // std::count over plain bytes vectorises, which keeps this pass as cheap as a bare scan.
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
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
