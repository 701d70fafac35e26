// The key help overlay: a scrollable page of help lines for whatever had the focus when it was
// opened, then the application shortcuts; or the external update instructions.
#pragma once

#include <cstdint>

#include "screen/input_owner.hpp"

namespace nimb::tui {

// What the help describes: the input owner at the moment it opened.
using HelpContext = InputOwner;

struct KeyHelp {
  HelpContext context = InputOwner::Composer{};
  std::uint64_t scroll = 0;      // the first wrapped row shown; clamped by the draw
  std::uint64_t line_count = 0;  // wrapped rows of the last draw; written only by the draw
  bool update_instructions = false;

  bool operator==(const KeyHelp&) const = default;
};

}  // namespace nimb::tui
