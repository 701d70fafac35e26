// The text of the read-only panes as screen lines: made terminal-safe, split at line feeds and
// broken at grapheme clusters to a width.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui::overlay_text {

// Every text's display lines of at most `width` columns, in order; a cluster wider than the width
// stands alone, and an empty line stays one empty line.
std::vector<std::string> wrap_lines(std::span<const std::string> texts, std::size_t width);

}  // namespace nimb::tui::overlay_text
