// The layout caches: row validity while an entry streams, insertion-order row eviction, the
// least-recently-used presentation caches and pruning after a history page.
#include "render/layout_cache.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/unicode.hpp"
#include "render/table_layout.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {

namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

constexpr std::uint64_t kSpanCost = 56;
constexpr std::uint64_t kCardSpanCost = 24;
constexpr std::uint64_t kCardWordCost = 16;
constexpr std::uint64_t kCardCost = 168;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// One step of the row key hash: every field is folded in by a multiply, so each bit of it reaches
// the high bits, and the last step folds those back down.
constexpr std::uint64_t mix(std::uint64_t seed, std::uint64_t value) noexcept {
  return (seed ^ value) * 0x9e3779b97f4a7c15ULL;
}

bool same_entry_text_line(const RowAnchor& anchor, std::uint64_t entry_id) noexcept {
  return anchor.entry_id == entry_id &&
         (anchor.kind == RowAnchorKind::ThinkingLine || anchor.kind == RowAnchorKind::PlainLine ||
          anchor.kind == RowAnchorKind::MarkdownLine);
}

// The text rows a layout's scans walk: Markdown lines of a Markdown layout, else plain lines.
bool is_layout_text_line(const RowAnchor& anchor, bool markdown) noexcept {
  return anchor.kind == (markdown ? RowAnchorKind::MarkdownLine : RowAnchorKind::PlainLine);
}

// Whether a Markdown row that held under the presentation `presentation` replaced lies, with the
// start of the row below it, before the lines the two share: it is then cut the same way again. A
// row reads nothing but the line it lies in and, for the anchor below it, the line that anchor
// starts in, and those are the very same line objects at the same offsets in both. A row that
// read nothing past where the two stop showing the same is cut the same way as well.
bool before_shared_end(const CachedRow& cached, const MarkdownPresentation& presentation) noexcept {
  if (!presentation.replaced_identity ||
      cached.presentation_identity != presentation.replaced_identity ||
      (cached.revision != presentation.replaced_revision && !cached.cut_from_stable_prefix)) {
    return false;
  }
  const std::optional<std::uint64_t> own = transcript_view::text_offset(cached.row.anchor);
  const std::optional<std::uint64_t> next =
      cached.next && cached.next->entry_id == cached.row.anchor.entry_id
          ? transcript_view::text_offset(*cached.next)
          : std::nullopt;
  if (!own || !next) return false;
  if (*own < presentation.shared_len && *next < presentation.shared_len) return true;
  return *next < presentation.unchanged_len && cached.read_end <= presentation.unchanged_len;
}

// The row under `next` in the same layout context as `key`.
RowKey key_for(const RowKey& key, const RowAnchor& next) noexcept {
  RowKey out = key;
  out.anchor = next;
  return out;
}

EntryLayout layout_of(const RowKey& key) noexcept {
  return {key.anchor.entry_id, key.layout_epoch, key.markdown, key.width};
}

bool line_has_table(const SharedMarkdownLine& line) noexcept {
  return line->has_table || !line->tables.empty();
}

// Appends a laid-out line when the render budget walk through the items keeps it.
bool append_laid_out(LaidOutLines& laid_out, SharedMarkdownLine line) {
  const std::size_t count = laid_out.items.size();
  LaidOutLines::Item item;
  std::uint64_t start = 0;
  if (count > 0) {
    const LaidOutLines::Item& last = laid_out.items.back();
    start = saturating_add(saturating_add(laid_out.starts.back(), last.length), 1);
    item.cost = last.cost;
    item.spans = last.spans;
    item.has_table = last.has_table;
  }
  if (line->truncation_notice || !markdown::fits_budget(count, item.cost, item.spans, *line)) {
    return false;
  }
  item.length = line->text_bytes;
  item.cost = saturating_add(item.cost, markdown::line_cost(*line));
  item.spans = saturating_add(item.spans, line->spans.size());
  item.has_table = item.has_table || line_has_table(line);
  item.line = std::move(line);
  laid_out.items.push_back(std::move(item));
  laid_out.starts.push_back(start);
  return true;
}

// How many lines from the start the two presentations hold as the very same objects.
std::size_t same_line_objects(const MarkdownPresentation& a,
                              const MarkdownPresentation& b) noexcept {
  std::size_t same = 0;
  if (a.shared != nullptr && a.shared == b.shared) same = std::min(a.shared_count, b.shared_count);
  while (same < a.line_count() && same < b.line_count() && a.line(same) == b.line(same)) ++same;
  return same;
}

// Whether a Markdown row cut from the stable prefix, with the start of the row below it, still lies
// there. A row cut from the streamed tail may show text that has changed since, even when the
// stable prefix has grown over it.
bool within_stable_prefix(const CachedRow& cached,
                          const MarkdownPresentation& presentation) noexcept {
  if (!cached.cut_from_stable_prefix) return false;
  const std::optional<std::uint64_t> own = transcript_view::text_offset(cached.row.anchor);
  if (!own || *own >= presentation.stable_len || !cached.next ||
      !same_entry_text_line(*cached.next, cached.row.anchor.entry_id)) {
    return false;
  }
  return *transcript_view::text_offset(*cached.next) <= presentation.stable_len;
}

// Whether a Markdown row of an earlier revision lies, with all it was cut from, before the text
// every presentation since has held alike.
bool carried_over(const CachedRow& cached, const MarkdownPresentation& presentation) noexcept {
  const auto at = std::ranges::lower_bound(presentation.carried, cached.revision, {},
                                           &MarkdownPresentation::Carried::revision);
  return at != presentation.carried.end() && at->revision == cached.revision &&
         cached.read_end <= at->unchanged_len;
}

// Gives the spans of a carried row the source ranges of the spans they start in now: the text is
// the same, but a span still streaming has grown its range since the row was cut. The spans of a
// row follow one another along a line, so each is looked for from where the one before was found.
void refresh_source_ranges(TranscriptRow& row, const MarkdownPresentation& presentation) noexcept {
  const std::size_t lines = presentation.line_count();
  std::size_t l = lines;       // the line searched last, none yet
  std::uint64_t line_end = 0;  // where the next line starts
  std::size_t s = 0;           // its span the search stands at
  std::uint64_t start = 0;     // that span's rendered offset
  for (StyledSpan& span : row.spans) {
    const std::uint64_t at = span.line_offset;
    if (at >= presentation.total_len || lines == 0) continue;
    if (l == lines || at < start || at >= line_end) {
      l = presentation.line_at(at);
      line_end = l + 1 < lines ? presentation.line_start(l + 1) : presentation.total_len;
      s = 0;
      start = presentation.line_start(l);
    }
    const std::vector<StyledSpan>& sources = presentation.line(l)->spans;
    for (; s < sources.size(); ++s) {
      const std::uint64_t end = start + sources[s].text.size();
      if (at < end) {
        span.source_start = sources[s].source_start;
        span.source_end = sources[s].source_end;
        break;
      }
      start = end;
    }
  }
}

// The revisions `after` carries rows over from: those `before` did, and `before`'s own.
std::vector<MarkdownPresentation::Carried> carry_on(const MarkdownPresentation& before,
                                                    const MarkdownPresentation& after,
                                                    std::uint64_t before_revision) {
  const std::uint64_t unchanged = unchanged_prefix(before, after);
  const std::size_t from = before.carried.size() >= transcript_view::kMaxCarriedRevisions
                               ? before.carried.size() + 1 - transcript_view::kMaxCarriedRevisions
                               : 0;
  std::vector<MarkdownPresentation::Carried> out;
  out.reserve(before.carried.size() - from + 1);
  for (std::size_t i = from; i < before.carried.size(); ++i) {
    out.push_back(
        {before.carried[i].revision, std::min(before.carried[i].unchanged_len, unchanged)});
  }
  out.push_back({before_revision, unchanged});
  return out;
}

// The estimate of a presentation's lines; the shared ones were summed when they were appended.
std::uint64_t presentation_bytes(const MarkdownPresentation& presentation) noexcept {
  std::uint64_t bytes = presentation.shared_count == 0
                            ? 0
                            : presentation.shared->items[presentation.shared_count - 1].cost;
  for (const SharedMarkdownLine& line : presentation.tail) {
    bytes = saturating_add(bytes, markdown::line_cost(*line));
  }
  return bytes;
}

// The estimate of a record's stored lines; the render state keeps the sum over its stable lines
// while they pass the budget walk.
std::uint64_t stored_bytes(MarkdownCacheEntry& record) noexcept {
  MarkdownRenderState& state = record.render_state;
  markdown::walk_stable_lines(state);
  std::uint64_t bytes = state.walked_cost;
  for (std::size_t i = state.walked_lines; i < state.stable_lines.size(); ++i) {
    bytes = saturating_add(bytes, markdown::line_cost(*state.stable_lines[i]));
  }
  for (const SharedMarkdownLine& line : record.stored_tail) {
    bytes = saturating_add(bytes, markdown::line_cost(*line));
  }
  return bytes;
}

}  // namespace

// ---- MarkdownPresentation ----

MarkdownPresentation MarkdownPresentation::build(std::vector<SharedMarkdownLine> lines,
                                                 std::uint64_t stable_line_count,
                                                 std::uint64_t identity) {
  return build(nullptr, 0, std::move(lines), stable_line_count, identity);
}

MarkdownPresentation MarkdownPresentation::build(std::shared_ptr<const LaidOutLines> shared,
                                                 std::size_t count,
                                                 std::vector<SharedMarkdownLine> tail,
                                                 std::uint64_t stable_line_count,
                                                 std::uint64_t identity) {
  MarkdownPresentation out;
  out.identity = identity;
  out.shared_count = shared ? count : 0;
  out.shared = std::move(shared);
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  if (out.shared_count > 0) {
    const LaidOutLines::Item& last = out.shared->items[out.shared_count - 1];
    start = out.shared->starts[out.shared_count - 1];
    length = last.length;
    out.has_table = last.has_table;
  }
  out.tail_starts.reserve(tail.size());
  out.tail_lengths.reserve(tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (out.shared_count + i > 0) start = saturating_add(saturating_add(start, length), 1);
    length = tail[i]->text_bytes;
    out.tail_starts.push_back(start);
    out.tail_lengths.push_back(length);
    if (tail[i]->has_table || !tail[i]->tables.empty()) out.has_table = true;
  }
  out.tail = std::move(tail);
  const std::size_t lines = out.line_count();
  out.total_len = lines == 0 ? 0 : saturating_add(start, length);
  out.stable_len = stable_line_count < lines
                       ? out.line_start(static_cast<std::size_t>(stable_line_count))
                       : out.total_len;
  return out;
}

std::size_t MarkdownPresentation::line_at(std::uint64_t offset) const noexcept {
  if (!tail_starts.empty() && tail_starts.front() <= offset) {
    const auto after = std::ranges::upper_bound(tail_starts, offset);
    return shared_count + static_cast<std::size_t>(after - tail_starts.begin()) - 1;
  }
  if (shared_count == 0) return 0;
  const auto first = shared->starts.begin();
  const auto after =
      std::upper_bound(first, first + static_cast<std::ptrdiff_t>(shared_count), offset);
  return after == first ? 0 : static_cast<std::size_t>(after - first) - 1;
}

std::uint64_t MarkdownPresentation::floor_char_offset(std::uint64_t x) const noexcept {
  if (x >= total_len || line_count() == 0) return total_len;
  const std::size_t l = line_at(x);
  const std::uint64_t start = line_start(l);
  if (x >= saturating_add(start, line_length(l))) return x;
  std::uint64_t span_start = start;
  for (const StyledSpan& span : line(l)->spans) {
    const std::uint64_t span_end = span_start + span.text.size();
    if (x < span_end) {
      const auto inside = static_cast<std::size_t>(x - span_start);
      return span_start + tool_cards::floor_char_boundary(span.text, inside);
    }
    span_start = span_end;
  }
  return x;
}

std::pair<std::uint64_t, std::uint64_t> MarkdownPresentation::source_offset_at(
    std::uint64_t x) const noexcept {
  const std::uint64_t b = floor_char_offset(x);
  const std::size_t lines = line_count();
  if (b >= total_len) return {lines == 0 ? 0 : line(lines - 1)->source_end, b};
  const std::size_t l = line_at(b);
  std::uint64_t span_start = line_start(l);
  for (const StyledSpan& span : line(l)->spans) {
    const std::uint64_t span_end = span_start + span.text.size();
    if (b < span_end) {
      const std::uint64_t d = b - span_start;
      const std::uint64_t source_len = saturating_sub(span.source_end, span.source_start);
      return {saturating_add(span.source_start, std::min(d, source_len)), b};
    }
    span_start = span_end;
  }
  return {line(l)->source_end, b};
}

std::uint64_t MarkdownPresentation::next_grapheme_offset(std::uint64_t x) const noexcept {
  const std::uint64_t r = floor_char_offset(x);
  if (r >= total_len || line_count() == 0) return r;
  const std::size_t l = line_at(r);
  std::uint64_t span_start = line_start(l);
  for (const StyledSpan& span : line(l)->spans) {
    const std::uint64_t span_end = span_start + span.text.size();
    if (r < span_end) {
      const auto inside = static_cast<std::size_t>(r - span_start);
      const std::size_t end = term::grapheme_end(span.text, inside);
      return std::min(span_start + end, total_len);
    }
    span_start = span_end;
  }
  return std::min(saturating_add(r, 1), total_len);
}

std::uint64_t unchanged_prefix(const MarkdownPresentation& before,
                               const MarkdownPresentation& after) noexcept {
  const std::size_t lines = std::min(before.line_count(), after.line_count());
  std::size_t l = same_line_objects(before, after);
  while (l < lines && *before.line(l) == *after.line(l)) ++l;
  if (l == lines) return std::min(before.total_len, after.total_len);
  std::uint64_t at = after.line_start(l);
  const std::vector<StyledSpan>& old_spans = before.line(l)->spans;
  const std::vector<StyledSpan>& new_spans = after.line(l)->spans;
  for (std::size_t s = 0; s < std::min(old_spans.size(), new_spans.size()); ++s) {
    const StyledSpan& a = old_spans[s];
    const StyledSpan& b = new_spans[s];
    if (!(a.style == b.style) || a.source_start != b.source_start) return at;
    // A span that only grew, as frozen source does, is told at the speed of a memory compare.
    const std::size_t shorter = std::min(a.text.size(), b.text.size());
    const auto common = a.text.compare(0, shorter, b.text, 0, shorter) == 0
                            ? static_cast<std::uint64_t>(shorter)
                            : static_cast<std::uint64_t>(std::ranges::mismatch(a.text, b.text).in1 -
                                                         a.text.begin());
    if (common == a.text.size() && common == b.text.size() && a.source_end == b.source_end) {
      at = saturating_add(at, common);
      continue;
    }
    // A byte maps to the same source offset in both while it lies within both source ranges.
    const std::uint64_t source = std::min(saturating_sub(a.source_end, a.source_start),
                                          saturating_sub(b.source_end, b.source_start));
    return saturating_add(at, std::min(common, saturating_add(source, 1)));
  }
  return at;
}

std::size_t RowKeyHash::operator()(const RowKey& key) const noexcept {
  const RowAnchor& a = key.anchor;
  // Only the payload that `RowAnchor::eq` compares for the kind.
  std::uint64_t offset = 0;
  std::uint64_t second = 0;
  switch (a.kind) {
    case RowAnchorKind::ThinkingLine:
    case RowAnchorKind::PlainLine:
      offset = a.offset;
      break;
    case RowAnchorKind::MarkdownLine:
      offset = a.offset;
      second = a.rendered_offset;
      break;
    case RowAnchorKind::CardRow:
      offset = a.offset;
      second = static_cast<std::uint64_t>(a.section);
      break;
    default:
      break;
  }
  const std::uint64_t tag = static_cast<std::uint64_t>(a.kind) | (key.markdown ? 0x100U : 0U);
  std::uint64_t h = mix(mix(mix(mix(0x243f6a8885a308d3ULL, tag), a.entry_id), offset), second);
  h = mix(mix(mix(h, key.layout_epoch), key.width), key.fold_generation);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t EntryEpochHash::operator()(const EntryEpoch& key) const noexcept {
  const std::uint64_t h = mix(mix(0x243f6a8885a308d3ULL, key.first), key.second);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// ---- estimates ----

namespace transcript_view {

bool markdown_eligible(const TranscriptEntry& entry) noexcept {
  return entry.role == EntryRole::Assistant && !entry.text.empty() &&
         entry.text.size() <= kMarkdownMaxSource;
}

std::string_view display_text(const TranscriptEntry& entry) noexcept {
  return entry.display_text ? std::string_view(*entry.display_text) : std::string_view(entry.text);
}

std::uint64_t row_retained_bytes(const TranscriptRow& row) noexcept {
  std::uint64_t bytes = 0;
  for (const StyledSpan& span : row.spans) {
    bytes = saturating_add(bytes, saturating_add(span.text.size(), kSpanCost));
  }
  return bytes;
}

std::uint64_t lines_retained_bytes(std::span<const SharedMarkdownLine> lines) noexcept {
  std::uint64_t bytes = 0;
  for (const SharedMarkdownLine& line : lines) {
    bytes = saturating_add(bytes, markdown::line_cost(*line));
  }
  return bytes;
}

std::uint64_t card_byte_cost(const CardPresentation& card) noexcept {
  std::uint64_t bytes = saturating_add(card.header.size(), card.body.size());
  bytes = saturating_add(bytes, saturating_mul(kCardSpanCost, card.body_spans.size()));
  bytes = saturating_add(bytes, saturating_mul(kCardWordCost, card.word_ranges.size()));
  if (card.notice) bytes = saturating_add(bytes, card.notice->size());
  return saturating_add(bytes, kCardCost);
}

std::optional<std::uint64_t> text_offset(const RowAnchor& anchor) noexcept {
  switch (anchor.kind) {
    case RowAnchorKind::ThinkingLine:
    case RowAnchorKind::PlainLine:
      return anchor.offset;
    case RowAnchorKind::MarkdownLine:
      return anchor.rendered_offset;
    default:
      return std::nullopt;
  }
}

}  // namespace transcript_view

// ---- rows ----

bool TranscriptLayoutCache::row_valid(const CachedRow& cached, const Transcript& transcript,
                                      const TranscriptEntry& entry,
                                      const MarkdownPresentation* presentation) const {
  const TranscriptRow& row = cached.row;
  const std::uint64_t id = entry.id;
  if (row.kind == RowKind::Body && transcript_view::markdown_eligible(entry)) {
    if (presentation == nullptr) return false;
    if (cached.presentation_identity != presentation->identity) {
      return before_shared_end(cached, *presentation);
    }
    return cached.revision == entry.revision || within_stable_prefix(cached, *presentation) ||
           carried_over(cached, *presentation);
  }
  if (row.kind == RowKind::CardHeader || row.kind == RowKind::GroupSummary) {
    if (cached.revision != entry.revision) return false;
    const std::optional<ExplorationGroup> group =
        transcript_view::exploration_group(transcript, id);
    const bool heads_collapsed =
        group && group->first_id == id && !folds_.expanded_groups().contains(group->first_id);
    if (row.kind == RowKind::CardHeader) return !heads_collapsed;
    if (!heads_collapsed || row.spans.size() != 1 ||
        row.spans.front().text != transcript_view::group_summary_text(*group)) {
      return false;
    }
    const TranscriptEntry* below = transcript.entry_after(group->ids.back());
    const std::optional<RowAnchor> next =
        below != nullptr ? std::optional(RowAnchor::separator(group->ids.back())) : std::nullopt;
    if (next.has_value() != cached.next.has_value()) return false;
    if (next && (next->entry_id != cached.next->entry_id || !RowAnchor::eq(*next, *cached.next))) {
      return false;
    }
    return row.tone == transcript_view::exploration_group_status(transcript, group->ids);
  }
  if (cached.revision == entry.revision) return true;
  switch (row.kind) {
    case RowKind::Separator: {
      const TranscriptEntry* below = transcript.entry_after(id);
      if (below == nullptr) return !cached.next.has_value();
      return cached.next && cached.next->kind == RowAnchorKind::Header &&
             cached.next->entry_id == below->id;
    }
    case RowKind::Body:
      return cached.next && cached.next->kind == RowAnchorKind::PlainLine &&
             cached.next->entry_id == id && cached.next->offset <= cached.display_length &&
             transcript_view::display_text(entry).size() >= cached.display_length;
    case RowKind::Header:
      return entry.role != EntryRole::Assistant && cached.next &&
             cached.next->kind == RowAnchorKind::PlainLine && cached.next->entry_id == id &&
             cached.next->offset == 0;
    default:
      return false;
  }
}

const CachedRow* TranscriptLayoutCache::find_row(const RowKey& key, const Transcript& transcript,
                                                 const TranscriptEntry& entry,
                                                 const MarkdownPresentation* presentation) {
  const auto at = rows_.find(key);
  if (at == rows_.end()) {
    row_misses_ = saturating_add(row_misses_, 1);
    return nullptr;
  }
  if (row_valid(at->second.value, transcript, entry, presentation)) {
    row_hits_ = saturating_add(row_hits_, 1);
    CachedRow& held = at->second.value;
    if (presentation == nullptr) return &held;
    // A row held over from the presentation this one replaced, or carried over to this revision,
    // becomes a row of this presentation and revision, so that the next presentation keeps it in
    // turn; it counts as stored now: eviction goes by insertion, and a row in use is not the
    // oldest.
    if (held.presentation_identity != presentation->identity) {
      held.presentation_identity = presentation->identity;
      held.cut_from_stable_prefix = within_stable_prefix(held, *presentation);
      // A row of a line that grew shows the same text, from spans whose ranges grew.
      refresh_source_ranges(held.row, *presentation);
    } else if (held.revision != entry.revision && !within_stable_prefix(held, *presentation) &&
               carried_over(held, *presentation)) {
      refresh_source_ranges(held.row, *presentation);
    } else {
      return &held;
    }
    held.revision = entry.revision;
    rows_.touch(at);
    return &held;
  }
  row_misses_ = saturating_add(row_misses_, 1);
  drop_row(at);
  return nullptr;
}

void TranscriptLayoutCache::drop_row(RowCache::iterator at) {
  const RowKey key = at->first;
  const RowAnchor anchor = at->second.value.row.anchor;
  release_row(at);
  unindex_text_row(key, anchor);
}

void TranscriptLayoutCache::release_row(RowCache::iterator at) {
  unlink_previous_row(at->first, at->second.value);
  rows_.erase(at);
}

const CachedRow& TranscriptLayoutCache::store_row(const RowKey& key, CachedRow row) {
  const std::uint64_t bytes = transcript_view::row_retained_bytes(row.row);
  const auto [stored, inserted] = rows_.insert(key, std::move(row), bytes);
  if (!inserted) {
    unkept_row_ = std::move(row);
    return unkept_row_;
  }

  const CachedRow& held = stored->second.value;
  index_text_row(key, held.row.anchor);
  if (held.next && held.next->entry_id == key.anchor.entry_id) {
    previous_rows_.insert_or_assign(key_for(key, *held.next), held.row.anchor);
  }

  // Erasing other rows leaves `held` valid.
  bool kept = true;
  rows_.evict([&](const RowKey& oldest, CachedRow&& evicted) {
    unlink_row(oldest, evicted);
    if (oldest == key) {
      unkept_row_ = std::move(evicted);
      kept = false;
    }
  });
  return kept ? held : unkept_row_;
}

void TranscriptLayoutCache::unlink_row(const RowKey& key, const CachedRow& row) {
  unlink_previous_row(key, row);
  unindex_text_row(key, row.row.anchor);
}

void TranscriptLayoutCache::unlink_previous_row(const RowKey& key, const CachedRow& row) {
  if (!row.next || row.next->entry_id != key.anchor.entry_id) return;
  const auto at = previous_rows_.find(key_for(key, *row.next));
  if (at != previous_rows_.end() && at->second.entry_id == row.row.anchor.entry_id &&
      RowAnchor::eq(at->second, row.row.anchor)) {
    previous_rows_.erase(at);
  }
}

void TranscriptLayoutCache::unindex_text_row(const RowKey& key, const RowAnchor& anchor) {
  if (!is_layout_text_line(anchor, key.markdown)) return;
  const auto layout = text_rows_.find(layout_of(key));
  if (layout == text_rows_.end()) return;
  const auto at = layout->second.find(*transcript_view::text_offset(anchor));
  if (at != layout->second.end() && at->second.entry_id == anchor.entry_id &&
      RowAnchor::eq(at->second, anchor)) {
    layout->second.erase(at);
    if (layout->second.empty()) text_rows_.erase(layout);
  }
}

void TranscriptLayoutCache::index_text_row(const RowKey& key, const RowAnchor& anchor) {
  if (!is_layout_text_line(anchor, key.markdown)) return;
  text_rows_[layout_of(key)].insert_or_assign(*transcript_view::text_offset(anchor), anchor);
}

std::optional<RowAnchor> TranscriptLayoutCache::previous_row_link(const RowKey& key) const {
  const auto at = previous_rows_.find(key);
  if (at == previous_rows_.end()) return std::nullopt;
  return at->second;
}

std::optional<RowAnchor> TranscriptLayoutCache::valid_previous_row_link(
    const RowKey& key, const Transcript& transcript, const TranscriptEntry& entry,
    const MarkdownPresentation* presentation) const {
  const std::optional<RowAnchor> link = previous_row_link(key);
  if (!link) return std::nullopt;
  const auto at = rows_.find(key_for(key, *link));
  if (at == rows_.end() || !at->second.value.next) return std::nullopt;
  const RowAnchor& next = *at->second.value.next;
  if (next.entry_id != key.anchor.entry_id || !RowAnchor::eq(next, key.anchor) ||
      !row_valid(at->second.value, transcript, entry, presentation)) {
    return std::nullopt;
  }
  return link;
}

std::optional<RowAnchor> TranscriptLayoutCache::restart_row(
    const EntryLayout& layout, std::uint64_t fold_generation, std::uint64_t before,
    const Transcript& transcript, const TranscriptEntry& entry,
    const MarkdownPresentation* presentation) {
  const auto rows = text_rows_.find(layout);
  if (rows == text_rows_.end()) return std::nullopt;
  std::map<std::uint64_t, RowAnchor>& index = rows->second;
  // Rows of a streamed tail that changed since they were cut are passed over: a scan that started
  // at one could cut rows the text no longer has. They are dropped as a lookup drops them, so
  // that the next scan does not pass them again; the walk takes each out of the index itself.
  for (auto at = index.lower_bound(before); at != index.begin();) {
    --at;
    const RowKey key{at->second, layout.layout_epoch, layout.width, fold_generation,
                     layout.markdown};
    const auto held = rows_.find(key);
    if (held == rows_.end()) continue;
    if (row_valid(held->second.value, transcript, entry, presentation)) return at->second;
    at = index.erase(at);
    release_row(held);
    if (index.empty()) {
      text_rows_.erase(rows);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---- Markdown presentations ----

std::uint64_t TranscriptLayoutCache::take_identity() {
  if (next_presentation_identity_ == std::numeric_limits<std::uint64_t>::max()) {
    protocol::fatal(transcript_view::kIdentityExhausted);
  }
  return next_presentation_identity_++;
}

void TranscriptLayoutCache::drop_markdown(const EntryEpoch& key) {
  if (last_markdown_ && last_markdown_->key == key) last_markdown_.reset();
  markdown_entries_.erase(key);
}

SharedMarkdownPresentation TranscriptLayoutCache::markdown_presentation(
    const TranscriptEntry& entry, std::uint64_t width) {
  const EntryEpoch key{entry.id, entry.layout_epoch};
  if (last_markdown_ && last_markdown_->key == key && last_markdown_->revision == entry.revision &&
      last_markdown_->width == width) {
    markdown_entries_.touch(key);
    return last_markdown_->presentation;
  }
  auto at = markdown_entries_.find(key);
  if (at != markdown_entries_.end() && at->second.value.revision == entry.revision &&
      at->second.value.width == width) {
    markdown_entries_.touch(at);
    last_markdown_ = LastMarkdown{key, entry.revision, width, at->second.value.presentation};
    return at->second.value.presentation;
  }
  if (at == markdown_entries_.end()) {
    MarkdownCacheEntry fresh;
    fresh.identity = take_identity();
    fresh.presentation = std::make_shared<const MarkdownPresentation>(
        MarkdownPresentation::build({}, 0, fresh.identity));
    at = markdown_entries_.insert(key, std::move(fresh), 0).first;
  }
  MarkdownCacheEntry& record = at->second.value;

  MarkdownRenderState& state = record.render_state;

  // Only a change of width consults the stored lines as they were before this call.
  const bool stored_table = record.width && *record.width != width &&
                            (std::ranges::any_of(state.stable_lines, line_has_table) ||
                             std::ranges::any_of(record.stored_tail, line_has_table));
  // The stored lines before this call are the first `old_stable` stable lines and then `old_tail`
  // for as long as the stable lines only grow.
  const std::uint64_t old_generation = state.stable_generation;
  const std::size_t old_stable = state.stable_lines.size();
  std::vector<SharedMarkdownLine> old_tail;

  std::optional<MarkdownRender> result;
  if (record.revision != entry.revision) {
    result = markdown::render_cached_tail(state, entry.text, 0, entry.layout_epoch,
                                          entry.settle == SettleState::Settled);
    old_tail = std::move(record.stored_tail);
    record.stored_tail = std::move(result->lines);
    record.stable_line_count = result->stable_line_count;
  } else {
    old_tail = record.stored_tail;
  }
  const bool old_known = old_stable == 0 || old_generation == state.stable_generation;
  const std::size_t old_count = old_known ? old_stable + old_tail.size() : 0;
  const auto old_line = [&](std::size_t i) -> const SharedMarkdownLine& {
    return i < old_stable ? state.stable_lines[i] : old_tail[i - old_stable];
  };

  const std::uint64_t replaced_identity = record.identity;
  const bool renewed = (result && record.render_epoch && *record.render_epoch != result->epoch) ||
                       (record.width && *record.width != width && stored_table);
  if (renewed) record.identity = take_identity();
  if (result) record.render_epoch = result->epoch;

  const bool same_width = record.width == width;
  const MarkdownPresentation& before = *record.presentation;
  // A line that is the very same as the stored line at its index takes what it was laid out as
  // last time; any other is laid out for the width.
  const auto lay_out = [&](std::size_t i, const SharedMarkdownLine& line) {
    if (same_width && i < old_count && i < before.line_count() && old_line(i) == line) {
      return before.line(i);
    }
    return table_layout::layout_line(line, width);
  };

  const std::size_t stable = state.stable_lines.size();
  std::optional<MarkdownPresentation> built;
  if (result && same_width && record.laid_out && record.laid_out_width == width &&
      record.laid_out_generation == state.stable_generation &&
      record.laid_out->items.size() <= stable) {
    // Streaming as usual: only the lines that became stable and the tail are laid out and walked.
    LaidOutLines& shared = *record.laid_out;
    bool kept = true;
    for (std::size_t i = shared.items.size(); i < stable && kept; ++i) {
      kept = append_laid_out(shared, lay_out(i, state.stable_lines[i]));
    }
    std::vector<SharedMarkdownLine> tail;
    tail.reserve(record.stored_tail.size());
    std::size_t lines = stable;
    // The budget walk goes on from the last stable line, which exists only when every stable
    // line was kept: a line the walk refused leaves fewer items than stable lines.
    std::uint64_t cost = 0;
    std::uint64_t spans = 0;
    if (kept && !shared.items.empty()) {
      cost = shared.items.back().cost;
      spans = shared.items.back().spans;
    }
    for (std::size_t i = 0; i < record.stored_tail.size() && kept; ++i) {
      SharedMarkdownLine laid = lay_out(stable + i, record.stored_tail[i]);
      kept = !laid->truncation_notice && markdown::fits_budget(lines, cost, spans, *laid);
      ++lines;
      cost = saturating_add(cost, markdown::line_cost(*laid));
      spans = saturating_add(spans, laid->spans.size());
      tail.push_back(std::move(laid));
    }
    if (kept) {
      built = MarkdownPresentation::build(record.laid_out, stable, std::move(tail),
                                          record.stable_line_count, record.identity);
    } else {
      record.laid_out.reset();
    }
  }
  if (!built) {
    std::vector<SharedMarkdownLine> lines;
    lines.reserve(stable + record.stored_tail.size());
    lines.insert(lines.end(), state.stable_lines.begin(), state.stable_lines.end());
    lines.insert(lines.end(), record.stored_tail.begin(), record.stored_tail.end());
    std::vector<SharedMarkdownLine> previous;
    std::vector<SharedMarkdownLine> previous_laid_out;
    if (same_width) {
      for (std::size_t i = 0; i < old_count; ++i) previous.push_back(old_line(i));
      for (std::size_t i = 0; i < before.line_count(); ++i) {
        previous_laid_out.push_back(before.line(i));
      }
    }
    std::vector<SharedMarkdownLine> laid_out =
        table_layout::layout_table(lines, width, previous, previous_laid_out);
    // The laid-out stable lines are shared with the presentations that follow while the budget
    // walk keeps every one of them.
    auto shared = std::make_shared<LaidOutLines>();
    bool kept = laid_out.size() >= stable;
    for (std::size_t i = 0; i < stable && kept; ++i) kept = append_laid_out(*shared, laid_out[i]);
    if (kept) {
      record.laid_out = shared;
      record.laid_out_width = width;
      record.laid_out_generation = state.stable_generation;
      laid_out.erase(laid_out.begin(), laid_out.begin() + static_cast<std::ptrdiff_t>(stable));
      built = MarkdownPresentation::build(std::move(shared), stable, std::move(laid_out),
                                          record.stable_line_count, record.identity);
    } else {
      record.laid_out.reset();
      built = MarkdownPresentation::build(std::move(laid_out), record.stable_line_count,
                                          record.identity);
    }
  }

  if (renewed && record.revision && same_width) {
    // Only at an unchanged width, where the replaced presentation's rows are this width's. Lines
    // compare as shared objects: a line rendered or laid out anew ends the shared part.
    const std::size_t same = same_line_objects(before, *built);
    built->replaced_identity = replaced_identity;
    built->replaced_revision = *record.revision;
    built->shared_len = same < built->line_count() ? built->line_start(same) : built->total_len;
    built->unchanged_len = unchanged_prefix(before, *built);
  }
  if (!renewed && record.revision && same_width) {
    built->carried = carry_on(before, *built, *record.revision);
  }
  record.presentation = std::make_shared<const MarkdownPresentation>(std::move(*built));
  record.width = width;
  record.revision = entry.revision;

  const std::uint64_t bytes =
      saturating_add(presentation_bytes(*record.presentation), stored_bytes(record));
  markdown_entries_.set_bytes(at, bytes);
  markdown_entries_.touch(at);

  SharedMarkdownPresentation presentation = record.presentation;
  if (bytes > transcript_view::kMaxMarkdownBytes) {
    drop_markdown(key);
    return presentation;
  }
  // The record just used is the one to keep, whatever goes.
  markdown_entries_.evict([](const EntryEpoch&, MarkdownCacheEntry&&) {}, 1);
  last_markdown_ = LastMarkdown{key, entry.revision, width, presentation};
  return presentation;
}

// ---- card presentations ----

std::shared_ptr<const CardPresentation> TranscriptLayoutCache::card_presentation(
    const TranscriptEntry& entry) {
  const EntryEpoch key{entry.id, entry.layout_epoch};
  if (const auto at = cards_.find(key); at != cards_.end()) {
    cards_.touch(at);
    return at->second.value;
  }
  std::shared_ptr<const CardPresentation> card = transcript_view::build_card_presentation(entry);
  if (!card) return nullptr;
  const std::uint64_t bytes = transcript_view::card_byte_cost(*card);
  cards_.insert(key, std::shared_ptr<const CardPresentation>(card), bytes);
  // A card over the whole budget goes at once; the caller still gets it.
  cards_.evict([](const EntryEpoch&, std::shared_ptr<const CardPresentation>&&) {});
  return card;
}

// ---- pruning ----

void TranscriptLayoutCache::prune(const Transcript& transcript) {
  rows_.erase_if([&](const RowKey& key, const CachedRow& row) {
    const std::optional<RowAnchor>& next = row.next;
    return transcript.entry(key.anchor.entry_id) == nullptr || !next ||
           next->kind == RowAnchorKind::Separator || next->entry_id != key.anchor.entry_id;
  });
  std::erase_if(previous_rows_, [&](const auto& item) {
    return !rows_.contains(key_for(item.first, item.second));
  });
  text_rows_.clear();
  rows_.for_each(
      [&](const RowKey& key, const CachedRow& row) { index_text_row(key, row.row.anchor); });
  const auto gone = [&](const EntryEpoch& key, const auto&) {
    return transcript.entry(key.first) == nullptr;
  };
  markdown_entries_.erase_if(gone);
  if (last_markdown_ && !markdown_entries_.contains(last_markdown_->key)) last_markdown_.reset();
  cards_.erase_if(gone);
}

// ---- module functions ----

namespace transcript_view {

void unlink_row(TranscriptLayoutCache& cache, const RowKey& key, const CachedRow& row) {
  cache.unlink_row(key, row);
}

SharedMarkdownPresentation markdown_presentation(TranscriptLayoutCache& cache,
                                                 const TranscriptEntry& entry,
                                                 std::uint64_t width) {
  return cache.markdown_presentation(entry, std::max<std::uint64_t>(width, 1));
}

std::shared_ptr<const CardPresentation> card_presentation(TranscriptLayoutCache& cache,
                                                          const TranscriptEntry& entry) {
  return cache.card_presentation(entry);
}

void prune_caches(TranscriptLayoutCache& cache, const Transcript& transcript) {
  cache.prune(transcript);
}

}  // namespace transcript_view
}  // namespace nimb::tui
