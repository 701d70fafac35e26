// The recorded backend session as a whole: every frame read strictly, decoded and offered to three
// report projections by its command id.
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/reports.hpp"

namespace {

std::vector<std::string> stream_frames() {
  // NIMB_PROTOCOL_TEST_DIR is supplied at build time. If the file is missing, the vector comes
  // back empty and the benchmark times empty passes.
  std::ifstream in(std::string(NIMB_PROTOCOL_TEST_DIR) + "/streams/session.jsonl",
                   std::ios::binary);
  std::vector<std::string> frames;
  std::string line;
  // Discarded so that only live-event frames remain for decoding.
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
    // The +1 counts the newline that ended each frame in the file.
    bytes += frame.size() + 1;
  }
  for (auto _ : state) {
    for (const auto& frame : frames) {
      auto event = nimb::protocol::decode_live_event_frame(frame);
      if (!event) {
        state.SkipWithError(event.error().text.c_str());
        // return rather than break, because break would only leave the inner loop; the first
        // undecodable frame ends the whole benchmark.
        return;
      }
      const std::string_view id = nimb::protocol::command_id(*event).value_or("");
      benchmark::DoNotOptimize(nimb::protocol::ModelCatalogSnapshot::from_event(*event, id));
      benchmark::DoNotOptimize(nimb::protocol::SessionStats::from_event(*event, id));
      benchmark::DoNotOptimize(nimb::protocol::ContextEstimated::from_event(*event));
    }
  }
  // Items are frames per pass times passes. Bytes include the newlines counted above.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_RecordedStream);

}  // namespace
