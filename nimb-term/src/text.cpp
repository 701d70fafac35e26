// Widths of styled text and the splitting of a plain text into lines.
#include "nimb/term/text.hpp"

#include "nimb/term/unicode.hpp"

namespace nimb::term {

std::size_t Span::width() const noexcept { return display_width(content); }

std::size_t Line::width() const noexcept {
  std::size_t total = 0;
  for (const Span& span : spans) total += span.width();
  return total;
}

// Splits on '\n' only, so a '\r' before it stays in the line. A final newline adds no empty line
// ("a\n" gives one line), while empty text gives one empty line.
Text Text::from(std::string_view text, Style style) {
  Text out;
  out.style = style;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      out.lines.emplace_back(std::string(text.substr(start)));
      return out;
    }
    out.lines.emplace_back(std::string(text.substr(start, feed - start)));
    start = feed + 1;
  }
  if (out.lines.empty()) out.lines.emplace_back(std::string());
  return out;
}

}  // namespace nimb::term
