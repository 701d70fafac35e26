// What the transcript area shows when it has no rows: the welcome screen with the startup logo, or
// the short panel while the context is being refreshed.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/text.hpp"
#include "screen/keybindings.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui::ui {

inline constexpr std::string_view kTagline = "A coding agent that stays in sync";
inline constexpr std::string_view kRefreshingText =
    "Refreshing context… You can keep editing your draft.";

// The line after ⌊(width − its width) / 2⌋ spaces.
term::Line center_line(term::Line line, std::size_t width);
// The lines after ⌊(height − their count) / 2⌋ empty lines.
std::vector<term::Line> center_vertically(std::vector<term::Line> lines, std::size_t height);
// "Nimb " and the title text, centred.
term::Line title_line(std::string_view title, const ResolvedPalette& palette, std::size_t width);
// The label and its key at most 44 columns apart, centred.
term::Line hint_row(std::string_view label, std::string_view key, std::size_t width,
                    const ResolvedPalette& palette);

void draw_welcome(term::Buffer& buffer, term::Rect area, const AppState& state,
                  std::string_view title, StartupLogo logo, const ResolvedPalette& palette,
                  const KeyBindings& bindings);
void draw_refreshing_panel(term::Buffer& buffer, term::Rect area, const AppState& state,
                           const ResolvedPalette& palette);

}  // namespace nimb::tui::ui
