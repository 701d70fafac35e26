// Main loop latency and idle cost: a feeding thread sends events into the event channel while the
// loop applies them through a controller whose apply costs a fixed time. Timestamped markers give
// the time from a marker's send to its apply, with and without a flood behind it; the loop
// thread's CPU time over an idle spell is set beside the same spell under a flood.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/semaphore.hpp"
#include "session/event_loop.hpp"

namespace {

using namespace std::chrono_literals;
using nimb::tui::BoundedChannel;
using nimb::tui::ChannelReceiver;
using nimb::tui::FrontendError;
using nimb::tui::InboundBytePermit;
using nimb::tui::InputEvent;
using nimb::tui::Instant;
using nimb::tui::OneShot;
using nimb::tui::Semaphore;
using nimb::tui::SigintStream;
using nimb::tui::Waker;
namespace event_loop = nimb::tui::event_loop;

constexpr auto kApplyCost = 20us;
constexpr std::uint32_t kFrameBytes = 200;
constexpr std::uint64_t kBudget = 64ull << 20;

struct BenchEvent {
  std::uint64_t seq = 0;
  bool marker = false;
  Instant sent_at;
  InboundBytePermit permit;
};

struct Classified {
  std::size_t events_ahead = 0;
};

class BenchController {
 public:
  using ClassifiedInput = Classified;

  std::size_t queued_event_count(const ChannelReceiver<BenchEvent>& events,
                                 const std::optional<BenchEvent>& held) const {
    return events.len() + (held ? 1 : 0);
  }
  Classified classify_key(InputEvent, std::size_t queued) { return Classified{queued}; }
  std::expected<bool, FrontendError> apply_action(BenchEvent& event) {
    const Instant start = std::chrono::steady_clock::now();
    if (event.marker) latencies.push_back(start - event.sent_at);
    while (std::chrono::steady_clock::now() - start < kApplyCost) {}
    apply_time += std::chrono::steady_clock::now() - start;
    ++applied;
    last_applied.store(event.seq, std::memory_order_release);
    return false;
  }
  std::expected<bool, FrontendError> cancel_or_deny(bool) { return false; }
  std::expected<bool, FrontendError> poll_session_picker() { return false; }
  std::expected<bool, FrontendError> dispatch_input(Classified) { return false; }
  bool tick_activity() { return false; }
  bool activity_live() const { return false; }
  std::optional<Instant> session_picker_refresh_at() const { return std::nullopt; }
  bool redraw_requested() const { return false; }
  std::expected<void, FrontendError> draw_frame() { return {}; }
  Instant now() { return std::chrono::steady_clock::now(); }

  std::vector<std::chrono::nanoseconds> latencies;
  std::chrono::nanoseconds apply_time{0};
  std::uint64_t applied = 0;
  std::atomic<std::uint64_t> last_applied{0};
};

double micros(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds> values, double share) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[index];
}

std::chrono::nanoseconds thread_cpu(pthread_t thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) return {};
  timespec spent{};
  clock_gettime(clock, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

// One loop fed for `spell` by a thread that sends markers only (every 1 ms) or floods filler
// events between markers (a marker every 256 events). Reports through `state`.
void run_fed_loop(benchmark::State& state, bool flood, std::chrono::milliseconds spell) {
  auto waker = Waker::create();
  auto budget = Semaphore::create(kBudget);
  auto [event_tx, event_rx] = BoundedChannel<BenchEvent>::create(64, waker);
  auto [input_tx, input_rx] = BoundedChannel<InputEvent>::create(16, waker);
  auto [reader_tx, reader_rx] = OneShot<nimb::tui::transport::TaskOutcome>::create(waker);
  auto [writer_tx, writer_rx] = OneShot<nimb::tui::transport::TaskOutcome>::create(waker);
  nimb::tui::transport::OutcomeSlot reader{std::move(reader_rx)};
  nimb::tui::transport::OutcomeSlot writer{std::move(writer_rx)};
  std::optional<BenchEvent> held;
  auto sigint = SigintStream::register_stream();
  if (!sigint) {
    state.SkipWithError("no SIGINT stream");
    return;
  }
  BenchController controller;
  std::vector<std::uint64_t> ahead;

  std::thread feeder([&, sender = std::move(event_tx), done = std::move(reader_tx)]() mutable {
    const Instant end = std::chrono::steady_clock::now() + spell;
    std::uint64_t seq = 0;
    while (std::chrono::steady_clock::now() < end) {
      ++seq;
      const bool marker = !flood || seq % 256 == 0;
      auto permit = budget->acquire(kFrameBytes, nimb::tui::kNoDeadline);
      if (!permit) break;
      BenchEvent event{seq, marker, {}, std::move(*permit)};
      if (marker) {
        ahead.push_back(seq - 1 - controller.last_applied.load(std::memory_order_acquire));
        event.sent_at = std::chrono::steady_clock::now();
      }
      if (!sender.send(std::move(event), nimb::tui::kNoDeadline)) break;
      if (!flood) std::this_thread::sleep_for(1ms);
    }
    (void)std::move(done).send({});
  });

  std::chrono::nanoseconds cpu{0};
  for (auto _ : state) {
    const auto before = thread_cpu(pthread_self());
    auto result = event_loop::run<BenchEvent>(
        controller,
        event_loop::Sources<BenchEvent>{event_rx, held, input_rx, reader, writer, *sigint, *waker});
    cpu = thread_cpu(pthread_self()) - before;
    if (!result || !*result) state.SkipWithError("loop ended other than by the stream's end");
  }
  feeder.join();

  const auto mean_cost =
      controller.applied == 0
          ? std::chrono::nanoseconds{0}
          : controller.apply_time / static_cast<std::int64_t>(controller.applied);
  double mean_ahead = 0;
  for (auto value : ahead) mean_ahead += static_cast<double>(value);
  if (!ahead.empty()) mean_ahead /= static_cast<double>(ahead.size());
  const auto p99 = percentile(controller.latencies, 0.99);
  state.counters["p50_us"] = micros(percentile(controller.latencies, 0.5));
  state.counters["p99_us"] = micros(p99);
  state.counters["markers"] = static_cast<double>(controller.latencies.size());
  state.counters["mean_ahead"] = mean_ahead;
  state.counters["apply_us"] = micros(mean_cost);
  state.counters["loop_cpu_ms"] = std::chrono::duration<double, std::milli>(cpu).count();
  if (flood && mean_ahead > 0 && mean_cost.count() > 0) {
    state.counters["p99_over_queue_cost"] = micros(p99) / (mean_ahead * micros(mean_cost));
  }
}

void BM_MarkerLatencyQuiet(benchmark::State& state) { run_fed_loop(state, false, 2000ms); }
BENCHMARK(BM_MarkerLatencyQuiet)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MarkerLatencyFlood(benchmark::State& state) { run_fed_loop(state, true, 2000ms); }
BENCHMARK(BM_MarkerLatencyFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An idle loop over 2 s: its thread's CPU time, to set beside the flood's loop_cpu_ms.
void BM_IdleLoopCpu(benchmark::State& state) {
  auto waker = Waker::create();
  auto [event_tx, event_rx] = BoundedChannel<BenchEvent>::create(64, waker);
  auto [input_tx, input_rx] = BoundedChannel<InputEvent>::create(16, waker);
  auto [reader_tx, reader_rx] = OneShot<nimb::tui::transport::TaskOutcome>::create(waker);
  auto [writer_tx, writer_rx] = OneShot<nimb::tui::transport::TaskOutcome>::create(waker);
  nimb::tui::transport::OutcomeSlot reader{std::move(reader_rx)};
  nimb::tui::transport::OutcomeSlot writer{std::move(writer_rx)};
  std::optional<BenchEvent> held;
  auto sigint = SigintStream::register_stream();
  if (!sigint) {
    state.SkipWithError("no SIGINT stream");
    return;
  }
  BenchController controller;
  std::chrono::nanoseconds cpu{0};
  for (auto _ : state) {
    std::thread closer([sender = std::move(input_tx)]() mutable {
      std::this_thread::sleep_for(2s);
      auto gone = std::move(sender);
    });
    const auto before = thread_cpu(pthread_self());
    auto result = event_loop::run<BenchEvent>(
        controller,
        event_loop::Sources<BenchEvent>{event_rx, held, input_rx, reader, writer, *sigint, *waker});
    cpu = thread_cpu(pthread_self()) - before;
    closer.join();
    if (!result || *result) state.SkipWithError("loop ended other than by the input's end");
  }
  state.counters["loop_cpu_ms"] = std::chrono::duration<double, std::milli>(cpu).count();
}
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
