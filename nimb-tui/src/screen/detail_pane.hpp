// The detail pane: the retained structured detail of one tool call (a diff with line numbers, a
// search summary, omission notices) in a centred overlay with a header box, a scrolling body box
// and a key hint.
#pragma once

#include <string_view>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "overlays/detail_view.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"
#include "transcript/detail_rows.hpp"

namespace nimb::tui::ui {

inline constexpr std::string_view kDetailHeaderTitle = " live retained detail ";
inline constexpr std::string_view kDetailBodyTitle = " detail ";
inline constexpr std::string_view kDetailIncompleteTitle = " detail • retained content incomplete ";
inline constexpr std::string_view kDetailEmptyBody = "(no retained detail rows)";
inline constexpr std::string_view kDetailKeyHint = "↑/↓ scroll · PgUp/PgDn · Home/End · Esc close";

term::Style detail_line_style(DetailRowKind kind, const ResolvedPalette& palette);
// Draws the open view's detail: the exact detail fetched for its entry, else the entry's tool card
// detail; nothing when the view is closed or there is no detail to show.
void draw_detail_view(term::Buffer& buffer, term::Rect area, const AppState& state,
                      DetailView& view, const ResolvedPalette& palette);

}  // namespace nimb::tui::ui
