// Prompt highlighting: the Markdown line rules, commands and references, and the merge into spans.
#include "screen/prompt_highlighting.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "overlays/theme_preferences.hpp"
#include "text/ui.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui::prompt_highlighting {
namespace {

// At most three leading spaces count as indent before a fence or block marker; a fourth space
// stays part of the line, so the marker test then meets a space.
constexpr std::size_t kMaxIndent = 3;
constexpr std::size_t kMinFenceRun = 3;
constexpr std::size_t kMaxHeadingLevel = 6;
constexpr std::size_t kMaxListDigits = 9;

// At least one byte, so an invalid UTF-8 byte still advances every loop that steps by characters.
std::size_t char_length(std::string_view text, std::size_t pos) noexcept {
  return std::max<std::size_t>(term::decode_utf8(text, pos).length, 1);
}

bool is_space_at(std::string_view text, std::size_t pos) noexcept {
  // Invalid UTF-8 never counts as white space.
  const term::Utf8Char c = term::decode_utf8(text, pos);
  return c.valid && term::is_white_space(c.scalar);
}

// White space follows `pos`, or the text ends there.
bool space_or_end(std::string_view text, std::size_t pos) noexcept {
  return pos >= text.size() || is_space_at(text, pos);
}

// The first byte of the character that ends at `pos`.
std::size_t char_start_before(std::string_view text, std::size_t pos) noexcept {
  // Requires pos > 0; steps back over continuation bytes to the character's first byte.
  std::size_t start = pos - 1;
  while (start > 0 && !tool_cards::is_char_boundary(text, start)) --start;
  return start;
}

std::size_t skip_space(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && is_space_at(text, pos)) pos += char_length(text, pos);
  return pos;
}

std::size_t token_end(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && !is_space_at(text, pos)) pos += char_length(text, pos);
  // Clamped because a character's decoded length may run past the end of the text.
  return std::min(pos, text.size());
}

std::size_t run_end(std::string_view text, std::size_t pos, char c) noexcept {
  while (pos < text.size() && text[pos] == c) ++pos;
  return pos;
}

// Columns of byte offsets that mostly come in increasing order: the walk goes on from the last
// answer instead of starting over.
class ColumnWalker {
 public:
  // Each builder makes its own walker over one line prefix, so the cached position never refers to
  // another text.
  explicit ColumnWalker(std::string_view text) noexcept : text_(text) {}

  std::uint64_t at(std::size_t offset) noexcept {
    // A request behind the cached position restarts from column 0. An offset inside a grapheme
    // cluster yields the column after the whole cluster.
    if (offset < pos_) {
      pos_ = 0;
      column_ = 0;
    }
    while (pos_ < offset && pos_ < text_.size()) {
      const std::size_t end = term::grapheme_end(text_, pos_);
      // The cluster's width may depend on the column it starts at, so the running column is passed
      // in.
      column_ += display::cluster_columns(text_.substr(pos_, end - pos_), column_);
      pos_ = end;
    }
    return column_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t column_ = 0;
};

struct SegmentBuilder {
  std::vector<HighlightSegment>& out;
  ColumnWalker columns;

  void add(std::size_t start, std::size_t end, HighlightKind kind) {
    // Kept on its own line so the start is measured before the end; the two call arguments could
    // otherwise be evaluated end first, forcing the walker to restart.
    const std::uint64_t from = columns.at(start);
    out.push_back({from, columns.at(end), kind});
  }
};

// Backtick runs paired into inline code: each unpaired run is closed by the next later run of the
// same length.
void inline_code(std::string_view prefix, SegmentBuilder& segments) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t pos = prefix.find('`'); pos != std::string_view::npos;
       pos = prefix.find('`', pos)) {
    const std::size_t end = run_end(prefix, pos, '`');
    // A line with more than kMaxBacktickRuns runs gets no inline code segments at all.
    if (runs.size() == kMaxBacktickRuns) return;
    runs.emplace_back(pos, end);
    pos = end;
  }
  const std::size_t first = segments.out.size();
  // Pairing example: "``a`b``" has runs (0,2), (3,4), (5,7). The first run pairs with the third,
  // giving a delimiter 0–2, code 2–5 and a delimiter 5–7. The single backtick inside is passed
  // over because i jumps to j + 1.
  for (std::size_t i = 0; i < runs.size() && segments.out.size() - first < kMaxLineSegments;) {
    const auto [open_start, open_end] = runs[i];
    const std::size_t length = open_end - open_start;
    std::size_t j = i + 1;
    while (j < runs.size() && runs[j].second - runs[j].first != length) ++j;
    if (j == runs.size()) {
      // A run with no later run of its length stays literal, but it can still close an earlier run
      // of the same length.
      ++i;
      continue;
    }
    segments.add(open_start, open_end, HighlightKind::CodeDelimiter);
    if (runs[j].first > open_end) segments.add(open_end, runs[j].first, HighlightKind::InlineCode);
    segments.add(runs[j].first, runs[j].second, HighlightKind::CodeDelimiter);
    i = j + 1;
  }
  // The count is checked only before each pair, and one pair adds up to three segments, so the
  // excess is trimmed here.
  segments.out.resize(std::min(segments.out.size(), first + kMaxLineSegments));
}

// A heading's or list marker's segment; false when the line has neither.
bool block_marker(std::string_view prefix, std::size_t at, SegmentBuilder& segments) {
  const std::size_t hashes = run_end(prefix, at, '#') - at;
  // "### Title" gives a heading from the first '#' to the end of the line. Seven hashes, or "#x",
  // fall through to the list tests.
  if (hashes >= 1 && hashes <= kMaxHeadingLevel && space_or_end(prefix, at + hashes)) {
    segments.add(at, prefix.size(), HighlightKind::Heading);
    return true;
  }
  if (at < prefix.size() && (prefix[at] == '-' || prefix[at] == '*' || prefix[at] == '+') &&
      space_or_end(prefix, at + 1)) {
    segments.add(at, at + 1, HighlightKind::ListMarker);
    return true;
  }
  std::size_t digits = at;
  while (digits < prefix.size() && prefix[digits] >= '0' && prefix[digits] <= '9') ++digits;
  // "12. x" gives digits = at + 2; the '.' follows and then a space, so the marker covers "12.".
  // More than nine digits, or digits with no '.' or ')', make no marker.
  if (digits > at && digits - at <= kMaxListDigits && digits < prefix.size() &&
      (prefix[digits] == '.' || prefix[digits] == ')') && space_or_end(prefix, digits + 1)) {
    segments.add(at, digits + 1, HighlightKind::ListMarker);
    return true;
  }
  return false;
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The end of a quoted name that starts with the quote at `quote`: just past the closing quote, or
// none when the quote is never closed.
std::optional<std::size_t> closing_quote_end(std::string_view text, std::size_t quote) noexcept {
  for (std::size_t pos = quote + 1; pos < text.size();) {
    // A backslash hides the next character, so in @"a\"b" the escaped quote does not close the
    // name.
    if (text[pos] == '\\') {
      pos += 1;
      if (pos < text.size()) pos += char_length(text, pos);
    } else if (text[pos] == '"') {
      return pos + 1;
    } else {
      pos += char_length(text, pos);
    }
  }
  return std::nullopt;
}

bool known_path(const HighlightContext& context, const std::string& name) {
  if (context.files.contains(name)) return true;
  // A name ending in '/' also matches a known directory written without it: "src/" matches
  // directory "src".
  return name.ends_with('/') && context.directories.contains(name.substr(0, name.size() - 1));
}

void references(std::string_view prefix, bool cut, const HighlightContext& context,
                SegmentBuilder& segments) {
  std::size_t pos = 0;
  while (segments.out.size() < kMaxLineSegments) {
    const std::size_t at = prefix.find('@', pos);
    if (at == std::string_view::npos) return;
    pos = at + 1;
    // An '@' counts only at the start of the text or right after white space, so "a@b" is passed
    // over.
    if (at > 0 && !is_space_at(prefix, char_start_before(prefix, at))) continue;
    if (at + 1 >= prefix.size()) continue;

    std::size_t end = 0;
    std::optional<std::string> name;
    bool unresolved = false;
    // The quoted form. Its text, quotes included, is decoded as a JSON string, and every malformed
    // shape is still marked as a reference.
    if (prefix[at + 1] == '"') {
      const std::optional<std::size_t> closed = closing_quote_end(prefix, at + 1);
      if (!closed) {
        // On a cut line the closing quote may lie beyond the cut, so nothing is marked. On a whole
        // line the reference runs to the end, unresolved.
        if (cut) continue;
        end = prefix.size();
        unresolved = true;
      } else if (*closed < prefix.size() && !is_space_at(prefix, *closed)) {
        end = token_end(prefix, *closed);
        unresolved = true;
      } else {
        end = *closed;
        if (auto decoded = parse_json_string(prefix.substr(at + 1, end - at - 1))) {
          name = std::move(*decoded);
        } else {
          unresolved = true;
        }
      }
    } else {
      end = token_end(prefix, at + 1);
      // The '@' is followed by white space, so there is no name.
      if (end == at + 1) continue;
      name = std::string(prefix.substr(at + 1, end - at - 1));
    }
    // Scanning resumes after the reference, so an '@' inside it never starts another.
    pos = end;
    // On a cut line a reference that reaches the end might continue past the cut, so it is not
    // marked and the scan stops.
    if (cut && end >= prefix.size()) return;
    if (!unresolved && name && known_path(context, *name)) {
      segments.add(at, end, HighlightKind::Reference);
    } else if (unresolved || context.complete) {
      segments.add(at, end, HighlightKind::UnresolvedReference);
    }
  }
}

}  // namespace

std::uint64_t column_of(std::string_view text, std::size_t offset) {
  // A fresh walker each call, so the column is always counted from the start of the text.
  return ColumnWalker(text).at(offset);
}

std::vector<HighlightSegment> markdown_segments(std::string_view prefix, bool cut,
                                                FenceState& fence) {
  std::vector<HighlightSegment> out;
  SegmentBuilder segments{out, ColumnWalker(prefix)};
  std::size_t indent = 0;
  while (indent < kMaxIndent && indent < prefix.size() && prefix[indent] == ' ') ++indent;

  // fence is carried from line to line by the caller, so a fence opened on one line shapes the
  // following lines.
  if (fence.inside) {
    const std::size_t run = run_end(prefix, indent, fence.marker);
    // Closing takes the same marker in a run at least as long as the opening one, with only white
    // space after it, on a line that is not cut. After a four-backtick opening, "```" does not
    // close.
    if (!cut && run - indent >= fence.run && skip_space(prefix, run) == prefix.size()) {
      segments.add(indent, run, HighlightKind::FenceMarker);
      fence.inside = false;
    } else if (!prefix.empty()) {
      // Every other line inside a fence is code as a whole, its indent included.
      segments.add(0, prefix.size(), HighlightKind::CodeBlock);
    }
    return out;
  }

  if (indent < prefix.size() && (prefix[indent] == '`' || prefix[indent] == '~')) {
    const char marker = prefix[indent];
    const std::size_t run = run_end(prefix, indent, marker);
    // A backtick fence refuses any backtick after its run: "```js" opens a fence, while "``` a`b"
    // falls through to the block marker and inline code tests.
    if (run - indent >= kMinFenceRun &&
        (marker == '~' || prefix.find('`', run) == std::string_view::npos)) {
      segments.add(indent, run, HighlightKind::FenceMarker);
      const std::size_t info = skip_space(prefix, run);
      if (info < prefix.size())
        segments.add(info, token_end(prefix, info), HighlightKind::FenceInfo);
      fence = {true, marker, run - indent};
      return out;
    }
  }
  // The result is ignored: inline code is still looked for in headings, list items and plain
  // lines.
  block_marker(prefix, indent, segments);
  if (!prefix.empty()) inline_code(prefix, segments);
  return out;
}

bool find_command(std::span<const protocol::CommandDescriptor* const> commands,
                  std::string_view token, bool (*has_usage)(std::string_view name)) {
  // Without a usage check no command is ever found. Commands without usage are skipped, and names
  // and aliases are compared with ASCII case folding.
  if (has_usage == nullptr) return false;
  for (const protocol::CommandDescriptor* command : commands) {
    if (command == nullptr || !has_usage(command->name)) continue;
    if (ascii_iequal(command->slash_command, token)) return true;
    for (const std::string& alias : command->slash_aliases) {
      if (ascii_iequal(alias, token)) return true;
    }
  }
  return false;
}

std::vector<HighlightSegment> analyze(std::string_view text, bool cut, std::size_t line_index,
                                      std::size_t line_count, const HighlightContext& context) {
  // Cut back to a character boundary within kMaxLineBytes, and the line counts as cut when
  // anything was dropped.
  const std::string_view prefix =
      text.substr(0, tool_cards::floor_char_boundary(text, std::min(text.size(), kMaxLineBytes)));
  cut = cut || prefix.size() < text.size();
  std::vector<HighlightSegment> out;
  SegmentBuilder segments{out, ColumnWalker(prefix)};

  // Slash commands are recognized only in a prompt of exactly one line, and only in its first
  // token.
  if (line_index == 0 && line_count == 1) {
    const std::size_t start = skip_space(prefix, 0);
    const std::size_t end = token_end(prefix, start);
    const std::string_view token = prefix.substr(start, end - start);
    // A token that reaches the end of a cut line might be longer than shown, so it is not matched.
    if (token.starts_with('/') && !(cut && end == prefix.size()) &&
        find_command(context.commands, token, context.has_usage)) {
      segments.add(start, end, HighlightKind::SlashCommand);
    }
  }
  // The reference scan runs only when there is a path to find or when context.complete is set.
  if (!prefix.empty() &&
      (!context.files.empty() || !context.directories.empty() || context.complete)) {
    references(prefix, cut, context, segments);
  }
  return out;
}

std::vector<HighlightSegment> segments_to_spans(std::span<const HighlightSegment> base,
                                                std::span<const HighlightSegment> further,
                                                std::size_t limit) {
  struct Event {
    std::uint64_t column;
    bool opens;
    std::size_t index;
  };
  std::vector<HighlightSegment> joined(base.begin(), base.end());
  joined.insert(joined.end(), further.begin(), further.end());
  std::vector<Event> events;
  events.reserve(joined.size() * 2);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // Empty or reversed segments make no events.
    if (joined[i].start >= joined[i].end) continue;
    events.push_back({joined[i].start, true, i});
    events.push_back({joined[i].end, false, i});
  }
  // The order within one column does not matter: all events of a column are applied before
  // anything is emitted, and a segment never opens and closes at the same column.
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.column < b.column; });

  // Segments covering the stretch that begins at the current column, best last: the highest
  // priority, then the latest in the joined list.
  std::set<std::pair<std::uint8_t, std::size_t>> active;
  std::vector<HighlightSegment> spans;
  for (std::size_t e = 0; e < events.size();) {
    const std::uint64_t column = events[e].column;
    for (; e < events.size() && events[e].column == column; ++e) {
      const auto key = std::pair(highlight_priority(joined[events[e].index].kind), events[e].index);
      if (events[e].opens) {
        active.insert(key);
      } else {
        active.erase(key);
      }
    }
    // Nothing follows the last column, and stretches covered by no segment produce no span.
    if (e == events.size() || active.empty()) continue;
    const std::uint64_t next = events[e].column;
    const HighlightKind kind = joined[active.rbegin()->second].kind;
    // Neighbours of one kind are merged. If inline code ranked above a heading, a heading 0–10 and
    // code 3–5 would give spans 0–3, 3–5 and 5–10.
    if (!spans.empty() && spans.back().kind == kind && spans.back().end == column) {
      spans.back().end = next;
    } else if (spans.size() >= limit) {
      break;
    } else {
      spans.push_back({column, next, kind});
    }
  }
  return spans;
}

std::vector<std::vector<HighlightSegment>> highlight(std::span<const HighlightLine> lines,
                                                     const HighlightContext* context) {
  std::vector<std::vector<HighlightSegment>> result(lines.size());
  std::size_t byte_budget = kMaxBytes;
  std::size_t span_budget = kMaxSpans;
  FenceState fence;
  // Lines beyond kMaxLines, or after either budget runs out, keep an empty span list.
  for (std::size_t i = 0; i < lines.size() && i < kMaxLines && byte_budget > 0 && span_budget > 0;
       ++i) {
    const std::string_view text = lines[i].text;
    // The prefix is bounded by the line, by the bytes left for the whole prompt and by the
    // per-line limit.
    const std::size_t limit = std::min({text.size(), byte_budget, kMaxLineBytes});
    const std::string_view prefix = text.substr(0, tool_cards::floor_char_boundary(text, limit));
    const bool cut = lines[i].cut || prefix.size() < text.size();
    std::vector<HighlightSegment> further;
    // Without a context, only the Markdown rules apply.
    if (context != nullptr) further = analyze(prefix, cut, i, lines.size(), *context);
    const std::vector<HighlightSegment> marks = markdown_segments(prefix, cut, fence);
    // Markdown segments come first in the joined list, so at equal priority a command or reference
    // segment wins.
    result[i] = segments_to_spans(marks, further, std::min(span_budget, kMaxLineSpans));
    span_budget -= std::min(span_budget, result[i].size());
    // The extra byte counts the line break, so even an empty line uses up budget.
    byte_budget -= std::min(byte_budget, prefix.size() + 1);
  }
  return result;
}

}  // namespace nimb::tui::prompt_highlighting
