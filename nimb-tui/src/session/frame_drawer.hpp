// The session's frame draw until the full screen layout and frame entry arrive: the transcript
// area and the status line of the App on the terminal.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "controller/app.hpp"
#include "nimb/term/terminal.hpp"
#include "runtime/frontend_error.hpp"

namespace nimb::tui::lib {

class FrameDrawer {
 public:
  // `title` is the accepted backend's package version, which the welcome screen shows.
  FrameDrawer(nimb::term::Terminal& terminal, std::string title)
      : terminal_(terminal), title_(std::move(title)) {}

  // Draws the screen and clears the App's redraw flag; Io when writing to the terminal fails.
  std::expected<void, FrontendError> draw(App& app);

 private:
  nimb::term::Terminal& terminal_;
  std::string title_;
};

}  // namespace nimb::tui::lib
