// The logo picker's opening, keys, rows and preview.
#include "overlays/logo_picker.hpp"

#include <algorithm>

#include "nimb/term/paragraph.hpp"
#include "overlays/preview_picker.hpp"
#include "text/logo_lines.hpp"

namespace nimb::tui {
namespace {

// Finds the row of `logo` by a linear search of `kRows`; a logo that has no row falls back to row
// 0, the `Random` row. For example, `Classic` gives 1.
std::size_t row_of(StartupLogo logo) {
  const auto found = std::ranges::find(logo_picker::kRows, logo);
  return found == logo_picker::kRows.end()
             ? 0
             : static_cast<std::size_t>(found - logo_picker::kRows.begin());
}

}  // namespace

LogoPicker LogoPicker::open(StartupLogo setting, StartupLogo drawn_logo, StartupLogo run_logo) {
  LogoPicker picker;
  picker.highlight = row_of(setting);
  // When `Random` is already the setting, its row stands for `drawn_logo`, the logo already on
  // screen, so the preview matches it; otherwise it stands for `run_logo`.
  picker.run_logo = setting == StartupLogo::Random ? drawn_logo : run_logo;
  return picker;
}

StartupLogo LogoPicker::highlighted_logo() const {
  // `highlight` must index `kRows`; only the `Random` row is resolved, through `run_logo`, so
  // callers always get a concrete logo.
  const StartupLogo row = logo_picker::kRows[highlight];
  return row == StartupLogo::Random ? run_logo : row;
}

LogoPickerOutcome LogoPicker::handle_key(const term::KeyEvent& key) {
  using Result = preview_picker::KeyResult;
  using Kind = LogoPickerOutcome::Kind;
  // The shared picker logic gets the drawn mark, the highlight and the row count, and reduces the
  // key to cancel, apply or nothing.
  switch (preview_picker::handle_key(drawn, highlight, logo_picker::kRows.size(), key)) {
    case Result::Cancel:
      return {Kind::Cancel};
    case Result::Apply:
      // Apply carries both the row's setting and its concrete logo, so choosing `Random` stores
      // `Random` and shows `run_logo`.
      return {Kind::Apply, logo_picker::kRows[highlight], highlighted_logo()};
    case Result::None:
      break;
  }
  return {};
}

namespace logo_picker {

std::vector<std::string> row_lines(std::size_t first, std::size_t count) {
  std::vector<std::string> lines;
  // Stops at the end of `kRows` or after `count` rows, whichever comes first; a `first` past the
  // end gives an empty vector, and `i - first` cannot underflow since `i` starts at `first`.
  for (std::size_t i = first; i < kRows.size() && i - first < count; ++i) {
    lines.emplace_back(startup_logo::title(kRows[i]));
  }
  return lines;
}

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, LogoPicker& picker,
                           const ResolvedPalette& palette, bool no_color) {
  // The highlight is marked undrawn before drawing and recorded only at the end, so a draw whose
  // rows had no room leaves it undrawn.
  picker.drawn.forget();
  const preview_picker::ListSpec spec{kTitle, kRows.size(), kRows.size(), &row_lines};
  const auto map =
      preview_picker::draw_list(buffer, area, spec, picker.highlight, palette, no_color);
  if (!map) return {};

  // The rows below the note and the five logo rows preview the highlighted logo.
  const term::Rect inner = area.inner(term::Margin{1, 1});
  // One note line plus five rows, so 6. With an inner height of 10 the preview starts 6 lines down
  // and is 4 lines tall; at 6 or fewer there is no preview.
  const std::size_t above = 1 + kRows.size();
  if (inner.height > above) {
    const term::Rect preview(inner.x, static_cast<std::uint16_t>(inner.y + above), inner.width,
                             static_cast<std::uint16_t>(inner.height - above));
    term::Paragraph(term::Text(display::logo_lines(picker.highlighted_logo(), preview.width,
                                                   preview.height, palette, no_color)))
        .render(preview, buffer);
  }
  picker.drawn.record(picker.highlight);
  return *map;
}

}  // namespace logo_picker
}  // namespace nimb::tui
