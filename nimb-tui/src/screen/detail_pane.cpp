// The detail pane's boxes, line styles and key hint.
#include "screen/detail_pane.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/paragraph.hpp"
#include "screen/palette_style.hpp"
#include "text/ui.hpp"
#include "transcript/tool_card.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui::ui {
namespace {

// Builds the box shared by the header and the body: plain muted borders with the title set into
// the top border at the left.
term::Block detail_box(std::string_view title, const ResolvedPalette& palette) {
  return term::Block()
      .with_borders(term::BorderType::Plain)
      .with_border_style(display::muted_style(palette))
      .with_title_top_left(term::Line(std::string(title)));
}

}  // namespace

// Picks each row kind's style from the palette. Additions and deletions also take a background,
// but only when the palette defines one. Context, read and plain rows keep the default style.
term::Style detail_line_style(DetailRowKind kind, const ResolvedPalette& palette) {
  switch (kind) {
    case DetailRowKind::Header:
      return fg_when_set(palette.primary).with_modifier(term::Modifier::Bold);
    case DetailRowKind::Addition: {
      const term::Style style = fg_when_set(palette.addition);
      return palette.addition_background ? style.with_bg(*palette.addition_background) : style;
    }
    case DetailRowKind::Deletion: {
      const term::Style style = fg_when_set(palette.deletion);
      return palette.deletion_background ? style.with_bg(*palette.deletion_background) : style;
    }
    case DetailRowKind::Match:
      return fg_when_set(palette.accent);
    case DetailRowKind::Omission:
    case DetailRowKind::Marker:
      return fg_when_set(palette.warning);
    case DetailRowKind::Context:
    case DetailRowKind::ReadLine:
    case DetailRowKind::Plain:
      return {};
  }
  // Reached only for a value outside the listed kinds; such a row is drawn like a header.
  return fg_when_set(palette.primary).with_modifier(term::Modifier::Bold);
}

void draw_detail_view(term::Buffer& buffer, term::Rect area, const AppState& state,
                      DetailView& view, const ResolvedPalette& palette) {
  if (!view.is_open()) return;
  // Draws nothing when the state holds no detail for the open entry, even though the view is open.
  const ToolDetail* detail = state.retained_detail(*view.open_entry());
  if (detail == nullptr) return;

  // The header is 3 rows: one text row between two borders. The body takes at least 2 rows and the
  // rest of the space, and the hint takes the last row.
  const auto [header, body, hint] = term::vertical_layout(
      area, {term::Constraint::length(3), term::Constraint::min(2), term::Constraint::length(1)});

  std::string title = detail->header;
  if (!detail->stats.empty()) title += "  " + detail->stats;
  term::Paragraph(term::Text(term::Line(display::sanitize_text(title))))
      .with_block(detail_box(kDetailHeaderTitle, palette))
      .render(header, buffer);

  // The body's inner size is its size less the two border columns and the two border rows, and at
  // least 1 each way so the view never lays out at zero. For example, a 40x10 body gives 38x8.
  view.relayout(detail->rows, std::max<std::size_t>(term::saturating_sub(body.width, 2), 1),
                std::max<std::size_t>(term::saturating_sub(body.height, 2), 1));
  std::vector<term::Line> lines;
  // Each visible row's text is moved into the paragraph lines, so those rows are spent after this
  // loop.
  for (DetailLine& line : view.visible_rows(detail->rows)) {
    lines.emplace_back(std::move(line.text), detail_line_style(line.kind, palette));
  }
  // With nothing to show, a muted placeholder fills the body rather than leaving an empty box.
  if (lines.empty())
    lines.emplace_back(std::string(kDetailEmptyBody), display::muted_style(palette));
  term::Paragraph(term::Text(std::move(lines)))
      .with_block(
          detail_box(detail->output_truncated ? kDetailIncompleteTitle : kDetailBodyTitle, palette))
      .render(body, buffer);

  term::Paragraph(
      term::Text(term::Line(std::string(kDetailKeyHint), display::muted_style(palette))))
      .render(hint, buffer);
}

}  // namespace nimb::tui::ui
