// The transcript view's row records: the anchor that names a row, the row itself with its kind and
// tone, and the cached result of laying a row out.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "render/styled_span.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

enum class RowAnchorKind : std::uint8_t {
  Header = 0,
  ThinkingHeader = 1,
  ThinkingLine = 2,
  PlainLine = 3,
  MarkdownLine = 4,
  CardRow = 5,
  Separator = 6,
};

enum class CardSection : std::uint8_t { Header = 0, Body = 1, Notice = 2 };

struct RowAnchor {
  RowAnchorKind kind = RowAnchorKind::Header;
  std::uint64_t entry_id = 0;
  // Thinking and plain lines: into their text; Markdown lines: into the entry text; card rows:
  // into the section's text.
  std::uint64_t offset = 0;
  std::uint64_t rendered_offset = 0;  // Markdown lines: into the presentation
  CardSection section = CardSection::Header;

  static RowAnchor header(std::uint64_t entry_id) noexcept {
    return {RowAnchorKind::Header, entry_id, 0, 0, CardSection::Header};
  }
  static RowAnchor thinking_header(std::uint64_t entry_id) noexcept {
    return {RowAnchorKind::ThinkingHeader, entry_id, 0, 0, CardSection::Header};
  }
  static RowAnchor thinking_line(std::uint64_t entry_id, std::uint64_t offset) noexcept {
    return {RowAnchorKind::ThinkingLine, entry_id, offset, 0, CardSection::Header};
  }
  static RowAnchor plain_line(std::uint64_t entry_id, std::uint64_t offset) noexcept {
    return {RowAnchorKind::PlainLine, entry_id, offset, 0, CardSection::Header};
  }
  static RowAnchor markdown_line(std::uint64_t entry_id, std::uint64_t source_offset,
                                 std::uint64_t rendered_offset) noexcept {
    return {RowAnchorKind::MarkdownLine, entry_id, source_offset, rendered_offset,
            CardSection::Header};
  }
  static RowAnchor card_row(std::uint64_t entry_id, CardSection section,
                            std::uint64_t offset) noexcept {
    return {RowAnchorKind::CardRow, entry_id, offset, 0, section};
  }
  static RowAnchor separator(std::uint64_t entry_id) noexcept {
    return {RowAnchorKind::Separator, entry_id, 0, 0, CardSection::Header};
  }

  // Same kind and payload; the entry id is the caller's to compare.
  static bool eq(const RowAnchor& a, const RowAnchor& b) noexcept;
};

enum class RowKind : std::uint8_t {
  Header = 0,
  Body = 1,
  Working = 2,
  Thinking = 3,
  CardHeader = 4,
  GroupSummary = 5,
  CardBody = 6,
  CardNotice = 7,
  Separator = 8,
};

enum class RowTone : std::uint8_t {
  Plain = 0,
  User = 1,
  Assistant = 2,
  Muted = 3,
  Running = 4,
  Succeeded = 5,
  Stopped = 6,
  Failed = 7,
  Addition = 8,
  Deletion = 9,
};

struct TranscriptRow {
  RowAnchor anchor;
  std::vector<StyledSpan> spans;  // in display order
  EntryRole role = EntryRole::User;
  RowKind kind = RowKind::Body;
  RowTone tone = RowTone::Plain;

  // A row of one unstyled span (none for an empty text), its tone taken from kind and role.
  static TranscriptRow with_text(const RowAnchor& anchor, EntryRole role, RowKind kind,
                                 std::string text, std::uint64_t source_start);
};

struct CachedRow {
  std::optional<std::uint64_t> presentation_identity;  // set on every row of a Markdown entry
  TranscriptRow row;
  std::optional<RowAnchor> next;  // absent below the transcript's last row
  std::uint64_t revision = 0;
  std::uint64_t display_length = 0;
  // A Markdown row that, with the start of the row below it, lay before the stable end of the
  // presentation it was cut from; only such rows outlive a change of revision.
  bool cut_from_stable_prefix = false;
  // Markdown rows: the rendered offset before which lies all the text the row was cut from (see
  // `LaidOutRow::read_end`). A row whose text before it is unchanged since its revision is cut
  // the same way again.
  std::uint64_t read_end = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace nimb::tui
