// One top-level block's events turned into its line: decoration (list markers, quote bars, task
// boxes, rules, table separators) as spans of their own, tables at their natural widths with the
// records the width layout needs, and fenced code highlighted within the text's budget. Every span
// goes through `push_span`, which keeps the line within its span and byte budget.
#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/unicode.hpp"
#include "render/markdown.hpp"
#include "render/syntax.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/tool_card.hpp"

namespace nimb::tui::markdown {
namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

constexpr std::string_view kLineFeed = "\n";
constexpr std::string_view kQuoteBar = "│ ";
constexpr std::string_view kBullet = "• ";
constexpr std::string_view kRule = "───";
constexpr std::string_view kChecked = "☑ ";
constexpr std::string_view kUnchecked = "☐ ";
constexpr std::string_view kCellSeparator = " │ ";
constexpr std::string_view kHeadRule = "─";
constexpr std::string_view kHeadJoint = "─┼─";
// How many bytes a cut line may keep so that the truncation notice, appended after, still fits the
// line's byte budget.
constexpr std::uint64_t kLineTrimTarget = kLineMaxTextBytes - kTruncationNotice.size();

// A span that ends in either line-end byte closes the current row, which `push` checks before
// adding quote bars.
bool ends_line(std::string_view text) noexcept {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

SpanStyle with_inline(SpanStyle style, InlineStyle inline_style) noexcept {
  style.inline_style = inline_style;
  return style;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

bool is_start(const MarkdownEvent& event, MarkdownTag tag) noexcept {
  return event.kind == MarkdownEventKind::Start && event.tag == tag;
}
bool is_end(const MarkdownEvent& event, MarkdownTag tag) noexcept {
  return event.kind == MarkdownEventKind::End && event.tag == tag;
}

// Only these events draw text, so only they count toward a table cell's width.
bool shows_width(const MarkdownEvent& event) noexcept {
  return event.kind == MarkdownEventKind::Text || event.kind == MarkdownEventKind::Code ||
         event.kind == MarkdownEventKind::InlineHtml;
}

// ---- pipe-table repair -------------------------------------------------------------------------

bool is_trim_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The unescaped pipes of a line that reads as a row of a pipe table, or 0.
std::size_t pipe_row(std::string_view line) noexcept {
  // One trailing line feed and then one carriage return are dropped before the checks.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A line led by a tab, or by more than three spaces, is not taken as a table row.
  if (!line.empty() && line.front() == '\t') return 0;
  std::size_t lead = 0;
  while (lead < line.size() && line[lead] == ' ') ++lead;
  if (lead > 3) return 0;
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && is_trim_space(line[first])) ++first;
  while (last > first && is_trim_space(line[last - 1])) --last;
  const std::string_view trimmed = line.substr(first, last - first);
  if (trimmed.empty() || trimmed.front() != '|' || trimmed.back() != '|') return 0;
  std::size_t pipes = 0;
  bool last_escaped = false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] != '|') continue;
    std::size_t slashes = 0;
    while (slashes < i && trimmed[i - 1 - slashes] == '\\') ++slashes;
    last_escaped = slashes % 2 == 1;
    if (!last_escaped) ++pipes;
  }
  // At least three unescaped pipes, so two cells, and the row must close with an unescaped pipe:
  // "| a | b |" gives 3, while "| a \| b |" gives 0.
  return pipes >= 3 && !last_escaped ? pipes : 0;
}

void shift_events(std::vector<MarkdownEvent>& events, std::size_t offset, std::size_t hidden) {
  for (MarkdownEvent& event : events) {
    // Parsed offsets count from the synthetic text; the hidden header length is taken off, with
    // events inside the header going to 0, and the piece's place in the text is added.
    event.start = offset + saturating_sub(event.start, hidden);
    event.end = offset + saturating_sub(event.end, hidden);
  }
}

// The events of a paragraph whose leading lines are pipe-table rows without a delimiter row, read
// again as a table without a header row (and the rest as a paragraph), or none.
std::optional<std::vector<MarkdownEvent>> repair_pipe_table(const MarkdownEvent& paragraph,
                                                            std::string_view text,
                                                            const LinkDefinitions& definitions) {
  const std::size_t start = std::min(paragraph.start, text.size());
  const std::string_view source = text.substr(start, std::min(paragraph.end, text.size()) - start);
  std::size_t table_bytes = 0;
  std::size_t rows = 0;
  std::size_t pipes = 0;
  // Collects leading rows while each has the pipe count of the first; the first line that is no
  // row, or has another count, ends the table.
  for (std::size_t pos = 0; pos < source.size();) {
    const std::size_t feed = source.find('\n', pos);
    const std::size_t next = feed == std::string_view::npos ? source.size() : feed + 1;
    const std::size_t found = pipe_row(source.substr(pos, next - pos));
    if (found == 0 || (rows > 0 && found != pipes)) break;
    pipes = found;
    ++rows;
    table_bytes = next;
    pos = next;
  }
  // A single row stays a paragraph.
  if (rows < 2) return std::nullopt;

  // A blank header row and its delimiter row in front, so that the rows read as a table body.
  std::string synthetic("|");
  synthetic += repeat(" |", pipes - 1);
  synthetic += "\n|";
  synthetic += repeat("---|", pipes - 1);
  synthetic += '\n';
  const std::size_t hidden = synthetic.size();
  synthetic += source.substr(0, table_bytes);
  std::vector<MarkdownEvent> parsed = parse_piece(synthetic, definitions);
  std::vector<MarkdownEvent> out;
  bool in_head = false;
  // The header's events, its end included, are dropped: `head_ends` is read before the push, while
  // `in_head` is still set.
  for (MarkdownEvent& event : parsed) {
    if (is_start(event, MarkdownTag::TableHead)) in_head = true;
    const bool head_ends = is_end(event, MarkdownTag::TableHead);
    if (!in_head) out.push_back(std::move(event));
    if (head_ends) in_head = false;
  }
  shift_events(out, start, hidden);
  // Lines after the table are parsed on their own and joined to it by a soft break at the table's
  // end.
  if (table_bytes < source.size()) {
    MarkdownEvent soft;
    soft.kind = MarkdownEventKind::SoftBreak;
    soft.start = soft.end = start + table_bytes;
    out.push_back(std::move(soft));
    std::vector<MarkdownEvent> rest = parse_piece(source.substr(table_bytes), definitions);
    shift_events(rest, start + table_bytes, 0);
    std::ranges::move(rest, std::back_inserter(out));
  }
  return out;
}

// The events with every paragraph that reads as a pipe table without a delimiter row read again
// as one, or none when no paragraph does.
std::optional<std::vector<MarkdownEvent>> repaired_events(std::span<const MarkdownEvent> events,
                                                          std::string_view text,
                                                          const LinkDefinitions& definitions) {
  // Stays empty until a paragraph is repaired, so in the usual case nothing is copied and the
  // caller keeps the original events.
  std::optional<std::vector<MarkdownEvent>> out;
  std::size_t copied = 0;  // the events before this one are in `out` as far as it exists
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!is_start(events[i], MarkdownTag::Paragraph)) continue;
    std::size_t end = i + 1;
    while (end < events.size() && !is_end(events[end], MarkdownTag::Paragraph)) ++end;
    // A paragraph without its end event is left as it is.
    if (end == events.size()) continue;
    if (auto repaired = repair_pipe_table(events[i], text, definitions)) {
      if (!out) out.emplace().reserve(events.size());
      out->insert(out->end(), events.begin() + static_cast<std::ptrdiff_t>(copied),
                  events.begin() + static_cast<std::ptrdiff_t>(i));
      std::ranges::move(*repaired, std::back_inserter(*out));
      // Resumes after the paragraph's end event; its start and end are replaced by the repaired
      // events rather than copied.
      i = end;
      copied = end + 1;
    }
  }
  if (out) {
    out->insert(out->end(), events.begin() + static_cast<std::ptrdiff_t>(copied), events.end());
  }
  return out;
}

// ---- one block ---------------------------------------------------------------------------------

struct ListEntry {
  // A list is ordered when the parser gave it a start number; `next` is the number the next item
  // shows.
  bool ordered = false;
  std::uint64_t next = 0;
};

struct CurrentTable {
  // Per column, the widest cell found by `scan_table`, each cell counted up to `kTableWidthCap`.
  std::vector<std::uint64_t> widths;
  MarkdownTable table;
  bool started = false;  // the first row has set the first span and the prefix
  std::uint64_t cell_index = 0;
  bool header_row = false;
  // Index of the first span of the current cell's content, after its left padding.
  std::size_t cell_start = 0;
  // Padding owed to the current cell, pushed when the cell ends.
  std::uint64_t right_padding = 0;
};

struct FencePiece {
  std::string_view text;
  // The piece's byte range within the joined code, the coordinates the highlighter's ranges use.
  std::size_t code_start = 0;
  std::size_t code_end = 0;
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
};

class BlockRenderer {
 public:
  BlockRenderer(std::uint64_t base, std::string_view text, HighlightBudget& budget,
                CodeStats& stats)
      : base_(base), text_(text), budget_(budget), stats_(stats) {
    style_stack_.reserve(kStylesAtFirst);
    // Takes over the thread's gathered list, keeping its capacity; `run` hands it back.
    line_.spans = std::move(gathered_spans());
  }

  MarkdownLine run(std::span<const MarkdownEvent> events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (line_.full) break;
      const MarkdownEvent& event = events[i];
      // Event offsets are relative to `base`; the spans carry absolute source offsets.
      const std::uint64_t s = saturating_add(event.start, base_);
      const std::uint64_t e = saturating_add(event.end, base_);
      if (is_start(event, MarkdownTag::Table)) {
        // Widths are scanned over the whole table first, so every cell can be padded as it is
        // drawn.
        scan_table(events.subspan(i));
        start(event, s);
      } else if (is_start(event, MarkdownTag::TableCell) && table_) {
        // The current cell's own drawn width, which `table_cell` subtracts from the column width
        // to get its padding.
        cell_width_ = 0;
        for (std::size_t j = i + 1; j < events.size() && !is_end(events[j], MarkdownTag::TableCell);
             ++j) {
          if (shows_width(events[j])) {
            cell_width_ = saturating_add(cell_width_, term::display_width(events[j].text));
          }
        }
        start(event, s);
      } else if (is_start(event, MarkdownTag::CodeBlock) && event.fenced) {
        std::size_t end = i + 1;
        while (end < events.size() && !is_end(events[end], MarkdownTag::CodeBlock)) ++end;
        // A fence whose end event is present is handled whole; otherwise its content falls through
        // as ordinary events in code style.
        if (end < events.size()) {
          fenced_code(events.subspan(i, end - i + 1), s);
          i = end;
        } else {
          start(event, s);
        }
      } else if (event.kind == MarkdownEventKind::Start) {
        start(event, s);
      } else if (event.kind == MarkdownEventKind::End) {
        finish(event, e);
      } else {
        other(event, s, e);
      }
    }
    // The text ended inside a table; what was drawn of it is still recorded.
    if (table_) finish_open_table();
    line_.tables = std::move(tables_);
    // The line keeps a list of exactly its spans; the thread keeps the one they were gathered in.
    std::vector<StyledSpan> gathered = std::move(line_.spans);
    // Copying into a fresh vector gives the line a list sized to its spans instead of the gathered
    // list's capacity.
    line_.spans.assign(std::make_move_iterator(gathered.begin()),
                       std::make_move_iterator(gathered.end()));
    gathered.clear();
    // A list grown past this capacity is dropped rather than kept by the thread.
    if (gathered.capacity() <= kGatheredSpansKept) gathered_spans() = std::move(gathered);
    return std::move(line_);
  }

 private:
  void push(std::string_view text, std::uint64_t s, std::uint64_t e, SpanStyle style) {
    // The lines of a code or HTML block end in their own line feeds: inside a quote, whatever
    // comes after one starts a row of the quote and carries its bars.
    if (quote_depth_ > 0 && !line_.open && !line_.spans.empty() &&
        style.inline_style != InlineStyle::QuoteBar) {
      // Styled as around the block, not as its code.
      push_bars(s, style_stack_.empty() ? SpanStyle{} : style_stack_.back());
    }
    push_span(line_, text, s, e, style);
  }

  // The bars of every quote around, at `p`.
  void push_bars(std::uint64_t p) { push_bars(p, style_); }
  void push_bars(std::uint64_t p, SpanStyle around) {
    // Bars are capped at `kQuoteBarsMax` and take no source range, starting and ending at `p`.
    push_span(line_, repeat(kQuoteBar, std::min<std::uint64_t>(quote_depth_, kQuoteBarsMax)), p, p,
              with_inline(around, InlineStyle::QuoteBar));
  }

  void line_break(std::uint64_t p) {
    push(kLineFeed, p, p, style_);
    // A break inside a quote starts the next row with its bars.
    if (quote_depth_ > 0) push_bars(p);
  }

  bool in_container() const noexcept { return quote_depth_ > 0 || !lists_.empty(); }

  bool last_span_is_bars() const noexcept {
    return !line_.spans.empty() && line_.spans.back().style.inline_style == InlineStyle::QuoteBar;
  }

  // A nested block that starts on an open line inside an item or quote begins a line of its own,
  // unless it follows its parent's marker or bars directly. True when it broke the line.
  bool break_for_nested_block(std::uint64_t s) {
    // A block right after an item marker or quote bars stays on that row.
    if (just_decorated_) {
      just_decorated_ = false;
      return false;
    }
    if (line_.open && in_container()) {
      line_break(s);
      return true;
    }
    return false;
  }

  void start(const MarkdownEvent& event, std::uint64_t s) {
    // Every start saves the style, and each end restores it in `finish`, so nested styles unwind
    // in order.
    style_stack_.push_back(style_);
    switch (event.tag) {
      case MarkdownTag::Paragraph:
        if (just_decorated_) {
          just_decorated_ = false;
        } else if (line_.open && in_container()) {
          line_break(s);
        }
        break;
      case MarkdownTag::Heading:
        break_for_nested_block(s);
        style_.block = BlockStyle::Heading;
        style_.heading_level = event.heading_level;
        break;
      case MarkdownTag::BlockQuote: {
        const bool after_decoration = just_decorated_;
        const bool broke = break_for_nested_block_after_depth_rise(s);
        // After a marker or outer bars only this quote's one bar is added, and none past the cap;
        // this keeps the row in step with the capped count `push_bars` draws.
        if (after_decoration) {
          if (quote_depth_ <= kQuoteBarsMax) {
            push(kQuoteBar, s, s, with_inline(style_, InlineStyle::QuoteBar));
          }
        } else if (!broke) {
          push_bars(s);
        }
        just_decorated_ = true;
        break;
      }
      case MarkdownTag::CodeBlock:
        break_for_nested_block(s);
        style_.block = BlockStyle::CodeBlock;
        break;
      case MarkdownTag::HtmlBlock:
        break_for_nested_block(s);
        break;
      case MarkdownTag::List:
        // Start-less lists are unordered and number from 0, which they never show.
        lists_.push_back({event.list_start.has_value(), event.list_start.value_or(0)});
        break;
      case MarkdownTag::Item:
        item(s);
        break;
      case MarkdownTag::TableHead:
      case MarkdownTag::TableRow:
        table_row(event.tag == MarkdownTag::TableHead, s);
        break;
      case MarkdownTag::TableCell:
        if (table_) table_cell(s);
        break;
      case MarkdownTag::Emphasis:
        style_.italic = 1;
        break;
      case MarkdownTag::Strong:
        style_.bold = 1;
        break;
      case MarkdownTag::Strikethrough:
        style_.strikethrough = 1;
        break;
      case MarkdownTag::Link:
      case MarkdownTag::Image:
        style_.inline_style = InlineStyle::Link;
        break;
      case MarkdownTag::Table:
        break;
    }
  }

  // A quote raises the depth first, so that a line break it makes carries its own bar as well.
  bool break_for_nested_block_after_depth_rise(std::uint64_t s) {
    const bool after_decoration = just_decorated_;
    just_decorated_ = false;
    const bool must_break = !after_decoration && line_.open && in_container();
    // The depth is raised before the break, so the bars on the new row include this quote.
    quote_depth_ = saturating_add(quote_depth_, 1);
    if (must_break) line_break(s);
    return must_break;
  }

  void item(std::uint64_t s) {
    // An item directly after quote bars stays on their row; otherwise an open row is ended first,
    // with bars when inside a quote.
    if (line_.open && !(just_decorated_ && last_span_is_bars())) {
      if (quote_depth_ > 0) {
        line_break(s);
      } else {
        push(kLineFeed, s, s, style_);
      }
    }
    // Two spaces per level of nesting below the outermost list, at most eight levels: the third
    // item of a second-level ordered list gets "  3. ".
    std::string marker = repeat(
        "  ", std::min<std::size_t>(lists_.empty() ? 0 : lists_.size() - 1, kNestingIndentMax));
    if (!lists_.empty() && lists_.back().ordered) {
      marker += std::to_string(lists_.back().next) + ". ";
      lists_.back().next = saturating_add(lists_.back().next, 1);
    } else {
      marker += kBullet;
    }
    push(marker, s, s, with_inline(style_, InlineStyle::Marker));
    just_decorated_ = true;
  }

  void table_row(bool header, std::uint64_t s) {
    if (just_decorated_) {
      just_decorated_ = false;
    } else if (line_.open) {
      line_break(s);
    }
    if (!table_) return;
    // The first row fixes where the table's spans begin and the prefix the width layout repeats on
    // every row.
    if (!table_->started) {
      table_->started = true;
      table_->table.first_span = line_.spans.size();
      table_->table.prefix = table_prefix();
    }
    table_->table.rows.emplace_back();
    table_->cell_index = 0;
    table_->header_row = header;
  }

  void table_cell(std::uint64_t s) {
    if (table_->header_row) style_.bold = 1;
    const std::size_t column = static_cast<std::size_t>(table_->cell_index);
    const std::uint64_t width = column < table_->widths.size() ? table_->widths[column] : 0;
    // Saturates to 0 when the cell is wider than the capped column.
    const std::uint64_t padding = saturating_sub(width, cell_width_);
    const Alignment alignment = column < table_->table.alignments.size()
                                    ? table_->table.alignments[column]
                                    : Alignment::None;
    // Right alignment puts all padding in front, centre puts the rounded-down half there: width 10
    // and cell 3 give padding 7, 3 in front and 4 after.
    const std::uint64_t left = alignment == Alignment::Right    ? padding
                               : alignment == Alignment::Center ? padding / 2
                                                                : 0;
    table_->right_padding = padding - left;
    push(std::string(static_cast<std::size_t>(left), ' '), s, s, style_);
    table_->cell_start = line_.spans.size();
  }

  // What stands in front of the table on its first line: quote bars as they are, anything else as
  // blank columns.
  std::string table_prefix() const {
    // Starts after the last span holding a line feed, that is, at the start of the table's first
    // row.
    std::size_t from = 0;
    for (std::size_t i = line_.spans.size(); i > 0; --i) {
      if (line_.spans[i - 1].text.find('\n') != std::string::npos) {
        from = i;
        break;
      }
    }
    std::string prefix;
    for (std::size_t i = from; i < line_.spans.size(); ++i) {
      const StyledSpan& span = line_.spans[i];
      if (span.style.inline_style == InlineStyle::QuoteBar) {
        prefix += span.text;
      } else {
        // A non-bar decoration such as an item marker becomes spaces of its display width, so
        // later rows line up under the first.
        prefix.append(term::display_width(span.text), ' ');
      }
    }
    return prefix;
  }

  void scan_table(std::span<const MarkdownEvent> events) {
    CurrentTable table;
    table.table.alignments = events.front().alignments;
    table.widths.assign(table.table.alignments.size(), 0);
    std::size_t column = 0;
    std::uint64_t width = 0;
    // Stops at the table's end event; cells beyond the aligned columns are counted but not stored.
    for (std::size_t i = 1; i < events.size() && !is_end(events[i], MarkdownTag::Table); ++i) {
      const MarkdownEvent& event = events[i];
      if (is_start(event, MarkdownTag::TableHead) || is_start(event, MarkdownTag::TableRow)) {
        column = 0;
      } else if (is_start(event, MarkdownTag::TableCell)) {
        width = 0;
      } else if (shows_width(event)) {
        width = saturating_add(width, term::display_width(event.text));
      } else if (is_end(event, MarkdownTag::TableCell)) {
        if (column < table.widths.size()) {
          table.widths[column] = std::max(table.widths[column], std::min(width, kTableWidthCap));
        }
        ++column;
      }
    }
    table_ = std::move(table);
  }

  void finish(const MarkdownEvent& event, std::uint64_t e) {
    switch (event.tag) {
      case MarkdownTag::Table:
        if (table_) {
          table_->table.end_span = line_.spans.size();
          // A table with no row gets an empty span range at the current end.
          if (!table_->started) table_->table.first_span = line_.spans.size();
          tables_.push_back(std::move(table_->table));
          table_.reset();
        }
        break;
      case MarkdownTag::TableCell:
        if (table_) {
          if (!table_->table.rows.empty()) {
            table_->table.rows.back().push_back({table_->cell_start, line_.spans.size()});
          }
          table_->cell_index = saturating_add(table_->cell_index, 1);
          // The right padding is pushed even after the last cell; only the separator is left out
          // there.
          push(std::string(static_cast<std::size_t>(table_->right_padding), ' '), e, e, style_);
          if (table_->cell_index < table_->table.alignments.size()) {
            push(kCellSeparator, e, e, with_inline(style_, InlineStyle::Marker));
          }
        }
        break;
      case MarkdownTag::TableHead:
        if (table_) {
          line_break(e);
          const SpanStyle marker = with_inline(style_, InlineStyle::Marker);
          // The rule under the header: each column's width of rule characters, joined by a joint
          // as wide as the cell separator; widths 3 and 5 give "───", then "─┼─" and "─────".
          for (std::size_t c = 0; c < table_->widths.size(); ++c) {
            const auto width = static_cast<std::size_t>(table_->widths[c]);
            push((c == 0 ? std::string() : std::string(kHeadJoint)) + repeat(kHeadRule, width), e,
                 e, marker);
          }
        }
        break;
      case MarkdownTag::BlockQuote:
        quote_depth_ = saturating_sub(quote_depth_, 1);
        break;
      case MarkdownTag::List:
        if (!lists_.empty()) lists_.pop_back();
        break;
      default:
        break;
    }
    restore_style();
  }

  void restore_style() {
    if (style_stack_.empty()) {
      style_ = SpanStyle{};
    } else {
      style_ = style_stack_.back();
      style_stack_.pop_back();
    }
  }

  // The text stopped inside a table: rows that do not fit the columns or the spans are dropped.
  void finish_open_table() {
    MarkdownTable& table = table_->table;
    const std::size_t columns = table.alignments.size();
    // Rows with a wrong cell count, such as a row cut short, or with a cell past the kept spans,
    // are dropped.
    std::erase_if(table.rows, [&](const std::vector<MarkdownTable::Cell>& row) {
      return row.size() != columns ||
             std::ranges::any_of(row, [&](const MarkdownTable::Cell& cell) {
               return cell.first_span > line_.spans.size();
             });
    });
    if (!table.rows.empty()) {
      const auto notice = std::ranges::find_if(line_.spans, [](const StyledSpan& span) {
        return span.style.inline_style == InlineStyle::Marker && span.text == kTruncationNotice;
      });
      // The table ends at the line's truncation notice, or at the span count when there is none.
      table.end_span = static_cast<std::size_t>(notice - line_.spans.begin());
      if (!table_->started) table.first_span = line_.spans.size();
      tables_.push_back(std::move(table));
    }
    table_.reset();
  }

  void other(const MarkdownEvent& event, std::uint64_t s, std::uint64_t e) {
    switch (event.kind) {
      case MarkdownEventKind::Text:
        push(event.text, s, e, style_);
        break;
      case MarkdownEventKind::Code:
        push(event.text, s, e, with_inline(style_, InlineStyle::InlineCode));
        break;
      case MarkdownEventKind::Html:
      case MarkdownEventKind::InlineHtml: {
        SpanStyle raw = style_;
        raw.block = BlockStyle::RawHtml;
        // Raw HTML drops the heading level so a heading's style does not carry into it.
        raw.heading_level = 0;
        push(event.text, s, e, raw);
        break;
      }
      case MarkdownEventKind::SoftBreak:
      case MarkdownEventKind::HardBreak:
        line_break(s);
        break;
      case MarkdownEventKind::Rule:
        push(kRule, s, s, with_inline(style_, InlineStyle::Marker));
        break;
      case MarkdownEventKind::TaskListMarker:
        push(event.checked ? kChecked : kUnchecked, s, s, with_inline(style_, InlineStyle::Marker));
        break;
      default:
        break;
    }
  }

  // Whether the fence that opens `source` is closed by a later line of it.
  static bool fence_closed(std::string_view source, std::size_t last_piece_end) {
    if (source.empty() || (source.front() != '`' && source.front() != '~')) return false;
    const char fence = source.front();
    std::size_t run = 0;
    while (run < source.size() && source[run] == fence) ++run;
    if (run < 3) return false;
    const std::size_t feed = source.find('\n');
    const std::size_t after_open = feed == std::string_view::npos ? source.size() : feed + 1;
    // The search for a closing fence starts after the opening line, or after the last content
    // piece when that is later.
    std::size_t pos = std::min(std::max(after_open, last_piece_end), source.size());
    while (pos < source.size()) {
      const std::size_t nl = source.find('\n', pos);
      const std::size_t next = nl == std::string_view::npos ? source.size() : nl + 1;
      std::string_view line = source.substr(pos, (nl == std::string_view::npos ? next : nl) - pos);
      pos = next;
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t first = 0;
      // Indentation and quote markers are stripped so a closing fence inside a quote still counts.
      while (first < line.size() &&
             (line[first] == ' ' || line[first] == '\t' || line[first] == '>'))
        ++first;
      line.remove_prefix(first);
      // Blank lines are skipped; the first non-blank line alone decides.
      if (line.find_first_not_of(" \t\v\f") == std::string_view::npos) continue;
      std::size_t closing = 0;
      while (closing < line.size() && line[closing] == fence) ++closing;
      // Closed only by a run of the same character at least as long as the opening, followed by
      // nothing but spaces or tabs.
      return closing >= run &&
             line.substr(closing).find_first_not_of(" \t") == std::string_view::npos;
    }
    return false;
  }

  void fenced_code(std::span<const MarkdownEvent> events, std::uint64_t s) {
    const MarkdownEvent& open = events.front();
    start(open, s);
    std::vector<FencePiece> pieces;
    std::size_t length = 0;
    // The events between the fence's start and end; only text events form the code.
    for (const MarkdownEvent& event : events.subspan(1, events.size() - 2)) {
      if (event.kind != MarkdownEventKind::Text) continue;
      pieces.push_back({event.text, length, length + event.text.size(),
                        saturating_add(event.start, base_), saturating_add(event.end, base_)});
      length += event.text.size();
    }
    const std::size_t block_start = std::min(open.start, text_.size());
    const std::string_view source =
        text_.substr(block_start, std::min(open.end, text_.size()) - block_start);
    const std::size_t last_piece_end =
        pieces.empty()
            ? 0
            : saturating_sub(saturating_sub(pieces.back().source_end, base_), block_start);
    const bool closed = fence_closed(source, last_piece_end);

    // Each fence counts, highlighted or not.
    stats_.fenced_blocks = saturating_add(stats_.fenced_blocks, 1);
    bool highlighted = false;
    // Both byte counters must leave room for this block, and the span attempts must not be spent.
    if (closed && saturating_add(budget_.highlighted_bytes, length) <= kHighlightMaxBytes &&
        saturating_add(budget_.attempted_bytes, length) <= kHighlightMaxBytes &&
        budget_.attempted_spans < kHighlightMaxSpans) {
      // Joined only here: an open fence or one past the budget is drawn line by line.
      std::string code;
      code.reserve(length);
      for (const FencePiece& piece : pieces) code += piece.text;
      highlighted = highlight(open.text, code, pieces);
    }
    if (!highlighted) {
      stats_.plain_blocks = saturating_add(stats_.plain_blocks, 1);
      // Unhighlighted code is drawn from the original events, in the code style set by `start`.
      for (const MarkdownEvent& event : events.subspan(1, events.size() - 2)) {
        if (line_.full) break;
        other(event, saturating_add(event.start, base_), saturating_add(event.end, base_));
      }
    }
    // Pairs with the `start` above; the fence's end event is skipped by `run`, so `finish` never
    // sees it.
    restore_style();
  }

  bool highlight(std::string_view info, std::string_view code,
                 const std::vector<FencePiece>& pieces) {
    const syntax::HighlightResult result = syntax::highlight_code(info, code);
    if (!result) {
      // A failed highlight still counts against the attempted budget and the statistics, then
      // falls back to plain code.
      budget_.attempted_bytes = saturating_add(budget_.attempted_bytes, result.error().bytes);
      budget_.attempted_spans = saturating_add(budget_.attempted_spans, result.error().ranges);
      stats_.code_bytes = saturating_add(stats_.code_bytes, result.error().bytes);
      stats_.code_lines = saturating_add(stats_.code_lines, result.error().lines);
      stats_.highlight_spans = saturating_add(stats_.highlight_spans, result.error().ranges);
      return false;
    }
    budget_.attempted_bytes = saturating_add(budget_.attempted_bytes, code.size());
    stats_.code_bytes = saturating_add(stats_.code_bytes, code.size());
    stats_.code_lines = saturating_add(stats_.code_lines, result->lines);
    std::uint64_t n = 0;
    // A first pass only counts the spans, so a block that would exceed the span budget draws
    // nothing highlighted.
    for_each_intersection(result->ranges, pieces, [&](auto&&...) { ++n; });
    stats_.highlight_spans = saturating_add(stats_.highlight_spans, n);
    budget_.attempted_spans = saturating_add(budget_.attempted_spans, n);
    if (saturating_add(budget_.highlighted_spans, n) > kHighlightMaxSpans ||
        budget_.attempted_spans > kHighlightMaxSpans) {
      return false;
    }
    budget_.highlighted_bytes = saturating_add(budget_.highlighted_bytes, code.size());
    budget_.highlighted_spans = saturating_add(budget_.highlighted_spans, n);
    stats_.highlighted_blocks = saturating_add(stats_.highlighted_blocks, 1);
    for_each_intersection(
        result->ranges, pieces,
        [&](const syntax::HighlightRange& range, const FencePiece& piece, std::size_t from,
            std::size_t to) {
          const std::uint64_t length = piece.source_end - piece.source_start;
          SpanStyle style = style_;
          style.highlight = range.highlight;
          // The source offsets are clamped to the piece's own source range.
          push(code.substr(from, to - from),
               piece.source_start + std::min<std::uint64_t>(from - piece.code_start, length),
               piece.source_start + std::min<std::uint64_t>(to - piece.code_start, length), style);
        });
    return true;
  }

  // Calls `visit(range, piece, from, to)` for each non-empty overlap, both lists in code order.
  template <typename Visit>
  static void for_each_intersection(const std::vector<syntax::HighlightRange>& ranges,
                                    const std::vector<FencePiece>& pieces, Visit&& visit) {
    std::size_t p = 0;
    for (const syntax::HighlightRange& range : ranges) {
      while (p < pieces.size() && pieces[p].code_end <= range.start) ++p;
      for (std::size_t q = p; q < pieces.size() && pieces[q].code_start < range.end; ++q) {
        const std::size_t from = std::max(range.start, pieces[q].code_start);
        const std::size_t to = std::min(range.end, pieces[q].code_end);
        if (from < to) visit(range, pieces[q], from, to);
      }
    }
  }

  // Deep enough for an emphasis in a paragraph of a nested item, in one allocation.
  static constexpr std::size_t kStylesAtFirst = 8;
  // Largest gathered list capacity the thread keeps between blocks.
  static constexpr std::size_t kGatheredSpansKept = 1024;

  // The list a block's spans are gathered in, kept from block to block: it grows to the largest
  // block once instead of step by step in every block.
  static std::vector<StyledSpan>& gathered_spans() {
    thread_local std::vector<StyledSpan> spans;
    return spans;
  }

  std::uint64_t base_;
  std::string_view text_;
  HighlightBudget& budget_;
  CodeStats& stats_;
  MarkdownLine line_;
  SpanStyle style_;
  std::vector<SpanStyle> style_stack_;
  std::vector<ListEntry> lists_;
  std::uint64_t quote_depth_ = 0;
  // Set after an item marker or quote bars, so that the next block continues on that row instead
  // of breaking.
  bool just_decorated_ = false;
  std::vector<MarkdownTable> tables_;
  std::optional<CurrentTable> table_;
  // Set by `run` for each cell just before `table_cell` reads it.
  std::uint64_t cell_width_ = 0;
};

// The amounts one block took; saturating, so a counter that did not grow gives 0.
HighlightBudget used_since(const HighlightBudget& before, const HighlightBudget& after) noexcept {
  return {saturating_sub(after.highlighted_bytes, before.highlighted_bytes),
          saturating_sub(after.highlighted_spans, before.highlighted_spans),
          saturating_sub(after.attempted_bytes, before.attempted_bytes),
          saturating_sub(after.attempted_spans, before.attempted_spans)};
}

}  // namespace

void push_span(MarkdownLine& line, std::string_view text, std::uint64_t source_start,
               std::uint64_t source_end, SpanStyle style) {
  // Once full, a line takes nothing more; the notice is already its last span.
  if (text.empty() || line.full) return;
  std::uint64_t notice_start = source_start;
  // At the span limit, the last span gives way so the notice becomes the 4096th span; the notice's
  // start moves back to the removed span's start.
  if (line.spans.size() >= kLineMaxSpans) {
    line.full = true;
    while (line.spans.size() > kLineMaxSpans - 1) {
      if (line.spans.empty()) protocol::fatal(kFullBudgetWithoutSpan);
      notice_start = std::min(notice_start, line.spans.back().source_start);
      line.text_bytes -= line.spans.back().text.size();
      line.spans.pop_back();
    }
  } else if (line.text_bytes + text.size() <= kLineMaxTextBytes) {
    // The offset field is the span's byte position in the line's text, clamped to 32 bits.
    line.spans.push_back({std::string(text), source_start, source_end,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(
                              line.text_bytes, std::numeric_limits<std::uint32_t>::max())),
                          style});
    line.text_bytes += text.size();
    line.open = !ends_line(text);
    return;
  } else {
    line.full = true;
  }
  while (line.text_bytes > kLineTrimTarget) {
    if (line.spans.empty()) protocol::fatal(kNoLastSpan);
    StyledSpan& last = line.spans.back();
    // Bytes to remove so the 39-byte notice fits: a line of 262140 bytes must shed 35.
    const std::uint64_t excess = line.text_bytes + kTruncationNotice.size() - kLineMaxTextBytes;
    if (last.text.size() <= excess) {
      notice_start = std::min(notice_start, last.source_start);
      line.text_bytes -= last.text.size();
      line.spans.pop_back();
      continue;
    }
    std::size_t keep = last.text.size() - static_cast<std::size_t>(excess);
    while (keep > 0 && (static_cast<unsigned char>(last.text[keep]) & 0xC0) == 0x80) --keep;
    line.text_bytes -= last.text.size() - keep;
    last.text.resize(keep);
    const std::uint64_t source_length = saturating_sub(last.source_end, last.source_start);
    // The notice starts where the kept text ends in the source.
    notice_start =
        std::min(notice_start, last.source_start + std::min<std::uint64_t>(keep, source_length));
    if (last.text.empty()) line.spans.pop_back();
  }
  SpanStyle marker;
  marker.inline_style = InlineStyle::Marker;
  // The notice covers the source from the first removed byte up to the span that did not fit.
  line.spans.push_back({std::string(kTruncationNotice), notice_start, source_start,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(
                            line.text_bytes, std::numeric_limits<std::uint32_t>::max())),
                        marker});
  line.text_bytes += kTruncationNotice.size();
  line.open = true;
}

MarkdownLine render_events(std::span<const MarkdownEvent> events, std::uint64_t block_start,
                           std::uint64_t block_end, std::uint64_t base, std::string_view text,
                           const LinkDefinitions& definitions, HighlightBudget& budget,
                           CodeStats& stats) {
  // Paragraphs that read as header-less pipe tables are re-parsed as tables before drawing.
  const std::optional<std::vector<MarkdownEvent>> repair =
      repaired_events(events, text, definitions);
  const std::span<const MarkdownEvent> repaired = repair ? std::span(*repair) : events;
  const HighlightBudget before = budget;
  MarkdownLine line = BlockRenderer(base, text, budget, stats).run(repaired);
  line.source_start = block_start;
  line.source_end = block_end;
  // The highlight amounts this block alone took from the shared budget.
  line.highlight_budget_used = used_since(before, budget);
  line.has_table = std::ranges::any_of(
      repaired, [](const MarkdownEvent& event) { return is_start(event, MarkdownTag::Table); });
  // Stays false even when the line ends in a span-level truncation notice.
  line.truncation_notice = false;
  return line;
}

}  // namespace nimb::tui::markdown
