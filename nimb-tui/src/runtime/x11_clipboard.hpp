// The desktop clipboard over X11 (the CLIPBOARD selection), through libxcb.
#pragma once

#include <expected>
#include <memory>
#include <system_error>

#include "runtime/clipboard.hpp"

namespace nimb::tui {

// Connects to the display in DISPLAY. A copy owns the selection and serves it from a background
// thread until another client takes it over or the object goes; a paste asks the owner for
// UTF-8 text and waits for it a short while. Large texts move in INCR pieces both ways.
std::expected<std::unique_ptr<DesktopClipboard>, std::error_code> open_x11_clipboard();

}  // namespace nimb::tui
