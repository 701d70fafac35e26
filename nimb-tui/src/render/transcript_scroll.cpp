// Scrolling by row anchors: every move goes row by row through the next anchors and the row
// above, so nothing ever lays out the whole transcript.
#include "render/transcript_scroll.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <variant>

#include "render/exploration_group.hpp"
#include "render/row_graphemes.hpp"
#include "render/transcript_rows.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui::transcript_view {

namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

// Two anchors name the same row only within one entry, with equal kind and payload as
// RowAnchor::eq compares them.
bool same(const RowAnchor& a, const RowAnchor& b) noexcept {
  return a.entry_id == b.entry_id && RowAnchor::eq(a, b);
}

// Two empty optionals are the same, and one empty and one set are not.
bool same(const std::optional<RowAnchor>& a, const std::optional<RowAnchor>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

bool is_card(const TranscriptEntry& entry) noexcept {
  return !std::holds_alternative<MessageBody>(entry.body);
}

// A width of 0 counts as one column.
std::uint64_t width_of(std::uint64_t width) noexcept { return std::max<std::uint64_t>(width, 1); }

// Anchors compared as rows are: kind, payload and entry. Most walks end within a few rows, so
// the first ones are kept and compared in place; only a longer walk hashes the rest.
class VisitedAnchors {
 public:
  // False when the anchor was seen before.
  bool insert(const RowAnchor& anchor) {
    // Linear scan of the first anchors kept in place. At most 16 are compared.
    const auto first_end = first_.begin() + static_cast<std::ptrdiff_t>(first_count_);
    if (std::any_of(first_.begin(), first_end,
                    [&](const RowAnchor& seen) { return same(seen, anchor); })) {
      return false;
    }
    if (first_count_ < first_.size()) {
      first_[first_count_++] = anchor;
      return true;
    }
    // The epoch, width, generation and flag are fixed, so only the anchor tells these keys apart.
    return rest_.insert(RowKey{anchor, 0, 1, 0, false}).second;
  }

 private:
  std::array<RowAnchor, 16> first_;
  std::size_t first_count_ = 0;
  std::unordered_set<RowKey, RowKeyHash> rest_;
};

// The rows a scan down an entry's text passed on its way to the row it found, top down: each is
// the row above the one after it, and the last is the row found.
using ScanTrail = std::vector<RowAnchor>;

// Forward declarations: these scans call one another. When `trail` is not null, each records the
// rows it passed.
std::optional<RowAnchor> traced_row_before_offset(TranscriptLayoutCache& cache,
                                                  const Transcript& transcript,
                                                  const TranscriptEntry& entry,
                                                  std::uint64_t offset, std::uint64_t width,
                                                  ScanTrail* trail);
RowAnchor traced_last_row_of_entry(TranscriptLayoutCache& cache, const Transcript& transcript,
                                   const TranscriptEntry& entry, std::uint64_t width,
                                   ScanTrail* trail);
std::optional<RowAnchor> traced_previous_row(TranscriptLayoutCache& cache,
                                             const Transcript& transcript, const RowAnchor& anchor,
                                             std::uint64_t width, ScanTrail* trail);

// How many rows of `trail` lie above `found`, which the scan that left it found.
std::size_t rows_above_in(const ScanTrail& trail, const std::optional<RowAnchor>& found) noexcept {
  // A trail counts only if it ends at the row found. Example: a trail of 5 ending at `found` has 4
  // rows above it; any other trail gives 0.
  return found && !trail.empty() && same(trail.back(), *found) ? trail.size() - 1 : 0;
}

// The row `rows` - 1 rows above the transcript's last row, or the highest one reached. The rows
// that a scan for a row passed on its way are taken as they were found, not looked up again one
// by one.
RowAnchor rows_above_last(TranscriptLayoutCache& cache, const Transcript& transcript,
                          std::uint64_t rows, std::uint64_t width) {
  // Needs a non-empty transcript. Each step up takes the next row from the back of the trail, and
  // a new scan starts only once the trail is used up. Example: rows 3 and trail [a, b, c] found at
  // c: the steps go to b, then a.
  ScanTrail trail;
  RowAnchor at =
      traced_last_row_of_entry(cache, transcript, transcript.entries().back(), width, &trail);
  std::size_t known = rows_above_in(trail, at);
  for (std::uint64_t i = 1; i < rows; ++i) {
    std::optional<RowAnchor> above;
    if (known > 0) {
      above = trail[--known];
    } else {
      trail.clear();
      above = traced_previous_row(cache, transcript, at, width, &trail);
      known = rows_above_in(trail, above);
    }
    if (!above) break;
    at = *above;
  }
  return at;
}

std::optional<RowAnchor> tail_position(TranscriptScroll& state, const Transcript& transcript,
                                       TranscriptLayoutCache& cache) {
  // With entries present, the top anchor is the one whose view of `height` rows ends on the
  // transcript's last row.
  if (transcript.entries().empty()) return std::nullopt;
  return rows_above_last(cache, transcript, state.height, width_of(state.width));
}

void leave_pinned_view(TranscriptScroll& state, const Transcript& transcript,
                       TranscriptLayoutCache& cache) {
  // Following the tail resumes only when no tail position exists, that is for an empty transcript.
  state.anchor = tail_position(state, transcript, cache);
  state.follow_tail = !state.anchor.has_value();
}

// `target` is `from` or one of the `steps` rows below it.
bool within(TranscriptLayoutCache& cache, const Transcript& transcript, const RowAnchor& from,
            const RowAnchor& target, std::uint64_t steps, std::uint64_t width) {
  // Tests `from` and up to `steps` rows below it, steps + 1 anchors in all. With steps 0 only
  // `from` itself is compared.
  std::optional<RowAnchor> at = from;
  RowWalk walk(cache, transcript, width);
  for (std::uint64_t i = 0; at; ++i) {
    if (same(*at, target)) return true;
    if (i == steps) return false;
    const CachedRow* const row = walk.row(*at);
    if (!row) return false;
    at = row->next;
  }
  return false;
}

std::optional<RowAnchor> first_header(const Transcript& transcript) {
  if (transcript.entries().empty()) return std::nullopt;
  // The first entry's header is the top row of the transcript.
  return RowAnchor::header(transcript.entries().front().id);
}

bool collapsed(TranscriptLayoutCache& cache, const Transcript& transcript, std::uint64_t id,
               std::uint64_t& first_id) {
  const CollapsedGroup group = collapsed_group_of(cache.folds().expanded_groups(), transcript, id);
  if (!group.collapsed || !group.first_id) return false;
  first_id = *group.first_id;
  return true;
}

// Walks down from `from` while `keep` accepts the next anchor; the last anchor laid out, or none
// when a row cannot be laid out or a next anchor is none before `stop` accepts it.
template <typename Stop>
std::optional<RowAnchor> scan_until(TranscriptLayoutCache& cache, const Transcript& transcript,
                                    RowAnchor from, std::uint64_t width, Stop&& stop) {
  // `stop` answers optional<bool> for each row: true picks the current anchor, false gives none,
  // and no answer moves on to the next row.
  RowAnchor current = from;
  VisitedAnchors visited;
  visited.insert(current);
  RowWalk walk(cache, transcript, width);
  while (true) {
    const CachedRow* const row = walk.row(current);
    if (!row) return std::nullopt;
    const std::optional<bool> decided = stop(*row);
    if (decided) return *decided ? std::optional(current) : std::nullopt;
    // A next anchor seen before would loop the walk, so it ends the scan with none.
    if (!row->next || !visited.insert(*row->next)) return std::nullopt;
    current = *row->next;
  }
}

bool is_text_line(const RowAnchor& anchor, std::uint64_t entry_id, bool markdown) noexcept {
  // A text row of this entry of the kind its layout uses, Markdown or plain.
  return anchor.entry_id == entry_id &&
         anchor.kind == (markdown ? RowAnchorKind::MarkdownLine : RowAnchorKind::PlainLine);
}

// Where the plain line that holds the byte before `offset` starts: just after the last line feed
// before that byte, or the text's start.
std::uint64_t plain_line_start(std::string_view text, std::uint64_t offset) noexcept {
  // Offsets below 2 always give 0. The byte just before the offset is left out of the search, so a
  // line feed in that place belongs to the line it ends. Example: "ab\ncd" at offset 5 finds the
  // feed at 2 and gives 3, while offset 3 gives 0.
  const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
  if (before < 2) return 0;
  const void* feed = ::memrchr(text.data(), '\n', before - 1);
  return feed == nullptr
             ? 0
             : static_cast<std::uint64_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

RowAnchor text_anchor_at(const TranscriptEntry& entry, const MarkdownPresentation* presentation,
                         std::uint64_t offset) {
  // Without a presentation the offset is a plain byte offset. With one it is a rendered offset,
  // mapped back to its source offset.
  if (presentation == nullptr) return RowAnchor::plain_line(entry.id, offset);
  const auto [source, rendered] = presentation->source_offset_at(offset);
  return RowAnchor::markdown_line(entry.id, source, rendered);
}

std::optional<RowAnchor> reanchor_plain(const Transcript& transcript, TranscriptLayoutCache& cache,
                                        const TranscriptEntry& entry, std::uint64_t offset,
                                        std::uint64_t width) {
  const std::string_view text = display_text(entry);
  // The old offset may now lie past the text or inside a character, so it is clamped and floored
  // to a boundary.
  const std::size_t a = tool_cards::floor_char_boundary(
      text, static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size())));
  // At the end, the entry's last row reaching the end is taken.
  if (a >= text.size()) return row_before_offset(cache, transcript, entry, text.size(), width);
  const term::Utf8Char c = term::decode_utf8(text, a);
  // Asking for the row before the offset just past this character finds the row that holds it. The
  // max keeps that offset above `a` even when the decode length is 0.
  const std::size_t after = a + std::max<std::size_t>(c.length, 1);
  return row_before_offset(cache, transcript, entry, after, width);
}

std::optional<RowAnchor> reanchor_markdown(const Transcript& transcript,
                                           TranscriptLayoutCache& cache,
                                           const TranscriptEntry& entry, const RowAnchor& anchor,
                                           std::uint64_t width, bool exact) {
  // An entry that is no longer Markdown-eligible is reanchored on its plain text.
  if (!markdown_eligible(entry)) {
    return reanchor_plain(transcript, cache, entry, anchor.offset, width);
  }
  const SharedMarkdownPresentation presentation = markdown_presentation(cache, entry, width);
  const MarkdownPresentation& p = *presentation;
  std::uint64_t target = anchor.rendered_offset;
  // For an exact reanchor or a presentation with tables, the rendered offset is found again from
  // the anchor's source offset. A span that holds it maps it to its start plus the distance into
  // it, capped at the span's length. Otherwise each span's start is a candidate, scored by its
  // distance to the nearest edge. With `<`, the first span of the lowest distance wins.
  if (exact || p.has_table) {
    const std::uint64_t a = anchor.offset;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> best;  // distance, target
    for (std::size_t l = 0; l < p.line_count(); ++l) {
      std::uint64_t start = p.line_start(l);
      for (const StyledSpan& span : p.line(l)->spans) {
        std::uint64_t distance = 0;
        std::uint64_t candidate = start;
        if (span.source_start <= a && a < span.source_end) {
          candidate = start + std::min<std::uint64_t>(a - span.source_start, span.text.size());
        } else {
          const auto gap = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : y - x; };
          distance = std::min(gap(span.source_start, a), gap(span.source_end, a));
        }
        if (!best || distance < best->first) best = std::pair{distance, candidate};
        start += span.text.size();
      }
    }
    if (best) target = best->second;
  }
  target = p.floor_char_offset(target);
  if (target < p.total_len) {
    // As in reanchor_plain, asking for the row before the next grapheme finds the row that holds
    // the grapheme at `target`.
    return row_before_offset(cache, transcript, entry, p.next_grapheme_offset(target), width);
  }
  return row_before_offset(cache, transcript, entry, p.total_len, width);
}

std::optional<RowAnchor> reanchor_card(const Transcript& transcript, TranscriptLayoutCache& cache,
                                       const TranscriptEntry& entry, const RowAnchor& anchor,
                                       std::uint64_t width) {
  const std::shared_ptr<const CardPresentation> shared = card_presentation(cache, entry);
  if (!shared) return std::nullopt;
  const CardPresentation& card = *shared;
  std::uint64_t first_id = 0;
  // A card inside a collapsed group is shown only through the group's summary row, which sits at
  // its first card's header.
  if (collapsed(cache, transcript, entry.id, first_id)) return RowAnchor::header(first_id);
  const RowAnchor header = RowAnchor::header(entry.id);
  // A folded card without a diff goes back to its header.
  if (!cache.folds().expanded_entries().contains(entry.id) && !card.has_diff) return header;
  RowAnchor out = anchor;
  switch (anchor.section) {
    case CardSection::Header:
      // A header offset past the current header is clamped, and offset 0 is the header row itself.
      out.offset = std::min<std::uint64_t>(anchor.offset, card.header.size());
      if (out.offset == 0) return header;
      break;
    case CardSection::Body:
      if (card.body.empty()) return header;
      // Body offsets lie from preview_start to preview_start plus the body's length.
      out.offset = std::clamp<std::uint64_t>(anchor.offset, card.preview_start,
                                             saturating_add(card.preview_start, card.body.size()));
      break;
    default:
      // The remaining section is the notice, and a card with no notice goes back to its header.
      if (!card.notice) return header;
      out.offset = std::min<std::uint64_t>(anchor.offset, card.notice->size());
      break;
  }
  // The clamped anchor is kept only if a row can be laid out at it.
  if (held_row(cache, transcript, out, width) == nullptr) return header;
  return out;
}

}  // namespace

// ---- the row above ----

RowAnchor row_before_body(TranscriptLayoutCache& cache, const Transcript& transcript,
                          bool has_thinking, std::uint64_t entry_id, std::uint64_t width) {
  const RowAnchor thinking = RowAnchor::thinking_header(entry_id);
  // Without thinking text, the header is the row above the body. With folded thinking, the
  // thinking header is.
  if (!has_thinking) return RowAnchor::header(entry_id);
  if (!cache.folds().expanded_entries().contains(entry_id)) return thinking;
  RowAnchor last = thinking;
  VisitedAnchors visited;
  visited.insert(last);
  RowWalk walk(cache, transcript, width);
  // With unfolded thinking, the walk follows thinking lines down to the last one. It stops at any
  // other next anchor or at a repeated one.
  while (true) {
    const CachedRow* const row = walk.row(last);
    if (!row || !row->next || row->next->entry_id != entry_id ||
        row->next->kind != RowAnchorKind::ThinkingLine || !visited.insert(*row->next)) {
      return last;
    }
    last = *row->next;
  }
}

std::optional<RowAnchor> row_before_offset(TranscriptLayoutCache& cache,
                                           const Transcript& transcript,
                                           const TranscriptEntry& entry, std::uint64_t offset,
                                           std::uint64_t width) {
  return traced_row_before_offset(cache, transcript, entry, offset, width, nullptr);
}

namespace {

std::optional<RowAnchor> traced_row_before_offset(TranscriptLayoutCache& cache,
                                                  const Transcript& transcript,
                                                  const TranscriptEntry& entry,
                                                  std::uint64_t offset, std::uint64_t width,
                                                  ScanTrail* trail) {
  const std::uint64_t w = width_of(width);
  const bool markdown = markdown_eligible(entry);
  SharedMarkdownPresentation presentation;
  if (markdown) presentation = markdown_presentation(cache, entry, w);
  const RowAnchor at = text_anchor_at(entry, presentation.get(), offset);
  const RowKey key{at, entry.layout_epoch, w, cache.folds().generation(), markdown};
  // A stored link from the row at the offset to the row above it is taken when the cache still
  // finds it valid.
  if (std::optional<RowAnchor> link =
          cache.valid_previous_row_link(key, transcript, entry, presentation.get())) {
    return link;
  }

  // The scan starts at the furthest row before the offset that still holds; every row from the
  // text's start on leads there.
  RowAnchor current =
      cache
          .restart_row({entry.id, entry.layout_epoch, markdown, w}, cache.folds().generation(),
                       offset, transcript, entry, presentation.get())
          .value_or(text_anchor_at(entry, presentation.get(), 0));
  if (!markdown) {
    // A plain row never runs past a line feed, so a row starts right after each one: the scan
    // need not start before the line that holds the offset, however much text came before it.
    const std::uint64_t line = plain_line_start(display_text(entry), offset);
    // The jump is only forward, never before the restart row.
    if (line > *text_offset(current)) current = RowAnchor::plain_line(entry.id, line);
  }
  RowWalk walk(cache, transcript, w);
  const CachedRow* row = walk.row(current);
  if (!row) return std::nullopt;
  // The start row is recorded even when the scan stops there.
  if (trail != nullptr) trail->push_back(current);
  // Moves down while the next row of this entry's text starts before `offset` and after the
  // current row. The strict rise in offsets keeps the loop finite.
  while (row->next && is_text_line(*row->next, entry.id, markdown) &&
         *text_offset(*row->next) < offset && *text_offset(*row->next) > *text_offset(current)) {
    current = *row->next;
    row = walk.row(current);
    if (!row) {
      // A failed scan clears its trail, so callers find no rows above in it.
      if (trail != nullptr) trail->clear();
      return std::nullopt;
    }
    if (trail != nullptr) trail->push_back(current);
  }
  return current;
}

}  // namespace

namespace {

RowAnchor traced_last_row_of_entry(TranscriptLayoutCache& cache, const Transcript& transcript,
                                   const TranscriptEntry& entry, std::uint64_t width,
                                   ScanTrail* trail) {
  const std::uint64_t w = width_of(width);
  const RowAnchor header = RowAnchor::header(entry.id);
  // A card's last row is found by walking down from its header to the row whose next anchor leaves
  // the entry or is its separator. A card in a collapsed group ends at the group's summary.
  if (is_card(entry)) {
    std::uint64_t first_id = 0;
    if (collapsed(cache, transcript, entry.id, first_id)) return RowAnchor::header(first_id);
    const std::optional<RowAnchor> last =
        scan_until(cache, transcript, header, w, [&](const CachedRow& row) -> std::optional<bool> {
          if (!row.next || row.next->entry_id != entry.id ||
              row.next->kind == RowAnchorKind::Separator) {
            return true;
          }
          return std::nullopt;
        });
    return last.value_or(header);
  }
  // A settled, empty entry whose folded thinking ends the transcript ends with its thinking row.
  if (!entry.thinking.empty() && entry.text.empty() && entry.settle == SettleState::Settled &&
      !cache.folds().expanded_entries().contains(entry.id) &&
      transcript.entry_after(entry.id) == nullptr) {
    return RowAnchor::thinking_header(entry.id);
  }
  if (markdown_eligible(entry)) {
    const SharedMarkdownPresentation presentation = markdown_presentation(cache, entry, w);
    const std::uint64_t total = presentation->total_len;
    bool ends_with_break = false;
    const std::size_t lines = presentation->line_count();
    // A presentation whose last span ends in '\n' or '\r' ends with an empty row at total_len.
    if (lines > 0 && !presentation->line(lines - 1)->spans.empty()) {
      const std::string& last = presentation->line(lines - 1)->spans.back().text;
      ends_with_break = !last.empty() && (last.back() == '\n' || last.back() == '\r');
    }
    // Empty text has a single row at 0. Text ending in a break has its last row at the end.
    if (total == 0 || ends_with_break) return text_anchor_at(entry, presentation.get(), total);
    return traced_row_before_offset(cache, transcript, entry, total, w, trail)
        .value_or(text_anchor_at(entry, presentation.get(), 0));
  }
  const std::string_view text = display_text(entry);
  // The same rule for plain text: empty, or ending in a line feed or carriage return, ends with
  // the row at the text's end.
  if (text.empty() || text.back() == '\n' || text.back() == '\r') {
    return RowAnchor::plain_line(entry.id, text.size());
  }
  return traced_row_before_offset(cache, transcript, entry, text.size(), w, trail)
      .value_or(RowAnchor::plain_line(entry.id, 0));
}

}  // namespace

std::optional<RowAnchor> previous_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                      const RowAnchor& anchor, std::uint64_t width) {
  return traced_previous_row(cache, transcript, anchor, width, nullptr);
}

namespace {

std::optional<RowAnchor> traced_previous_row(TranscriptLayoutCache& cache,
                                             const Transcript& transcript, const RowAnchor& anchor,
                                             std::uint64_t width, ScanTrail* trail) {
  const std::uint64_t w = width_of(width);
  const TranscriptEntry* found = transcript.entry(anchor.entry_id);
  if (found == nullptr) return std::nullopt;
  const TranscriptEntry& entry = *found;
  std::uint64_t first_id = 0;
  switch (anchor.kind) {
    case RowAnchorKind::Header: {
      const std::optional<std::size_t> at = transcript.position(entry.id);
      // The first entry's header is the top of the transcript.
      if (!at || *at == 0) return std::nullopt;
      // Always the separator: under a collapsed group it is the last card's, which the walk down
      // reaches from the summary row and whose row above is that summary.
      return RowAnchor::separator(transcript.entries()[*at - 1].id);
    }
    case RowAnchorKind::ThinkingHeader:
      return RowAnchor::header(entry.id);
    case RowAnchorKind::ThinkingLine: {
      // Thinking lines are found by walking down from the thinking header until a row's next
      // anchor is this one.
      RowAnchor last = RowAnchor::thinking_header(entry.id);
      VisitedAnchors visited;
      visited.insert(last);
      RowWalk walk(cache, transcript, w);
      while (true) {
        const CachedRow* const row = walk.row(last);
        // A row with no next before the anchor is found means the anchor is no longer reachable,
        // so there is no row above.
        if (!row || !row->next) return std::nullopt;
        if (same(*row->next, anchor)) return last;
        if (row->next->entry_id != entry.id || row->next->kind != RowAnchorKind::ThinkingLine ||
            !visited.insert(*row->next)) {
          // The walk left the thinking lines without meeting the anchor, so the last thinking row
          // seen stands in as the row above.
          return last;
        }
        last = *row->next;
      }
    }
    case RowAnchorKind::PlainLine:
    case RowAnchorKind::MarkdownLine: {
      const std::uint64_t offset = *text_offset(anchor);
      // The first text row sits below the thinking rows, or below the header when there are none.
      if (offset == 0)
        return row_before_body(cache, transcript, !entry.thinking.empty(), entry.id, w);
      return traced_row_before_offset(cache, transcript, entry, offset, w, trail);
    }
    case RowAnchorKind::CardRow: {
      const RowKey key{anchor, entry.layout_epoch, w, cache.folds().generation(),
                       markdown_eligible(entry)};
      // A stored link to the row above is used first.
      if (std::optional<RowAnchor> link = cache.previous_row_link(key)) return link;
      return scan_until(
          cache, transcript, RowAnchor::header(entry.id), w,
          [&](const CachedRow& row) -> std::optional<bool> {
            // The card's rows ended without meeting the anchor, so there is no row above.
            if (!row.next) return false;
            if (same(*row.next, anchor)) return true;
            // The walk left the card without meeting the anchor, so its last row is given.
            if (row.next->entry_id != entry.id || row.next->kind == RowAnchorKind::Separator) {
              return true;
            }
            return std::nullopt;
          });
    }
    case RowAnchorKind::Separator:
      // Under a collapsed group, the summary row is what sits above the group's last separator.
      if (collapsed(cache, transcript, entry.id, first_id)) return RowAnchor::header(first_id);
      return traced_last_row_of_entry(cache, transcript, entry, w, trail);
  }
  return std::nullopt;
}

}  // namespace

// ---- moving ----

std::uint64_t scroll_up(TranscriptScroll& state, std::uint64_t rows, const Transcript& transcript,
                        TranscriptLayoutCache& cache) {
  // A view that follows the tail first takes its current tail position as the anchor to move up
  // from.
  if (!state.anchor) {
    state.anchor = tail_position(state, transcript, cache);
    if (!state.anchor) return 0;
  }
  const std::uint64_t w = width_of(state.width);
  RowAnchor current = *state.anchor;
  VisitedAnchors visited;
  visited.insert(current);
  std::uint64_t moved = 0;
  // With a history projection, no row above is taken once the current row's entry is a history
  // boundary.
  const bool projection = transcript.has_history_projection();
  while (moved < rows) {
    if (projection) {
      const TranscriptEntry* entry = transcript.entry(current.entry_id);
      if (entry != nullptr && entry->history_boundary) break;
    }
    const std::optional<RowAnchor> above = previous_row(cache, transcript, current, w);
    // A repeated anchor means the walk is cycling and ends it.
    if (!above || !visited.insert(*above)) break;
    current = *above;
    ++moved;
  }
  // Nothing moved leaves the anchor and following as they were.
  if (moved > 0) {
    state.anchor = current;
    state.follow_tail = false;
  }
  return moved;
}

std::uint64_t scroll_down(TranscriptScroll& state, std::uint64_t rows, bool may_resume,
                          const Transcript& transcript, TranscriptLayoutCache& cache) {
  // A followed view is already at the bottom.
  if (state.follow_tail) return 0;
  if (!state.anchor) {
    // No anchor: it resumes following only when allowed.
    if (may_resume) state.follow_tail = true;
    return 0;
  }
  // The tail position is needed only when the view may resume following.
  std::optional<RowAnchor> tail =
      may_resume ? tail_position(state, transcript, cache) : std::nullopt;
  const auto follow = [&state] {
    state.follow_tail = true;
    state.anchor.reset();
  };
  const std::uint64_t w = width_of(state.width);
  RowAnchor current = *state.anchor;
  if (rows == 0) {
    // A move of zero rows still resumes following when the view already sits at the tail position.
    if (tail && same(current, *tail)) follow();
    return 0;
  }
  // The followed view with its prompt pinned leaves out rows above the prompt that the tail
  // position shows: it resumes only from a screen that reaches the prompt, and at once from a
  // screen below the tail position.
  if (tail && state.pinned_prompt) {
    if (const std::optional<RowAnchor> top = pinned_view_top(state, transcript)) {
      // The screen does not reach the prompt's header within `height` rows, so it will not resume.
      if (!within(cache, transcript, current, *top, state.height, w)) {
        tail.reset();
      } else if (within(cache, transcript, *tail, current, state.height, w)) {
        follow();
        return 0;
      }
    }
  }
  std::uint64_t moved = 0;
  RowWalk walk(cache, transcript, w);
  while (moved < rows) {
    // Reaching the tail position resumes following.
    if (tail && same(current, *tail)) {
      follow();
      return moved;
    }
    const CachedRow* const row = walk.row(current);
    if (!row) break;
    // The transcript's last row was reached before `rows` moves.
    if (!row->next) {
      if (may_resume) {
        follow();
      } else if (moved > 0) {
        // The anchor is updated only when the view moved.
        state.anchor = current;
      }
      return moved;
    }
    current = *row->next;
    ++moved;
  }
  // The last move may itself land on the tail position.
  if (tail && same(current, *tail)) {
    follow();
  } else {
    state.anchor = current;
  }
  return moved;
}

// ---- what lies below the view ----

namespace {

// The last row of a view and the anchor of the row after it (none at the end of the transcript).
struct ViewEnd {
  // The anchor of the view's last row.
  RowAnchor last;
  // The row after the view. Its kind tells whether a separator follows.
  std::optional<RowAnchor> next;
};

// Lays out the view from its anchor, at most `height` rows, handing each row to `take`; gives the
// view's last row, or none when no row could be laid out.
template <typename Take>
std::optional<ViewEnd> walk_view(const TranscriptScroll& state, const Transcript& transcript,
                                 TranscriptLayoutCache& cache, Take take) {
  std::optional<ViewEnd> end;
  std::optional<RowAnchor> at = state.anchor;
  RowWalk walk(cache, transcript, width_of(state.width));
  // Stops at `height` rows, at the transcript's end, or at the first anchor that names no row.
  for (std::uint64_t i = 0; at && i < state.height; ++i) {
    const CachedRow* const row = walk.row(*at);
    if (!row) break;
    take(row->row);
    end = ViewEnd{row->row.anchor, row->next};
    at = row->next;
  }
  return end;
}

// The entry whose rows end the view: that of the separator after the last row when one follows
// (a collapsed group's summary row stands for the cards up to its last card's separator), else
// that of the last row.
std::uint64_t bottom_entry(const ViewEnd& end) noexcept {
  // A following separator means the last row's entry, or a collapsed group up to that card, ends
  // in view.
  const bool separator_next = end.next && end.next->kind == RowAnchorKind::Separator;
  return separator_next ? end.next->entry_id : end.last.entry_id;
}

// The number of entries after `position` and their revisions added up. Revisions only grow, so a
// change, an arrival or a removal there moves one of the two.
std::pair<std::uint64_t, std::uint64_t> entries_after(const Transcript& transcript,
                                                      std::size_t position) {
  // Entries after `position` only; the one at `position` is not counted.
  std::pair<std::uint64_t, std::uint64_t> after{0, 0};
  const auto& entries = transcript.entries();
  for (std::size_t i = position + 1; i < entries.size(); ++i) {
    ++after.first;
    // A removal lowers both sums, and an arrival or a change raises one of them.
    after.second += entries[i].revision;
  }
  return after;
}

std::optional<ViewBottom> bottom_of(const Transcript& transcript, const ViewEnd& end) {
  const std::uint64_t id = bottom_entry(end);
  const std::optional<std::size_t> at = transcript.position(id);
  // An entry the transcript no longer holds gives no bottom to compare with.
  if (!at) return std::nullopt;
  const auto [count, revisions] = entries_after(transcript, *at);
  // Keeps the entry's revision with the totals after it and the transcript's generation.
  return ViewBottom{id, transcript.entries()[*at].revision, count, revisions,
                    transcript.generation()};
}

// Whether the transcript changed below the view since `seen` was taken; `end` ends the view now.
// Changes above the view or inside it are in sight, or out of the way, and do not count.
bool changed_below(const std::optional<ViewBottom>& seen, const Transcript& transcript,
                   const ViewEnd& end) {
  if (!end.next) return false;  // the transcript ends in view
  if (!seen) return true;       // nothing to compare with: any change may have been below
  const std::optional<std::size_t> at = transcript.position(seen->entry_id);
  if (!at) return true;
  if (entries_after(transcript, *at) != std::pair{seen->entries_after, seen->revisions_after}) {
    return true;
  }
  // Nothing moved below, and the bottom entry itself is unchanged.
  if (transcript.entries()[*at].revision == seen->revision) return false;
  // The entry that ended the view changed: that counts when some of it is now out of sight.
  if (end.next->entry_id == seen->entry_id && end.next->kind != RowAnchorKind::Separator) {
    return true;
  }
  const std::optional<std::size_t> bottom_at = transcript.position(bottom_entry(end));
  // The view now ends on an entry above the one it ended on before, so that entry lies below the
  // view.
  return bottom_at && *bottom_at < *at;
}

// Keeps what lies below an anchored view for the next change to compare with; `changed` says
// that the transcript changed since the bottom was last taken.
void note_bottom(TranscriptScroll& state, const Transcript& transcript,
                 const std::optional<ViewEnd>& end, bool changed) {
  // Nothing is tracked while following the tail, once new content is already flagged, or when no
  // row was laid out.
  if (state.follow_tail || state.new_content_below || !end) {
    state.bottom.reset();
    return;
  }
  // Only callers that report a change compare with the kept bottom. A found change flags new
  // content and drops the bottom.
  if (changed && changed_below(state.bottom, transcript, *end)) {
    state.new_content_below = true;
    state.bottom.reset();
    return;
  }
  // An idle frame over a long transcript need not add up every entry below the view again.
  const bool unchanged = state.bottom && state.bottom->entry_id == bottom_entry(*end) &&
                         state.bottom->transcript_generation == transcript.generation();
  // Without a change in the bottom entry or the transcript's generation, the kept bottom stands as
  // it is.
  if (!unchanged) state.bottom = bottom_of(transcript, *end);
}

}  // namespace

std::optional<RowAnchor> pinned_view_top(const TranscriptScroll& state,
                                         const Transcript& transcript) {
  if (!state.pinned_prompt) return std::nullopt;
  const auto& entries = transcript.entries();
  // The prompt is the last User entry. With none there is no pinned top.
  const auto user = std::find_if(entries.rbegin(), entries.rend(), [](const TranscriptEntry& e) {
    return e.role == EntryRole::User;
  });
  if (user == entries.rend()) return std::nullopt;
  return RowAnchor::header(user->id);
}

ScrollOutcome scroll(TranscriptScroll& state, ScrollKind kind, std::int32_t count,
                     const Transcript& transcript, TranscriptLayoutCache& cache,
                     bool newer_history_pending) {
  // A page is one row less than the height, so one row stays in view, and at least 1: height 24
  // gives 23, and heights 0 and 1 give 1.
  const std::uint64_t page = std::max<std::uint64_t>(saturating_sub(state.height, 1), 1);
  ScrollOutcome out;
  switch (kind) {
    case ScrollKind::Lines:
      // The count is widened before std::abs, so the most negative int32 is not negated in its own
      // type.
      out.requested = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(count)));
      break;
    case ScrollKind::PageUp:
    case ScrollKind::PageDown:
      out.requested = page;
      break;
    default:
      break;
  }
  // Every move bumps the generation. Revalidation is not a user move and does not.
  if (kind != ScrollKind::Revalidate && kind != ScrollKind::RevalidateOrTop) ++state.generation;

  switch (kind) {
    case ScrollKind::Lines:
    case ScrollKind::PageUp:
    case ScrollKind::PageDown: {
      const bool up = kind == ScrollKind::PageUp || (kind == ScrollKind::Lines && count < 0);
      // A zero line count moves nothing, though the generation was already bumped.
      if (kind == ScrollKind::Lines && count == 0) break;
      if (!up) {
        // Scrolling down may not resume following while newer history is still pending.
        out.moved = scroll_down(state, out.requested, !newer_history_pending, transcript, cache);
        break;
      }
      // A page up from the pinned view ends just above what it showed; lines move from the plain
      // tail, so the rows behind the prompt come into view first. Leaving the pinned view counts
      // even when nothing lies above the tail position, or its earlier rows would be out of reach.
      const bool pinned = state.follow_tail && state.pinned_prompt;
      if (pinned && kind == ScrollKind::PageUp) {
        state.anchor = pinned_view_top(state, transcript);
      } else if (pinned) {
        state.anchor.reset();
      }
      out.moved = scroll_up(state, out.requested, transcript, cache);
      // scroll_up clears following only when it moved. Still following here means nothing lay
      // above, so the view leaves the pinned layout for the plain tail position.
      if (pinned && state.follow_tail) leave_pinned_view(state, transcript, cache);
      break;
    }
    case ScrollKind::Home: {
      if (transcript.entries().empty()) break;
      const bool pinned = state.follow_tail && state.pinned_prompt;
      (void)visible_rows(state, transcript, cache);
      const std::optional<RowAnchor> top = first_header(transcript);
      // The jump also counts from a pinned view whose anchor already equals the top.
      if (pinned || !same(state.anchor, top)) {
        state.anchor = top;
        state.follow_tail = false;
      }
      break;
    }
    case ScrollKind::Tail:
      state.follow_tail = true;
      state.anchor.reset();
      break;
    case ScrollKind::Revalidate:
      if (state.follow_tail) break;
      if (!state.anchor) {
        state.follow_tail = true;
        break;
      }
      // Exact reanchoring. An anchor that names no row any more falls back to following the tail.
      state.anchor = reanchor(transcript, cache, *state.anchor, state.width, true);
      if (!state.anchor) state.follow_tail = true;
      break;
    case ScrollKind::RevalidateOrTop:
      if (state.follow_tail) break;
      // Like Revalidate, except that an anchor that is lost goes to the top instead of the tail.
      if (state.anchor)
        state.anchor = reanchor(transcript, cache, *state.anchor, state.width, true);
      if (!state.anchor) {
        state.anchor = first_header(transcript);
        state.follow_tail = !state.anchor.has_value();
      }
      break;
  }
  // A followed view shows the newest content, so nothing is new below it.
  if (state.follow_tail) state.new_content_below = false;
  std::optional<ViewEnd> end;
  if (!state.follow_tail && !state.new_content_below) {
    // An anchored view is laid out only to find its bottom. The rows are discarded.
    end = walk_view(state, transcript, cache, [](const TranscriptRow&) {});
  }
  // Only Revalidate reports a transcript change, so only it can flag new content below.
  note_bottom(state, transcript, end, kind == ScrollKind::Revalidate);
  out.generation = state.generation;
  return out;
}

ScrollOutcome scroll_at_live_edge(TranscriptScroll& state, ScrollKind kind, std::int32_t count,
                                  const Transcript& transcript, TranscriptLayoutCache& cache) {
  return scroll(state, kind, count, transcript, cache, false);
}

// ---- the viewport ----

std::vector<TranscriptRow> visible_rows(TranscriptScroll& state, const Transcript& transcript,
                                        TranscriptLayoutCache& cache) {
  std::vector<TranscriptRow> rows;
  // Following the tail clears any flag of new content below.
  if (state.follow_tail) state.new_content_below = false;
  if (transcript.entries().empty()) {
    state.anchor.reset();
    return rows;
  }
  // The tail position is computed again on each call while following, so new rows pull the view
  // down.
  if (state.follow_tail || !state.anchor) state.anchor = tail_position(state, transcript, cache);
  if (!state.anchor) return rows;
  const std::uint64_t w = width_of(state.width);
  // The reservation is capped at 4096 so an unusual height does not reserve a huge buffer.
  rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(state.height, 4096)));

  const std::optional<ViewEnd> end =
      walk_view(state, transcript, cache, [&](const TranscriptRow& row) { rows.push_back(row); });
  note_bottom(state, transcript, end, false);
  std::optional<RowAnchor> below = end ? end->next : std::nullopt;

  RowAnchor up = *state.anchor;
  // Up to kPrefetchRows rows above the view are laid out so that scrolling up finds them in the
  // cache.
  for (std::uint64_t i = 0; i < kPrefetchRows; ++i) {
    const std::optional<RowAnchor> above = previous_row(cache, transcript, up, w);
    if (!above) break;
    (void)held_row(cache, transcript, *above, w);
    up = *above;
  }
  // Rows below are prefetched only when the view itself laid out a row.
  if (!rows.empty()) {
    RowWalk prefetch(cache, transcript, w);
    for (std::uint64_t i = 0; i < kPrefetchRows && below; ++i) {
      const CachedRow* const row = prefetch.row(*below);
      if (!row) break;
      below = row->next;
    }
  }
  return rows;
}

bool reaches_top(TranscriptScroll& state, const Transcript& transcript,
                 TranscriptLayoutCache& cache) {
  (void)visible_rows(state, transcript, cache);
  if (!state.anchor) return false;
  const std::uint64_t w = width_of(state.width);
  RowAnchor at = *state.anchor;
  // True when fewer than `height` rows (at least 1) lie above the view's top row.
  for (std::uint64_t i = 0; i < std::max<std::uint64_t>(state.height, 1); ++i) {
    const std::optional<RowAnchor> above = previous_row(cache, transcript, at, w);
    if (!above) return true;
    at = *above;
  }
  return false;
}

bool history_boundary_in_view(TranscriptScroll& state, const Transcript& transcript,
                              TranscriptLayoutCache& cache) {
  (void)visible_rows(state, transcript, cache);
  if (!state.anchor || !transcript.has_history_projection()) return false;
  const std::uint64_t w = width_of(state.width);
  RowAnchor at = *state.anchor;
  // Checks the top row's entry and the entries of up to `height` rows above it (at least 1).
  for (std::uint64_t i = 0;; ++i) {
    const TranscriptEntry* entry = transcript.entry(at.entry_id);
    if (entry != nullptr && entry->history_boundary) return true;
    if (i >= std::max<std::uint64_t>(state.height, 1)) return false;
    const std::optional<RowAnchor> above = previous_row(cache, transcript, at, w);
    if (!above) return false;
    at = *above;
  }
}

// ---- position ----

std::optional<double> anchor_fraction(const Transcript& transcript, TranscriptLayoutCache& cache,
                                      const RowAnchor& anchor) {
  // An anchor's place as its entry's index plus a fraction in [0, 1]: header 0, thinking header
  // 0.025, text 0.05 to 0.95, separator 1. Example: entry 3 with no thinking and a plain offset of
  // 50 in 100 bytes gives 3 + 0.05 + 0.45 = 3.5.
  const std::optional<std::size_t> index = transcript.position(anchor.entry_id);
  if (!index) return std::nullopt;
  const TranscriptEntry& entry = transcript.entries()[*index];
  // Thinking and text count as one length, with thinking first. The length is at least 1, so
  // nothing divides by zero.
  const double total = static_cast<double>(std::max<std::uint64_t>(
      saturating_add(display_text(entry).size(), entry.thinking.size()), 1));
  const auto inside = [](double position, double length) {
    return 0.05 + 0.9 * std::min(position / length, 1.0);
  };
  double p = 0.0;
  switch (anchor.kind) {
    case RowAnchorKind::Header:
      p = 0.0;
      break;
    case RowAnchorKind::ThinkingHeader:
      p = 0.025;
      break;
    case RowAnchorKind::ThinkingLine:
      p = inside(static_cast<double>(anchor.offset), total);
      break;
    case RowAnchorKind::PlainLine:
    case RowAnchorKind::MarkdownLine:
      p = inside(static_cast<double>(saturating_add(entry.thinking.size(), anchor.offset)), total);
      break;
    case RowAnchorKind::CardRow: {
      const std::shared_ptr<const CardPresentation> card = card_presentation(cache, entry);
      if (!card) return std::nullopt;
      // Header and body bytes make up the card's length. The notice counts as the card's end.
      std::uint64_t length = saturating_add(card->header.size(), card->body.size());
      if (length == 0) length = 1;
      std::uint64_t position = length;
      // Body offsets count from preview_start and follow the header. Other sections stay at the
      // end of the length.
      if (anchor.section == CardSection::Header) {
        position = anchor.offset;
      } else if (anchor.section == CardSection::Body) {
        position =
            saturating_add(card->header.size(), saturating_sub(anchor.offset, card->preview_start));
      }
      p = inside(static_cast<double>(position), static_cast<double>(length));
      break;
    }
    case RowAnchorKind::Separator:
      p = 1.0;
      break;
  }
  return static_cast<double>(*index) + p;
}

std::optional<std::pair<double, double>> scrollbar_thumb(const TranscriptScroll& state,
                                                         const Transcript& transcript,
                                                         TranscriptLayoutCache& cache,
                                                         const std::vector<TranscriptRow>& rows) {
  if (!state.anchor || rows.empty()) return std::nullopt;
  const double n =
      static_cast<double>(std::max<std::size_t>(transcript.entries().size(), std::size_t{1}));
  // Both ends are divided by the entry count, so they fall in 0 to 1 of the whole transcript.
  const std::optional<double> top_at = anchor_fraction(transcript, cache, *state.anchor);
  if (!top_at) return std::nullopt;
  const double top = *top_at / n;
  double bottom = 1.0;
  // A followed view reaches the end, so its thumb's bottom is 1.
  if (!state.follow_tail) {
    const CachedRow* const last = held_row(cache, transcript, rows.back().anchor, state.width);
    if (const std::optional<RowAnchor> next = last ? last->next : std::nullopt) {
      const std::optional<double> next_at = anchor_fraction(transcript, cache, *next);
      if (!next_at) return std::nullopt;
      bottom = *next_at / n;
    }
  }
  // A view that shows the whole transcript needs no thumb.
  if (top <= 0.0 && bottom >= 1.0) return std::nullopt;
  const double clamped_top = std::min(std::max(top, 0.0), 1.0);
  // The bottom is kept at or below 1 and never above the top.
  return std::pair{clamped_top, std::min(std::max(top, bottom), 1.0)};
}

std::optional<RowAnchor> reanchor(const Transcript& transcript, TranscriptLayoutCache& cache,
                                  const RowAnchor& anchor, std::uint64_t width, bool exact) {
  const TranscriptEntry* entry = transcript.entry(anchor.entry_id);
  if (entry == nullptr) return std::nullopt;
  const std::uint64_t w = width_of(width);
  switch (anchor.kind) {
    case RowAnchorKind::PlainLine:
      return reanchor_plain(transcript, cache, *entry, anchor.offset, w);
    case RowAnchorKind::MarkdownLine:
      return reanchor_markdown(transcript, cache, *entry, anchor, w, exact);
    case RowAnchorKind::CardRow:
      return reanchor_card(transcript, cache, *entry, anchor, w);
    default:
      // Headers, thinking rows and separators depend on no offset and stay as they are.
      return anchor;
  }
}

}  // namespace nimb::tui::transcript_view
