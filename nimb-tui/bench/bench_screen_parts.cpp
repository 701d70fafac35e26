// The transcript area's frame in steady state: a 200x45 area following the tail of a transcript of
// ordinary turns (a prompt, a reply and a few tool cards each), at 10 and at 10,000 entries. The
// frame looks back only to the last prompt, so both sizes should cost about the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "nimb/term/buffer.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/keybindings.hpp"
#include "screen/transcript_area.hpp"
#include "state/app_state.hpp"
#include "transcript/tool_card.hpp"

namespace {

using nimb::tui::AppState;
using nimb::tui::EntryRole;
using nimb::tui::SettleState;

// Turns of five entries: the prompt, a reply and three settled cards.
std::shared_ptr<nimb::tui::Transcript> transcript_of(std::int64_t entries) {
  auto transcript = std::make_shared<nimb::tui::Transcript>();
  for (std::int64_t i = 0; i < entries; ++i) {
    switch (i % 5) {
      case 0:
        transcript->push_entry(EntryRole::User, "question " + std::to_string(i) + " about tests",
                               std::nullopt, SettleState::Settled);
        break;
      case 1:
        transcript->push_entry(EntryRole::Assistant,
                               "Here is the **answer** with `code` and a list:\n\n- one\n- two\n",
                               std::nullopt, SettleState::Settled);
        break;
      default: {
        nimb::tui::ToolCard card;
        card.name = i % 5 == 2 ? "read" : "bash";
        card.summary = "src/file_" + std::to_string(i) + ".cpp";
        card.state = nimb::tui::ToolCardState::Completed;
        transcript->push_card(std::move(card));
      }
    }
  }
  return transcript;
}

void BM_TranscriptAreaFrame(benchmark::State& bench) {
  AppState state("acme", "m-large");
  state.transcript = transcript_of(bench.range(0));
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
