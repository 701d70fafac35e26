// Moving a scrolled pane by keys.
#include "overlays/scroll_window.hpp"

#include <algorithm>

#include "transcript/bounded_text.hpp"

namespace nimb::tui {

ScrollWindow::Moved ScrollWindow::apply_key(const term::KeyCode& key) {
  // A page is at least one row, so PageUp and PageDown still move when the viewport has no rows.
  const std::uint64_t page = std::max<std::uint64_t>(viewport_rows, 1);
  std::uint64_t requested = offset;
  switch (key.key) {
    case term::Key::Up:
      requested = offset > 0 ? offset - 1 : 0;
      break;
    case term::Key::Down:
      // Saturates rather than wrapping; the request may go past `max_offset` and is clamped below.
      requested = tool_cards::saturating_add(offset, 1);
      break;
    case term::Key::Home:
      requested = 0;
      break;
    case term::Key::End:
      requested = max_offset();
      break;
    case term::Key::PageUp:
      requested = offset > page ? offset - page : 0;
      break;
    case term::Key::PageDown:
      requested = tool_cards::saturating_add(offset, page);
      break;
    default:
      break;
  }
  // Both values are returned: offset 8 plus a page of 5 requests 13, and with a max of 10 it is
  // clamped to 10.
  offset = std::min(requested, max_offset());
  return {requested, offset};
}

}  // namespace nimb::tui
