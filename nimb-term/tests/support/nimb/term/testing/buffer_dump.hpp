// Golden dumps of a cell buffer for tests: one string per row, with every run of cells in a style
// other than the default marked, so a screen is pinned in colour and in monochrome alike.
#pragma once

#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"

namespace nimb::term::testing {

// Each row is the cells' symbols in turn (a wide cluster once), with a run of cells that share a
// non-default style written as "<attrs>text</>". The attributes, space-separated and in this order,
// are "fg=", "bg=" and "ul=" with a colour ("#rrggbb" or "iN" for an indexed one; a default colour
// is left out), then the modifiers by name: bold dim italic underlined reversed crossed.
std::vector<std::string> dump_buffer(const Buffer& buffer);

}  // namespace nimb::term::testing
