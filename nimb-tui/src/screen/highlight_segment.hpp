// The output of prompt highlighting: styled column ranges of one composer line.
#pragma once

#include <cstdint>

namespace nimb::tui {

enum class HighlightKind : std::uint8_t {
  SlashCommand,
  Reference,
  UnresolvedReference,
  Heading,
  ListMarker,
  CodeDelimiter,
  InlineCode,
  FenceMarker,
  FenceInfo,
  CodeBlock,
};

// Which kind wins where segments overlap; the higher number.
constexpr std::uint8_t highlight_priority(HighlightKind kind) noexcept {
  switch (kind) {
    case HighlightKind::SlashCommand:
    case HighlightKind::Reference:
    case HighlightKind::UnresolvedReference:
      return 3;
    case HighlightKind::ListMarker:
    case HighlightKind::CodeDelimiter:
    case HighlightKind::InlineCode:
    case HighlightKind::FenceMarker:
    case HighlightKind::FenceInfo:
      return 2;
    case HighlightKind::Heading:
    case HighlightKind::CodeBlock:
      return 1;
  }
  return 0;
}

// Display columns [start, end) of a line, tab stops every 4 columns. Segments may overlap; the
// merged spans do not.
struct HighlightSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  HighlightKind kind = HighlightKind::Heading;

  bool operator==(const HighlightSegment&) const = default;
};

}  // namespace nimb::tui
