// The status line: the bottom row of the main screen, with what the agent is doing (the state part,
// right-aligned) and what the user can press or was told (the message part, at the left).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "screen/keybindings.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// What the transcript view's scrolling tells the status line.
struct ScrollFlags {
  bool follow_tail = true;
  bool new_content_below = false;
};

namespace ui {

inline constexpr std::string_view kItemSeparator = " · ";

// "configuring", "compacting", "working", "approval", "trust", "error" or "idle".
std::string activity_label(const AppState& state);
// Provider, "/" model, " · " effort and the unavailable mark; none without a provider.
std::optional<std::string> model_label(const AppState& state);
// The non-empty texts joined by " · " up to the first one that would pass `width`.
std::string join_fitting(const std::vector<std::string>& texts, std::size_t width);
// The label of the action's first chord, or "Unbound".
std::string primary_chord_label(const KeyBindings& bindings, BindingAction action);
// The browse chord and " browse", or empty while the transcript has no entries.
std::string browse_hint(bool has_entries, const KeyBindings& bindings);

void draw_status_line(term::Buffer& buffer, std::uint16_t terminal_width, term::Rect row,
                      const AppState& state, const std::optional<std::string>& status_text,
                      ScrollFlags scroll, const ResolvedPalette& palette,
                      const KeyBindings& bindings);

}  // namespace ui
}  // namespace nimb::tui
