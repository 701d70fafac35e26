// The composer's rendering: the draft laid out into visual rows for the box's width (cached by
// editor revision and width), each visible row turned into a styled line with its highlighting and
// selection, and the rows of the slash-command completion list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor/prompt_editor.hpp"
#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"
#include "screen/composer_layout.hpp"
#include "screen/prompt_highlighting.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// One completion candidate as the list shows it: the slash name ("/skill:" and the name for a
// skill) and the description that follows it.
struct CompletionRow {
  std::string label;
  std::string description;
};

// The open completion popup: its rows and the selected one.
struct CompletionCandidates {
  std::vector<CompletionRow> rows;
  std::size_t selected = 0;
};

namespace ui {

inline constexpr std::string_view kCompletionSeparator = "  ";

// The row being filled by the word wrap.
struct WrapRow {
  std::string text;
  std::uint64_t width = 0;
  std::uint64_t start_column = 0;
  // Bytes and columns of the row up to the last white space that follows a word.
  std::optional<std::pair<std::size_t, std::uint64_t>> break_point;
  bool has_content = false;
};

// The cached layout when the editor's revision and the width (0 counts as 1) are those it was made
// for; otherwise a fresh one, which replaces it.
const ComposerLayout& composer_layout(ComposerLayoutCache& cache, const PromptEditor& editor,
                                      std::size_t width);
// The line's highlighting input and selection columns; moves `offset` past the line and its line
// feed.
ComposerLineInfo composer_segment(std::size_t& offset, const std::optional<ByteRange>& selection,
                                  std::string_view line);
// Appends the visual rows of one display line, wrapped at white space to `width` columns.
void wrap_composer_line(std::vector<VisualLine>& out, std::uint64_t line, std::string_view text,
                        std::size_t width);
// Adds one piece (a cluster, or one space of a tab) to the row, first emitting what no longer fits.
void push_wrap_piece(std::vector<VisualLine>& out, std::uint64_t line, WrapRow& row,
                     std::string_view piece, std::uint64_t piece_width, bool white_space,
                     std::size_t width);
// One styled line per visible row, with the context's commands and references merged in.
std::vector<term::Line> composer_visible_lines(std::span<const VisualLine> visible,
                                               const ComposerLayout& layout, std::size_t text_width,
                                               const HighlightContext& context,
                                               const ResolvedPalette& palette);
// One row in the styles of its spans, the selected clusters (and a selected line feed) marked.
term::Line composer_line_spans(
    const VisualLine& row, std::span<const HighlightSegment> spans,
    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& selection, std::size_t text_width,
    const ResolvedPalette& palette);
// The style the composer gives a highlight kind.
term::Style highlight_style(HighlightKind kind, const ResolvedPalette& palette);
// "<name>  <description>", one unstyled row per candidate.
std::vector<term::Line> completion_rows(std::span<const CompletionRow> candidates);

}  // namespace ui
}  // namespace nimb::tui
