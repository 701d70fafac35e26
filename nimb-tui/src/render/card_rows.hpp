// Card rows: a card presentation cut into rows at the view's width, one row per call. A folded
// card shows its header on one row; an expanded card, or any diff card, shows its body and its
// notice too, in the order its preview was taken.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "render/card_presentation.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_row.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// A row with the anchor of the row below it (none below the transcript's last row).
struct LaidOutRow {
  TranscriptRow row;
  std::optional<RowAnchor> next;
  // Markdown rows: the rendered offset before which lies all the presentation text the row and
  // the start of the row below it were taken from; the maximum when the end of the presentation
  // or of the transcript decided them.
  std::uint64_t read_end = std::numeric_limits<std::uint64_t>::max();
};

namespace transcript_view {

// The style of a section text's byte.
using CardStyleAt = std::function<InlineStyle(std::uint64_t)>;

// The row of `entry`'s card at `section` and `offset` (the entry's header anchor is section 0 at
// offset 0); none when the entry has no card presentation or the card does not show that section.
std::optional<LaidOutRow> card_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                   const TranscriptEntry& entry, const RowAnchor& anchor,
                                   CardSection section, std::uint64_t offset, std::uint64_t width);

struct CardText {
  std::string_view text;
  std::uint64_t text_start = 0;  // what anchors add to offsets into `text`
  CardSection section = CardSection::Header;
  RowKind kind = RowKind::CardHeader;
  RowTone tone = RowTone::Plain;
  // Style per byte; without one the row is a single unstyled span.
  const CardStyleAt* style_at = nullptr;
  // Body rows take the tone of the line their first byte lies in.
  const std::vector<diff_card::BodySpan>* body_spans = nullptr;
};

// One row of a section text from the anchor's offset.
LaidOutRow wrap_card_text(const CardText& text, const RowAnchor& anchor, std::uint64_t width,
                          const std::optional<RowAnchor>& following);

// Appends a piece, merged into the last span when the styles are equal.
void push_card_span(std::vector<StyledSpan>& spans, std::string_view text, std::uint64_t start,
                    std::uint64_t end, InlineStyle style);

// Columns of the first line of `text` (tabs to the next stop of 4, other characters made
// display-safe first); the u64 maximum when the text holds a line break.
std::uint64_t display_width(std::string_view text);

}  // namespace transcript_view
}  // namespace nimb::tui
