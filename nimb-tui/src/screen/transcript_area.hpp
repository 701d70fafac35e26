// The transcript area: the conversation's rows in their styles, the pinned prompt while following
// the tail, the activity or failure line, the scrollbar, and the welcome screen when empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/keybindings.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui::ui {

inline constexpr std::string_view kSpinnerFrames = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏";

// The spinner glyph for the main loop's counter.
std::string_view spinner_frame(std::uint64_t counter);
// "45s", "1m 15s", "1h 02m": whole units, truncated.
std::string elapsed_text(std::chrono::milliseconds elapsed);

// The transcript rows the area shows, top to bottom, for the scroll's size as last drawn: while
// following the tail, the newest turn alone from its prompt when it fits, else the newest rows.
std::vector<TranscriptRow> rows_on_screen(const AppState& state, TranscriptScroll& scroll,
                                          TranscriptLayoutCache& cache);

// Draws the area and keeps the scroll's size, generation and anchor in step with it.
void draw_transcript_area(term::Buffer& buffer, term::Rect terminal, term::Rect area,
                          const AppState& state, TranscriptScroll& scroll,
                          TranscriptLayoutCache& cache, bool browse,
                          std::optional<std::uint64_t> browse_selection, std::string_view title,
                          std::uint64_t spinner_counter,
                          std::optional<std::chrono::milliseconds> elapsed,
                          const ResolvedPalette& palette, const KeyBindings& bindings,
                          StartupLogo logo);

}  // namespace nimb::tui::ui
