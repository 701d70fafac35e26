// Where overlays go on the screen and how their rectangle is prepared before one is drawn: the
// centred modal rectangle, and the blanking that keeps an overlay opaque.
#pragma once

#include <optional>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "text/palette.hpp"

namespace nimb::tui::display {

// The centred overlay rectangle of `area`: none below 30 by 8 cells; 30 wide under 38 columns,
// else four fifths of the width up to 100; 8 high under 10 rows, else four fifths of the height up
// to 28.
std::optional<term::Rect> centered_modal_area(term::Rect area) noexcept;

// The colours an overlay is painted in: `foreground` on `background`, or on `surface` when the
// theme keeps the terminal's background.
term::Style overlay_style(const ResolvedPalette& palette);

// Blanks `rect` and paints it in the overlay colours (`foreground` on `background`, or on `surface`
// when the theme keeps the terminal's background). A wide character whose right half the rectangle
// would cover, just left of it, becomes a blank in the theme colours.
void clear_overlay_area(term::Buffer& buffer, term::Rect rect, const ResolvedPalette& palette);

}  // namespace nimb::tui::display
