// Styles from palette slots for the main screen's parts.
#pragma once

#include <optional>

#include "nimb/term/style.hpp"

namespace nimb::tui::ui {

// The colour as foreground, or no change when the slot is empty.
inline term::Style fg_when_set(const std::optional<term::Color>& color) {
  return color ? term::Style{}.with_fg(*color) : term::Style{};
}

}  // namespace nimb::tui::ui
