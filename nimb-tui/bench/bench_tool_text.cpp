// Tool text costs: bounded head and tail of a 1 MiB output beside a bare count of its line feeds,
// and the presentation of the largest edit and write details and of 5000 detail rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transcript/bounded_text.hpp"
#include "transcript/detail_rows.hpp"
#include "transcript/tool_detail.hpp"

namespace {

using nimb::tui::DetailResultContext;
using nimb::tui::DetailRow;
using nimb::tui::DetailRowKind;
using nimb::tui::ToolDetailSource;

constexpr std::size_t kOutputBytes = 1 << 20;

// Range 0: lines of 40 bytes; range 1: one line without a line feed.
std::string output_of(std::int64_t shape) {
  std::string text;
  text.reserve(kOutputBytes);
  if (shape == 1) return std::string(kOutputBytes, 'x');
  while (text.size() + 40 <= kOutputBytes) text += "output line of forty bytes, more or le\n";
  text.resize(kOutputBytes, 'y');
  return text;
}

void BM_LineFeedCount(benchmark::State& state) {
  const std::string text = output_of(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LineFeedCount)->Arg(0)->Arg(1);

void BM_BoundedTextHead(benchmark::State& state) {
  const std::string text = output_of(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(nimb::tui::tool_cards::bounded_text(text, 65536, 500, false));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BoundedTextHead)->Arg(0)->Arg(1);

void BM_BoundedTextTail(benchmark::State& state) {
  const std::string text = output_of(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(nimb::tui::tool_cards::bounded_text(text, 65536, 500, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BoundedTextTail)->Arg(0)->Arg(1);

std::string numbered_lines(const char* stem, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(stem) + std::to_string(i) + " of the file\n";
  return text;
}

// One edit of 500 old and 500 new lines, every line changed: the most an edit source holds.
void BM_PresentLargestEdit(benchmark::State& state) {
  const ToolDetailSource source{ToolDetailSource::Edit{
      "src/a.rs", {{numbered_lines("old ", 500), numbered_lines("new ", 500)}}}};
  for (auto _ : state) benchmark::DoNotOptimize(nimb::tui::tool_detail::present(source, {}));
}
BENCHMARK(BM_PresentLargestEdit)->Unit(benchmark::kMicrosecond);

// A write of 500 lines over 500 other lines.
void BM_PresentLargestWrite(benchmark::State& state) {
  std::string content = numbered_lines("new ", 500);
  const std::uint64_t bytes = content.size();
  const ToolDetailSource source{
      ToolDetailSource::Write{"src/a.rs", std::move(content), bytes, 500}};
  DetailResultContext context;
  context.previous_content = numbered_lines("old ", 500);
  for (auto _ : state) benchmark::DoNotOptimize(nimb::tui::tool_detail::present(source, context));
}
BENCHMARK(BM_PresentLargestWrite)->Unit(benchmark::kMicrosecond);

// 5000 rows into the stored detail's budget (range 0) and the preview's (range 1).
void BM_PresentRows(benchmark::State& state) {
  std::vector<DetailRow> rows(5000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].text = "row text of a detail, " + std::to_string(i);
    rows[i].ordinal = i;
    rows[i].kind = DetailRowKind::Context;
  }
  const bool preview = state.range(0) == 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nimb::tui::tool_detail::present_rows(
        rows,
        preview ? nimb::tui::tool_detail::kPreviewMaxRows : nimb::tui::tool_detail::kDetailMaxRows,
        preview ? nimb::tui::tool_detail::kPreviewMaxBytes
                : nimb::tui::tool_detail::kDetailMaxBytes));
  }
}
BENCHMARK(BM_PresentRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
