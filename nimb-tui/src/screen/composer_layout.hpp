// The composer's draft cut into visual rows for one wrap width, with each display line's
// highlighting input and the cursor's row and column, and the cache that keeps it between frames
// while the draft does not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen/highlight_segment.hpp"

namespace nimb::tui {

// Display lines are highlighted only in their first bytes.
inline constexpr std::size_t kHighlightInputBytes = 32768;

// One display line of the draft (the display text split at line feeds).
struct ComposerLineInfo {
  // Display columns [start, end) the editor's selection covers; the end is one past the text when
  // the line feed is selected too.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  std::string text;  // the first kHighlightInputBytes bytes, on a character boundary
  std::vector<HighlightSegment> segments;  // the Markdown reading, without context
  bool cut = false;                        // the line is longer than `text`

  bool operator==(const ComposerLineInfo&) const = default;
};

// One row on screen.
struct VisualLine {
  std::string text;  // tabs already turned into spaces
  std::uint64_t line = 0;
  std::uint64_t start_column = 0;  // where in its display line the row begins

  bool operator==(const VisualLine&) const = default;
};

struct ComposerLayout {
  std::vector<ComposerLineInfo> lines;
  std::vector<VisualLine> visual_lines;
  std::uint64_t revision = 0;
  std::uint64_t line_count = 1;  // line feeds in the raw draft plus 1
  std::uint64_t cursor_row = 0;  // index into `visual_lines`
  std::uint64_t cursor_column = 0;
  bool empty = true;  // the raw draft is empty

  bool operator==(const ComposerLayout&) const = default;
};

// Kept by the application for the session; a layout is reused while the editor's revision and
// the wrap width stay the same.
struct ComposerLayoutCache {
  bool cached = false;
  std::uint64_t revision = 0;
  std::optional<ComposerLayout> layout;
  std::uint64_t width = 1;

  bool operator==(const ComposerLayoutCache&) const = default;
};

}  // namespace nimb::tui
