// The composer's layout cache, word wrap, styled rows and completion rows.
#include "screen/composer.hpp"

#include <algorithm>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "screen/palette_style.hpp"
#include "text/ui.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui::ui {
namespace {

using ColumnRange = std::pair<std::uint64_t, std::uint64_t>;

// Appends one finished row for display line `line`, beginning `start_column` columns into that
// line.
void emit(std::vector<VisualLine>& out, std::uint64_t line, std::string text,
          std::uint64_t start_column) {
  out.push_back({std::move(text), line, start_column});
}

// Where the spans' colours meet the selection: the selection colours over the span's, bold, or
// bold and reversed on a monochrome palette.
term::Style selected(term::Style base, const ResolvedPalette& palette) {
  if (palette.monochrome) {
    return base.with_modifier(term::Modifier::Bold | term::Modifier::Reversed);
  }
  // The selection takes the palette's background as its text colour and its primary as its fill,
  // each only when the palette sets it, so an unset colour leaves the span's own colour in place.
  if (palette.background) base = base.with_fg(*palette.background);
  if (palette.primary) base = base.with_bg(*palette.primary);
  return base.with_modifier(term::Modifier::Bold);
}

}  // namespace

term::Style highlight_style(HighlightKind kind, const ResolvedPalette& palette) {
  using term::Modifier;
  switch (kind) {
    case HighlightKind::SlashCommand:
    case HighlightKind::Heading:
    case HighlightKind::ListMarker:
      return fg_when_set(palette.primary).with_modifier(Modifier::Bold);
    case HighlightKind::Reference:
      return fg_when_set(palette.success).with_modifier(Modifier::Underlined);
    case HighlightKind::UnresolvedReference: {
      const term::Style style = fg_when_set(palette.warning).with_modifier(Modifier::Underlined);
      // On a monochrome palette the unresolved form also gets Dim, since otherwise it would differ
      // from a resolved reference (also underlined) only by colour.
      return palette.monochrome ? style.with_modifier(Modifier::Dim) : style;
    }
    case HighlightKind::CodeDelimiter:
      return fg_when_set(palette.muted).with_modifier(Modifier::Dim);
    case HighlightKind::InlineCode: {
      const term::Style style = fg_when_set(palette.warning);
      // Inline code is filled with the panel colour only when the palette has one.
      return palette.panel ? style.with_bg(*palette.panel) : style;
    }
    case HighlightKind::FenceMarker:
      return fg_when_set(palette.secondary).with_modifier(Modifier::Bold);
    case HighlightKind::FenceInfo:
      return fg_when_set(palette.accent).with_modifier(Modifier::Italic);
    case HighlightKind::CodeBlock:
      return fg_when_set(palette.secondary);
  }
  // Reached only for a value outside the listed kinds; such a value gets the default style.
  return {};
}

void push_wrap_piece(std::vector<VisualLine>& out, std::uint64_t line, WrapRow& row,
                     std::string_view piece, std::uint64_t piece_width, bool white_space,
                     std::size_t width) {
  // A row breaks only when it already holds text, so a piece wider than `width` on an empty row is
  // still added and that row overflows. Example with width 5 and "ab cd ef": the space after "cd"
  // would make 6 columns, so "ab " (break point 3 bytes, 3 columns) is emitted, "cd" stays with
  // start column 3, and the final rows are "ab " and "cd ef".
  while (!row.text.empty() && row.width + piece_width > width) {
    if (row.break_point) {
      const auto [bytes, columns] = *row.break_point;
      emit(out, line, row.text.substr(0, bytes), row.start_column);
      row.text.erase(0, bytes);
      row.width -= columns;
      row.start_column += columns;
    } else {
      emit(out, line, std::move(row.text), row.start_column);
      row.text.clear();
      row.start_column += row.width;
      row.width = 0;
    }
    // What stays after a break holds no white space, so it is all content.
    row.has_content = !row.text.empty();
    row.break_point.reset();
  }
  row.text += piece;
  row.width += piece_width;
  // Leading white space never sets a break point, so it stays joined to the next word. A run of
  // spaces after a word moves the break point to the last of them, and the emitted row keeps its
  // trailing spaces.
  if (!white_space) {
    row.has_content = true;
  } else if (row.has_content) {
    row.break_point = std::pair(row.text.size(), row.width);
  }
}

void wrap_composer_line(std::vector<VisualLine>& out, std::uint64_t line, std::string_view text,
                        std::size_t width) {
  // A width of 0 counts as 1, so every piece of at least one column forces a row break.
  width = std::max<std::size_t>(width, 1);
  WrapRow row;
  std::uint64_t column = 0;
  std::string safe;
  for (const std::string_view cluster : term::graphemes(text)) {
    // A tab becomes spaces up to the next tab stop, counted from the start of the display line
    // rather than of the row. Each space is pushed on its own, so a tab can be split across rows.
    if (cluster == "\t") {
      const std::size_t spaces = display::tab_columns(column);
      for (std::size_t i = 0; i < spaces; ++i) push_wrap_piece(out, line, row, " ", 1, true, width);
      column += spaces;
      continue;
    }
    // Cluster widths are also measured at the line column, and the cluster's text passes through
    // push_display_safe before it is stored.
    const std::uint64_t columns = display::cluster_columns(cluster, column);
    safe.clear();
    display::push_display_safe(cluster, safe);
    push_wrap_piece(out, line, row, safe, columns, term::is_white_space_text(cluster), width);
    column += columns;
  }
  // The open row is always emitted, even when it is empty, so an empty line still yields one
  // visual row.
  emit(out, line, std::move(row.text), row.start_column);
}

ComposerLineInfo composer_segment(std::size_t& offset, const std::optional<ByteRange>& selection,
                                  std::string_view line) {
  ComposerLineInfo info;
  // Only the first kHighlightInputBytes bytes, cut back to a character boundary, feed
  // highlighting; `cut` records that more followed.
  const std::size_t kept =
      tool_cards::floor_char_boundary(line, std::min(line.size(), kHighlightInputBytes));
  info.text = std::string(line.substr(0, kept));
  info.cut = kept < line.size();
  // [a, b) is the line's byte range in the display text, and byte b is its line feed. The feed
  // counts as selected when s <= b < e. Example: line "abc" at offset 0 with a selection of [1, 5)
  // gives columns (1, 4), one past the text. An empty line whose feed is selected gets (0, 1).
  const std::size_t a = offset;
  const std::size_t b = a + line.size();
  if (selection) {
    const std::size_t s = selection->start;
    const std::size_t e = selection->end;
    const bool feed = s <= b && b < e;
    if (std::max(a, s) < std::min(b, e) || feed) {
      const std::size_t from = std::max(a, s) - a;
      const std::size_t to = std::min(b, e) - a;
      const std::uint64_t start = prompt_editor::columns_after(line.substr(0, from));
      const std::uint64_t end = prompt_editor::columns_after(line.substr(from, to - from), start);
      info.selection = ColumnRange(start, end + (feed ? 1 : 0));
    }
  }
  // Skips exactly one line feed, matching the split in composer_layout, so the next line's offset
  // lines up with the display text.
  offset = b + 1;
  return info;
}

const ComposerLayout& composer_layout(ComposerLayoutCache& cache, const PromptEditor& editor,
                                      std::size_t width) {
  const std::uint64_t wrap = std::max<std::size_t>(width, 1);
  // Reuse needs both the same editor revision and the same clamped width.
  if (cache.cached && cache.layout && cache.layout->revision == editor.revision() &&
      cache.width == wrap) {
    return *cache.layout;
  }
  cache.layout.reset();
  const DisplayLayout display = editor.display_layout();
  const std::string_view text = display.text;

  ComposerLayout layout;
  std::vector<std::string_view> lines;
  // Splits at every line feed. A final feed yields a trailing empty line ("a\n" gives "a" and ""),
  // and an empty text yields one empty line.
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    lines.push_back(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  layout.lines.reserve(lines.size());
  std::size_t offset = 0;
  for (const std::string_view line : lines) {
    layout.lines.push_back(composer_segment(offset, display.selection, line));
  }

  std::vector<HighlightLine> inputs;
  inputs.reserve(layout.lines.size());
  for (const ComposerLineInfo& info : layout.lines) inputs.push_back({info.text, info.cut});
  // One highlighting pass over all lines with no context. Only as many lines as there are result
  // entries receive segments.
  std::vector<std::vector<HighlightSegment>> marks =
      prompt_highlighting::highlight(inputs, nullptr);
  for (std::size_t i = 0; i < marks.size(); ++i) layout.lines[i].segments = std::move(marks[i]);

  std::optional<std::size_t> cursor_first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t first = layout.visual_lines.size();
    if (i == display.cursor_row) cursor_first = first;
    // The wrap always appends at least one row, so back() below is this line's last row.
    wrap_composer_line(layout.visual_lines, i, lines[i], wrap);
    const std::uint64_t full = prompt_editor::columns_after(lines[i]);
    const bool filled = term::display_width(layout.visual_lines.back().text) == wrap;
    const auto& selection = layout.lines[i].selection;
    const bool selected_feed = selection && selection->second > full;
    const bool cursor_at_end = i == display.cursor_row && display.cursor_column == full;
    // When the last row exactly fills the width and the cursor sits at the line's end or the line
    // feed is selected, an empty row starting at the line's full width gives that cell a place.
    // Example: width 5, "abcde", cursor column 5 gives an extra row at column 5.
    if (filled && (selected_feed || cursor_at_end)) emit(layout.visual_lines, i, {}, full);
  }

  // The cursor stands on the last row of its line that begins at or before its column.
  std::size_t row = cursor_first.value_or(0);
  // Example: rows starting at columns 0 and 3, cursor column 3: row 1, relative column 0; cursor
  // column 2: row 0, column 2.
  for (std::size_t r = row + 1;
       r < layout.visual_lines.size() && layout.visual_lines[r].line == display.cursor_row &&
       layout.visual_lines[r].start_column <= display.cursor_column;
       ++r) {
    row = r;
  }
  layout.cursor_row = row;
  const std::uint64_t start = layout.visual_lines[row].start_column;
  // The cursor column is made relative to its row's start and never goes below 0.
  layout.cursor_column = display.cursor_column > start ? display.cursor_column - start : 0;
  layout.revision = editor.revision();
  layout.line_count = editor.line_count();
  layout.empty = editor.text().empty();

  cache.layout = std::move(layout);
  cache.revision = editor.revision();
  cache.width = wrap;
  cache.cached = true;
  return *cache.layout;
}

term::Line composer_line_spans(const VisualLine& row, std::span<const HighlightSegment> spans,
                               const std::optional<ColumnRange>& selection, std::size_t text_width,
                               const ResolvedPalette& palette) {
  const std::uint64_t first = row.start_column;
  std::vector<term::Span> out;
  const auto push = [&](std::string_view piece, term::Style style) {
    // Adjacent clusters of equal style merge into one span.
    if (!out.empty() && out.back().style == style) {
      out.back().content += piece;
    } else {
      out.emplace_back(piece, style);
    }
  };

  std::size_t k = 0;
  std::uint64_t column = first;
  for (auto it = term::graphemes(row.text).begin(); it != term::graphemes(row.text).end(); ++it) {
    const std::string_view cluster = *it;
    const std::uint64_t end = column + term::display_width(cluster);
    // A span owns the clusters whose end column passes its start and reaches no further than its
    // end.
    while (k < spans.size() && spans[k].end < end) ++k;
    term::Style style;
    if (k < spans.size() && end > spans[k].start && end <= spans[k].end) {
      style = highlight_style(spans[k].kind, palette);
    }
    if (selection) {
      // A cluster with width overlaps when [column, end) meets the selection. A zero-width cluster
      // counts when its column lies inside it.
      const bool overlaps = end > column ? column < selection->second && end > selection->first
                                         : column >= selection->first && column < selection->second;
      if (overlaps) style = selected(style, palette);
    }
    push(cluster, style);
    column = end;
  }
  // When the column after the row's last cluster is still inside the selection, and the row has
  // room within `text_width`, a selected space marks it. A selection ending one past the text, for
  // a selected line feed, shows this way.
  if (selection && column >= selection->first && column < selection->second &&
      column - first < text_width) {
    push(" ", selected({}, palette));
  }
  return term::Line(std::move(out));
}

std::vector<term::Line> composer_visible_lines(std::span<const VisualLine> visible,
                                               const ComposerLayout& layout, std::size_t text_width,
                                               const HighlightContext& context,
                                               const ResolvedPalette& palette) {
  std::vector<term::Line> out;
  out.reserve(visible.size());
  std::optional<std::uint64_t> spans_line;
  std::vector<HighlightSegment> spans;
  for (const VisualLine& row : visible) {
    // A row whose line index is past the layout's lines renders as an empty line.
    if (row.line >= layout.lines.size()) {
      out.emplace_back();
      continue;
    }
    const ComposerLineInfo& info = layout.lines[row.line];
    // Spans are worked out once per display line and reused while consecutive rows belong to the
    // same line.
    if (spans_line != row.line) {
      const std::vector<HighlightSegment> found =
          prompt_highlighting::analyze(info.text, info.cut, row.line, layout.line_count, context);
      spans = prompt_highlighting::segments_to_spans(info.segments, found,
                                                     prompt_highlighting::kMaxLineSpans);
      spans_line = row.line;
    }
    out.push_back(composer_line_spans(row, spans, info.selection, text_width, palette));
  }
  return out;
}

std::vector<term::Line> completion_rows(std::span<const CompletionRow> candidates) {
  std::vector<term::Line> rows;
  rows.reserve(candidates.size());
  for (const CompletionRow& candidate : candidates) {
    // Only the label is sanitized; the description is appended as it is given.
    std::string row = display::sanitize_text(candidate.label);
    row += kCompletionSeparator;
    row += candidate.description;
    rows.emplace_back(std::move(row));
  }
  return rows;
}

}  // namespace nimb::tui::ui
