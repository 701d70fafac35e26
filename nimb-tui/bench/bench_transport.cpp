// The inbound road's cost and memory: frames per second through the real reader task beside the
// bare decode of the same frames, and the peak memory of a 1 GiB flood against a slow consumer
// beside the bound that the channel, the byte budget, the frame buffer and the stderr ring set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimb/protocol/codec.hpp"
#include "process_memory.hpp"
#include "runtime/decoded_event.hpp"
#include "runtime/reader.hpp"
#include "runtime/stderr_drainer.hpp"
#include "runtime/task.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui::transport {
namespace {

using testing::reset_peak_rss;
using testing::status_kib;

using namespace std::chrono_literals;

// The drainer's ring and its read area.
constexpr double kDrainerBytes = 65536.0 + 8192.0;

// The recorded session: its handshake reply, then its events; nothing when it cannot be read.
std::vector<std::string> session_lines() {
  const auto path = std::filesystem::path(NIMB_SOURCE_DIR) / "nimb-protocol" / "tests" / "streams" /
                    "session.jsonl";
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string accepted_reply(std::uint64_t max_server) {
  return R"({"backend_package_version":"0.2.0va7","capabilities":[],"limits":{)"
         R"("max_client_frame_bytes":1048576,"max_server_frame_bytes":)" +
         std::to_string(max_server) + R"(},"type":"rpc.handshake.accepted"})" + "\n";
}

// A message.delta frame of exactly `size` bytes, without its line feed.
std::string delta_frame(std::size_t size) {
  const std::string head = R"({"content_index":0,"content_kind":"text","delta":")";
  const std::string tail =
      R"(","role":"assistant","timestamp":"2026-11-03T09:15:00.000Z","turn":1,)"
      R"("type":"message.delta"})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

void write_all_blocking(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

struct Run {
  std::size_t items = 0;
  bool succeeded = false;
};

// The reader task over a pipe that `produce` fills from its own thread, and a stderr drainer over
// a second pipe that the producer also writes to; `consume` sees every item.
template <class Produce, class Consume>
Run run_through_reader(Produce produce, Consume consume) {
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0 || ::pipe2(err_fds, O_CLOEXEC) != 0) return {};
  ::fcntl(out_fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err_fds[0], F_SETFL, O_NONBLOCK);
  auto drainer = Task<std::expected<StderrTail, FrontendError>>::spawn(
      "stderr drainer", [err = UniqueFd(err_fds[0])]() mutable {
        return runtime::drain_backend_stderr(std::move(err), WatchFlag::create(false).second);
      });
  std::thread producer([&produce, out = out_fds[1], err = err_fds[1]] {
    produce(out, err);
    ::close(out);
    ::close(err);
  });
  // The channel signals a waker, as the client's does.
  const std::shared_ptr<Waker> waker = Waker::create();
  auto [sender, events] = BoundedChannel<DecodedEvent>::create(kEventChannelCapacity, waker);
  auto [handshake_tx, handshake_rx] = OneShot<HandshakeOutcome>::create();
  auto [outcome_tx, outcome_rx] = OneShot<TaskOutcome>::create();
  auto reader = Task<void>::spawn("RPC reader", [out = UniqueFd(out_fds[0]), tx = std::move(sender),
                                                 htx = std::move(handshake_tx),
                                                 otx = std::move(outcome_tx)]() mutable {
    run_reader<DecodedEvent>(std::move(out), std::move(tx), Semaphore::create(kInboundByteBudget),
                             std::move(htx), std::move(otx), decode_event_frame);
  });
  // Consumed as the main loop does: everything queued is taken without waiting, then the consumer
  // sleeps in poll() on the waker until the next send or the channel's end.
  Run run;
  for (;;) {
    auto item = events.try_recv();
    if (item) {
      consume(*item);
      ++run.items;
      continue;
    }
    if (item.error().kind == WaitErrorKind::Closed) break;
    std::array<pollfd, 1> watched{pollfd{waker->fd(), POLLIN, 0}};
    if (!poll_until(watched, kNoDeadline)) break;
    waker->drain();
  }
  producer.join();
  reader.wait_until(kNoDeadline);
  drainer.wait_until(kNoDeadline);
  auto outcome = outcome_rx.try_take();
  run.succeeded = outcome && *outcome && drainer.take_outcome().has_value();
  return run;
}

// The session's events decoded straight from memory, `repeats` times: the time it took.
std::chrono::duration<double> decode_in_memory(const std::vector<std::string>& frames,
                                               int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) {
    for (const auto& frame : frames) {
      benchmark::DoNotOptimize(nimb::protocol::decode_live_event_frame(frame));
    }
  }
  return std::chrono::steady_clock::now() - start;
}

constexpr int kSessionRepeats = 200;

void BM_DecodeInMemory(benchmark::State& state) {
  auto frames = session_lines();
  if (frames.size() < 2) {
    state.SkipWithError("the recorded session cannot be read");
    return;
  }
  frames.erase(frames.begin());
  for (auto _ : state) {
    for (const auto& frame : frames) {
      benchmark::DoNotOptimize(nimb::protocol::decode_live_event_frame(frame));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(BM_DecodeInMemory);

// The recorded session, repeated, through a pipe and the reader task to a consumer that drops
// every item; after each pass the same frames are decoded in memory, so that both sides of the
// ratio are measured under the same conditions.
void BM_ReaderTask(benchmark::State& state) {
  auto lines = session_lines();
  if (lines.size() < 2) {
    state.SkipWithError("the recorded session cannot be read");
    return;
  }
  std::string stream = accepted_reply(8388608);
  const std::vector<std::string> frames(lines.begin() + 1, lines.end());
  for (int i = 0; i < kSessionRepeats; ++i) {
    for (const auto& frame : frames) stream += frame + "\n";
  }
  std::size_t items = 0;
  std::chrono::duration<double> through_reader{0};
  std::chrono::duration<double> in_memory{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Run run = run_through_reader([&](int out, int) { write_all_blocking(out, stream); },
                                       [](DecodedEvent&) {});
    through_reader += std::chrono::steady_clock::now() - start;
    if (!run.succeeded) state.SkipWithError("the reader did not end cleanly");
    items += run.items;
    state.PauseTiming();
    in_memory += decode_in_memory(frames, kSessionRepeats);
    state.ResumeTiming();
  }
  const double frames_per_pass = static_cast<double>(frames.size()) * kSessionRepeats;
  const auto passes = static_cast<double>(state.iterations());
  const double reader_rate = static_cast<double>(items) / through_reader.count();
  const double memory_rate = frames_per_pass * passes / in_memory.count();
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
  state.counters["reader_frames_per_s"] = reader_rate;
  state.counters["memory_frames_per_s"] = memory_rate;
  state.counters["reader_vs_memory"] = reader_rate / memory_rate;
}
BENCHMARK(BM_ReaderTask)->UseRealTime()->Unit(benchmark::kMillisecond);

// 1 GiB of message.delta frames of one size, the negotiated limit that size (at least the
// handshake's 65536), against a consumer slower than the reader; the peak growth of the resident
// size against the bound: the queued frames (64 slots, at most the 64 MiB budget), one receive
// buffer of limit + 2 bytes and the drainer's ring and read area.
void BM_Flood(benchmark::State& state) {
  const auto frame_size = static_cast<std::size_t>(state.range(0));
  const std::uint64_t limit = std::max<std::uint64_t>(frame_size, kHandshakeFrameLimit);
  const std::string frame = delta_frame(frame_size) + "\n";
  const std::size_t per_write = std::max<std::size_t>(1, (std::size_t{1} << 20) / frame.size());
  std::string batch;
  for (std::size_t i = 0; i < per_write; ++i) batch += frame;
  const std::string noise(4096, 'e');
  const bool large = frame_size >= kHandshakeFrameLimit;
  // Slower than the reader: 5 ms per 1000 small frames, 20 ms per large one.
  const std::size_t pause_every = large ? 1 : 1000;
  const auto pause = large ? 20ms : 5ms;

  auto flood = [&](std::size_t total_bytes) {
    std::size_t seen = 0;
    return run_through_reader(
        [&](int out, int err) {
          write_all_blocking(out, accepted_reply(limit));
          for (std::size_t sent = 0; sent < total_bytes; sent += batch.size()) {
            write_all_blocking(out, batch);
            write_all_blocking(err, noise);
          }
        },
        [&](DecodedEvent&) {
          if (++seen % pause_every == 0) std::this_thread::sleep_for(pause);
        });
  };

  double growth = 0;
  for (auto _ : state) {
    // A short run first, so that thread stacks and allocator arenas exist before the baseline.
    flood(large ? 64 * frame.size() : std::size_t{4} << 20);
    ::malloc_trim(0);
    if (!reset_peak_rss()) state.SkipWithError("the peak resident size cannot be reset");
    const double baseline = status_kib("VmRSS:");
    const Run run = flood(std::size_t{1} << 30);
    growth = (status_kib("VmHWM:") - baseline) * 1024.0;
    if (!run.succeeded) state.SkipWithError("the reader did not end cleanly");
  }
  const double queued =
      std::min(64.0 * static_cast<double>(frame_size), static_cast<double>(kInboundByteBudget));
  const double bound = queued + static_cast<double>(limit + 2) + kDrainerBytes;
  state.counters["rss_growth_MiB"] = growth / 1048576.0;
  state.counters["bound_MiB"] = bound / 1048576.0;
  state.counters["growth_vs_bound"] = growth / bound;
}
BENCHMARK(BM_Flood)->Arg(200)->Arg(4 << 20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nimb::tui::transport

BENCHMARK_MAIN();
