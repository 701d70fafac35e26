// Structured details of edit, write, read, grep and find results. A result whose output does not
// have the expected shape gets no detail, so its card keeps the raw output.
#include "transcript/tool_detail.hpp"

#include <limits>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "text/display_safe.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/text_diff.hpp"

namespace nimb::tui::tool_detail {

namespace {

// Unchanged context lines passed to group_hunks around each change.
constexpr std::size_t kDiffContext = 3;
// Stands in for an empty path in a file detail's header, so "M " or "A " is never left bare.
constexpr std::string_view kUnnamedFile = "(unnamed file)";
constexpr std::string_view kTruncatedMarker = "[truncated]";

DetailRow row_of(DetailRowKind kind, std::string text) {
  DetailRow row;
  row.text = std::move(text);
  row.kind = kind;
  return row;
}

// Treats start as zero-based: a non-empty range shows start + 1 and an empty one shows the start
// itself, so start 4, length 2 gives "5,2" and start 4, length 0 gives "4,0".
std::string hunk_range(std::size_t start, std::size_t length) {
  return std::to_string(length == 0 ? start : start + 1) + "," + std::to_string(length);
}

// Lines from split_lines_keep_ends keep their own line feed. The row text drops it, while
// diff_rows checks the unstripped line to decide whether a marker row follows.
std::string_view without_line_feed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// A line with no line feed gets a marker named for the side it came from. An Equal line is shared
// by both texts, so both of them lack the feed.
std::string_view marker_text(text_diff::DiffOp op) {
  switch (op) {
    case text_diff::DiffOp::Delete:
      return "\\ No newline at end of old file";
    case text_diff::DiffOp::Insert:
      return "\\ No newline at end of new file";
    case text_diff::DiffOp::Equal:
      break;
  }
  return "\\ No newline at end of either file";
}

std::string file_label(std::string_view path) {
  return std::string(path.empty() ? kUnnamedFile : path);
}

// For example, 3 added and 1 removed give "+3 -1".
std::string change_stats(std::uint64_t added, std::uint64_t removed) {
  std::string out = "+";
  out += std::to_string(added);
  out += " -";
  out += std::to_string(removed);
  return out;
}

// The lines of a tool's output: split at line feeds, a final line feed closing the last line.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  // For example, "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line. Empty
  // output gives no lines, and no empty line follows a final feed.
  for (std::size_t pos = 0; pos < output.size();) {
    const std::size_t feed = output.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? output.size() : feed;
    lines.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// A tool's own cut mark, itself possibly cut: "[", "[t", ... "[truncated]".
bool is_marker_line(std::string_view line) noexcept {
  // The empty line is excluded explicitly, because every string starts with an empty prefix and
  // would otherwise count as a marker.
  return !line.empty() && line.size() <= kTruncatedMarker.size() &&
         kTruncatedMarker.starts_with(line);
}

// Bytes and lines of the whole output that the presented rows do not show.
struct Omitted {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;

  // The last kept line was cut partway, so it is removed. Its bytes (without a line feed) and one
  // line are added to the omitted totals. Callers make sure `from` is not empty.
  void drop_partial(std::vector<std::string_view>& from) {
    bytes = tool_cards::saturating_add(bytes, from.back().size());
    lines = tool_cards::saturating_add(lines, 1);
    from.pop_back();
  }
};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Accepts digits only, with no sign; empty input or a value above the uint64_t maximum gives
// nullopt. The check before multiplying is value * 10 + digit <= max, rearranged so that it cannot
// overflow itself.
std::optional<std::uint64_t> parse_count(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The fields are views into the parsed line and stay valid only as long as that line's text does.
struct GrepLine {
  std::string_view path;
  std::uint64_t line = 0;
  std::string_view text;
};

// "path:N:text", where ":N:" is the only group of a separator, digits and the same separator.
std::optional<GrepLine> parse_grep_line(std::string_view line) {
  std::optional<GrepLine> found;
  for (std::size_t p = 0; p < line.size(); ++p) {
    const char separator = line[p];
    if (separator != ':' && separator != '-') continue;
    std::size_t q = p + 1;
    while (q < line.size() && is_digit(line[q])) ++q;
    if (q == p + 1 || q >= line.size() || line[q] != separator) continue;
    if (found || separator != ':' || p == 0) return std::nullopt;
    const auto number = parse_count(line.substr(p + 1, q - p - 1));
    if (!number || *number == 0) return std::nullopt;
    found = GrepLine{line.substr(0, p), *number, line.substr(q + 1)};
  }
  return found;
}

// Pairs are numbered by their position in edit.edits, and unchanged pairs still count toward the
// number. They get no header or rows. Each pair is diffed unnumbered, so its rows carry no line
// numbers. If every pair is unchanged, or there are none, the outcome is no detail.
DetailOutcome present_edit(const ToolDetailSource::Edit& edit) {
  std::vector<DetailRow> rows;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t k = 0;
  for (const EditPair& pair : edit.edits) {
    ++k;
    if (pair.old_text == pair.new_text) continue;
    rows.push_back(row_of(DetailRowKind::Header, "@@ edit " + std::to_string(k) + " @@"));
    diff_rows(rows, pair.old_text, pair.new_text, false, added, removed);
  }
  if (rows.empty()) return {};
  return finish_detail(ToolDetailKind::ModifiedFile, "M " + file_label(edit.path),
                       change_stats(added, removed), added, removed, std::move(rows), false);
}

DetailOutcome present_write(const ToolDetailSource::Write& write,
                            const DetailResultContext& context) {
  // For a created file old_text stays empty, so every line of the content becomes an addition. An
  // overwritten file needs its previous contents; if they are missing, or retained_file_text
  // returns a reason, that reason is the outcome.
  std::string old_text;
  if (!context.created) {
    if (!context.previous_content) return DetailUnavailableReason::PreviousContentNotRetained;
    auto kept = retained_file_text(*context.previous_content);
    if (const auto* reason = std::get_if<DetailUnavailableReason>(&kept)) return *reason;
    old_text = std::move(std::get<std::string>(kept));
  }
  // Identical contents give no detail, so the raw output stays.
  if (old_text == write.content) return {};
  std::vector<DetailRow> rows;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  // The diff is numbered, so hunks get "@@ -a,b +c,d @@" headers and rows carry file line numbers.
  diff_rows(rows, old_text, write.content, true, added, removed);
  return finish_detail(context.created ? ToolDetailKind::CreatedFile : ToolDetailKind::ModifiedFile,
                       (context.created ? "A " : "M ") + file_label(write.path),
                       change_stats(added, removed), added, removed, std::move(rows), false);
}

DetailOutcome present_read(const ToolDetailSource::Read& read, const DetailResultContext& context) {
  // A read without a summary gets no detail.
  if (!context.summary) return {};
  std::vector<std::string_view> lines = output_lines(context.output);
  Omitted omitted{context.omitted_lines, context.omitted_bytes};
  // The tool's own cut mark is removed only when the output is known to be truncated. A line left
  // cut at the end under head_cut is then dropped as well.
  if (context.truncated && !lines.empty() && is_marker_line(lines.back())) lines.pop_back();
  if (context.head_cut && !lines.empty()) omitted.drop_partial(lines);
  std::vector<DetailRow> rows;
  rows.reserve(lines.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    DetailRow row = row_of(DetailRowKind::ReadLine, std::string(lines[i]));
    // Row i is numbered read.first_line + i, saturating, so first_line 10 gives rows 10, 11, 12
    // and so on.
    row.old_line = tool_cards::saturating_add(read.first_line, i);
    rows.push_back(std::move(row));
  }
  source_omission_row(rows, omitted.lines, omitted.bytes);
  if (rows.empty()) return {};
  // The detail is marked truncated when the tool said so or when any source bytes were left out,
  // including a line dropped by drop_partial.
  return finish_detail(ToolDetailKind::Read, file_label(read.path), *context.summary, 0, 0,
                       std::move(rows), context.truncated || omitted.bytes != 0);
}

// Grep matches (`grep` set) or find results.
DetailOutcome present_search(const ToolDetailSource::Grep* grep,
                             const DetailResultContext& context) {
  if (!context.summary) return {};
  // The summary must start with the prefix for this tool and carry a recognized count; otherwise
  // there is no detail.
  const SummaryCount expected = summary_count(*context.summary, grep ? "grep:" : "find:");
  if (!expected.recognized) return {};
  std::vector<std::string_view> lines = output_lines(context.output);
  Omitted omitted{context.omitted_lines, context.omitted_bytes};
  // For truncated output the mark is removed first, and then the last remaining line is always
  // treated as cut. head_cut only matters when the output is not truncated.
  if (context.truncated && !lines.empty()) {
    if (is_marker_line(lines.back())) lines.pop_back();
    if (!lines.empty()) omitted.drop_partial(lines);
  } else if (!context.truncated && context.head_cut && !lines.empty()) {
    omitted.drop_partial(lines);
  }
  std::vector<DetailRow> rows;
  rows.reserve(lines.size() + 1);
  for (const std::string_view line : lines) {
    // One empty line, or for grep one line that parse_grep_line rejects, abandons the whole
    // detail, and the card keeps its raw output.
    if (line.empty()) return {};
    if (grep == nullptr) {
      rows.push_back(row_of(DetailRowKind::Plain, std::string(line)));
      continue;
    }
    const auto match = parse_grep_line(line);
    if (!match) return {};
    std::string text(match->path);
    text += ": ";
    text += match->text;
    DetailRow row = row_of(DetailRowKind::Match, std::move(text));
    row.old_line = match->line;
    rows.push_back(std::move(row));
  }
  const std::uint64_t found = rows.size();
  // The rows must agree with the summary: more rows than its count never pass, and when nothing is
  // known to be missing the counts must be equal. For example, "grep: 3 matches" with 3 parsed
  // lines passes; with 2 lines and no omitted bytes it fails; with 2 lines after truncation it
  // passes.
  if (expected.count < found ||
      (!context.truncated && found != expected.count && omitted.bytes == 0)) {
    return {};
  }
  source_omission_row(rows, omitted.lines, omitted.bytes);
  if (rows.empty()) return {};
  // An empty grep path is shown as ".".
  std::string header = grep ? (grep->path.empty() ? std::string(".") : grep->path) : "find results";
  return finish_detail(grep ? ToolDetailKind::Grep : ToolDetailKind::Find, std::move(header),
                       *context.summary, 0, 0, std::move(rows),
                       context.truncated || omitted.bytes != 0);
}

}  // namespace

void diff_rows(std::vector<DetailRow>& rows, std::string_view old_text, std::string_view new_text,
               bool numbered, std::uint64_t& added, std::uint64_t& removed) {
  // Lines keep their endings, so a last line with a line feed and the same line without one
  // compare unequal, and the diff shows that difference.
  const std::vector<std::string_view> old_lines = text_diff::split_lines_keep_ends(old_text);
  const std::vector<std::string_view> new_lines = text_diff::split_lines_keep_ends(new_text);
  const std::vector<text_diff::DiffRun> runs =
      text_diff::diff<std::string_view>(old_lines, new_lines);
  std::uint64_t hunk_number = 0;
  for (const text_diff::DiffHunk& hunk : text_diff::group_hunks(runs, kDiffContext)) {
    ++hunk_number;
    // Numbered hunks each get a range header. Unnumbered ones get "@@ replacement n @@" only from
    // the second hunk on, so a lone hunk has no header of its own.
    if (numbered) {
      rows.push_back(row_of(DetailRowKind::Header,
                            "@@ -" + hunk_range(hunk.old_start, hunk.old_length) + " +" +
                                hunk_range(hunk.new_start, hunk.new_length) + " @@"));
    } else if (hunk_number > 1) {
      rows.push_back(
          row_of(DetailRowKind::Header, "@@ replacement " + std::to_string(hunk_number) + " @@"));
    }
    for (const text_diff::DiffRun& run : hunk.runs) {
      for (std::size_t i = 0; i < run.length; ++i) {
        const std::size_t old_index = run.old_start + i;
        const std::size_t new_index = run.new_start + i;
        // Deleted and equal lines are read from the old text and inserted lines from the new.
        // Equal lines are identical on both sides.
        const std::string_view line =
            run.op == text_diff::DiffOp::Insert ? new_lines[new_index] : old_lines[old_index];
        DetailRow row;
        row.text = std::string(without_line_feed(line));
        switch (run.op) {
          case text_diff::DiffOp::Equal:
            row.kind = DetailRowKind::Context;
            if (numbered) {
              // Zero-based run indices become one-based line numbers.
              row.old_line = old_index + 1;
              row.new_line = new_index + 1;
            }
            break;
          case text_diff::DiffOp::Delete:
            row.kind = DetailRowKind::Deletion;
            removed = tool_cards::saturating_add(removed, 1);
            if (numbered) row.old_line = old_index + 1;
            break;
          case text_diff::DiffOp::Insert:
            row.kind = DetailRowKind::Addition;
            added = tool_cards::saturating_add(added, 1);
            if (numbered) row.new_line = new_index + 1;
            break;
        }
        rows.push_back(std::move(row));
        // A line that does not end in a line feed is followed by a marker row for its side. For
        // example, old "a\nb" against new "a\nc\n" puts the old-file marker right after the
        // deletion of "b".
        if (line.empty() || line.back() != '\n') {
          rows.push_back(row_of(DetailRowKind::Marker, std::string(marker_text(run.op))));
        }
      }
    }
  }
}

void source_omission_row(std::vector<DetailRow>& rows, std::uint64_t lines, std::uint64_t bytes) {
  // Nothing omitted means no row. The "N rows / " part appears only when lines is non-zero: 3
  // lines and 40 bytes give "… 3 rows / 40 source bytes omitted …", and 0 lines and 40 bytes drop
  // the rows part. The counts are also stored in the row's fields.
  if (lines == 0 && bytes == 0) return;
  std::string text = "… ";
  if (lines != 0) {
    text += std::to_string(lines);
    text += " rows / ";
  }
  text += std::to_string(bytes);
  text += " source bytes omitted before structured presentation …";
  DetailRow row = row_of(DetailRowKind::Omission, std::move(text));
  row.omitted_rows = lines;
  row.omitted_bytes = bytes;
  rows.push_back(std::move(row));
}

ToolDetail finish_detail(ToolDetailKind kind, std::string header, std::string stats,
                         std::uint64_t added, std::uint64_t removed, std::vector<DetailRow> rows,
                         bool output_truncated) {
  // Ordinals are set before present_rows fits the rows into the budget, so each kept row keeps its
  // index in the full list.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].ordinal = i;
  ToolDetail detail;
  detail.header = std::move(header);
  detail.stats = std::move(stats);
  detail.rows = present_rows(rows, kDetailMaxRows, kDetailMaxBytes);
  detail.added = added;
  detail.removed = removed;
  detail.output_truncated = output_truncated;
  detail.kind = kind;
  return detail;
}

SummaryCount summary_count(std::string_view summary, std::string_view prefix) {
  std::string_view singular;
  std::string_view plural;
  // Only "grep:" and "find:" are known prefixes; any other prefix is unrecognized.
  if (prefix == "grep:") {
    singular = "match";
    plural = "matches";
  } else if (prefix == "find:") {
    singular = "file";
    plural = "files";
  } else {
    return {};
  }
  if (!summary.starts_with(prefix)) return {};
  std::string_view rest = summary.substr(prefix.size());
  // Unicode white space after the prefix is skipped. An invalid UTF-8 sequence stops the skipping
  // and is left for the word split.
  while (!rest.empty()) {
    const term::Utf8Char c = term::decode_utf8(rest, 0);
    if (!c.valid || !term::is_white_space(c.scalar)) break;
    rest.remove_prefix(c.length);
  }
  // Only "no " followed by exactly the plural counts as zero, as in "grep: no matches"; "grep: no
  // match" is unrecognized.
  if (rest.starts_with("no ") && rest.substr(3) == plural) return {true, 0};
  const std::vector<std::string_view> parts = white_space_words(rest);
  if (parts.size() < 2) return {};
  std::string_view digits = parts[0];
  // The count may carry one leading '+', so "find: +50 files (+ more)" gives 50. The singular and
  // plural are both accepted for any count, so "grep: 3 match" gives 3.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto count = parse_count(digits);
  if (!count || (parts[1] != singular && parts[1] != plural)) return {};
  if (parts.size() == 2) return {true, *count};
  // Apart from a bare "N unit", only the "(+ more)" tail is allowed, so "grep: 3 matches found" is
  // unrecognized.
  if (parts.size() == 4 && parts[2] == "(+" && parts[3] == "more)") return {true, *count};
  return {};
}

DetailOutcome present(const ToolDetailSource& source, const DetailResultContext& context) {
  // Grep and Find share present_search and are told apart by whether a Grep pointer is passed. An
  // Unavailable source yields its stored reason without looking at the result.
  return std::visit(
      [&context](const auto& variant) -> DetailOutcome {
        using Variant = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<Variant, ToolDetailSource::Edit>) {
          return present_edit(variant);
        } else if constexpr (std::is_same_v<Variant, ToolDetailSource::Write>) {
          return present_write(variant, context);
        } else if constexpr (std::is_same_v<Variant, ToolDetailSource::Read>) {
          return present_read(variant, context);
        } else if constexpr (std::is_same_v<Variant, ToolDetailSource::Grep>) {
          return present_search(&variant, context);
        } else if constexpr (std::is_same_v<Variant, ToolDetailSource::Find>) {
          return present_search(nullptr, context);
        } else if constexpr (std::is_same_v<Variant, ToolDetailSource::Unavailable>) {
          return variant.reason;
        } else {
          // Any other alternative gets no detail.
          return {};
        }
      },
      source.value);
}

}  // namespace nimb::tui::tool_detail
