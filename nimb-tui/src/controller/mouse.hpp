// Mouse input: left-button presses and merged wheel scrolls tested against the regions of the last
// drawn frame and turned into what the keyboard would do there.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "controller/app.hpp"
#include "controller/handled.hpp"
#include "editor/prompt_editor.hpp"
#include "nimb/term/event.hpp"
#include "nimb/term/geometry.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/wait.hpp"
#include "screen/frame_regions.hpp"
#include "state/app_state.hpp"

namespace nimb::tui {

// The composer takes typing, clicks and completion now: the state's one editability rule.
inline bool composer_accepts_input(const AppState& state) { return state.prompt_submit_allowed(); }

namespace mouse {

// A wheel scroll (`wheel` holds its signed count, positive down) or a press (`wheel` is none) at
// the record's cell: whether a key it stood for asked to quit, and whether the screen may show it
// (a click on nothing leaves it unchanged); the controller's error unchanged.
Outcome handle_mouse_event(std::optional<std::int32_t> wheel, const term::MouseEvent& mouse,
                           App& app, Instant now);

// Places the composer's cursor under `position` while the drawn composer is still the editor's
// current revision; true when it did.
bool composer_offset_at(const ComposerRegion& composer, term::Position position,
                        PromptEditor& editor);

}  // namespace mouse
}  // namespace nimb::tui
