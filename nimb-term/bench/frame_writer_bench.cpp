// Diff and write of a 200x50 frame: no change, a few changed cells, and every cell changed. Reports
// nanoseconds per cell and bytes written per frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/frame_writer.hpp"

namespace {

using nimb::term::Buffer;
using nimb::term::CellUpdate;
using nimb::term::Color;
using nimb::term::FrameWriter;
using nimb::term::Modifier;
using nimb::term::Rect;
using nimb::term::Size;
using nimb::term::Style;

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 50;

// A screen like the client's: rows of text in a few styles, some wide characters, a border.
Buffer screen(int variant) {
  Buffer b(Rect(0, 0, kWidth, kHeight));
  const Style styles[] = {
      Style{}.with_fg(Color::rgb(220, 220, 220)).with_bg(Color::rgb(20, 20, 30)),
      Style{}.with_fg(Color::rgb(120, 180, 250)).with_modifier(Modifier::Bold),
      Style{}.with_fg(Color::indexed(8)),
      Style{}.with_fg(Color::rgb(250, 200, 90)).with_bg(Color::rgb(40, 40, 50)),
  };
  const std::string words[] = {"assistant ", "tool call ", "diff +12 -3 ", "日本語 ",
                               "x = 42; ",   "│ ",         "result ",      "✓ done "};
  for (std::uint16_t y = 0; y < kHeight; ++y) {
    std::uint16_t x = 0;
    for (int i = 0; x < kWidth; ++i) {
      const std::size_t k = static_cast<std::size_t>(y * 7 + i * 3 + variant);
      const std::uint16_t end = b.set_string(x, y, words[k % 8], styles[k % 4]);
      if (end == x) break;
      x = end;
    }
  }
  return b;
}

void run(benchmark::State& state, const Buffer& previous, const Buffer& next) {
  FrameWriter writer;
  std::vector<CellUpdate> updates;
  std::string bytes;
  std::size_t written = 0;
  for (auto _ : state) {
    updates.clear();
    bytes.clear();
    nimb::term::diff_buffers(previous, next, updates);
    writer.encode(updates, next, std::nullopt, bytes);
    writer.forget_position();
    benchmark::DoNotOptimize(bytes.data());
    written = bytes.size();
  }
  // Seconds per cell, shown with an SI prefix ("n" is nanoseconds).
  state.counters["s_per_cell"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_frame"] = static_cast<double>(written);
}

void BM_NoChange(benchmark::State& state) {
  const Buffer a = screen(0);
  run(state, a, a);
}

void BM_FewChangedCells(benchmark::State& state) {
  const Buffer a = screen(0);
  Buffer b = a;
  // A spinner glyph, a clock and a cursor row: what an idle frame with activity changes.
  b.set_string(2, 40, "⠙", Style{}.with_fg(Color::rgb(120, 180, 250)));
  b.set_string(20, 40, "12s", Style{}.with_fg(Color::indexed(8)));
  b.set_string(150, 49, "ctx 41%", Style{}.with_fg(Color::indexed(8)));
  run(state, a, b);
}

void BM_FullChange(benchmark::State& state) {
  const Buffer a = screen(0);
  const Buffer b = screen(1);
  run(state, a, b);
}

BENCHMARK(BM_NoChange);
BENCHMARK(BM_FewChangedCells);
BENCHMARK(BM_FullChange);

}  // namespace

BENCHMARK_MAIN();
