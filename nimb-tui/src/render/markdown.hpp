// Assistant Markdown as width-independent styled lines: one line per top-level block, each a list
// of spans that keep the source range they came from, with the tables the width layout redraws.
// While an answer streams, the incremental state keeps the blocks that cannot change any more and
// parses again only the text after them; fixed budgets bound every render and end an overlong one
// in a visible notice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/markdown_parser.hpp"
#include "render/styled_span.hpp"

namespace nimb::tui {

// One table of a block: cells are span index ranges in the line's span list.
struct MarkdownTable {
  struct Cell {
    std::size_t first_span = 0;
    std::size_t end_span = 0;

    bool operator==(const Cell&) const = default;
  };
  std::vector<std::vector<Cell>> rows;  // the header row first when there is one
  std::vector<markdown::Alignment> alignments;
  std::string prefix;  // what every laid-out row starts with
  std::size_t first_span = 0;
  std::size_t end_span = 0;  // the natural-width drawing is [first_span, end_span)

  bool operator==(const MarkdownTable&) const = default;
};

// How much of each highlight budget counter a block took, or a text has taken.
struct HighlightBudget {
  std::uint64_t highlighted_bytes = 0;
  std::uint64_t highlighted_spans = 0;
  std::uint64_t attempted_bytes = 0;
  std::uint64_t attempted_spans = 0;

  bool operator==(const HighlightBudget&) const = default;
};

struct MarkdownLine {
  std::vector<StyledSpan> spans;
  std::vector<MarkdownTable> tables;
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  HighlightBudget highlight_budget_used;
  bool has_table = false;
  bool truncation_notice = false;
  bool raw_chunk = false;  // unrendered source frozen from a long open block
  // Kept with the line so that walks over many lines stay cheap.
  std::uint64_t text_bytes = 0;
  bool open = false;  // while built: the text does not end in a line break
  bool full = false;  // while built: the line budget is spent

  bool operator==(const MarkdownLine&) const = default;
};

using SharedMarkdownLine = std::shared_ptr<const MarkdownLine>;

// The six code statistics of a render.
struct CodeStats {
  std::uint64_t fenced_blocks = 0;
  std::uint64_t highlighted_blocks = 0;
  std::uint64_t plain_blocks = 0;
  std::uint64_t code_bytes = 0;
  std::uint64_t code_lines = 0;
  std::uint64_t highlight_spans = 0;

  bool operator==(const CodeStats&) const = default;
};

struct MarkdownRenderState {
  struct TailMark {
    std::uint64_t source_start = 0;
    std::uint64_t source_end = 0;
    bool highlighted = false;

    bool operator==(const TailMark&) const = default;
  };
  bool initialized = false;
  std::uint64_t identity = 0;
  std::vector<SharedMarkdownLine> stable_lines;
  std::vector<TailMark> tail_marks;
  std::uint64_t base = 0;
  std::uint64_t stable_prefix = 0;
  std::uint64_t epoch = 0;
  bool reference_definitions_seen = false;
  bool raw_chunk_present = false;
  // Where the block the last render ended with starts, relative to the base; none before the
  // first render of this text. The blocks between the stable prefix and it are complete, kept open
  // only while the line after them is unfinished: the raw freeze cuts that last block only.
  std::optional<std::uint64_t> open_block_start;
  // Bookkeeping over the stable lines, extended as lines are appended: `stable_generation` changes
  // whenever they are dropped or replaced instead, so that a holder of an earlier list knows
  // whether its lines are still the first ones of this list.
  std::uint64_t stable_generation = 0;
  std::size_t budget_lines = 0;  // stable lines whose highlight amounts `budget_used` sums
  HighlightBudget budget_used;
  std::size_t walked_lines = 0;  // leading stable lines the render budget keeps
  std::uint64_t walked_cost = 0;
  std::uint64_t walked_spans = 0;
};

struct MarkdownRender {
  std::vector<SharedMarkdownLine> lines;
  std::uint64_t stable_line_count = 0;
  std::uint64_t epoch = 0;
  std::uint64_t source_bytes = 0;
  std::uint64_t parse_start = 0;
  std::uint64_t lines_rendered = 0;
  std::uint64_t full_renders = 0;
  std::uint64_t incremental_renders = 0;
  std::uint64_t spans_rendered = 0;
  CodeStats code;
};

namespace markdown {

inline constexpr std::string_view kTruncationNotice = "… Markdown presentation truncated …";
inline constexpr std::string_view kEpochExhausted = "Markdown presentation epoch exhausted";
inline constexpr std::string_view kFullBudgetWithoutSpan =
    "a full fragment budget must contain a span";
inline constexpr std::string_view kNoLastSpan = "last span must exist";

inline constexpr std::size_t kLineMaxSpans = 4096;
inline constexpr std::uint64_t kLineMaxTextBytes = 262144;
inline constexpr std::size_t kRenderMaxLines = 2048;
inline constexpr std::size_t kRenderMaxSpans = 4096;
inline constexpr std::uint64_t kRenderMaxCost = 1048576;
inline constexpr std::uint64_t kHighlightMaxBytes = 65536;
inline constexpr std::uint64_t kHighlightMaxSpans = 2048;
inline constexpr std::size_t kRawFreezeTail = 8192;
inline constexpr std::size_t kRawFreezeWindow = 1024;
inline constexpr std::size_t kQuoteBarsMax = 8;
inline constexpr std::size_t kNestingIndentMax = 8;
inline constexpr std::uint64_t kTableWidthCap = 256;

// The lines of a render with the budgets spent so far.
struct RenderedLines {
  std::vector<SharedMarkdownLine> lines;
  std::uint64_t cost = 0;
  std::uint64_t spans = 0;
  bool truncated = false;
};

// A line's cost against the render budget.
std::uint64_t line_cost(const MarkdownLine& line) noexcept;

// Appends a span, or ends the line with the truncation notice once its budget is spent.
void push_span(MarkdownLine& line, std::string_view text, std::uint64_t source_start,
               std::uint64_t source_end, SpanStyle style);

// Adds a block's line when the render budget allows, else truncates the render at its start.
void push_block(RenderedLines& render, SharedMarkdownLine line);
// Ends a render with the notice line at `at`, dropping lines until the notice fits.
void truncate_render(RenderedLines& render, std::uint64_t at);
// The lines kept by the render budget; the notice line of a cut gets `notice_end` as its end.
RenderedLines apply_render_budget(std::span<const SharedMarkdownLine> lines,
                                  std::uint64_t notice_end);

// Turns one top-level block's events into its line. `block` is its absolute source range.
MarkdownLine render_events(std::span<const MarkdownEvent> events, std::uint64_t block_start,
                           std::uint64_t block_end, std::uint64_t base, std::string_view text,
                           const LinkDefinitions& definitions, HighlightBudget& budget,
                           CodeStats& stats);

struct WholeRender {
  std::vector<SharedMarkdownLine> lines;
  CodeStats code;
};
// Renders the whole text from scratch, the budget counters starting at `budget`.
WholeRender render(std::string_view text, std::uint64_t base, HighlightBudget budget);

// Renders the current text of a stream again, parsing only after the stable blocks.
MarkdownRender render_cached(MarkdownRenderState& state, std::string_view text, std::uint64_t base,
                             std::uint64_t identity, bool settled);
// The same render, whose `lines` hold only what follows the state's stable lines: the whole result
// is `state.stable_lines` followed by them. The stable lines are not copied.
MarkdownRender render_cached_tail(MarkdownRenderState& state, std::string_view text,
                                  std::uint64_t base, std::uint64_t identity, bool settled);
// Whether `line` still fits a render budget walk that has kept `lines` lines of `cost` and `spans`.
bool fits_budget(std::size_t lines, std::uint64_t cost, std::uint64_t spans,
                 const MarkdownLine& line) noexcept;
// Extends the state's walk of the render budget over its stable lines as far as they fit.
void walk_stable_lines(MarkdownRenderState& state) noexcept;

}  // namespace markdown
}  // namespace nimb::tui
