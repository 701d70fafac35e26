// Grapheme expansion and one-line width fitting over the text fitting helpers.
#include "text/display_safe.hpp"

#include <algorithm>

#include "nimb/term/unicode.hpp"

namespace nimb::tui {

namespace display {

// Only a grapheme that is exactly one tab takes the tab-stop path. A tab inside a longer cluster
// goes through push_display_safe with the rest of the cluster.
std::string expand_grapheme(std::string_view grapheme, std::size_t column) {
  if (grapheme == "\t") return std::string(display::tab_columns(column), ' ');
  std::string out;
  push_display_safe(grapheme, out);
  return out;
}

}  // namespace display

// Scans forward from the start, then backward from the end, one decoded scalar at a time. Each
// scan stops at the first invalid or non-white-space character, so invalid bytes are never
// trimmed. The result views `text`, and all-white-space or empty input gives an empty view.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const term::Utf8Char c = term::decode_utf8(text, start);
    if (!c.valid || !term::is_white_space(c.scalar)) break;
    start += c.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to the last character's lead byte, at most three bytes
    // back. For a trailing three-byte space such as U+3000 (E3 80 80), `lead` moves from end-1 to
    // end-3 and stops on E3.
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
      --lead;
    const term::Utf8Char c = term::decode_utf8(text, lead);
    // The decoded character must end exactly at `end`. Otherwise the bytes found are not one whole
    // character, and trimming stops there.
    if (!c.valid || lead + c.length != end || !term::is_white_space(c.scalar)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

// `start` is npos between words. An invalid byte counts as word content and advances at least one
// byte, so the loop always moves forward. For example, "  a b " gives "a" and "b", and empty or
// all-space text gives no words.
std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    const std::size_t length = c.valid ? c.length : std::max<std::size_t>(c.length, 1);
    const bool space = c.valid && term::is_white_space(c.scalar);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Line breaks become spaces only after sanitizing, so the width measured is that of the single
// line. Text already within `width` comes back without truncation.
std::string fit_to_width(std::string_view text, std::size_t width) {
  std::string line = display::sanitize_text(text);
  std::ranges::replace(line, '\n', ' ');
  if (term::display_width(line) <= width) return line;
  return display::truncate_to_width(line, width);
}

}  // namespace nimb::tui
