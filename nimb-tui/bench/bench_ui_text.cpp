// Text fitting helpers on 1 KiB and 1 MiB inputs side by side: each reads only what its result
// needs, so the two sizes should cost about the same.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "nimb/protocol/json.hpp"
#include "nimb/term/unicode.hpp"
#include "text/json_preview.hpp"
#include "text/ui.hpp"

namespace {

// One line of mixed text: ASCII words, wide characters, a combining mark and a tab.
std::string line_of(std::size_t bytes) {
  // The piece has no newline, so however many copies are joined the text stays one line; its wide
  // characters and combining accent make byte, code point and column counts differ.
  static constexpr std::string_view kPiece = "tool output 日本語 cafe\u0301\tdone; ";
  std::string text;
  // Pieces are appended whole, so the text ends just past `bytes`, by less than one piece;
  // reserving that extra means the loop never reallocates.
  text.reserve(bytes + kPiece.size());
  while (text.size() < bytes) text += kPiece;
  return text;
}

// Each text is built once per process, on first use: any argument up to 1,024 gets the small text
// and anything larger gets the large one, so 1 << 20 = 1,048,576 picks the 1 MiB line.
const std::string& text_of(std::int64_t bytes) {
  static const std::string kSmall = line_of(1 << 10);
  static const std::string kLarge = line_of(1 << 20);
  return bytes <= (1 << 10) ? kSmall : kLarge;
}

void BM_SingleLinePreview(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nimb::tui::display::single_line_preview(text));
}

void BM_SingleLineTailPreview(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nimb::tui::display::single_line_tail_preview(text));
}

void BM_PreviewToWidth(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nimb::tui::display::preview_to_width(text, 80));
}

void BM_WrapPreview(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nimb::tui::display::wrap_preview(text, 40, 3));
}

void BM_JsonArgumentPreview(benchmark::State& state) {
  // The object is built before the loop, so copying the large text into it is not timed.
  const nimb::protocol::Json arguments = {{"content", text_of(state.range(0))},
                                          {"path", "src/main.cpp"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(nimb::tui::display::json_argument_preview(arguments));
}

void BM_GraphemeStartBeforeEnd(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) {
    // The search starts at the very end of the text, which is always the end of a whole piece.
    benchmark::DoNotOptimize(nimb::term::grapheme_start_before(text, text.size()));
  }
}

BENCHMARK(BM_SingleLinePreview)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_SingleLineTailPreview)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_PreviewToWidth)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_WrapPreview)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_JsonArgumentPreview)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_GraphemeStartBeforeEnd)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
