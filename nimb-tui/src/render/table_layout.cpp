// Choosing column widths for a table, wrapping its cells, and drawing the grid span by span through
// the same line budget as the renderer.
#include "render/table_layout.hpp"

#include <algorithm>
#include <numeric>

#include "nimb/term/unicode.hpp"
#include "text/display_safe.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/tool_card.hpp"

namespace nimb::tui::table_layout {
namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

constexpr std::string_view kHorizontal = "─";
constexpr std::string_view kVertical = "│";

SpanStyle frame_style() noexcept {
  SpanStyle style;
  style.inline_style = InlineStyle::TableFrame;
  return style;
}

bool is_white_space_grapheme(std::string_view grapheme) noexcept {
  return term::is_white_space_text(grapheme);
}

std::uint64_t text_width(std::string_view text) noexcept { return term::display_width(text); }

// The source offset that byte `offset` of a fragment's text stands for.
std::uint64_t source_at(const StyledSpan& fragment, std::size_t offset) noexcept {
  const std::uint64_t length = saturating_sub(fragment.source_end, fragment.source_start);
  return fragment.source_start + std::min<std::uint64_t>(offset, length);
}

// `narrow` means `widths` holds a single width, for a one-column grid into which each cell is
// drawn on its own.
struct Layout {
  std::vector<std::uint64_t> widths;
  bool narrow = false;
};

// Needs at least one column. A grid of n columns costs 3n+1 frame columns besides content. Below
// 5n+1 available, which leaves fewer than two content columns each, the table turns narrow with
// width `available - 4`: room for `│ `, the cell and ` │`.
Layout choose_widths(const MarkdownLine& line, const MarkdownTable& table,
                     std::uint64_t available) {
  const std::size_t columns = table.alignments.size();
  if (available < 5 * static_cast<std::uint64_t>(columns) + 1) {
    return {{available - 4}, true};
  }
  // Natural widths start at 1, so an empty column still gets one column of content; cells beyond
  // the alignment count are ignored.
  std::vector<std::uint64_t> natural(columns, 1);
  for (const auto& row : table.rows) {
    for (std::size_t c = 0; c < std::min(row.size(), columns); ++c) {
      const std::span<const StyledSpan> spans(line.spans.data() + row[c].first_span,
                                              row[c].end_span - row[c].first_span);
      std::uint64_t width = 0;
      for (const StyledSpan& fragment : expand_cells(spans)) {
        width = saturating_add(width, text_width(fragment.text));
      }
      natural[c] = std::max(natural[c], width);
    }
  }
  const std::uint64_t budget = available - (3 * static_cast<std::uint64_t>(columns) + 1);
  const auto total_at = [&](std::uint64_t cap) {
    std::uint64_t sum = 0;
    for (const std::uint64_t n : natural) sum = saturating_add(sum, std::min(n, cap));
    return sum;
  };
  // Binary search for the largest cap whose capped total still fits the budget; taking the upper
  // midpoint keeps `lo = mid` from looping. Example: naturals {10, 10} with budget 9: cap 4 gives
  // 8 and cap 5 gives 10, so the cap is 4.
  std::uint64_t lo = 1;
  std::uint64_t hi = *std::ranges::max_element(natural);
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (total_at(mid) <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  Layout layout;
  for (const std::uint64_t n : natural) layout.widths.push_back(std::min(n, lo));
  // Budget left under the cap is handed out one column at a time, left to right, only to columns
  // cut short. In the example above, the first column gets the spare 1 and the widths become {5,
  // 4}.
  std::uint64_t leftover = saturating_sub(budget, total_at(lo));
  for (std::size_t c = 0; c < columns && leftover > 0; ++c) {
    if (layout.widths[c] < natural[c]) {
      ++layout.widths[c];
      --leftover;
    }
  }
  return layout;
}

// True when any table or cell names span indices outside the line; such a line is left as it is
// rather than indexed out of range.
bool refers_beyond(const MarkdownLine& line) noexcept {
  const std::size_t count = line.spans.size();
  return std::ranges::any_of(line.tables, [count](const MarkdownTable& table) {
    if (table.end_span > count || table.first_span > table.end_span) return true;
    return std::ranges::any_of(table.rows, [count](const auto& row) {
      return std::ranges::any_of(row, [count](const MarkdownTable::Cell& cell) {
        return cell.end_span > count || cell.first_span > cell.end_span;
      });
    });
  });
}

void copy_spans(MarkdownLine& out, const MarkdownLine& line, std::size_t from, std::size_t to) {
  // Stops as soon as `out` reports full; later spans are dropped.
  for (std::size_t i = from; i < to && !out.full; ++i) {
    const StyledSpan& span = line.spans[i];
    markdown::push_span(out, span.text, span.source_start, span.source_end, span.style);
  }
}

void lay_out_one(MarkdownLine& out, const MarkdownLine& line, const MarkdownTable& table,
                 std::uint64_t width) {
  const std::size_t columns = table.alignments.size();
  const std::uint64_t available = saturating_sub(width, text_width(table.prefix));
  // With no columns or too little room, the table's spans are copied unchanged.
  if (columns == 0 || available < kMinAvailableWidth) {
    copy_spans(out, line, table.first_span, table.end_span);
    return;
  }
  const Layout layout = choose_widths(line, table, available);
  // Rules use the source position of the table's first span as a zero-length anchor, or the line
  // start when there is no such span.
  const std::uint64_t top = table.first_span < line.spans.size()
                                ? line.spans[table.first_span].source_start
                                : line.source_start;
  const StyledSpan top_rule = rule_row(kTopJoints, layout.widths, top);
  markdown::push_span(out, top_rule.text, top_rule.source_start, top_rule.source_end,
                      top_rule.style);
  for (std::size_t r = 0; r < table.rows.size() && !out.full; ++r) {
    const auto& row = table.rows[r];
    // In the narrow form every cell of a row is drawn as a row of its own, without alignment; a
    // rule still follows only the whole row.
    if (layout.narrow) {
      for (const MarkdownTable::Cell& cell : row) {
        render_row(out, line, std::span(&cell, 1), layout.widths, {}, table.prefix);
      }
    } else {
      render_row(out, line, row, layout.widths, table.alignments, table.prefix);
    }
    const std::uint64_t position = !row.empty() && row.front().first_span < line.spans.size()
                                       ? line.spans[row.front().first_span].source_start
                                       : top;
    // Each rule starts on a new visual line behind the table's prefix. The last row gets the
    // bottom joints and the others the middle ones.
    std::string rule_start("\n");
    rule_start += table.prefix;
    markdown::push_span(out, rule_start, position, position, frame_style());
    const StyledSpan rule = rule_row(r + 1 == table.rows.size() ? kBottomJoints : kMiddleJoints,
                                     layout.widths, position);
    markdown::push_span(out, rule.text, rule.source_start, rule.source_end, rule.style);
  }
}

SharedMarkdownLine lay_out_line(const MarkdownLine& line, std::uint64_t width) {
  auto out = std::make_shared<MarkdownLine>();
  out->source_start = line.source_start;
  out->source_end = line.source_end;
  out->highlight_budget_used = line.highlight_budget_used;
  out->has_table = line.has_table;
  out->truncation_notice = line.truncation_notice;
  std::size_t copy_from = 0;
  for (const MarkdownTable& table : line.tables) {
    if (out->full) break;
    // Spans between tables are copied as they are. `copy_from` only grows, so spans are not copied
    // twice when a table starts before the previous one ends.
    if (table.first_span > copy_from) copy_spans(*out, line, copy_from, table.first_span);
    lay_out_one(*out, line, table, width);
    copy_from = std::max(copy_from, table.end_span);
  }
  // A truncation notice right after the tables gets its own newline, so it does not join the
  // bottom rule.
  if (copy_from < line.spans.size() && line.spans[copy_from].text == markdown::kTruncationNotice) {
    const std::uint64_t at = line.spans[copy_from].source_start;
    markdown::push_span(*out, "\n", at, at, frame_style());
  }
  copy_spans(*out, line, copy_from, line.spans.size());
  return out;
}

}  // namespace

StyledSpan rule_row(const Joints& joints, std::span<const std::uint64_t> widths,
                    std::uint64_t position) {
  std::string text(joints.left);
  // Each column spans its width plus two padding columns; widths {3, 1} with top joints give
  // ┌─────┬───┐.
  for (std::size_t c = 0; c < widths.size(); ++c) {
    for (std::uint64_t i = 0; i < widths[c] + 2; ++i) text += kHorizontal;
    text += c + 1 == widths.size() ? joints.right : joints.middle;
  }
  return {std::move(text), position, position, 0, frame_style()};
}

std::vector<StyledSpan> expand_cells(std::span<const StyledSpan> spans) {
  std::vector<StyledSpan> fragments;
  fragments.reserve(spans.size());
  // `column` runs across all spans of the cell, so a tab in a later span expands from where the
  // earlier spans left off.
  std::size_t column = 0;
  for (const StyledSpan& span : spans) {
    StyledSpan fragment = span;
    // The fragment keeps its span's source range and style; only its text is rebuilt.
    fragment.text.clear();
    const std::string_view text = span.text;
    for (std::size_t pos = 0; pos < text.size();) {
      // Printable ASCII that nothing joins shows as it is, a column a character.
      const std::size_t run = term::lone_printable_ascii_run(text, pos, text.size() - pos);
      if (run > 0) {
        fragment.text.append(text.substr(pos, run));
        column = saturating_add(column, run);
        pos += run;
        continue;
      }
      const std::size_t end = term::grapheme_end(text, pos);
      const std::string shown = display::expand_grapheme(text.substr(pos, end - pos), column);
      column = saturating_add(column, text_width(shown));
      fragment.text += shown;
      pos = end;
    }
    fragments.push_back(std::move(fragment));
  }
  return fragments;
}

WrappedCell wrap_cell(std::vector<StyledSpan> fragments, std::uint64_t width) {
  WrappedCell cell;
  cell.fragments = std::move(fragments);
  for (const StyledSpan& fragment : cell.fragments) cell.text += fragment.text;
  const std::string_view text = cell.text;
  // An empty cell still gets one empty line, so every cell has at least one line.
  if (text.empty()) {
    cell.lines.emplace_back(0, 0);
    return cell;
  }
  std::size_t pos = 0;
  // Lines past `kMaxCellLines` are dropped, along with the text they would hold.
  while (pos < text.size() && cell.lines.size() < kMaxCellLines) {
    const std::size_t start = pos;
    std::uint64_t used = 0;
    std::size_t end = start;
    std::optional<std::size_t> last_space;
    bool overflow = false;
    while (end < text.size()) {
      const std::size_t next = term::grapheme_end(text, end);
      const std::string_view grapheme = text.substr(end, next - end);
      const std::uint64_t columns = text_width(grapheme);
      // A line always takes its first grapheme, even one wider than `width`, so each pass
      // advances.
      if (end > start && used + columns > width) {
        overflow = true;
        break;
      }
      if (end > start && is_white_space_grapheme(grapheme)) last_space = end;
      used += columns;
      end = next;
    }
    // On overflow the line breaks before its last inner blank, or hard at the grapheme when there
    // is none; blanks opening the next line are skipped. Example: "ab cd" at width 3 overflows at
    // `c`, breaks at byte 2, and gives "ab" and "cd".
    if (overflow && last_space) end = *last_space;
    cell.lines.emplace_back(start, end);
    pos = end;
    while (pos < text.size()) {
      const std::size_t next = term::grapheme_end(text, pos);
      if (!is_white_space_grapheme(text.substr(pos, next - pos))) break;
      pos = next;
    }
  }
  return cell;
}

std::vector<WrappedCell> wrap_cells(const MarkdownLine& line,
                                    std::span<const MarkdownTable::Cell> row,
                                    std::span<const std::uint64_t> widths) {
  std::vector<WrappedCell> cells;
  // Cells and widths pair by index. Cells beyond the widths are dropped, and `render_row` draws
  // missing cells empty.
  const std::size_t count = std::min(row.size(), widths.size());
  cells.reserve(count);
  for (std::size_t c = 0; c < count; ++c) {
    const std::span<const StyledSpan> spans(line.spans.data() + row[c].first_span,
                                            row[c].end_span - row[c].first_span);
    cells.push_back(wrap_cell(expand_cells(spans), widths[c]));
  }
  return cells;
}

void render_row(MarkdownLine& out, const MarkdownLine& line,
                std::span<const MarkdownTable::Cell> row, std::span<const std::uint64_t> widths,
                std::span<const markdown::Alignment> alignments, std::string_view prefix) {
  const std::vector<WrappedCell> cells = wrap_cells(line, row, widths);
  // A row is as tall as its tallest cell, and at least one line.
  std::size_t height = 1;
  for (const WrappedCell& cell : cells) height = std::max(height, cell.lines.size());
  const SpanStyle frame = frame_style();
  std::string row_start("\n");
  row_start += prefix;
  row_start += kVertical;
  for (std::size_t m = 0; m < height && !out.full; ++m) {
    // Each visual line's frame takes the source position of the first cell with text on that line,
    // or the line start when no cell has any.
    std::uint64_t position = line.source_start;
    for (const WrappedCell& cell : cells) {
      if (m >= cell.lines.size()) continue;
      const std::size_t offset = cell.lines[m].first;
      std::size_t fragment_start = 0;
      const StyledSpan* holder = nullptr;
      std::size_t holder_start = 0;
      for (const StyledSpan& fragment : cell.fragments) {
        // The holder is the fragment that contains the line's offset, or failing that the first
        // fragment that starts at or before it.
        if (fragment_start <= offset &&
            (offset < fragment_start + fragment.text.size() || holder == nullptr)) {
          holder = &fragment;
          holder_start = fragment_start;
        }
        fragment_start += fragment.text.size();
        if (fragment_start > offset && holder != nullptr) break;
      }
      if (holder == nullptr) continue;
      position = source_at(*holder, offset - holder_start);
      break;
    }
    markdown::push_span(out, row_start, position, position, frame);
    for (std::size_t c = 0; c < widths.size() && !out.full; ++c) {
      const WrappedCell* cell = c < cells.size() ? &cells[c] : nullptr;
      std::pair<std::size_t, std::size_t> range{0, 0};
      if (cell != nullptr && m < cell->lines.size()) range = cell->lines[m];
      const std::string_view shown =
          cell == nullptr
              ? std::string_view()
              : std::string_view(cell->text).substr(range.first, range.second - range.first);
      const std::uint64_t padding = saturating_sub(widths[c], text_width(shown));
      const markdown::Alignment alignment =
          c < alignments.size() ? alignments[c] : markdown::Alignment::None;
      // Right alignment puts all the padding on the left and centring puts the lower half there;
      // each side also gets one gutter space. Width 6, text 3, centred: 2 spaces before, then 3
      // spaces and `│` after.
      const std::uint64_t left = alignment == markdown::Alignment::Right    ? padding
                                 : alignment == markdown::Alignment::Center ? padding / 2
                                                                            : 0;
      markdown::push_span(out, std::string(static_cast<std::size_t>(left) + 1, ' '), position,
                          position, frame);
      if (cell != nullptr) {
        std::size_t fragment_start = 0;
        for (const StyledSpan& fragment : cell->fragments) {
          const std::size_t fragment_end = fragment_start + fragment.text.size();
          const std::size_t from = std::max(range.first, fragment_start);
          const std::size_t to = std::min(range.second, fragment_end);
          if (from < to) {
            // Only the part of each fragment inside this line's byte range is written, with its
            // source range mapped back through `source_at`. A slice that reaches the fragment's
            // end keeps the fragment's `source_end`.
            const std::uint64_t end = range.second < fragment_end
                                          ? source_at(fragment, range.second - fragment_start)
                                          : fragment.source_end;
            markdown::push_span(out, std::string_view(cell->text).substr(from, to - from),
                                source_at(fragment, from - fragment_start), end, fragment.style);
          }
          fragment_start = fragment_end;
        }
      }
      std::string right(static_cast<std::size_t>(padding - left) + 1, ' ');
      right += kVertical;
      markdown::push_span(out, right, position, position, frame);
    }
  }
}

SharedMarkdownLine layout_line(const SharedMarkdownLine& line, std::uint64_t width) {
  // The same shared object comes back when there is no table to redraw, or when span indices fall
  // outside the line.
  if (line->tables.empty() || refers_beyond(*line)) return line;
  return lay_out_line(*line, width);
}

std::vector<SharedMarkdownLine> layout_table(
    std::span<const SharedMarkdownLine> lines, std::uint64_t width,
    std::span<const SharedMarkdownLine> previous,
    std::span<const SharedMarkdownLine> previous_laid_out) {
  std::vector<SharedMarkdownLine> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SharedMarkdownLine& line = lines[i];
    // A previous result is reused only when the very same shared object stands at the same index
    // in the previous call.
    if (i < previous.size() && i < previous_laid_out.size() && previous[i] == line) {
      out.push_back(previous_laid_out[i]);
    } else {
      out.push_back(layout_line(line, width));
    }
  }
  // The laid-out lines go through the render budget, with the last input line's source end (0 when
  // there are none) passed as `notice_end`.
  const std::uint64_t notice_end = lines.empty() ? 0 : lines.back()->source_end;
  return markdown::apply_render_budget(out, notice_end).lines;
}

}  // namespace nimb::tui::table_layout
