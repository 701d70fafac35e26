// The frame entry beside what it cannot avoid: projecting a frame into a client event (read,
// decode, project, hand over with its permit) against the strict read and decode of the same frame
// alone, for a small message delta, an 8 MiB tool result of 100,000 lines and a 200-message page.
// Then the reducer's share of a delta: 100,000 deltas in a row, and one delta on a short and on a
// long transcript. Then a paged session history gathered and installed, and the dry run's copy of
// a state with a long loaded history. Last, the dry run's copy of the state with a full queue of
// 8 MiB beside the same queue of one-byte texts, counting what each copy allocates (this binary
// counts every allocation; two relaxed increments each, the same for every benchmark here).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "ordinary_turns.hpp"
#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wait.hpp"
#include "state/event_projection.hpp"
#include "state/inbound_frame.hpp"
#include "state/queue.hpp"
#include "state/reducer.hpp"
#include "state/session_switch.hpp"
#include "transcript/history.hpp"

namespace {

std::atomic<std::uint64_t> allocation_count{0};
std::atomic<std::uint64_t> allocated_bytes{0};

}  // namespace

// Counts every allocation of the process; what a call allocates is the difference around it.
void* operator new(std::size_t size) {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The compiler sees free() on what it takes for an operator new pointer once these are inlined;
// they are the matching pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
#pragma GCC diagnostic pop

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

// The client event of the delta frame above.
nimb::tui::ClientEvent delta_event() {
  using nimb::tui::ClientEvent;
  ClientEvent::MessageDelta delta;
  delta.turn = 3;
  delta.delta = std::string(96, 'd');
  return delta;
}

// A prompt running with an assistant message streaming, after `settled` settled entries.
nimb::tui::AppState streaming_state(std::int64_t settled) {
  using namespace nimb::tui;
  AppState app;
  app.start_command("prompt-1", ActiveCommandKind::Prompt);
  Transcript& transcript = Transcript::make_mut(app.transcript);
  for (std::int64_t i = 0; i < settled; ++i) {
    transcript.push_entry(i % 2 == 0 ? EntryRole::User : EntryRole::Assistant,
                          "entry " + std::to_string(i), std::nullopt, SettleState::Settled);
  }
  transcript.begin_assistant_message(3);
  return app;
}

void reduce_one_delta(benchmark::State& state, nimb::tui::AppState& app, std::uint64_t& counter) {
  using namespace nimb::tui;
  auto effects = reducer::reduce(app, Action::Event{delta_event()}, counter);
  if (!effects) state.SkipWithError(effects.error().display().c_str());
  benchmark::DoNotOptimize(effects);
}

// 100,000 deltas of one message, one per iteration: compare with BM_ReadAndDecode/0.
void BM_ReduceDeltas(benchmark::State& state) {
  nimb::tui::AppState app = streaming_state(0);
  std::uint64_t counter = 1;
  for (auto _ : state) reduce_one_delta(state, app, counter);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReduceDeltas)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// One delta on a transcript of 1 and of 10,000 entries. Both runs make the same number of deltas,
// so the streamed message grows to the same length in each.
void BM_DeltaOnTranscript(benchmark::State& state) {
  nimb::tui::AppState app = streaming_state(state.range(0) - 1);
  std::uint64_t counter = 1;
  for (auto _ : state) reduce_one_delta(state, app, counter);
  state.SetLabel(std::to_string(app.transcript->entries().size()) + " entries");
}
BENCHMARK(BM_DeltaOnTranscript)
    ->Arg(1)
    ->Arg(10000)
    ->Iterations(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// A session's history read as 20 pages of 200 messages, newest page first, gathered with
// merge_history_page and installed, beside one projection of the same 4,000 messages: the
// gathering should cost little beyond that one projection. Then the dry run's copy of the state
// with 10 and with 10,000 loaded history entries: the pager's entries and index are shared.
namespace {

using namespace nimb::tui;

constexpr int kPages = 20;
constexpr int kPageMessages = 200;

Json persisted(int index) {
  const std::string id = "m" + std::to_string(index);
  if (index % 2 == 0) {
    return {{"entry_id", id},
            {"role", "user"},
            {"content", "prompt " + std::to_string(index)},
            {"content_truncated", false}};
  }
  return {{"entry_id", id},
          {"role", "assistant"},
          {"content", "a reply of a few words to prompt " + std::to_string(index)},
          {"content_truncated", false},
          {"tool_calls", Json::array()}};
}

// Page 0 is the newest; each page holds its messages oldest first.
const std::vector<MessagesPage>& pages() {
  static const std::vector<MessagesPage> built = [] {
    std::vector<MessagesPage> out;
    for (int page = 0; page < kPages; ++page) {
      const int first = (kPages - 1 - page) * kPageMessages;
      auto messages = std::make_shared<std::vector<Json>>();
      MessagesPage record;
      for (int i = first; i < first + kPageMessages; ++i) {
        messages->push_back(persisted(i));
        const std::string index = std::to_string(i);
        record.entry_ids.push_back("m" + index);
      }
      record.session = SessionRef{"s1", "/sessions/s1.jsonl", std::nullopt};
      record.transcript = Transcript::new_shared();
      record.messages = std::move(messages);
      record.truncated = page + 1 < kPages;
      if (record.truncated) record.next_before_entry_id = record.entry_ids.front();
      out.push_back(std::move(record));
    }
    return out;
  }();
  return built;
}

void BM_StartupHistoryPages(benchmark::State& state) {
  for (auto _ : state) {
    // The reducer owns the pages it merges: the copies of the shared pages are made untimed.
    state.PauseTiming();
    std::vector<MessagesPage> owned = pages();
    AppState app;
    state.ResumeTiming();
    std::optional<HistoryBackfill> backfill;
    for (MessagesPage& page : owned) {
      auto merged = reducer::merge_history_page(std::move(backfill), std::move(page));
      if (!merged) {
        state.SkipWithError(merged.error().c_str());
        return;
      }
      backfill = std::move(*merged);
    }
    reducer::install_history(app, std::move(backfill->page));
    benchmark::DoNotOptimize(app.transcript);
  }
  state.SetItemsProcessed(state.iterations() * kPages * kPageMessages);
}
BENCHMARK(BM_StartupHistoryPages)->Unit(benchmark::kMillisecond);

void BM_ProjectHistoryOnce(benchmark::State& state) {
  std::vector<std::span<const Json>> lists;
  for (const MessagesPage& page : pages()) lists.emplace_back(*page.messages);
  for (auto _ : state) {
    auto projected = history::project_page(lists);
    if (!projected) state.SkipWithError("projection refused");
    benchmark::DoNotOptimize(projected);
  }
  state.SetItemsProcessed(state.iterations() * kPages * kPageMessages);
}
BENCHMARK(BM_ProjectHistoryOnce)->Unit(benchmark::kMillisecond);

void BM_CloneStateWithHistory(benchmark::State& state) {
  AppState app;
  std::vector<std::string> ids;
  for (std::int64_t i = 0; i < state.range(0); ++i) ids.push_back("m" + std::to_string(i));
  app.history.entry_index = EntryIdSet(ids);
  app.history.entries = std::move(ids);
  for (auto _ : state) {
    AppState copy = app.clone();
    benchmark::DoNotOptimize(copy);
  }
  state.SetLabel(std::to_string(app.history.entries->size()) + " history entries");
}
BENCHMARK(BM_CloneStateWithHistory)->Arg(10)->Arg(10000)->Unit(benchmark::kNanosecond);

// A running prompt whose two queues hold 100 items of `item_bytes` each, half of them steering.
nimb::tui::AppState queued_state(std::size_t item_bytes) {
  using namespace nimb::tui;
  AppState app;
  app.start_command("prompt-1", ActiveCommandKind::Prompt);
  std::vector<std::string> steering;
  std::vector<std::string> follow_up;
  for (std::size_t i = 0; i < 100; ++i) {
    std::string text(item_bytes, static_cast<char>('a' + i % 26));
    (i % 2 == 0 ? steering : follow_up).push_back(std::move(text));
  }
  reducer::apply_queue_lists(app, std::move(steering), std::move(follow_up));
  return app;
}

// The dry run's copy of the state with 100 queued items of 1 byte and of 83,886 bytes (8 MiB in
// all): the two should cost the same, since queued texts are shared, not copied.
void BM_CloneWithQueue(benchmark::State& state) {
  const nimb::tui::AppState app = queued_state(static_cast<std::size_t>(state.range(0)));
  const nimb::tui::queue::Totals totals = nimb::tui::queue::totals(app);
  if (totals.messages != 100 || totals.bytes > nimb::tui::queue::kMaxBytes) {
    state.SkipWithError("the queue is not full within its limits");
    return;
  }
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::uint64_t allocations_before = allocation_count.load(std::memory_order_relaxed);
    const std::uint64_t bytes_before = allocated_bytes.load(std::memory_order_relaxed);
    nimb::tui::AppState copy = app.clone();
    allocations += allocation_count.load(std::memory_order_relaxed) - allocations_before;
    bytes += allocated_bytes.load(std::memory_order_relaxed) - bytes_before;
    benchmark::DoNotOptimize(copy);
  }
  state.counters["allocs_per_clone"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["bytes_per_clone"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(totals.bytes) + " queued bytes");
}
BENCHMARK(BM_CloneWithQueue)->Arg(1)->Arg(83886)->Unit(benchmark::kMicrosecond);

// Keeping the browse selection in view runs after every frame: over 100 and over 10,000 entries
// it lays out only the viewport, so the two should cost the same.
void BM_KeepBrowseSelectionInView(benchmark::State& state) {
  nimb::tui::App app(std::unique_ptr<nimb::tui::ClipboardAccess>{});
  app.state.transcript = nimb::tui::bench::ordinary_turns(state.range(0));
  app.scroll.width = 120;
  app.scroll.height = 40;
  const std::vector<std::uint64_t> in_view = nimb::tui::TranscriptBrowser::rows_in_view(
      {app.state, app.scroll, app.layout_cache, app.overlays, app.keybindings});
  if (in_view.empty()) {
    state.SkipWithError("no foldable row in view");
    return;
  }
  app.browser.select(in_view.front());
  for (auto _ : state) {
    app.keep_browse_selection_in_view();
    benchmark::DoNotOptimize(app.browser.selection());
  }
  state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_KeepBrowseSelectionInView)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
