// Card rows: section order, the folded header's one-row cut and the wrapping of section texts.
#include "render/card_rows.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "render/row_graphemes.hpp"
#include "text/display_safe.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui::transcript_view {

namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

// display_width returns this for text containing a line break, so a multi-line header never counts
// as fitting.
constexpr std::uint64_t kNoWidth = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kCut = "…";

enum class Part : std::uint8_t { Header, Body, Notice };

// Holds one card's parts for one row request: which parts show, in what order, and which row
// follows each. after_card is the separator after the entry, or none for the last entry.
struct CardLayout {
  const CardPresentation& card;
  std::uint64_t id = 0;
  bool expanded = false;
  std::optional<RowAnchor> after_card;

  // A diff card shows its body and notice even while folded; other cards show them only when
  // expanded.
  bool shows_more() const noexcept { return expanded || card.has_diff; }
  bool shows_body() const noexcept { return shows_more() && !card.body.empty(); }
  bool shows_notice() const noexcept { return shows_more() && card.notice.has_value(); }

  std::optional<RowAnchor> first_of(Part part) const {
    // Body offsets count in the whole output, so the body's first row is at preview_start.
    if (part == Part::Body) return RowAnchor::card_row(id, CardSection::Body, card.preview_start);
    return RowAnchor::card_row(id, CardSection::Notice, 0);
  }

  // The parts below the header, in display order.
  std::vector<Part> order() const {
    std::vector<Part> parts;
    // A tail preview has its omitted bytes before it, so the notice goes above the body.
    if (card.tail_preview) {
      if (shows_notice()) parts.push_back(Part::Notice);
      if (shows_body()) parts.push_back(Part::Body);
    } else {
      if (shows_body()) parts.push_back(Part::Body);
      if (shows_notice()) parts.push_back(Part::Notice);
    }
    return parts;
  }

  std::optional<RowAnchor> following(Part part) const {
    const std::vector<Part> parts = order();
    // The header leads to the first shown part and a part leads to the one after it; the last
    // part, or a part that is not shown, leads to after_card.
    auto at = part == Part::Header ? parts.begin() : std::ranges::find(parts, part);
    if (part != Part::Header && at != parts.end()) ++at;
    return at == parts.end() ? after_card : first_of(*at);
  }
};

InlineStyle header_style(const CardPresentation& card, std::uint64_t at) noexcept {
  // Offsets are header bytes: with glyph_len 4, title_end 19 and arguments_start 21, byte 20 lies
  // between title and summary and gets None. The argument style stops at the suffix.
  if (at < card.glyph_len) return InlineStyle::Unchanged;
  if (at < card.title_end) return InlineStyle::Title;
  if (card.arguments_start && at >= *card.arguments_start &&
      (!card.suffix_start || at < *card.suffix_start)) {
    return card.argument_style;
  }
  return InlineStyle::None;
}

RowTone body_tone(const std::vector<diff_card::BodySpan>& spans, std::uint64_t at) noexcept {
  for (const diff_card::BodySpan& span : spans) {
    if (span.start <= at && at < span.end) return span.tone;
  }
  return RowTone::Plain;
}

// The folded header: whatever fits of the prefix, "…", and the suffix when it fits too.
TranscriptRow folded_header(const CardPresentation& card, const RowAnchor& anchor, EntryRole role,
                            std::uint64_t width) {
  const std::string_view header = card.header;
  const std::size_t split = static_cast<std::size_t>(
      std::min<std::uint64_t>(card.suffix_start.value_or(header.size()), header.size()));
  const std::string_view prefix = header.substr(0, split);
  std::string_view suffix = header.substr(split);
  const std::uint64_t suffix_width = display_width(suffix);
  std::uint64_t reserve = 0;
  // The suffix stays only when it, the "…" and one prefix column all fit. Width 40 with a 7-column
  // suffix leaves a prefix budget of 32, while width 8 drops the suffix for a budget of 7. A
  // suffix with a line break measures kNoWidth and is dropped.
  if (saturating_add(suffix_width, 2) > width) {
    suffix = {};
    reserve = 1;
  } else {
    reserve = suffix_width + 1;
  }
  const std::uint64_t budget = saturating_sub(width, reserve);

  std::uint64_t total = 0;
  std::size_t cut = 0;
  std::optional<std::pair<std::size_t, std::uint64_t>> separator;  // end of it, width up to it
  // Takes whole graphemes while they fit, stopping at a line break, and remembers the end of the
  // last slash or space in the argument summary.
  for (std::size_t p = 0; p < prefix.size();) {
    const std::size_t end = term::grapheme_end(prefix, p);
    const std::string_view g = prefix.substr(p, end - p);
    if (is_line_break(g)) break;
    const std::uint64_t next = saturating_add(total, display::cluster_columns(g, total));
    if (next > budget) break;
    total = next;
    cut = end;
    if ((g == "/" || g == " ") && card.arguments_start && p >= *card.arguments_start) {
      separator = std::pair{end, total};
    }
    p = end;
  }
  // The cut moves back to that separator only when it keeps at least half the budget: with budget
  // 30, a separator ending at column 18 is taken (36 ≥ 30), but one at column 10 is not.
  if (separator && saturating_add(separator->second, separator->second) >= budget) {
    cut = separator->first;
  }

  TranscriptRow row;
  row.anchor = anchor;
  row.role = role;
  row.kind = RowKind::CardHeader;
  row.tone = card.tone;
  std::uint64_t column = 0;
  for (std::size_t p = 0; p < cut;) {
    const std::size_t end = term::grapheme_end(prefix, p);
    const std::string e = display::expand_grapheme(prefix.substr(p, end - p), column);
    column += term::display_width(e);
    push_card_span(row.spans, e, p, end, header_style(card, p));
    p = end;
  }
  // The "…" span maps to the source bytes from the cut to the split, which is the prefix left out.
  row.spans.push_back({std::string(kCut), cut, split, 0, {}});
  if (!suffix.empty()) {
    std::string safe;
    for (std::size_t p = 0; p < suffix.size();) {
      const std::size_t end = term::grapheme_end(suffix, p);
      const std::string e = display::expand_grapheme(suffix.substr(p, end - p), column);
      column += term::display_width(e);
      safe += e;
      p = end;
    }
    row.spans.push_back({std::move(safe), split, header.size(), 0, {}});
  }
  return row;
}

}  // namespace

void push_card_span(std::vector<StyledSpan>& spans, std::string_view text, std::uint64_t start,
                    std::uint64_t end, InlineStyle style) {
  // Text of the same inline style as the last span joins it and moves its source end, so "ab" over
  // 0..2 then "c" over 2..3 make one span "abc" over 0..3.
  if (!spans.empty() && spans.back().style.inline_style == style) {
    spans.back().text += text;
    spans.back().source_end = end;
    return;
  }
  StyledSpan span;
  span.text = std::string(text);
  span.source_start = start;
  span.source_end = end;
  span.style.inline_style = style;
  spans.push_back(std::move(span));
}

std::uint64_t display_width(std::string_view text) {
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t end = term::grapheme_end(text, p);
    const std::string_view g = text.substr(p, end - p);
    if (is_line_break(g)) return kNoWidth;
    total = saturating_add(total, term::display_width(display::expand_grapheme(g, total)));
    p = end;
  }
  return total;
}

LaidOutRow wrap_card_text(const CardText& text, const RowAnchor& anchor, std::uint64_t width,
                          const std::optional<RowAnchor>& following) {
  const std::string_view t = text.text;
  // The anchor's offset counts from text_start. It is made local, clamped to the text and moved
  // back to a character boundary, so a body with text_start 5300 and an anchor at 5350 starts at
  // byte 50.
  const std::size_t start = tool_cards::floor_char_boundary(
      t, static_cast<std::size_t>(
             std::min<std::uint64_t>(saturating_sub(anchor.offset, text.text_start), t.size())));
  LaidOutRow out;
  out.row.anchor = anchor;
  out.row.role = EntryRole::Tool;
  out.row.kind = text.kind;
  out.row.tone = text.body_spans != nullptr ? body_tone(*text.body_spans, start) : text.tone;
  // An anchor at or past the end gives an empty row that hands on to the following part; this is
  // the blank last row of a text ending in a line break.
  if (start >= t.size()) {
    out.next = following;
    return out;
  }

  std::string plain;
  std::uint64_t col = 0;
  std::size_t p = start;
  std::size_t taken_end = start;
  bool taken = false;
  bool by_break = false;
  while (p < t.size()) {
    const std::size_t end = term::grapheme_end(t, p);
    const std::string_view g = t.substr(p, end - p);
    // A line break ends the row and is consumed.
    if (is_line_break(g)) {
      p = end;
      by_break = true;
      break;
    }
    const std::string e = display::expand_grapheme(g, col);
    const std::uint64_t ew = term::display_width(e);
    // The first grapheme is taken even when it is wider than the row, so every row advances by at
    // least one grapheme.
    if (taken && saturating_add(col, ew) > width) break;
    if (text.style_at != nullptr) {
      push_card_span(out.row.spans, e, p, end, (*text.style_at)(p));
    } else {
      plain += e;
    }
    taken = true;
    col = saturating_add(col, ew);
    taken_end = end;
    p = end;
    // When a full row is followed at once by a line break, the break is consumed too, so no empty
    // row follows an exact fit.
    if (col >= width) {
      if (p < t.size()) {
        const std::size_t after = term::grapheme_end(t, p);
        if (is_line_break(t.substr(p, after - p))) p = after;
      }
      break;
    }
  }
  if (text.style_at == nullptr && !plain.empty()) {
    out.row.spans.push_back({std::move(plain),
                             saturating_add(start, text.text_start),
                             saturating_add(taken_end, text.text_start),
                             0,
                             {}});
  }
  const std::uint64_t at_end = saturating_add(t.size(), text.text_start);
  // Leftover text continues this section. A row that ended on a break at the very end points at
  // the end, for the blank row; otherwise the following part comes next.
  if (p < t.size()) {
    out.next =
        RowAnchor::card_row(anchor.entry_id, text.section, saturating_add(p, text.text_start));
  } else if (by_break) {
    out.next = RowAnchor::card_row(anchor.entry_id, text.section, at_end);
  } else {
    out.next = following;
  }
  return out;
}

std::optional<LaidOutRow> card_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                   const TranscriptEntry& entry, const RowAnchor& anchor,
                                   CardSection section, std::uint64_t offset, std::uint64_t width) {
  const std::shared_ptr<const CardPresentation> shared = card_presentation(cache, entry);
  if (!shared) return std::nullopt;
  const CardPresentation& card = *shared;
  // A width of 0 is taken as 1.
  width = std::max<std::uint64_t>(width, 1);
  CardLayout layout{card, entry.id, cache.folds().expanded_entries().contains(entry.id),
                    transcript.entry_after(entry.id) != nullptr
                        ? std::optional(RowAnchor::separator(entry.id))
                        : std::nullopt};

  const Part part = section == CardSection::Header ? Part::Header
                    : section == CardSection::Body ? Part::Body
                                                   : Part::Notice;
  // The style functions and the CardText pointing at them live only for this call, which uses them
  // within wrap_card_text.
  const CardStyleAt header_styles = [&card](std::uint64_t at) { return header_style(card, at); };
  const CardStyleAt word_styles = [&card](std::uint64_t at) {
    for (const diff_card::WordRange& range : card.word_ranges) {
      if (range.start <= at && at < range.end) return InlineStyle::ChangedWord;
    }
    return InlineStyle::None;
  };

  LaidOutRow out;
  switch (part) {
    case Part::Header: {
      // A folded header is one row, so any later offset has no row.
      if (!layout.expanded && offset > 0) return std::nullopt;
      // A folded header that is wider than the row, or spans several lines, is cut to one row with
      // "…" rather than wrapped.
      if (!layout.expanded && display_width(card.header) > width) {
        out.row = folded_header(card, anchor, entry.role, width);
        out.next = layout.following(Part::Header);
        return out;
      }
      CardText text{card.header,    0,      CardSection::Header, RowKind::CardHeader, card.tone,
                    &header_styles, nullptr};
      // The header wraps from the requested offset; body and notice use the anchor's own offset.
      RowAnchor at = anchor;
      at.offset = offset;
      out = wrap_card_text(text, at, width, layout.following(Part::Header));
      break;
    }
    case Part::Body: {
      if (!layout.shows_body()) return std::nullopt;
      // Line tones come from body_spans. The changed-word style is passed only when there are word
      // ranges; otherwise the row is one plain span.
      CardText text{card.body,         card.preview_start,
                    CardSection::Body, RowKind::CardBody,
                    RowTone::Plain,    card.word_ranges.empty() ? nullptr : &word_styles,
                    &card.body_spans};
      out = wrap_card_text(text, anchor, width, layout.following(Part::Body));
      break;
    }
    case Part::Notice: {
      if (!layout.shows_notice()) return std::nullopt;
      CardText text{
          *card.notice, 0,      CardSection::Notice, RowKind::CardNotice, RowTone::Stopped,
          nullptr,      nullptr};
      out = wrap_card_text(text, anchor, width, layout.following(Part::Notice));
      break;
    }
  }
  // wrap_card_text sets the Tool role and, for the header, its own anchor; the caller's anchor and
  // the entry's role replace them.
  out.row.anchor = anchor;
  out.row.role = entry.role;
  return out;
}

}  // namespace nimb::tui::transcript_view
