// The theme picker's opening, keys and drawing.
#include "overlays/theme_picker.hpp"

#include <algorithm>

#include "overlays/preview_picker.hpp"
#include "text/ui.hpp"

namespace nimb::tui {

// Matches by name rather than by address, so a `Theme` that is not itself a catalog element still
// finds its row; when no name matches, `highlight` keeps its default of 0, the first theme.
ThemePicker ThemePicker::open(const Theme& current) {
  const auto& themes = theme::catalog().themes;
  const auto found =
      std::ranges::find_if(themes, [&](const Theme& t) { return t.name == current.name; });
  ThemePicker picker;
  if (found != themes.end()) picker.highlight = static_cast<std::size_t>(found - themes.begin());
  return picker;
}

// Indexes without a bounds check, so `highlight` must stay below the catalog's theme count.
const Theme& ThemePicker::highlighted_theme() const { return theme::catalog().themes[highlight]; }

ThemePickerOutcome ThemePicker::handle_key(const term::KeyEvent& key) {
  using Result = preview_picker::KeyResult;
  // The drawn mark goes along with the highlight and the theme count, so preview_picker's answer
  // can depend on whether a frame has shown the current highlight.
  switch (preview_picker::handle_key(drawn, highlight, theme::catalog().themes.size(), key)) {
    case Result::Cancel:
      return {ThemePickerOutcome::Kind::Cancel, nullptr};
    case Result::Apply:
      return {ThemePickerOutcome::Kind::Apply, &highlighted_theme()};
    case Result::None:
      break;
  }
  // Any key that neither cancels nor applies gives the default outcome: `Kind::None` with a null
  // theme.
  return {};
}

namespace theme_picker {

std::vector<std::string> row_lines(std::size_t first, std::size_t count) {
  const auto& themes = theme::catalog().themes;
  std::vector<std::string> lines;
  // Stops at the end of the catalog or after `count` rows, whichever comes first; a `first` past
  // the end gives no lines.
  for (std::size_t i = first; i < themes.size() && i - first < count; ++i) {
    const Theme& row = themes[i];
    std::string text = row.label;
    const std::size_t length = display::char_count(text);
    // Padding counts characters, not bytes. For example, "Dark" (4) gets 4 spaces, so the
    // description starts after 9 columns; a label of 8 or more is neither cut nor padded and still
    // gets one space.
    if (length < kLabelColumns) text.append(kLabelColumns - length, ' ');
    text += ' ';
    text += row.description;
    lines.push_back(std::move(text));
  }
  return lines;
}

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, ThemePicker& picker,
                           const ResolvedPalette& palette, bool no_color) {
  // Forgotten before drawing, so a draw without room leaves no highlight marked as shown.
  picker.drawn.forget();
  const preview_picker::ListSpec spec{kTitle, theme::catalog().themes.size(), std::nullopt,
                                      &row_lines};
  const auto map =
      preview_picker::draw_list(buffer, area, spec, picker.highlight, palette, no_color);
  if (!map) return {};
  picker.drawn.record(picker.highlight);
  return *map;
}

}  // namespace theme_picker
}  // namespace nimb::tui
