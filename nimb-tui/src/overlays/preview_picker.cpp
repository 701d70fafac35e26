// Keys and the list box of the previewing pickers.
#include "overlays/preview_picker.hpp"

#include <algorithm>

#include "nimb/term/style.hpp"
#include "overlays/overlay_list.hpp"

namespace nimb::tui::preview_picker {
namespace {

using term::Key;
using term::KeyModifiers;

}  // namespace

// Cancel keys are tested before the modifier check, so Esc cancels whatever modifiers are held,
// while Ctrl+C cancels only with Ctrl alone and any other modified key is ignored.
KeyResult handle_key(DrawnMark<std::size_t>& drawn, std::size_t& highlight, std::size_t row_count,
                     const term::KeyEvent& key) {
  if (key.code.key == Key::Esc) return KeyResult::Cancel;
  if (key.code == term::KeyCode::character(U'c') && key.modifiers == KeyModifiers::Ctrl) {
    return KeyResult::Cancel;
  }
  if (key.modifiers != KeyModifiers::None) return KeyResult::None;

  // The highest row index; it relies on the stated precondition that `row_count` is at least 1.
  const std::size_t last = row_count - 1;
  switch (key.code.key) {
    case Key::Enter:
      // Enter applies only if the last frame drew this very highlight; every move below forgets
      // `drawn`, so an Enter pressed after a move but before the next draw does nothing.
      return drawn.shows(highlight) ? KeyResult::Apply : KeyResult::None;
    case Key::Up:
      highlight = highlight == 0 ? 0 : highlight - 1;
      break;
    case Key::Down:
      highlight = std::min(highlight + 1, last);
      break;
    case Key::Home:
      highlight = 0;
      break;
    case Key::End:
      highlight = last;
      break;
    case Key::PageUp:
      // Stops at 0 instead of wrapping: with highlight 3 and a step of 5 it goes to 0.
      highlight = highlight < kPageStep ? 0 : highlight - kPageStep;
      break;
    case Key::PageDown:
      // Compares the distance to `last` so the sum never passes it: with last 7 and highlight 4,
      // the distance 3 is below 5, so the highlight goes to 7.
      highlight = last - highlight < kPageStep ? last : highlight + kPageStep;
      break;
    default:
      return KeyResult::None;
  }
  // Only move keys get here, including ones that left the highlight where it was, such as Up at
  // row 0.
  drawn.forget();
  return KeyResult::None;
}

std::optional<OverlayRowMap> draw_list(term::Buffer& buffer, term::Rect area, const ListSpec& spec,
                                       std::size_t highlight, const ResolvedPalette& palette,
                                       bool no_color) {
  const term::Block block = overlay_list::muted_box(spec.title, kFooter, palette);
  block.render(area, buffer);
  const term::Rect inner = block.inner(area);
  // At least two inner lines are needed: one for the note and one for a row.
  if (inner.height < 2 || inner.width == 0) return std::nullopt;

  buffer.set_stringn(inner.x, inner.y, no_color ? kNoColorNote : kNote, inner.width, term::Style{});

  std::size_t rows = inner.height - 1u;
  if (spec.max_rows) rows = std::min(rows, *spec.max_rows);
  // Keeps the highlight on the last row line once it is past the first page: with 4 rows and
  // highlight 6, first is 3 and rows 3 to 6 are shown.
  const std::size_t first = highlight < rows - 1 ? 0 : highlight - (rows - 1);
  // The inner min stops the subtraction from wrapping when `first` lies past `row_count`.
  const std::size_t shown = std::min(rows, spec.row_count - std::min(first, spec.row_count));

  std::vector<term::Line> items;
  for (std::string& text : spec.row_texts(first, shown)) items.emplace_back(std::move(text));
  // The list starts one line below the note, and it may be shorter than the inner area when
  // `max_rows` limits it.
  const term::Rect list_area(inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width,
                             static_cast<std::uint16_t>(rows));
  return overlay_list::draw_rows(buffer, list_area, std::move(items), first, highlight, palette);
}

}  // namespace nimb::tui::preview_picker
