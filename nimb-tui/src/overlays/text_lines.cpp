// Display lines of the read-only panes.
#include "overlays/text_lines.hpp"

#include "overlays/detail_view.hpp"
#include "text/ui.hpp"

namespace nimb::tui::overlay_text {

// Each text is made terminal-safe, then cut at every line feed, and each piece is wrapped from
// byte offset zero onward. The do-while emits at least one line per piece, so an empty piece,
// including the one after a trailing line feed, gives one empty line.
std::vector<std::string> wrap_lines(std::span<const std::string> texts, std::size_t width) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    const std::string safe = display::sanitize_text(text);
    std::string_view rest = safe;
    while (true) {
      const std::size_t feed = rest.find('\n');
      const std::string_view line = rest.substr(0, feed);
      std::size_t start = 0;
      do {
        detail_view::WrappedLine wrapped = detail_view::wrap_line(line, start, width);
        lines.push_back(std::move(wrapped.text));
        start = wrapped.end;
      } while (start < line.size());
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
  }
  return lines;
}

}  // namespace nimb::tui::overlay_text
