// Diff card layout: hunk joins, the newline notice, the row budget, word pairing and the body.
#include "render/diff_card.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "text/display_safe.hpp"
#include "transcript/text_diff.hpp"

namespace nimb::tui::diff_card {

namespace {

using Ranges = std::vector<WordRange>;

// Decodes one UTF-8 character at `pos`. The length is at least 1, so an invalid byte still moves
// the scan on by one and counts as non-space.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& length) noexcept {
  const term::Utf8Char c = term::decode_utf8(text, pos);
  length = std::max<std::size_t>(c.length, 1);
  return c.valid && term::is_white_space(c.scalar);
}

// Runs of white space and runs of everything else, as views into `text`.
std::vector<std::string_view> word_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Stays empty until the first character is read, so no empty token is cut before it.
  std::optional<bool> run_is_space;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    const bool space = is_space_at(text, pos, length);
    // A token ends where the character class changes: "a  b" gives "a", "  " and "b".
    if (run_is_space && *run_is_space != space) {
      tokens.push_back(text.substr(start, pos - start));
      start = pos;
    }
    run_is_space = space;
    pos += length;
  }
  // The last run is pushed after the loop; empty text gives no tokens.
  if (start < text.size()) tokens.push_back(text.substr(start));
  return tokens;
}

// Pointer distance, so `token` must be a view into `line` itself, as word_tokens and
// trim_white_space produce.
std::size_t token_offset(std::string_view line, std::string_view token) noexcept {
  return static_cast<std::size_t>(token.data() - line.data());
}

// Lines over kWordDiffMaxBytes get no word ranges, which bounds the token diff. Deleted and
// inserted runs become byte ranges from their first token's start to their last token's end. They
// are recorded only when the lines share a token that is not pure white space, so two lines that
// share only spaces count as replaced lines rather than edits. For "int x = 1;" against "int x =
// 2;", "1;" at 8..10 is deleted and "2;" at 8..10 is inserted, and "int" counts as shared.
void pair_words(std::string_view old_line, std::string_view new_line, Ranges& old_ranges,
                Ranges& new_ranges) {
  if (old_line.size() > kWordDiffMaxBytes || new_line.size() > kWordDiffMaxBytes) return;
  const std::vector<std::string_view> old_tokens = word_tokens(old_line);
  const std::vector<std::string_view> new_tokens = word_tokens(new_line);
  const std::vector<text_diff::DiffRun> runs = text_diff::diff<std::string_view>(
      std::span<const std::string_view>(old_tokens), std::span<const std::string_view>(new_tokens));
  bool shares = false;
  Ranges old_found;
  Ranges new_found;
  const auto span_of = [](std::string_view line, std::span<const std::string_view> tokens) {
    const std::size_t start = token_offset(line, tokens.front());
    return WordRange{start, token_offset(line, tokens.back()) + tokens.back().size()};
  };
  for (const text_diff::DiffRun& run : runs) {
    switch (run.op) {
      case text_diff::DiffOp::Equal:
        // Stops scanning as soon as one shared token that is not white space is found.
        for (std::size_t i = 0; i < run.length && !shares; ++i) {
          shares = !term::is_white_space_text(old_tokens[run.old_start + i]);
        }
        break;
      case text_diff::DiffOp::Delete:
        old_found.push_back(
            span_of(old_line, std::span(old_tokens).subspan(run.old_start, run.length)));
        break;
      case text_diff::DiffOp::Insert:
        new_found.push_back(
            span_of(new_line, std::span(new_tokens).subspan(run.new_start, run.length)));
        break;
    }
  }
  if (!shares) return;
  for (const WordRange& r : old_found) push_word_range(old_ranges, old_line, r.start, r.end);
  for (const WordRange& r : new_found) push_word_range(new_ranges, new_line, r.start, r.end);
}

// The count of consecutive rows of `kind` starting at `from`; 0 when `from` is past the end or
// that row has another kind.
std::size_t run_length(std::span<const DetailRow> rows, std::size_t from, DetailRowKind kind) {
  std::size_t end = from;
  while (end < rows.size() && rows[end].kind == kind) ++end;
  return end - from;
}

// Word ranges per shown row, relative to the row's text.
std::vector<Ranges> word_ranges_of(std::span<const DetailRow> rows) {
  std::vector<Ranges> ranges(rows.size());
  for (std::size_t i = 0; i < rows.size();) {
    // A block of k deletions followed by m additions pairs the p-th deletion with the p-th
    // addition for each p < min(k, m). With 3 deletions and then 2 additions, rows i and i+1 pair
    // with i+3 and i+4, and the third deletion gets no ranges.
    const std::size_t k = run_length(rows, i, DetailRowKind::Deletion);
    if (k == 0) {
      ++i;
      continue;
    }
    const std::size_t m = run_length(rows, i + k, DetailRowKind::Addition);
    for (std::size_t p = 0; p < std::min(k, m); ++p) {
      pair_words(rows[i + p].text, rows[i + k + p].text, ranges[i + p], ranges[i + k + p]);
    }
    // Skips the whole block; rows outside deletion blocks advance one at a time.
    i += k + m;
  }
  return ranges;
}

// Context rows and any kind not listed get no tone, so push_line gives them no span.
std::optional<RowTone> tone_of(DetailRowKind kind) noexcept {
  switch (kind) {
    case DetailRowKind::Header:
    case DetailRowKind::Marker:
      return RowTone::Muted;
    case DetailRowKind::Addition:
      return RowTone::Addition;
    case DetailRowKind::Deletion:
      return RowTone::Deletion;
    case DetailRowKind::Omission:
      return RowTone::Stopped;
    default:
      return std::nullopt;
  }
}

// Context rows show the new line number and fall back to the old one; additions show only the new
// number and deletions only the old. With numbers, the number and " │ " come before the sign.
void push_gutter(std::string& out, const DetailRow& row, bool has_numbers) {
  std::string_view sign = " ";
  std::optional<std::uint64_t> number = row.new_line ? row.new_line : row.old_line;
  if (row.kind == DetailRowKind::Addition) {
    sign = "+";
    number = row.new_line;
  } else if (row.kind == DetailRowKind::Deletion) {
    sign = "-";
    number = row.old_line;
  }
  if (has_numbers) {
    push_line_number(out, number);
    out += " │ ";
  }
  out += sign;
  out += ' ';
}

}  // namespace

void push_line(DiffCardLayout& layout, std::string_view line, std::optional<RowTone> tone) {
  // The span covers only the line, never the LF that joins it. An empty line still adds its LF, so
  // the body keeps one line per call.
  if (!layout.body.empty()) layout.body += '\n';
  const std::size_t start = layout.body.size();
  layout.body += line;
  if (!line.empty() && tone) layout.body_spans.push_back({start, layout.body.size(), *tone});
}

// The notice is made only when the markers name one side alone ("old file" or "new file", not
// both), none ends in "either file", and the diff has both sides. It copies the first marker row
// and keeps its line fields. A lone "old file" marker gives kNewlineAdded.
void newline_notice(std::vector<DetailRow>& pending, std::vector<DetailRow>& output,
                    bool both_sides) {
  const DetailRow* first_marker = nullptr;
  bool either = false;
  bool old_side = false;
  bool new_side = false;
  for (const DetailRow& row : pending) {
    if (row.kind != DetailRowKind::Marker) continue;
    if (first_marker == nullptr) first_marker = &row;
    either = either || row.text.ends_with("either file");
    old_side = old_side || row.text.ends_with("old file");
    new_side = new_side || row.text.ends_with("new file");
  }
  std::optional<DetailRow> notice;
  if (first_marker != nullptr && !either && both_sides && old_side != new_side) {
    notice = *first_marker;
    notice->text = old_side ? kNewlineAdded : kNewlineRemoved;
  }
  // Non-marker rows keep their order, and the notice goes after them at the end of the hunk.
  for (DetailRow& row : pending) {
    if (row.kind != DetailRowKind::Marker) output.push_back(std::move(row));
  }
  if (notice) output.push_back(std::move(*notice));
  // The moved-from rows are cleared so that the next hunk starts empty.
  pending.clear();
}

void push_word_range(std::vector<WordRange>& ranges, std::string_view line, std::size_t start,
                     std::size_t end) {
  end = std::min(end, line.size());
  if (start >= end) return;
  const std::string_view inner = trim_white_space(line.substr(start, end - start));
  if (inner.empty()) return;
  // `inner` is a view into `line`, so its offset becomes the new start.
  start = token_offset(line, inner);
  end = start + inner.size();
  // Joins the new range to the last one when nothing but white space lies between them, or when
  // they touch or overlap: "foo" at 0..3 and "bar" at 4..7 in "foo bar" become 0..7.
  if (!ranges.empty()) {
    WordRange& last = ranges.back();
    const std::string_view gap =
        start > last.end ? line.substr(last.end, start - last.end) : std::string_view();
    if (gap.empty() || term::is_white_space_text(gap)) {
      last.end = std::max(last.end, end);
      return;
    }
  }
  ranges.push_back({start, end});
}

// The first pass splits rows into hunks at each header. Each hunk is flushed through
// newline_notice, and every header after the first becomes a separator row, so no header text
// reaches the body. present_rows then caps the rows and bytes, the words are paired on what is
// shown, and the body is built one line per row.
DiffCardLayout layout_rows(const ToolDetail& detail) {
  const std::vector<DetailRow>& rows = detail.rows;
  // When any row has a line number, every diff line gets a number column, so the gutters line up.
  const bool has_numbers =
      std::ranges::any_of(rows, [](const DetailRow& row) { return row.old_line || row.new_line; });
  const bool has_old = std::ranges::any_of(rows, [](const DetailRow& row) {
    return row.kind == DetailRowKind::Deletion || row.kind == DetailRowKind::Context;
  });
  const bool has_new = std::ranges::any_of(rows, [](const DetailRow& row) {
    return row.kind == DetailRowKind::Context || row.kind == DetailRowKind::Addition;
  });
  // Needed by newline_notice: a notice is only made for a diff that has both an old and a new
  // side.
  const bool both_sides = has_old && has_new;

  std::vector<DetailRow> normalized;
  std::vector<DetailRow> pending;
  bool first_header = true;
  for (const DetailRow& row : rows) {
    if (row.kind != DetailRowKind::Header) {
      pending.push_back(row);
      continue;
    }
    // The hunk before this header is flushed before its separator, so its notice stays inside it.
    newline_notice(pending, normalized, both_sides);
    if (!first_header) {
      DetailRow separator = row;
      separator.text = kSeparator;
      normalized.push_back(std::move(separator));
    }
    first_header = false;
  }
  // Flushes the last hunk, which no header follows.
  newline_notice(pending, normalized, both_sides);

  const std::vector<DetailRow> shown = tool_detail::present_rows(
      normalized, tool_detail::kPreviewMaxRows, tool_detail::kPreviewMaxBytes);
  // Paired after the caps, so words[i] belongs to shown[i].
  const std::vector<Ranges> words = word_ranges_of(shown);

  DiffCardLayout layout;
  std::string line;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const DetailRow& row = shown[i];
    line.clear();
    const bool diff_line = row.kind == DetailRowKind::Context ||
                           row.kind == DetailRowKind::Addition ||
                           row.kind == DetailRowKind::Deletion;
    if (diff_line) {
      push_gutter(line, row, has_numbers);
      line += row.text;
    } else {
      line = row.display_text();
    }
    push_line(layout, line, tone_of(row.kind));
    // Only diff lines carry word ranges, and their text ends the line behind the gutter.
    const std::size_t text_start = layout.body.size() - row.text.size();
    for (const WordRange& range : words[i]) {
      layout.word_ranges.push_back({text_start + range.start, text_start + range.end});
    }
  }
  // A truncated detail ends with the incomplete notice in the Stopped tone.
  if (detail.output_truncated) push_line(layout, kIncomplete, RowTone::Stopped);
  return layout;
}

}  // namespace nimb::tui::diff_card
