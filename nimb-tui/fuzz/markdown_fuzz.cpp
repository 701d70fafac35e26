// Fuzz target for the Markdown renderer: any text, rendered whole and laid out at a width the input
// chooses, and grown prefix by prefix through the incremental render. Every source range stays
// inside the text and every budget holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "render/markdown.hpp"
#include "render/table_layout.hpp"

namespace {

namespace md = nimb::tui::markdown;
using nimb::tui::HighlightBudget;
using nimb::tui::SharedMarkdownLine;

// Aborting turns any broken property into a crash that libFuzzer records with its input.
void check(bool ok) {
  if (!ok) std::abort();
}

// The render budgets and the ranges of a list of lines over a text of `length` bytes.
void check_lines(std::span<const SharedMarkdownLine> lines, std::uint64_t length) {
  check(lines.size() <= md::kRenderMaxLines);
  // The span count, cost and highlight use are summed over all lines, because these budgets bound
  // the whole render rather than one line.
  std::uint64_t spans = 0;
  std::uint64_t cost = 0;
  HighlightBudget used;
  for (const SharedMarkdownLine& line : lines) {
    check(line->source_start <= line->source_end && line->source_end <= length);
    check(line->spans.size() <= md::kLineMaxSpans);
    std::uint64_t bytes = 0;
    for (const nimb::tui::StyledSpan& span : line->spans) {
      check(span.source_start <= span.source_end && span.source_end <= length);
      // Spans sit end to end in the line's text, so each offset is the byte total of the spans
      // before it: spans "ab" and "cde" need offsets 0 and 2, then 5 bytes in all.
      check(span.line_offset == bytes);
      bytes += span.text.size();
    }
    check(bytes == line->text_bytes && bytes <= md::kLineMaxTextBytes);
    for (const nimb::tui::MarkdownTable& table : line->tables) {
      // A table's span range is half-open, so `end_span` may equal the span count but not pass it.
      check(table.first_span <= table.end_span && table.end_span <= line->spans.size());
    }
    spans += line->spans.size();
    cost += md::line_cost(*line);
    used.highlighted_bytes += line->highlight_budget_used.highlighted_bytes;
    used.highlighted_spans += line->highlight_budget_used.highlighted_spans;
    used.attempted_bytes += line->highlight_budget_used.attempted_bytes;
  }
  check(spans <= md::kRenderMaxSpans && cost <= md::kRenderMaxCost);
  check(used.highlighted_bytes <= md::kHighlightMaxBytes &&
        used.attempted_bytes <= md::kHighlightMaxBytes &&
        used.highlighted_spans <= md::kHighlightMaxSpans);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two header bytes come first; shorter inputs carry no text and are skipped.
  if (size < 2) return 0;
  const std::uint64_t width = data[0];
  // The step is always 1 to 97 bytes: data[1] = 200 gives 200 % 97 = 6, so step 7.
  const std::size_t step = 1 + data[1] % 97U;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const md::WholeRender whole = md::render(text, 0, {});
  check_lines(whole.lines, text.size());
  const auto laid = nimb::tui::table_layout::layout_table(whole.lines, width);
  // Layout may produce at most one line more than the render it laid out.
  check(laid.size() <= whole.lines.size() + 1);
  check_lines(laid, text.size());
  // Laying out again with the previous lines and result must give the same lines, unless the last
  // laid line carries a truncation notice.
  check(nimb::tui::table_layout::layout_table(whole.lines, width, whole.lines, laid) == laid ||
        (!laid.empty() && laid.back()->truncation_notice));

  nimb::tui::MarkdownRenderState state;
  std::uint64_t epoch = 0;
  // Prefix lengths grow by `step` and stop at the text size: 10 bytes with step 4 render 4, 8,
  // then 10; empty text renders once at length 0, already settled.
  for (std::size_t n = std::min(step, text.size());; n = std::min(n + step, text.size())) {
    const bool settled = n == text.size();
    const nimb::tui::MarkdownRender render =
        md::render_cached(state, text.substr(0, n), 0, 1, settled);
    check_lines(render.lines, n);
    // Across renders that share `state`, the epoch never goes back.
    check(render.epoch >= epoch && render.stable_line_count <= render.lines.size());
    check(state.stable_prefix <= n);
    epoch = render.epoch;
    if (settled) break;
  }
  return 0;
}
