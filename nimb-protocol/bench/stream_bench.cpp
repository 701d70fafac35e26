// The recorded backend session as a whole: every frame read strictly, decoded, written back and offered
// to the report projections, as the client's reader and reducer do.
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/reports.hpp"

namespace {

std::vector<std::string> stream_frames() {
  std::ifstream in(std::string(NIMB_PROTOCOL_TEST_DIR) + "/streams/session.jsonl", std::ios::binary);
  std::vector<std::string> frames;
  std::string line;
  std::getline(in, line);  // the handshake reply
  while (std::getline(in, line)) {
    frames.push_back(line);
  }
  return frames;
}

void BM_RecordedStream(benchmark::State& state) {
  const std::vector<std::string> frames = stream_frames();
  std::size_t bytes = 0;
  for (const auto& frame : frames) {
    bytes += frame.size() + 1;
  }
  for (auto _ : state) {
    for (const auto& frame : frames) {
      std::size_t position = 0;
      auto value = nimb::protocol::read_strict_json_value(frame, position);
      auto event = nimb::protocol::decode_live_event(std::move(*value));
      if (!event) {
        state.SkipWithError(event.error().c_str());
        return;
      }
      const nimb::protocol::Json written = nimb::protocol::live_event_to_value(*event);
      const auto& id = written.contains("command_id") && written["command_id"].is_string()
                           ? written["command_id"].get_ref<const std::string&>()
                           : std::string();
      benchmark::DoNotOptimize(nimb::protocol::ModelCatalogSnapshot::from_event(*event, id));
      benchmark::DoNotOptimize(nimb::protocol::SessionStats::from_event(*event, id));
      benchmark::DoNotOptimize(nimb::protocol::ContextEstimated::from_event(*event));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_RecordedStream);

}  // namespace
