// Anchor comparison and the one-span row constructor.
#include "render/transcript_row.hpp"

#include <utility>

#include "transcript/bounded_text.hpp"

namespace nimb::tui {

namespace {

// Headers take the user or assistant tone by role, bodies only the assistant one. Working and
// thinking rows are muted, group summaries running, and the rest plain.
RowTone tone_of(RowKind kind, EntryRole role) noexcept {
  switch (kind) {
    case RowKind::Header:
      if (role == EntryRole::User) return RowTone::User;
      return role == EntryRole::Assistant ? RowTone::Assistant : RowTone::Plain;
    case RowKind::Body:
      return role == EntryRole::Assistant ? RowTone::Assistant : RowTone::Plain;
    case RowKind::Working:
    case RowKind::Thinking:
      return RowTone::Muted;
    case RowKind::GroupSummary:
      return RowTone::Running;
    default:
      return RowTone::Plain;
  }
}

}  // namespace

bool RowAnchor::eq(const RowAnchor& a, const RowAnchor& b) noexcept {
  if (a.kind != b.kind) return false;
  // Header, thinking-header and separator anchors carry no payload, so equal kinds suffice.
  // Markdown lines need both offsets to match, and card rows need section and offset.
  switch (a.kind) {
    case RowAnchorKind::ThinkingLine:
    case RowAnchorKind::PlainLine:
      return a.offset == b.offset;
    case RowAnchorKind::MarkdownLine:
      return a.offset == b.offset && a.rendered_offset == b.rendered_offset;
    case RowAnchorKind::CardRow:
      return a.section == b.section && a.offset == b.offset;
    default:
      return true;
  }
}

TranscriptRow TranscriptRow::with_text(const RowAnchor& anchor, EntryRole role, RowKind kind,
                                       std::string text, std::uint64_t source_start) {
  TranscriptRow row;
  row.anchor = anchor;
  row.role = role;
  row.kind = kind;
  row.tone = tone_of(kind, role);
  if (!text.empty()) {
    StyledSpan span;
    span.source_start = source_start;
    // The source range covers the text's bytes, saturating rather than wrapping near the top of
    // the range; an empty text adds no span.
    span.source_end = tool_cards::saturating_add(source_start, text.size());
    span.text = std::move(text);
    row.spans.push_back(std::move(span));
  }
  return row;
}

}  // namespace nimb::tui
