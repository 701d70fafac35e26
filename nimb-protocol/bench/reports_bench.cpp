// The model catalog report at its largest (4096 models): from frame text to `ModelCatalogSnapshot`,
// and the projection alone; and a message delta offered to every projection, as each inbound event
// is.
#include <string>

#include <benchmark/benchmark.h>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/protocol/reports.hpp"
#include "nimb/protocol/schema.hpp"

namespace {

using nimb::protocol::Json;

// 8 providers of 512 models, each model with three effort levels: the catalog limit.
std::string largest_catalog_frame() {
  // Starts from the document's conformance fixture for rpc.model_catalog, so every field not
  // replaced below keeps its fixture value.
  Json frame = nimb::protocol::live_event_schema()
                   .schema["x-nimb-conformance-fixtures"]["rpc.model_catalog"];
  // A copy of the first fixture provider serves as the template. Each of the eight entries keeps
  // its other fields but gets a new name, display_name and models.
  const Json provider = frame["catalog"]["providers"][0];
  Json providers = Json::array();
  for (int p = 0; p < 8; ++p) {
    Json entry = provider;
    entry["name"] = "provider-" + std::to_string(p);
    entry["display_name"] = "Provider " + std::to_string(p);
    entry["models"] = Json::array();
    // 8 * 512 = 4096 models. Every model with m divisible by 7 (0, 7, ... 511) is preview, which
    // gives 74 per provider.
    for (int m = 0; m < 512; ++m) {
      entry["models"].push_back(
          {{"effort_levels", {"low", "medium", "high"}},
           {"id", "provider-" + std::to_string(p) + "/model-" + std::to_string(m)},
           {"lifecycle", m % 7 == 0 ? Json("preview") : Json("stable")}});
    }
    providers.push_back(entry);
  }
  frame["catalog"]["providers"] = providers;
  // value() takes the written text, so this setup relies on the writer accepting the built frame.
  return nimb::protocol::to_compact_json(frame).value();
}

void BM_ModelCatalogFromFrameText(benchmark::State& state) {
  const std::string text = largest_catalog_frame();
  for (auto _ : state) {
    // Decoding sits inside the loop, so the time covers reading, decoding and the projection
    // together. Compare with BM_ModelCatalogProjection to isolate decoding.
    auto event = nimb::protocol::decode_live_event_frame(text);
    if (!event) {
      state.SkipWithError(event.error().text.c_str());
      break;
    }
    auto snapshot = nimb::protocol::ModelCatalogSnapshot::from_event(*event, "cmd-6");
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_ModelCatalogProjection(benchmark::State& state) {
  const std::string text = largest_catalog_frame();
  // Decoded once outside the loop, so only from_event is timed. No byte count is reported.
  const auto event = nimb::protocol::decode_live_event_frame(text).value();
  for (auto _ : state) {
    auto snapshot = nimb::protocol::ModelCatalogSnapshot::from_event(event, "cmd-6");
    benchmark::DoNotOptimize(snapshot);
  }
}

// Every projection a reply or report could match, given an event that matches none of them.
void BM_MessageDeltaProjections(benchmark::State& state) {
  using namespace nimb::protocol;
  Json delta = live_event_schema().schema["x-nimb-conformance-fixtures"]["message.delta"];
  // Replaces the fixture's delta with text holding a non-ASCII dash, an escaped quote and a
  // newline.
  delta["delta"] = "Sure \u2014 here is the next part of the answer, with a \"quote\"\n";
  // Written to text and decoded back, so the event takes the same decoding path as a received
  // frame.
  const auto event = decode_live_event_frame(to_compact_json(delta).value()).value();
  for (auto _ : state) {
    // An event without a command id gets an empty id, so the projections that take an id still
    // run.
    const std::string_view id = command_id(event).value_or("");
    benchmark::DoNotOptimize(ModelCatalogSnapshot::from_event(event, id));
    benchmark::DoNotOptimize(agent_mode_from_state_event(event, id));
    benchmark::DoNotOptimize(ConnectionCatalogSnapshot::from_event(event, id));
    benchmark::DoNotOptimize(DeviceCodeChallenge::from_event(event, id));
    benchmark::DoNotOptimize(DeviceCodeProgress::from_event(event, id));
    benchmark::DoNotOptimize(SkillCatalogSnapshot::from_skills_event(event, id));
    // This projection and the last three take no id, so they are offered the event on its own.
    benchmark::DoNotOptimize(SkillCatalogSnapshot::from_catalog_updated_event(event));
    benchmark::DoNotOptimize(McpStatusSnapshot::from_event(event, id));
    benchmark::DoNotOptimize(ProjectFileSnapshot::from_event(event, id));
    benchmark::DoNotOptimize(CommandDescriptor::list_from_event(event, id));
    benchmark::DoNotOptimize(SessionStats::from_event(event, id));
    benchmark::DoNotOptimize(ContextEstimated::from_event(event));
    benchmark::DoNotOptimize(CompactionStarted::from_event(event));
    benchmark::DoNotOptimize(CompactionCompleted::from_event(event));
  }
}

BENCHMARK(BM_ModelCatalogFromFrameText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelCatalogProjection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageDeltaProjections);

}  // namespace
