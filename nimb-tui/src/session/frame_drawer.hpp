// The session's frame draw until the full frame entry arrives: the base screen of the App on the
// terminal, with the regions the App keeps for the next input snapshot. Overlays are not drawn.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "controller/app.hpp"
#include "nimb/term/terminal.hpp"
#include "runtime/frontend_error.hpp"
#include "screen/frame.hpp"

namespace nimb::tui::lib {

class FrameDrawer {
 public:
  // `title` is the accepted backend's package version, which the welcome screen shows.
  FrameDrawer(nimb::term::Terminal& terminal, std::string title)
      : terminal_(terminal), title_(std::move(title)) {}

  // Draws the base screen and clears the App's redraw flag; Io when the terminal write fails.
  std::expected<void, FrontendError> draw(App& app);

 private:
  nimb::term::Terminal& terminal_;
  std::string title_;
  HighlightContextCache highlight_cache_;
};

}  // namespace nimb::tui::lib
