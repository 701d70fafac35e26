// Strict reading against nlohmann::json::parse on the same frames; compact writing of the same
// values.
#include <string>

#include <benchmark/benchmark.h>

#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"

namespace {

using nimb::protocol::Json;

std::string message_delta_frame() {
  return R"({"delta":"Sure \u2014 here is the next part of the answer, with a \"quote\" and a newline\n","message_id":"msg-01HZX3J5Q9","seq":42,"session_id":"s-7f3a","timestamp":"2026-12-13T19:16:25.123456Z","turn_id":"turn-3","type":"message.delta"})";
}

// One tool result whose output is a long text, as a grep or a build log would give.
std::string string_heavy_frame() {
  std::string output;
  // Backslashes are doubled in this ordinary literal. The frame text therefore holds the JSON
  // escapes \t and \" for the reader to decode, not raw tabs.
  const std::string line =
      "src/module/file_name.cpp:1234: \\tsome matched line of source text with \\\"escapes\\\"";
  // Stops at 1 MiB minus 256 bytes of output, so with the surrounding keys the whole frame lands
  // near 1 MiB.
  while (output.size() < (1u << 20) - 256) {
    output += line;
    output += "\\n";
  }
  return R"({"call_id":"call-1","is_error":false,"output":")" + output +
         R"(","tool_name":"grep","type":"tool.execution.ended"})";
}

// Many small records, as a large catalog or history page gives.
std::string small_objects_frame() {
  std::string items;
  // The comma goes before every record but the first, keeping the array valid. Each record gets a
  // distinct id and name from i.
  for (int i = 0; items.size() < (1u << 20) - 256; ++i) {
    if (i != 0) {
      items += ',';
    }
    items += R"({"context_window":200000,"id":"model-)" + std::to_string(i) +
             R"(","input_cost":3.0,"name":"Model )" + std::to_string(i) +
             R"(","output_cost":15.0,"provider":"prov","reasoning":true})";
  }
  return R"({"models":[)" + items + R"(],"type":"rpc.model_catalog"})";
}

const std::string& frame(int which) {
  // A function-local static builds all three frames once, on first use, and every benchmark and
  // argument shares them. which must be 0, 1 or 2, matching DenseRange(0, 2).
  static const std::string frames[] = {message_delta_frame(), string_heavy_frame(),
                                       small_objects_frame()};
  return frames[which];
}

void label(benchmark::State& state) {
  // Indexed by the same argument as frame, so this order must match the order of the frames array.
  static const char* names[] = {"message_delta_200B", "string_heavy_1MiB", "small_objects_1MiB"};
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(frame(static_cast<int>(state.range(0))).size()));
}

void BM_ReadStrictJsonValue(benchmark::State& state) {
  const std::string& input = frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // position starts at 0 in every iteration, so each read begins at the frame's first byte.
    std::size_t position = 0;
    auto value = nimb::protocol::read_strict_json_value(input, position);
    if (!value) {
      // A frame the reader refuses stops this benchmark with the reader's error text, rather than
      // timing failures.
      state.SkipWithError(value.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& input = frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json value = Json::parse(input);
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

void BM_WriteCompactJson(benchmark::State& state) {
  // The value is read once before timing and dereferenced without a check. Both writers then
  // serialize the same value.
  const Json value = *nimb::protocol::read_strict_json(frame(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto text = nimb::protocol::to_compact_json(value);
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

void BM_NlohmannDump(benchmark::State& state) {
  const Json value = *nimb::protocol::read_strict_json(frame(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

// DenseRange(0, 2) runs each benchmark with arguments 0, 1 and 2, one per frame.
BENCHMARK(BM_ReadStrictJsonValue)->DenseRange(0, 2);
BENCHMARK(BM_NlohmannParse)->DenseRange(0, 2);
BENCHMARK(BM_WriteCompactJson)->DenseRange(0, 2);
BENCHMARK(BM_NlohmannDump)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
