// Bounded text: the head or the tail of any text within a byte and a line budget, with exact counts
// of what was left out, and the line-level helpers every kept tool text goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/saturating.hpp"
#include "text/ui.hpp"

namespace nimb::tui {

struct BoundedText {
  std::string text;
  std::uint64_t original_bytes = 0;
  std::uint64_t original_lines = 0;
  std::uint64_t omitted_bytes = 0;
  std::uint64_t omitted_lines = 0;
  std::uint64_t start_offset = 0;  // where `text` begins in the input; 0 for a head

  bool operator==(const BoundedText&) const = default;
};

namespace tool_cards {

// Byte and line totals saturate instead of wrapping.
using nimb::tui::saturating_add;
using nimb::tui::saturating_sub;

// The number of line feeds, plus 1 when the text is not empty and does not end with one.
std::uint64_t line_count(std::string_view text) noexcept;

// True at 0, at the end and at every byte that is not a UTF-8 continuation byte.
inline bool is_char_boundary(std::string_view text, std::size_t pos) noexcept {
  return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// `pos` moved back to the nearest character boundary at or before it.
inline std::size_t floor_char_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  while (!is_char_boundary(text, pos)) --pos;
  return pos;
}

using display::normalize_line_endings;

// The head (`tail` false) or the tail of `text` within both budgets, never splitting a character.
BoundedText bounded_text(std::string_view text, std::uint64_t max_bytes, std::uint64_t max_lines,
                         bool tail);

}  // namespace tool_cards
}  // namespace nimb::tui
