// Validation of live-event frames against the embedded document, beside strict reading of the same
// frames: a message delta, a tool result carrying 1 MiB of output, and a catalog of 4096 models.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "nimb/protocol/canonical.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/protocol/schema.hpp"

namespace {

using nimb::protocol::Json;

Json fixture(const char* type) {
  // at() throws instead of inserting when a key is missing, so an absent fixture type fails the
  // setup rather than yielding null.
  return nimb::protocol::live_event_schema().schema.at("x-nimb-conformance-fixtures").at(type);
}

Json message_delta() { return fixture("message.delta"); }

Json tool_result_1mib() {
  Json event = fixture("tool.result");
  const std::string line = "src/module/file_name.cpp:1234: some matched line of source text\n";
  std::string output;
  // Appends whole lines while another still fits, then pads the rest with 'x', so the output is
  // exactly 1048576 bytes.
  while (output.size() + line.size() <= (1u << 20)) {
    output += line;
  }
  output.append((1u << 20) - output.size(), 'x');
  event["output"] = std::move(output);
  return event;
}

Json model_catalog_4096() {
  Json event = fixture("rpc.model_catalog");
  const Json provider = event["catalog"]["providers"][0];
  const Json model = provider["models"][0];
  // A reference into event. The providers array is cleared and refilled with copies of the first
  // provider.
  Json& providers = event["catalog"]["providers"];
  providers = Json::array();
  for (int p = 0; p < 8; ++p) {
    providers.push_back(provider);
    providers.back()["name"] = "provider-" + std::to_string(p);
    Json& models = providers.back()["models"];
    models = Json::array();
    for (int m = 0; m < 512; ++m) {
      models.push_back(model);
      // Ids such as model-3-17 stay unique across all 8 * 512 = 4096 models.
      models.back()["id"] = "model-" + std::to_string(p) + "-" + std::to_string(m);
    }
  }
  return event;
}

Json last_union_record() { return fixture("error"); }

// Make is one of the builders above, passed as a function pointer, so one body serves every frame.
template <Json (*Make)()>
void BM_Validate(benchmark::State& state) {
  const auto& schema = nimb::protocol::live_event_schema();
  const Json event = Make();
  // Bytes are counted as the compact JSON size. Throughput is therefore per frame byte, though
  // validation works on the parsed value.
  const auto bytes = static_cast<std::int64_t>(nimb::protocol::to_compact_json(event)->size());
  // Checked once before timing, so a frame that fails validation is skipped instead of timing a
  // rejection.
  if (!schema.validator.validate(event)) {
    state.SkipWithError("the frame does not validate");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(schema.validator.validate(event));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

template <Json (*Make)()>
void BM_CanonicalValidate(benchmark::State& state) {
  const auto& schema = nimb::protocol::live_event_schema();
  const Json event = Make();
  const auto bytes = static_cast<std::int64_t>(nimb::protocol::to_compact_json(event)->size());
  for (auto _ : state) {
    // Unlike BM_Validate there is no check first; whatever canonical_validate returns is kept.
    auto checked = nimb::protocol::canonical_validate(schema, event);
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The strict read of the same frame, for scale.
template <Json (*Make)()>
void BM_ReadStrict(benchmark::State& state) {
  // The built value is written to compact text once and dereferenced unchecked. Only the read back
  // is timed.
  const std::string frame = *nimb::protocol::to_compact_json(Make());
  for (auto _ : state) {
    auto value = nimb::protocol::read_strict_json(frame);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

// The one-time cost that every later frame reuses.
void BM_CompileLiveEventDocument(benchmark::State& state) {
  const Json& document = nimb::protocol::live_event_schema().schema;
  for (auto _ : state) {
    // Compiles a fresh validator from the document in every iteration, while the document itself
    // is fetched once before the loop.
    auto validator = nimb::protocol::SchemaValidator::compile(document);
    benchmark::DoNotOptimize(validator);
  }
}

// Reported in milliseconds, unlike the per-frame benchmarks registered after it.
BENCHMARK(BM_CompileLiveEventDocument)->Unit(benchmark::kMillisecond);
// Name() gives each template instance a readable name in place of its template spelling.
BENCHMARK(BM_Validate<message_delta>)->Name("BM_Validate/message_delta");
BENCHMARK(BM_CanonicalValidate<message_delta>)->Name("BM_CanonicalValidate/message_delta");
BENCHMARK(BM_ReadStrict<message_delta>)->Name("BM_ReadStrict/message_delta");
BENCHMARK(BM_Validate<last_union_record>)->Name("BM_Validate/error_last_of_53");
BENCHMARK(BM_Validate<tool_result_1mib>)->Name("BM_Validate/tool_result_1MiB");
BENCHMARK(BM_CanonicalValidate<tool_result_1mib>)->Name("BM_CanonicalValidate/tool_result_1MiB");
BENCHMARK(BM_ReadStrict<tool_result_1mib>)->Name("BM_ReadStrict/tool_result_1MiB");
BENCHMARK(BM_Validate<model_catalog_4096>)->Name("BM_Validate/model_catalog_4096");
BENCHMARK(BM_CanonicalValidate<model_catalog_4096>)
    ->Name("BM_CanonicalValidate/model_catalog_4096");
BENCHMARK(BM_ReadStrict<model_catalog_4096>)->Name("BM_ReadStrict/model_catalog_4096");

}  // namespace
