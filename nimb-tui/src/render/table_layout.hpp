// Markdown tables drawn for one display width: each table of a rendered line becomes a boxed grid
// whose columns fit the width (one column per cell when even the narrowest grid would not), with
// cells wrapped inside their columns; everything else in the line is kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/markdown.hpp"

namespace nimb::tui::table_layout {

inline constexpr std::size_t kMaxCellLines = 4096;
inline constexpr std::uint64_t kMinAvailableWidth = 5;

struct Joints {
  std::string_view left;
  std::string_view middle;
  std::string_view right;
};
inline constexpr Joints kTopJoints = {"┌", "┬", "┐"};
inline constexpr Joints kMiddleJoints = {"├", "┼", "┤"};
inline constexpr Joints kBottomJoints = {"└", "┴", "┘"};

// A cell made display-safe and cut into lines of its column's width.
struct WrappedCell {
  std::vector<StyledSpan> fragments;  // the cell's spans with display-safe texts
  std::string text;                   // the fragments' texts joined
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // byte ranges in `text`, at least one
};

// Lays out every table of `lines` for `width` columns. `previous` and `previous_laid_out` are the
// lines of the last call and what it gave, passed only when that call had the same width (empty
// otherwise): a line that is the very same shared object is not laid out again.
std::vector<SharedMarkdownLine> layout_table(
    std::span<const SharedMarkdownLine> lines, std::uint64_t width,
    std::span<const SharedMarkdownLine> previous = {},
    std::span<const SharedMarkdownLine> previous_laid_out = {});

// One line laid out for `width`: the line itself when it has no table to draw again. This is what
// `layout_table` does to each line before its budget walk.
SharedMarkdownLine layout_line(const SharedMarkdownLine& line, std::uint64_t width);

// A horizontal rule of the grid at source position `position`.
StyledSpan rule_row(const Joints& joints, std::span<const std::uint64_t> widths,
                    std::uint64_t position);

// The spans of a cell with tabs expanded and every other grapheme made display-safe.
std::vector<StyledSpan> expand_cells(std::span<const StyledSpan> spans);

// The expanded fragments joined and wrapped to `width` columns.
WrappedCell wrap_cell(std::vector<StyledSpan> fragments, std::uint64_t width);

// The cells of a row, paired with the columns, expanded and wrapped to their widths.
std::vector<WrappedCell> wrap_cells(const MarkdownLine& line,
                                    std::span<const MarkdownTable::Cell> row,
                                    std::span<const std::uint64_t> widths);

// Appends the visual lines of one row to `out`. `alignments` is empty in the narrow form.
void render_row(MarkdownLine& out, const MarkdownLine& line,
                std::span<const MarkdownTable::Cell> row, std::span<const std::uint64_t> widths,
                std::span<const markdown::Alignment> alignments, std::string_view prefix);

}  // namespace nimb::tui::table_layout
