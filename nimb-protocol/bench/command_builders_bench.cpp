// A prompt command of 1 KiB and 1 MiB: built (object, canonical check, typed read), written as
// frame bytes, measured, and the whole road from text to frame.
#include <cstdlib>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"

namespace {

namespace protocol = nimb::protocol;

// Prose-like text with the escapes a pasted prompt brings (quotes, tabs, line feeds).
std::string prompt_text(std::size_t size) {
  // Each repetition carries two quotes, a tab and a line feed, so the writer meets characters it
  // must escape rather than copy through.
  const std::string line = "Refactor the \"session\" loader so that it\treads each entry once.\n";
  std::string out;
  while (out.size() < size) {
    out += line;
  }
  // The loop can overshoot by up to one line, so resize trims to exactly size bytes. For 1024 this
  // can cut the last line part-way.
  out.resize(size);
  return out;
}

// Builds the command once, outside any timed loop. If the builder refuses the text, it aborts the
// whole run, since the frame benchmarks would otherwise have nothing to write.
protocol::NimbTypedClientRpcCommands built_prompt(const std::string& text) {
  auto command = protocol::prompt_command("prompt-42", text);
  if (!command) {
    std::abort();
  }
  return std::move(*command);
}

// Throughput is counted against the prompt text, not the frame, so escape overhead shows as fewer
// bytes per second. For example, 1000 iterations at 1 MiB report 1000 * 1048576 bytes.
void processed(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void BM_PromptCommandBuild(benchmark::State& state) {
  const std::string text = prompt_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The result is kept whether or not it holds an error, so a refused prompt would still be
    // timed rather than stopping the run.
    auto command = protocol::prompt_command("prompt-42", text);
    benchmark::DoNotOptimize(command);
  }
  processed(state, text.size());
}

void BM_PromptCommandFrame(benchmark::State& state) {
  const std::string text = prompt_text(static_cast<std::size_t>(state.range(0)));
  const auto command = built_prompt(text);
  for (auto _ : state) {
    protocol::CleansedString frame = protocol::command_frame(command);
    benchmark::DoNotOptimize(frame);
  }
  processed(state, text.size());
}

void BM_PromptCommandFrameSize(benchmark::State& state) {
  const std::string text = prompt_text(static_cast<std::size_t>(state.range(0)));
  const auto command = built_prompt(text);
  for (auto _ : state) {
    // Only the counted size is timed; no frame bytes are written here.
    benchmark::DoNotOptimize(protocol::command_frame_size(command));
  }
  processed(state, text.size());
}

void BM_PromptCommandBuildAndFrame(benchmark::State& state) {
  const std::string text = prompt_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto command = protocol::prompt_command("prompt-42", text);
    // A refused build gives an empty frame instead of aborting, so the loop keeps its shape either
    // way.
    protocol::CleansedString frame =
        command ? protocol::command_frame(*command) : protocol::CleansedString();
    benchmark::DoNotOptimize(frame);
  }
  processed(state, text.size());
}

// Each benchmark runs at 1 << 10 = 1024 and 1 << 20 = 1048576 bytes of prompt.
BENCHMARK(BM_PromptCommandBuild)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_PromptCommandFrame)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_PromptCommandFrameSize)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_PromptCommandBuildAndFrame)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
