// The frame entry beside what it cannot avoid: projecting a frame into a client event (read,
// decode, project, hand over with its permit) against the strict read and decode of the same frame
// alone, for a small message delta, an 8 MiB tool result of 100,000 lines and a 200-message page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wait.hpp"
#include "state/frame_entry.hpp"

namespace {

using nimb::protocol::Json;

std::string compact(const Json& value) { return nimb::protocol::to_compact_json(value).value(); }

// A text delta of about 200 bytes.
std::string delta_frame() {
  return compact({{"content_index", 0},
                  {"content_kind", "text"},
                  {"delta", std::string(96, 'd')},
                  {"role", "assistant"},
                  {"timestamp", "2025-01-01T00:00:00Z"},
                  {"turn", 3},
                  {"type", "message.delta"}});
}

// A successful tool result whose output is 100,000 lines, 8 MiB in all.
std::string tool_result_frame() {
  std::string output;
  const std::size_t line_bytes = (8u << 20) / 100000;
  for (int i = 0; i < 100000; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(line_bytes - 1, 'o');
    output += line;
    output += '\n';
  }
  return compact({{"before_text", nullptr},
                  {"call_id", "call-1"},
                  {"created", false},
                  {"exit_code", 0},
                  {"failure_code", nullptr},
                  {"is_error", false},
                  {"message_entry_id", "e-4"},
                  {"name", "bash"},
                  {"output", output},
                  {"output_has_exit_status", true},
                  {"process_error", nullptr},
                  {"process_id", nullptr},
                  {"process_state", nullptr},
                  {"recovery_hint", nullptr},
                  {"retryable", false},
                  {"stderr", nullptr},
                  {"stderr_dropped_bytes", 0},
                  {"stderr_truncated", false},
                  {"stdout", nullptr},
                  {"stdout_dropped_bytes", 0},
                  {"stdout_truncated", false},
                  {"summary", nullptr},
                  {"timestamp", "2025-01-01T00:00:00Z"},
                  {"truncated", false},
                  {"type", "tool.result"}});
}

// A history page of 200 user and assistant messages.
std::string page_frame() {
  Json messages = Json::array();
  for (int i = 0; i < 200; ++i) {
    const bool user = i % 2 == 0;
    const std::string content =
        (user ? "Explain step " : "Step ") + std::to_string(i) + std::string(200, '.');
    messages.push_back({{"content", content},
                        {"content_original_bytes", content.size()},
                        {"content_truncated", false},
                        {"cost", nullptr},
                        {"created_at", "2025-01-01T00:00:00Z"},
                        {"entry_id", "e-" + std::to_string(i)},
                        {"finish_reason", user ? Json(nullptr) : Json("stop")},
                        {"is_error", false},
                        {"operation_id", nullptr},
                        {"parent_id", i == 0 ? Json(nullptr) : Json("e-" + std::to_string(i - 1))},
                        {"response_id", nullptr},
                        {"role", user ? "user" : "assistant"},
                        {"skill_invocation", nullptr},
                        {"tool_call_id", nullptr},
                        {"tool_calls", Json::array()},
                        {"tool_calls_original_count", 0},
                        {"tool_calls_truncated", false},
                        {"tool_name", nullptr},
                        {"tool_result", nullptr},
                        {"usage", nullptr}});
  }
  return compact({{"active_leaf_id", "e-199"},
                  {"command_id", "history-1"},
                  {"messages", messages},
                  {"next_after_entry_id", nullptr},
                  {"next_before_entry_id", nullptr},
                  {"session_id", "s-1"},
                  {"session_path", "/home/u/.nimb/sessions/s-1.jsonl"},
                  {"timestamp", "2025-01-01T00:00:00Z"},
                  {"truncated", false},
                  {"type", "rpc.messages"}});
}

std::string frame_of(std::int64_t which) {
  switch (which) {
    case 0:
      return delta_frame();
    case 1:
      return tool_result_frame();
    default:
      return page_frame();
  }
}

void label(benchmark::State& state, const std::string& frame) {
  static constexpr const char* kNames[] = {"delta", "tool_result_8MiB", "page_200"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame.size()));
}

void BM_ReadAndDecode(benchmark::State& state) {
  const std::string frame = frame_of(state.range(0));
  if (!nimb::protocol::decode_live_event_frame(frame)) {
    state.SkipWithError("the frame does not decode");
    return;
  }
  for (auto _ : state) {
    auto event = nimb::protocol::decode_live_event_frame(frame);
    benchmark::DoNotOptimize(event);
  }
  label(state, frame);
}
BENCHMARK(BM_ReadAndDecode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ProjectFrame(benchmark::State& state) {
  using namespace nimb::tui;
  const std::string frame = frame_of(state.range(0));
  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(1);
  auto budget = Semaphore::create(frame.size());
  const auto permits = static_cast<std::uint32_t>(frame.size());
  for (auto _ : state) {
    auto slot = sender.reserve(kNoDeadline);
    auto permit = budget->acquire(permits, kNoDeadline);
    auto projected = event_projection::project_frame(frame, std::move(*slot), std::move(*permit));
    if (!projected) {
      state.SkipWithError(projected.error().display().c_str());
      return;
    }
    auto item = receiver.try_recv();
    benchmark::DoNotOptimize(item);
  }
  label(state, frame);
}
BENCHMARK(BM_ProjectFrame)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
