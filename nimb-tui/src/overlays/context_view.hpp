// The context meter of the status line and the " Context " overlay: the model context's budget and
// the session's totals as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "overlays/scroll_window.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

namespace context_view {

// "950", "1.5k", "12.3m": one decimal from a thousand on, rounded to nearest with ties to even.
std::string format_tokens(std::uint64_t count);
// The count in decimal, or "unreported".
std::string count_or_unreported(const std::optional<std::uint64_t>& count);
// "ctx ~12.3k/200.0k 6%", or its short form when that is wider than `columns`.
std::string meter_text(const AppState& state, std::size_t columns);
// Draws the overlay into `area` and fits the window to what it drew.
void draw_overlay(ScrollWindow& window, term::Buffer& buffer, term::Rect area,
                  const AppState& state, const ResolvedPalette& palette);

}  // namespace context_view
}  // namespace nimb::tui
