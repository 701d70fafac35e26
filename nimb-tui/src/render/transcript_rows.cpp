// Row layout by anchor kind: labels, thinking text, plain wrapping, Markdown row cutting, the
// separator and the summary row of a collapsed exploration group.
#include "render/transcript_rows.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "nimb/protocol/fatal.hpp"
#include "render/exploration_group.hpp"
#include "render/row_graphemes.hpp"
#include "text/display_safe.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui::transcript_view {

namespace {

using tool_cards::saturating_add;

// Upper bound for a rendered offset stored in a span's 32-bit line_offset; larger offsets are
// clamped to it rather than wrapped.
constexpr std::uint64_t kMaxLineOffset = std::numeric_limits<std::uint32_t>::max();
// Where a grapheme ends depends on the character after it: at most this many bytes further.
constexpr std::uint64_t kMaxCharBytes = 4;

// Any body other than a MessageBody is laid out as a card.
bool is_card(const TranscriptEntry& entry) noexcept {
  return !std::holds_alternative<MessageBody>(entry.body);
}

// A row with no text whose text offset is 0.
TranscriptRow empty_row(const RowAnchor& anchor, EntryRole role, RowKind kind) {
  return TranscriptRow::with_text(anchor, role, kind, {}, 0);
}

// A text offset an anchor may start at: within the text and on a character boundary.
bool fits(std::string_view text, std::uint64_t offset) noexcept {
  // An offset equal to the text's size passes the first test, so the end of the text counts as a
  // place to start.
  return offset <= text.size() &&
         tool_cards::is_char_boundary(text, static_cast<std::size_t>(offset));
}

// A break point remembered by BreakTracker. break_offset is the text offset where the next row
// resumes, past the whole white run. cut and last_bytes say how much of the row to keep when the
// row breaks there.
struct Candidate {
  std::uint64_t break_offset = 0;
  std::size_t cut = 0;         // plain: output bytes; Markdown: spans in the row
  std::size_t last_bytes = 0;  // Markdown: bytes of the row's last span
};

// Tracks where a row may break: after the last run of white space that began after some text.
class BreakTracker {
 public:
  // Must be called before the grapheme is appended, so `cut` and `last_bytes` measure the row
  // without it. White space at column 0 never makes a candidate, so a row is not broken at its own
  // leading blanks. Later graphemes of the same white run only push break_offset forward. Example,
  // "ab  cd" at width 4: the space at column 2 makes {3, 2}, and the space at column 3 moves the
  // offset to 4. 'c' overflows, so the row keeps "ab" and the next row starts at "cd".
  void see(bool white_space, std::uint64_t column, std::uint64_t after, std::size_t cut,
           std::size_t last_bytes) {
    if (!white_space) {
      previous_white_ = false;
      return;
    }
    if (column != 0) {
      if (previous_white_) {
        if (candidate_) candidate_->break_offset = after;
      } else {
        candidate_ = Candidate{after, cut, last_bytes};
      }
    }
    previous_white_ = true;
  }
  // `see` for each byte of a run of printable ASCII characters, the first at `column`, ending
  // at `start` + 1, and appended to a last span of `last_bytes` bytes. Only the last run of spaces
  // can leave a candidate behind.
  void see_ascii(std::string_view run, std::uint64_t column, std::uint64_t start, std::size_t cut,
                 std::size_t last_bytes) {
    // Only the last space matters: any earlier white run in `run` would have been replaced by a
    // later one anyway.
    const std::size_t last = run.rfind(' ');
    // A run without spaces ends on a non-white byte, which closes any white run before it.
    if (last == std::string_view::npos) {
      if (!run.empty()) previous_white_ = false;
      return;
    }
    // Walk back to the first space of that last run.
    std::size_t first = last;
    while (first > 0 && run[first - 1] == ' ') --first;
    // The spaces open the run and the byte before the run was white, so they continue an earlier
    // white run and only move its break offset.
    if (first == 0 && previous_white_) {
      if (candidate_) candidate_->break_offset = start + last + 1;
    } else if (column + first != 0) {
      candidate_ = Candidate{start + last + 1, cut, last_bytes + first};
    }
    // The white state carries into the next call only when the run ends in a space.
    previous_white_ = last + 1 == run.size();
  }
  const std::optional<Candidate>& candidate() const noexcept { return candidate_; }

 private:
  std::optional<Candidate> candidate_;
  bool previous_white_ = false;
};

// One row of plain text from byte `from`. User entries wrap at the last white run that fits. Other
// roles are cut at the grapheme that overflows. The next anchor is the start of the following row,
// or what follows the entry.
LaidOutRow plain_row(const Transcript& transcript, const TranscriptEntry& entry,
                     const RowAnchor& anchor, std::string_view text, std::size_t from,
                     std::uint64_t width) {
  const bool words = entry.role == EntryRole::User;
  std::string out;
  std::uint64_t col = 0;
  BreakTracker breaks;
  // Used when the text runs out before the row is full: the separator, or none for the last entry.
  std::optional<RowAnchor> next = after_entry_anchor(transcript, entry);
  for (std::size_t p = from; p < text.size();) {
    const std::size_t end = term::grapheme_end(text, p);
    const std::string_view g = text.substr(p, end - p);
    // A line break ends the row, and the next row starts just past the break grapheme.
    if (is_line_break(g)) {
      next = RowAnchor::plain_line(entry.id, end);
      break;
    }
    // The expansion receives the current column, so the same grapheme may expand differently
    // depending on where it lands.
    const std::string e = display::expand_grapheme(g, static_cast<std::size_t>(col));
    const std::uint64_t ew = term::display_width(e);
    if (words) breaks.see(is_white_space_grapheme(g, false), col, end, out.size(), 0);
    // The `!out.empty()` test lets a row take at least one grapheme even when it is wider than the
    // row, so every row advances through the text.
    if (!out.empty() && saturating_add(col, ew) > width) {
      std::size_t resume = p;
      // With a word break, the white run and the partial word after it are dropped, and the next
      // row resumes after the white run.
      if (breaks.candidate()) {
        out.resize(breaks.candidate()->cut);
        resume = static_cast<std::size_t>(breaks.candidate()->break_offset);
      }
      // A break offset at the text's end means only white space was left, so the row ends the
      // entry and the after-entry anchor stays.
      if (resume < text.size()) next = RowAnchor::plain_line(entry.id, resume);
      break;
    }
    col = saturating_add(col, ew);
    out += e;
    p = end;
  }
  // The row records `from` as its text offset, the position its anchor starts at.
  return {TranscriptRow::with_text(anchor, entry.role, RowKind::Body, std::move(out), from), next};
}

// The first grapheme of the spans of `line` from span `index` at byte `inside`.
std::string_view grapheme_at(const MarkdownLine& line, std::size_t index, std::size_t inside) {
  // Steps across span boundaries. When `inside` runs past a span's end it moves to byte 0 of the
  // next span, and it gives an empty view past the line's last span.
  while (index < line.spans.size()) {
    const std::string& text = line.spans[index].text;
    if (inside < text.size()) {
      return std::string_view(text).substr(inside, term::grapheme_end(text, inside) - inside);
    }
    ++index;
    inside = 0;
  }
  return {};
}

// Extends the row's last span when the style matches. Otherwise it starts a new span that keeps
// the source span's source range and takes `rendered` as its line offset.
void append_markdown(std::vector<StyledSpan>& spans, const StyledSpan& source, std::string_view e,
                     std::uint64_t rendered) {
  if (!spans.empty() && spans.back().style == source.style) {
    // A one-byte expansion is appended as a single character.
    if (e.size() == 1) {
      spans.back().text.push_back(e.front());
    } else {
      spans.back().text += e;
    }
    return;
  }
  StyledSpan span;
  span.text = std::string(e);
  span.source_start = source.source_start;
  span.source_end = source.source_end;
  // Clamped so an offset above the 32-bit range stores the maximum instead of a truncated value.
  span.line_offset = static_cast<std::uint32_t>(std::min(rendered, kMaxLineOffset));
  span.style = source.style;
  spans.push_back(std::move(span));
}

// One row of a Markdown presentation from rendered offset `r`, which the caller has floored to a
// character offset below total_len. Wrapping follows plain_row, except that spans can be split
// between rows. Code-block lines are cut hard at the width, and markers and table frames give no
// break points.
LaidOutRow markdown_row(const Transcript& transcript, const TranscriptEntry& entry,
                        const RowAnchor& anchor, const MarkdownPresentation& presentation,
                        std::uint64_t r, std::uint64_t width) {
  TranscriptRow row = empty_row(anchor, EntryRole::Assistant, RowKind::Body);
  // An `r` exactly at the end of a line that is not the last is moved to the start of the next
  // line, so a row never starts on a line's end.
  std::size_t l = presentation.line_at(r);
  if (r == presentation.line_start(l) + presentation.line_length(l) &&
      l + 1 < presentation.line_count()) {
    ++l;
    r = presentation.line_start(l);
  }
  const MarkdownLine& line = *presentation.line(l);

  std::uint64_t col = 0;
  BreakTracker breaks;
  // q is the rendered offset where the next row starts. at_break says q follows a line break,
  // which allows one more row at the very end of the text.
  std::optional<std::uint64_t> q;
  bool at_break = false;
  bool done = false;
  // read tracks how far the layout looked into the text, including look-ahead past the last
  // grapheme taken.
  std::uint64_t read = r;  // after the last grapheme read
  std::uint64_t span_start = presentation.line_start(l);
  for (std::size_t s = 0; s < line.spans.size() && !done; ++s) {
    const StyledSpan& span = line.spans[s];
    const std::uint64_t span_end = span_start + span.text.size();
    // Spans that end at or before `r` lie wholly on earlier rows.
    if (span_end <= r) {
      span_start = span_end;
      continue;
    }
    const bool code = span.style.block == BlockStyle::CodeBlock;
    const bool breakable = !code && span.style.inline_style != InlineStyle::Marker &&
                           span.style.inline_style != InlineStyle::TableFrame;
    const std::string_view text = span.text;
    std::string expanded;
    // Only the span that holds `r` starts partway in. Every later span starts at its byte 0.
    for (auto i = static_cast<std::size_t>(r > span_start ? r - span_start : 0); i < text.size();) {
      // Fast path: the last span already has this style, and col < width leaves at least one
      // column for the run. The run is capped at width - col, so all of it fits.
      if (breakable && col < width && !row.spans.empty() && row.spans.back().style == span.style) {
        // The steps below for a run of lone printable ASCII characters that fits the row and
        // extends its last span: each is its own expansion, one column wide.
        std::string& out = row.spans.back().text;
        const std::size_t n = term::lone_printable_ascii_run(
            text, i, static_cast<std::size_t>(std::min<std::uint64_t>(width - col, text.size())));
        if (n > 0) {
          const std::string_view run = text.substr(i, n);
          // see_ascii comes before the append, so a candidate cut keeps the last span as it was
          // before this run.
          breaks.see_ascii(run, col, span_start + i, row.spans.size(), out.size());
          out += run;
          col += n;
          i += n;
          read = span_start + i;
          continue;
        }
      }
      // A lone printable ASCII character is its own expansion, one column wide.
      const bool ascii = term::is_lone_printable_ascii(text, i);
      const std::size_t end = ascii ? i + 1 : term::grapheme_end(text, i);
      const std::string_view g = text.substr(i, end - i);
      const std::uint64_t p = span_start + i;
      read = span_start + end;
      // A line break ends the row. If the row is still empty inside a code block, an empty span
      // carries the code style and offsets, so that blank code line still lays out as code.
      if (!ascii && is_line_break(g)) {
        if (row.spans.empty() && code) {
          StyledSpan marker = span;
          marker.text.clear();
          marker.line_offset = static_cast<std::uint32_t>(std::min(p, kMaxLineOffset));
          row.spans.push_back(std::move(marker));
        }
        // The next row starts past the break.
        q = span_start + end;
        at_break = true;
        done = true;
        break;
      }
      if (!ascii) expanded = display::expand_grapheme(g, static_cast<std::size_t>(col));
      const std::string_view e = ascii ? g : std::string_view(expanded);
      const std::uint64_t ew = ascii ? 1 : term::display_width(e);
      if (breakable) {
        const bool white = ascii ? g.front() == ' ' : is_white_space_grapheme(g, true);
        // Fed before the append, like plain_row: cut is the span count and last_bytes the last
        // span's size without this grapheme.
        breaks.see(white, col, span_start + end, row.spans.size(),
                   row.spans.empty() ? 0 : row.spans.back().text.size());
      }
      // Overflow needs at least one span already in the row, so each row takes at least one
      // grapheme.
      if (!row.spans.empty() && saturating_add(col, ew) > width) {
        if (const std::optional<Candidate>& c = breaks.candidate()) {
          // Drops spans added after the candidate, then trims the last kept span to its byte count
          // at the break. The next row resumes after the white run.
          row.spans.resize(c->cut);
          if (!row.spans.empty()) row.spans.back().text.resize(c->last_bytes);
          q = c->break_offset;
        } else {
          // No break point: the grapheme that did not fit starts the next row.
          q = p;
        }
        done = true;
        break;
      }
      append_markdown(row.spans, span, e, p);
      col = saturating_add(col, ew);
      i = end;
      // A code row that is exactly full ends at once. If a line break follows, the break is taken
      // into this row, so it does not make an empty extra row. Example: code "abcd\n" at width 4
      // ends after 'd', then q and read move past the "\n" and at_break is set.
      if (col >= width && code) {
        q = span_start + end;
        const std::string_view after = grapheme_at(line, s, end);
        read = *q + after.size();
        if (is_line_break(after)) {
          q = *q + after.size();
          at_break = true;
        }
        done = true;
        break;
      }
    }
    span_start = span_end;
  }
  // The line ended without a break grapheme or an overflow. For the last line the row ends the
  // entry. Otherwise the next row starts one past this line's end.
  if (!done) {
    if (l + 1 >= presentation.line_count()) {
      return {std::move(row), after_entry_anchor(transcript, entry)};
    }
    q = presentation.line_start(l) + presentation.line_length(l) + 1;
    at_break = true;
  }
  // The third value is the row's read_end: the last grapheme read plus kMaxCharBytes for the
  // character that decides where that grapheme ends, and at least q + 1. Example: read 10 and q 10
  // give 14.
  if (*q < presentation.total_len) {
    const auto [source, rendered] = presentation.source_offset_at(*q);
    return {std::move(row), RowAnchor::markdown_line(entry.id, source, rendered),
            std::max(saturating_add(read, kMaxCharBytes), *q + 1)};
  }
  // At the very end, a row follows only when the text ended with a break. That row is the empty
  // last row after a trailing line feed.
  if (*q == presentation.total_len && at_break) {
    const auto [source, rendered] = presentation.source_offset_at(*q);
    return {std::move(row), RowAnchor::markdown_line(entry.id, source, rendered)};
  }
  return {std::move(row), after_entry_anchor(transcript, entry)};
}

// One row stands for a whole collapsed exploration group. Its next anchor is the separator after
// the group's last card, so walking down skips the other cards. It gives none when that last card
// is gone.
std::optional<LaidOutRow> group_summary(const Transcript& transcript, const ExplorationGroup& group,
                                        const RowAnchor& anchor) {
  const TranscriptEntry* last = transcript.entry(group.ids.back());
  if (last == nullptr) return std::nullopt;
  TranscriptRow row = TranscriptRow::with_text(anchor, EntryRole::Tool, RowKind::GroupSummary,
                                               group_summary_text(group), 0);
  row.tone = exploration_group_status(transcript, group.ids);
  return LaidOutRow{std::move(row), after_entry_anchor(transcript, *last)};
}

// Cards get the group summary when they open a collapsed group, and their own header row
// otherwise. Messages get a label row whose next row is the thinking header when there is
// thinking, else the text start.
std::optional<LaidOutRow> header_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                     const TranscriptEntry& entry, const RowAnchor& anchor,
                                     std::uint64_t width) {
  if (is_card(entry)) {
    const std::optional<ExplorationGroup> group = exploration_group(transcript, entry.id);
    if (group && group->first_id == entry.id &&
        !cache.folds().expanded_groups().contains(entry.id)) {
      if (std::optional<LaidOutRow> summary = group_summary(transcript, *group, anchor)) {
        return summary;
      }
    }
    return card_row(cache, transcript, entry, anchor, CardSection::Header, 0, width);
  }
  std::string_view label;
  if (entry.role == EntryRole::User) {
    label = kUserLabel;
  } else if (entry.role == EntryRole::Assistant) {
    label = kAssistantLabel;
  } else {
    // Only User and Assistant messages have labels. Other roles must come through the card branch
    // above.
    protocol::fatal(kCardsUseCardRows);
  }
  TranscriptRow row =
      TranscriptRow::with_text(anchor, entry.role, RowKind::Header, std::string(label), 0);
  const RowAnchor next = entry.thinking.empty() ? text_start_anchor(cache, entry, width)
                                                : RowAnchor::thinking_header(entry.id);
  return LaidOutRow{std::move(row), next};
}

// None when the entry has no thinking text.
std::optional<LaidOutRow> thinking_header_row(TranscriptLayoutCache& cache,
                                              const Transcript& transcript,
                                              const TranscriptEntry& entry, const RowAnchor& anchor,
                                              std::uint64_t width) {
  if (entry.thinking.empty()) return std::nullopt;
  TranscriptRow row = TranscriptRow::with_text(anchor, entry.role, RowKind::Thinking,
                                               thinking_label(entry.thinking), 0);
  row.tone = RowTone::Muted;
  std::optional<RowAnchor> next;
  // Unfolded thinking continues with its first line at offset 0.
  if (cache.folds().expanded_entries().contains(entry.id)) {
    next = RowAnchor::thinking_line(entry.id, 0);
  } else if (entry.text.empty() && entry.settle == SettleState::Settled &&
             transcript.entry_after(entry.id) == nullptr) {
    // A settled entry without text that ends the transcript ends on this row.
    // traced_last_row_of_entry makes the same choice when walking up.
    next = std::nullopt;
  } else {
    // The text start applies even to empty text: plain_line_row then gives a blank or "working"
    // row.
    next = text_start_anchor(cache, entry, width);
  }
  return LaidOutRow{std::move(row), next};
}

std::optional<LaidOutRow> plain_line_row(const Transcript& transcript, const TranscriptEntry& entry,
                                         const RowAnchor& anchor, std::uint64_t width) {
  // A Markdown-eligible entry lays out through Markdown anchors, so a plain anchor names no row
  // for it.
  if (markdown_eligible(entry)) return std::nullopt;
  const std::string_view text = display_text(entry);
  // A stale offset, past the text or inside a character, names no row.
  if (!fits(text, anchor.offset)) return std::nullopt;
  // Empty text still gets one row: blank once settled, the working label while it streams.
  if (text.empty()) {
    TranscriptRow row = entry.settle == SettleState::Settled
                            ? empty_row(anchor, entry.role, RowKind::Body)
                            : TranscriptRow::with_text(anchor, entry.role, RowKind::Working,
                                                       std::string(kWorking), 0);
    return LaidOutRow{std::move(row), after_entry_anchor(transcript, entry)};
  }
  // An offset at the text's end (after a trailing line feed) is the entry's empty last row.
  if (anchor.offset == text.size()) {
    return LaidOutRow{empty_row(anchor, entry.role, RowKind::Body),
                      after_entry_anchor(transcript, entry)};
  }
  return plain_row(transcript, entry, anchor, text, static_cast<std::size_t>(anchor.offset), width);
}

std::optional<LaidOutRow> markdown_line_row(const Transcript& transcript,
                                            const TranscriptEntry& entry, const RowAnchor& anchor,
                                            const MarkdownPresentation* presentation,
                                            std::uint64_t width) {
  if (presentation == nullptr) return std::nullopt;
  // The anchor's rendered offset may be stale after the presentation changed, so it is floored to
  // a character start first.
  const std::uint64_t r = presentation->floor_char_offset(anchor.rendered_offset);
  // At or past the end gives an empty row that ends the entry, the row after a trailing break.
  if (r >= presentation->total_len) {
    return LaidOutRow{empty_row(anchor, EntryRole::Assistant, RowKind::Body),
                      after_entry_anchor(transcript, entry)};
  }
  return markdown_row(transcript, entry, anchor, *presentation, r, width);
}

// Whether a row and the start of the row below it lie before the presentation's stable end. The
// row below must start strictly before it: the source offset of a start at the stable end comes
// from the first line still streaming and may change.
bool cut_from_stable_prefix(const LaidOutRow& laid, std::uint64_t entry_id,
                            const MarkdownPresentation& presentation) noexcept {
  const std::optional<std::uint64_t> own = text_offset(laid.row.anchor);
  // Only body rows can be marked. The row must start before stable_len, and its next anchor must
  // be in the same entry; the rows that end an entry are never marked.
  if (laid.row.kind != RowKind::Body || !own || *own >= presentation.stable_len || !laid.next ||
      laid.next->entry_id != entry_id) {
    return false;
  }
  const std::optional<std::uint64_t> next = text_offset(*laid.next);
  return next && *next < presentation.stable_len;
}

// The row at `anchor` of `entry`, from the cache or laid out and stored; `presentation` is the
// entry's current one when it is Markdown-eligible.
const CachedRow* entry_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                           const TranscriptEntry& entry, const MarkdownPresentation* presentation,
                           const RowAnchor& anchor, std::uint64_t w) {
  // A change to any part of the key misses the cache: anchor, layout epoch, width, fold generation
  // or Markdown eligibility.
  const RowKey key{anchor, entry.layout_epoch, w, cache.folds().generation(),
                   markdown_eligible(entry)};
  // The cache is given the entry and presentation as well as the key, so it can check a stored row
  // against them.
  if (const CachedRow* hit = cache.find_row(key, transcript, entry, presentation)) return hit;

  std::optional<LaidOutRow> laid;
  switch (anchor.kind) {
    case RowAnchorKind::Header:
      laid = header_row(cache, transcript, entry, anchor, w);
      break;
    case RowAnchorKind::ThinkingHeader:
      laid = thinking_header_row(cache, transcript, entry, anchor, w);
      break;
    case RowAnchorKind::ThinkingLine:
      // Thinking lines exist only while the entry's thinking is unfolded, and only at offsets on a
      // character boundary within it.
      if (cache.folds().expanded_entries().contains(entry.id) &&
          fits(entry.thinking, anchor.offset)) {
        laid = thinking_row(cache, entry, anchor, anchor.offset, w);
      }
      break;
    case RowAnchorKind::PlainLine:
      laid = plain_line_row(transcript, entry, anchor, w);
      break;
    case RowAnchorKind::MarkdownLine:
      laid = markdown_line_row(transcript, entry, anchor, presentation, w);
      break;
    case RowAnchorKind::CardRow:
      // Card rows are laid out only for Tool entries.
      if (entry.role == EntryRole::Tool) {
        laid = card_row(cache, transcript, entry, anchor, anchor.section, anchor.offset, w);
      }
      break;
    case RowAnchorKind::Separator:
      // The last entry has no separator. Otherwise the separator leads to the header of the entry
      // below.
      if (const TranscriptEntry* below = transcript.entry_after(entry.id)) {
        TranscriptRow row = empty_row(anchor, entry.role, RowKind::Separator);
        row.tone = RowTone::Plain;
        laid = LaidOutRow{std::move(row), RowAnchor::header(below->id)};
      }
      break;
  }
  // Nothing is stored for an anchor that names no row.
  if (!laid) return nullptr;

  CachedRow cached;
  // Only entries with a presentation record its identity and whether the row is cut from the
  // stable prefix.
  if (presentation) {
    cached.presentation_identity = presentation->identity;
    cached.cut_from_stable_prefix = cut_from_stable_prefix(*laid, entry.id, *presentation);
  }
  cached.row = std::move(laid->row);
  cached.next = laid->next;
  cached.revision = entry.revision;
  // The revision and display length of the entry at layout time are kept with the row.
  cached.display_length = display_text(entry).size();
  cached.read_end = laid->read_end;
  return &cache.store_row(key, std::move(cached));
}

}  // namespace

// Counts non-empty lines. A '\r' just before a '\n' is not text, but a lone trailing '\r' is.
// Example: "a\n\nb" has 2 lines and gives "thought · 2 lines", while "a\r\n" has 1 and gives
// "thought".
std::string thinking_label(std::string_view thinking) {
  std::uint64_t lines = 0;
  std::size_t start = 0;
  while (start < thinking.size()) {
    std::size_t end = thinking.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? thinking.size() : end + 1;
    if (end == std::string_view::npos) end = thinking.size();
    std::size_t stop = end;
    if (end != thinking.size() && stop > start && thinking[stop - 1] == '\r') --stop;
    if (stop > start) ++lines;
    start = next;
  }
  if (lines <= 1) return "thought";
  return "thought · " + std::to_string(lines) + " lines";
}

RowAnchor text_start_anchor(TranscriptLayoutCache& cache, const TranscriptEntry& entry,
                            std::uint64_t width) {
  if (!markdown_eligible(entry)) return RowAnchor::plain_line(entry.id, 0);
  // Rendered offset 0 is mapped back to its source offset so the anchor carries both.
  const SharedMarkdownPresentation presentation = markdown_presentation(cache, entry, width);
  const auto [source, rendered] = presentation->source_offset_at(0);
  return RowAnchor::markdown_line(entry.id, source, rendered);
}

std::optional<RowAnchor> after_entry_anchor(const Transcript& transcript,
                                            const TranscriptEntry& entry) {
  // Only the last entry has no separator below it.
  if (transcript.entry_after(entry.id) == nullptr) return std::nullopt;
  return RowAnchor::separator(entry.id);
}

LaidOutRow thinking_row(TranscriptLayoutCache& cache, const TranscriptEntry& entry,
                        const RowAnchor& anchor, std::uint64_t offset, std::uint64_t width) {
  const std::string_view text = entry.thinking;
  // Offsets past the text are clamped to its end.
  const auto o = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
  // At the end of the thinking there is an empty muted row, after which the text begins.
  if (o == text.size()) {
    TranscriptRow row = empty_row(anchor, entry.role, RowKind::Thinking);
    row.tone = RowTone::Muted;
    return {std::move(row), text_start_anchor(cache, entry, width)};
  }
  std::string out;
  std::uint64_t col = 0;
  std::optional<std::size_t> q;
  bool at_break = false;
  for (std::size_t p = o; p < text.size();) {
    const std::size_t end = term::grapheme_end(text, p);
    const std::string_view g = text.substr(p, end - p);
    if (is_line_break(g)) {
      q = end;
      at_break = true;
      break;
    }
    const std::string e = display::expand_grapheme(g, static_cast<std::size_t>(col));
    // The width is added before the overflow test, so `col` already includes the grapheme being
    // tested.
    col = saturating_add(col, term::display_width(e));
    // As in plain_row, the first grapheme of a row is always taken, so rows always advance.
    if (!out.empty() && col > width) {
      q = p;
      break;
    }
    out += e;
    // An exactly full row ends here, and the next row starts after this grapheme.
    if (col >= width) {
      q = end;
      break;
    }
    p = end;
  }
  TranscriptRow row =
      TranscriptRow::with_text(anchor, entry.role, RowKind::Thinking, std::move(out), o);
  row.tone = RowTone::Muted;
  RowAnchor next = text_start_anchor(cache, entry, width);
  // Another thinking line follows only if text remains or the row stopped at a break. Example:
  // "ab\n" gives "ab", then an empty row at 3, then the text start.
  if (q && (*q < text.size() || at_break)) next = RowAnchor::thinking_line(entry.id, *q);
  return {std::move(row), next};
}

// Copies the cached row so it outlives later cache changes.
std::optional<CachedRow> layout_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                    const RowAnchor& anchor, std::uint64_t width) {
  const CachedRow* row = held_row(cache, transcript, anchor, width);
  if (row == nullptr) return std::nullopt;
  return *row;
}

const CachedRow* held_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                          const RowAnchor& anchor, std::uint64_t width) {
  // Each call builds a fresh walk, so the entry and its presentation are looked up again every
  // time.
  return RowWalk(cache, transcript, width).row(anchor);
}

const CachedRow* RowWalk::row(const RowAnchor& anchor) {
  // The entry and its presentation are fetched again only when the anchor names a different entry
  // than the previous call.
  if (entry_ == nullptr || entry_->id != anchor.entry_id) {
    // The previous entry's presentation is dropped before the lookup, so a missing entry leaves
    // nothing stale behind.
    presentation_.reset();
    entry_ = transcript_.entry(anchor.entry_id);
    if (entry_ == nullptr) return nullptr;
    if (markdown_eligible(*entry_)) presentation_ = markdown_presentation(cache_, *entry_, width_);
  }
  return entry_row(cache_, transcript_, *entry_, presentation_.get(), anchor, width_);
}

}  // namespace nimb::tui::transcript_view
