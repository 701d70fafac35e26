// Transcript costs by length: a streamed text delta into the open reply and one tool call with its
// result among 1,000 resolved bindings, each for 10 and 10,000 entries already shown; the copy
// that writing a shared 10,000-entry transcript makes; and memory: the resident growth of 10,000
// entries beside their text, and the peak resident growth of one long streamed answer beside its
// text, with the slowest single delta of it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "process_memory.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/transcript.hpp"

namespace {

using nimb::tui::ToolCallRequest;
using nimb::tui::ToolResult;
using nimb::tui::Transcript;
using nimb::tui::tool_cards::call_identity_key;

// Turn of the reply that is streamed into; it lies above every index that conversation passes as a
// turn, which is at most 9,999 here.
constexpr std::int64_t kTurn = 1'000'000;
// Finished calls put in before timing, so that each timed call is bound among this many resolved
// ones.
constexpr int kResolvedBindings = 1000;
// Entries a benchmark may add before its transcript is rebuilt, so memory stays bounded.
constexpr std::int64_t kRebuildEvery = 8192;

// Settled prompts and replies, `entries` in all.
Transcript conversation(std::int64_t entries) {
  Transcript transcript;
  // Even indices push prompts and odd ones complete replies with the index as their turn; 10
  // entries give 5 prompts and 5 replies.
  for (std::int64_t i = 0; i < entries; ++i) {
    if (i % 2 == 0) {
      transcript.push_user_prompt("prompt " + std::to_string(i));
    } else {
      transcript.complete_assistant_message(i, "reply with a few words in it " + std::to_string(i));
    }
  }
  return transcript;
}

ToolCallRequest request_of(const std::string& key) {
  ToolCallRequest request;
  request.call_key = key;
  request.name = "mcp";
  return request;
}

ToolResult result_of(const std::string& key) {
  ToolResult result;
  result.call_key = key;
  result.name = "mcp";
  result.output = "done";
  result.output_bytes = 4;
  result.output_lines = 1;
  return result;
}

void call_with_result(Transcript& transcript, const std::string& key) {
  const std::uint64_t id = transcript.start_tool_call(request_of(key));
  transcript.apply_tool_result(result_of(key));
  transcript.close_card_call(id, key);
}

void BM_StreamedDelta(benchmark::State& state) {
  Transcript transcript = conversation(state.range(0));
  // Opens the streamed reply with empty text; its id lets the loop clear that text later.
  const std::uint64_t id = transcript.append_assistant_text(kTurn, "");
  const std::string delta(50, 'd');
  std::int64_t appended = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transcript.append_assistant_text(kTurn, delta));
    // Every 65,536 deltas (8192 × 8) of 50 bytes, about 3.2 MB of text, the reply is emptied
    // outside the timing so memory stays bounded.
    if (++appended % (kRebuildEvery * 8) == 0) {
      state.PauseTiming();
      transcript.entry_mut(id).text.clear();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_StreamedDelta)->Arg(10)->Arg(10'000);

void BM_ToolCallWithResult(benchmark::State& state) {
  // Rebuilds the whole starting transcript; it is called once before the loop and again whenever
  // the keys run out.
  const auto prepared = [&] {
    Transcript transcript = conversation(state.range(0));
    for (int i = 0; i < kResolvedBindings; ++i) {
      call_with_result(transcript, call_identity_key("resolved-" + std::to_string(i)));
    }
    return transcript;
  };
  // Keys are made before timing so their construction is not measured, and no key repeats within
  // one transcript.
  std::vector<std::string> keys;
  for (std::int64_t i = 0; i < kRebuildEvery; ++i) {
    keys.push_back(call_identity_key("call-" + std::to_string(i)));
  }
  Transcript transcript = prepared();
  std::size_t next = 0;
  for (auto _ : state) {
    call_with_result(transcript, keys[next]);
    // After 8192 calls the transcript is replaced by a fresh one, off the clock, and the keys are
    // used again.
    if (++next == keys.size()) {
      state.PauseTiming();
      transcript = prepared();
      next = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ToolCallWithResult)->Arg(10)->Arg(10'000);

void BM_MakeMutShared(benchmark::State& state) {
  const auto shared = std::make_shared<Transcript>(conversation(state.range(0)));
  for (auto _ : state) {
    // A second handle on each pass keeps the transcript shared when make_mut is called; the handle
    // is dropped at the end of the pass, so `shared` still holds the original.
    std::shared_ptr<Transcript> handle = shared;
    benchmark::DoNotOptimize(&Transcript::make_mut(handle));
  }
}
BENCHMARK(BM_MakeMutShared)->Arg(10'000);

constexpr double kMiB = 1024.0 * 1024.0;

void BM_EntriesMemory(benchmark::State& state) {
  double growth = 0;
  double text = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    const double before = nimb::tui::testing::status_kib("VmRSS:");
    const Transcript transcript = conversation(state.range(0));
    // status_kib reads kibibytes; for example 2,048 KiB of growth becomes 2,097,152 bytes,
    // reported as 2 MiB.
    growth = (nimb::tui::testing::status_kib("VmRSS:") - before) * 1024.0;
    text = 0;
    // Only the entries' strings are summed, so the gap to the resident growth is the per-entry
    // overhead.
    for (const auto& entry : transcript.entries()) text += static_cast<double>(entry.text.size());
    benchmark::DoNotOptimize(&transcript);
  }
  state.counters["rss_growth_MiB"] = growth / kMiB;
  state.counters["text_MiB"] = text / kMiB;
  state.counters["entry_bytes"] = static_cast<double>(sizeof(nimb::tui::TranscriptEntry));
}
BENCHMARK(BM_EntriesMemory)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// An answer of `MiB` streamed in 64 KiB deltas of prose.
void BM_StreamedAnswerMemory(benchmark::State& state) {
  // The argument is in MiB: 128 becomes 134,217,728 bytes.
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string delta;
  // Lines are added while there is room for another, so the delta ends just under 64 KiB.
  while (delta.size() + 64 < 64 * 1024)
    delta += "Every line of the long answer is ordinary prose.\n";
  double growth = 0;
  double slowest = 0;
  std::size_t appended = 0;
  for (auto _ : state) {
    Transcript transcript;
    // The reply entry is opened before the baseline so that only its growing text is measured.
    transcript.append_assistant_text(kTurn, "");
    ::malloc_trim(0);
    // The peak counter is reset so VmHWM reflects this answer alone.
    if (!nimb::tui::testing::reset_peak_rss()) {
      state.SkipWithError("the peak resident size cannot be reset");
    }
    const double baseline = nimb::tui::testing::status_kib("VmRSS:");
    appended = 0;
    slowest = 0;
    // The last delta may carry appended up to one delta past total.
    while (appended < total) {
      const auto start = std::chrono::steady_clock::now();
      transcript.append_assistant_text(kTurn, delta);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      slowest = std::max(slowest, took.count());
      appended += delta.size();
    }
    // The peak, not the final size, is compared, so short-lived copies during growth are counted.
    growth = (nimb::tui::testing::status_kib("VmHWM:") - baseline) * 1024.0;
  }
  state.counters["text_MiB"] = static_cast<double>(appended) / kMiB;
  state.counters["peak_growth_MiB"] = growth / kMiB;
  // For example a 256 MiB peak over 128 MiB of text gives 2.
  state.counters["growth_vs_text"] = growth / static_cast<double>(appended);
  state.counters["slowest_delta_ms"] = slowest * 1000.0;
}
// One timed pass with wall time, as the memory figures come from a single run.
BENCHMARK(BM_StreamedAnswerMemory)
    ->Arg(128)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
