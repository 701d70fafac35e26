// The typed read of a command: the union reader over a validated prompt command of 1 KiB and 1 MiB.
#include <string>

#include <benchmark/benchmark.h>

#include "nimb/protocol/generated/commands.hpp"

namespace {

using nimb::protocol::Json;

void BM_CommandTypeCheck(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // Built directly as a JSON object, without a builder or the strict reader, so only deserialize
  // is timed.
  Json command = Json::object();
  command["id"] = "prompt-42";
  // The prompt is size copies of 'p' with nothing to escape. Bytes processed count only this text.
  command["prompt"] = std::string(size, 'p');
  command["type"] = "prompt";
  for (auto _ : state) {
    // The whole union read of the value is timed in each iteration.
    auto typed = nimb::protocol::NimbTypedClientRpcCommands::deserialize(command);
    benchmark::DoNotOptimize(typed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

// The last variant to be tried, so every earlier record is offered the value first.
void BM_CommandTypeCheckLastVariant(benchmark::State& state) {
  // Every field of the configure command is set, so the matching record has all of them present
  // when it is finally tried.
  Json command = Json::object();
  command["clear_effort"] = false;
  command["id"] = "configure-7";
  command["model"] = "some-model";
  command["persist_model_selection"] = true;
  command["provider"] = "prov";
  command["type"] = "configure";
  for (auto _ : state) {
    auto typed = nimb::protocol::NimbTypedClientRpcCommands::deserialize(command);
    benchmark::DoNotOptimize(typed);
  }
}

// Runs with a prompt of 1 << 10 = 1024 and 1 << 20 = 1048576 bytes.
BENCHMARK(BM_CommandTypeCheck)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_CommandTypeCheckLastVariant);

}  // namespace

#include "codec_steps.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/schema.hpp"

namespace {

// Sample live events, grown to the sizes the client meets: a delta, a 1 MiB tool result, 4096
// models.
Json event_frame(int which) {
  // Fixtures come from the embedded live-event document, so every frame starts from a shape the
  // document already describes.
  const Json& fixtures = nimb::protocol::live_event_schema().schema["x-nimb-conformance-fixtures"];
  // which picks the frame: 0 is the delta, 1 the tool result, and any other value the catalog.
  if (which == 0) {
    Json delta = fixtures["message.delta"];
    delta["delta"] = "Sure \u2014 here is the next part of the answer, with a \"quote\"\n";
    return delta;
  }
  if (which == 1) {
    Json result = fixtures["tool.execution.ended"];
    std::string output;
    // Appends whole lines until the output reaches at least 1 MiB, so it can exceed 1048576 bytes
    // by up to one line.
    while (output.size() < (1u << 20)) {
      output += "src/module/file_name.cpp:1234:\tsome matched line of source text\n";
    }
    result["output"] = output;
    return result;
  }
  Json catalog = fixtures["rpc.model_catalog"];
  Json& providers = catalog["catalog"]["providers"];
  const Json provider = providers[0];
  providers = Json::array();
  // 16 providers of 256 models give 4096 models in total, with ids such as model-15-255.
  for (int p = 0; p < 16; ++p) {
    Json entry = provider;
    entry["name"] = "provider-" + std::to_string(p);
    entry["models"] = Json::array();
    for (int m = 0; m < 256; ++m) {
      // Each model is a copy of the provider's first fixture model, with only its id changed.
      Json model = provider["models"][0];
      model["id"] = "model-" + std::to_string(p) + "-" + std::to_string(m);
      entry["models"].push_back(model);
    }
    providers.push_back(entry);
  }
  return catalog;
}

void event_label(benchmark::State& state) {
  // Indexed by the same argument as event_frame, so the order must stay 0 delta, 1 tool result, 2
  // catalog.
  static const char* names[] = {"message_delta", "tool_result_1MiB", "model_catalog_4096"};
  state.SetLabel(names[state.range(0)]);
}

void BM_DecodeLiveEvent(benchmark::State& state) {
  const Json frame = event_frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto event = nimb::protocol::decode_live_event(frame);
    if (!event) {
      state.SkipWithError(event.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(event);
  }
  event_label(state);
}

void BM_LiveEventUnionRead(benchmark::State& state) {
  Json frame = event_frame(static_cast<int>(state.range(0)));
  // Before timing, defaults from the matching $defs entry are filled into the frame, chosen by the
  // same 0/1/2 argument. The union reader thus sees the value as full decoding would pass it on.
  nimb::protocol::fill_schema_defaults(
      nimb::protocol::live_event_schema()
          .schema["$defs"][state.range(0) == 0   ? "MessageDelta"
                           : state.range(0) == 1 ? "ToolExecutionEnded"
                                                 : "RpcModelCatalogReported"],
      frame);
  for (auto _ : state) {
    // Only the generated union read is timed; strict reading and validation are left out.
    auto event = nimb::protocol::NimbCurrentLiveEventOutput::deserialize(frame);
    benchmark::DoNotOptimize(event);
  }
  event_label(state);
}

void BM_LiveEventWriteBack(benchmark::State& state) {
  // Decoded once with value(), so the setup relies on the decoder accepting the frame. Only
  // writing the event back to a Json value is timed.
  const auto event =
      nimb::protocol::decode_live_event(event_frame(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    Json value = nimb::protocol::live_event_to_value(event);
    benchmark::DoNotOptimize(value);
  }
  event_label(state);
}

// The whole inbound road of a frame's bytes (strict read, defaults, validation, typed read), next
// to nlohmann::json::parse of the same bytes.
void BM_InboundPipeline(benchmark::State& state) {
  // dump() writes the frame as text once; this benchmark and the nlohmann parse below read the
  // same bytes.
  const std::string frame = event_frame(static_cast<int>(state.range(0))).dump();
  for (auto _ : state) {
    auto event = nimb::protocol::decode_live_event_frame(frame);
    if (!event) {
      state.SkipWithError(event.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(event);
  }
  event_label(state);
  // Bytes are counted from the frame text, so the figure compares directly with
  // BM_InboundNlohmannParse.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_InboundNlohmannParse(benchmark::State& state) {
  const std::string frame = event_frame(static_cast<int>(state.range(0))).dump();
  for (auto _ : state) {
    Json value = Json::parse(frame);
    benchmark::DoNotOptimize(value);
  }
  event_label(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// DenseRange(0, 1) leaves the catalog frame out of both inbound comparisons. The decode,
// union-read and write-back benchmarks run all three frames.
BENCHMARK(BM_InboundPipeline)->DenseRange(0, 1);
BENCHMARK(BM_InboundNlohmannParse)->DenseRange(0, 1);
BENCHMARK(BM_DecodeLiveEvent)->DenseRange(0, 2);
BENCHMARK(BM_LiveEventUnionRead)->DenseRange(0, 2);
BENCHMARK(BM_LiveEventWriteBack)->DenseRange(0, 2);

}  // namespace
