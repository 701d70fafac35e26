// The transcript area's frame in steady state: a 200x45 area following the tail of a transcript of
// ordinary turns (a prompt, a reply and a few tool cards each), at 10 and at 10,000 entries. The
// frame looks back only to the last prompt, so both sizes should cost about the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "nimb/term/buffer.hpp"
#include "ordinary_turns.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/keybindings.hpp"
#include "screen/transcript_area.hpp"
#include "state/app_state.hpp"
#include "transcript/tool_card.hpp"

namespace {

using nimb::tui::AppState;

void BM_TranscriptAreaFrame(benchmark::State& bench) {
  AppState state("acme", "m-large");
  state.transcript = nimb::tui::bench::ordinary_turns(bench.range(0));
  const nimb::tui::KeyBindings bindings = nimb::tui::KeyBindings::defaults();
  const nimb::tui::ResolvedPalette palette;
  nimb::term::Buffer buffer(nimb::term::Rect(0, 0, 200, 45));
  nimb::tui::TranscriptScroll scroll;
  nimb::tui::TranscriptLayoutCache cache;
  const auto frame = [&] {
    buffer.reset();
    nimb::tui::ui::draw_transcript_area(buffer, buffer.area(), buffer.area(), state, scroll, cache,
                                        false, std::nullopt, "bench", 0, std::nullopt, palette,
                                        bindings, nimb::tui::StartupLogo::Classic);
  };
  frame();  // the caches fill on the first frame
  for (auto _ : bench) {
    frame();
    benchmark::DoNotOptimize(buffer.content().data());
  }
}

}  // namespace

BENCHMARK(BM_TranscriptAreaFrame)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
