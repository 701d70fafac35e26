// What the last drawn frame of the main screen tells the mouse handler: where the composer's
// visible rows, the transcript and the completion list were drawn, until the next frame replaces
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nimb/term/geometry.hpp"

namespace nimb::tui {

// One visible composer row: the display line it belongs to, as the prompt editor numbers lines, and
// the columns of that line its text covers.
struct VisibleComposerLine {
  std::uint64_t line = 0;
  std::uint64_t start_column = 0;
  std::uint64_t end_column = 0;  // start plus the row's display width, saturating

  bool operator==(const VisibleComposerLine&) const = default;
};

// The editable composer as drawn, valid while the editor's revision stays `revision`.
struct ComposerRegion {
  std::vector<VisibleComposerLine> lines;
  term::Rect text_area;
  std::uint64_t revision = 0;

  bool operator==(const ComposerRegion&) const = default;
};

// The slash-command completion list as drawn; all zero when it was not.
struct CompletionRegion {
  term::Rect area;
  std::uint64_t first_index = 0;
  std::uint64_t visible_rows = 0;
  bool drawn = false;

  bool operator==(const CompletionRegion&) const = default;
};

struct FrameRegions {
  std::optional<ComposerRegion> composer;  // only when the editable composer was drawn
  // From the transcript area's x to the right edge of the terminal, so it covers the margin.
  term::Rect transcript;
  CompletionRegion completion;
  bool completion_open = false;  // the list got at least one row

  bool operator==(const FrameRegions&) const = default;
};

}  // namespace nimb::tui
