// The startup logos as styled lines: the welcome screen draws the run's logo with them and the logo
// picker previews each choice. Every logo comes in fixed pictures of a few sizes; the largest that
// fits the room is drawn, centred in its width.
#pragma once

#include <cstddef>
#include <vector>

#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui::display {

// The colour of the two Mavo logos wherever colour is allowed.
inline constexpr term::Color kMavoColor = term::Color::rgb(0xFF, 0x58, 0x98);

// The lines of the largest picture of `logo` that fits `width` by `height` cells, each preceded by
// the spaces that centre it; none when even the smallest does not fit. `Random` draws as `Classic`.
// The picture is in `primary`, or in the Mavo colour for the Mavo logos unless the palette is
// monochrome or `no_color` asks for none.
std::vector<term::Line> logo_lines(StartupLogo logo, std::size_t width, std::size_t height,
                                   const ResolvedPalette& palette, bool no_color);

}  // namespace nimb::tui::display
