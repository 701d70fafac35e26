// Transcript costs by length: a streamed text delta into the open reply and one tool call with its
// result among 1,000 resolved bindings, each for 10 and 10,000 entries already shown; and the copy
// that writing a shared 10,000-entry transcript makes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "transcript/call_identity.hpp"
#include "transcript/transcript.hpp"

namespace {

using nimb::tui::ToolCallRequest;
using nimb::tui::ToolResult;
using nimb::tui::Transcript;
using nimb::tui::tool_cards::call_identity_key;

constexpr std::int64_t kTurn = 1'000'000;
constexpr int kResolvedBindings = 1000;
// Entries a benchmark may add before its transcript is rebuilt, so memory stays bounded.
constexpr std::int64_t kRebuildEvery = 8192;

// Settled prompts and replies, `entries` in all.
Transcript conversation(std::int64_t entries) {
  Transcript transcript;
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
  const std::uint64_t id = transcript.append_assistant_text(kTurn, "");
  const std::string delta(50, 'd');
  std::int64_t appended = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transcript.append_assistant_text(kTurn, delta));
    if (++appended % (kRebuildEvery * 8) == 0) {
      state.PauseTiming();
      transcript.entry_mut(id).text.clear();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_StreamedDelta)->Arg(10)->Arg(10'000);

void BM_ToolCallWithResult(benchmark::State& state) {
  const auto prepared = [&] {
    Transcript transcript = conversation(state.range(0));
    for (int i = 0; i < kResolvedBindings; ++i) {
      call_with_result(transcript, call_identity_key("resolved-" + std::to_string(i)));
    }
    return transcript;
  };
  std::vector<std::string> keys;
  for (std::int64_t i = 0; i < kRebuildEvery; ++i) {
    keys.push_back(call_identity_key("call-" + std::to_string(i)));
  }
  Transcript transcript = prepared();
  std::size_t next = 0;
  for (auto _ : state) {
    call_with_result(transcript, keys[next]);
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
    std::shared_ptr<Transcript> handle = shared;
    benchmark::DoNotOptimize(&Transcript::make_mut(handle));
  }
}
BENCHMARK(BM_MakeMutShared)->Arg(10'000);

}  // namespace

BENCHMARK_MAIN();
