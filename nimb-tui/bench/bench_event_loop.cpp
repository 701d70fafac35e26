// Main loop latency and idle cost: a writing thread fills a pipe that the real reader task reads,
// while the loop applies the events through a controller whose apply costs a fixed time. Marker
// frames carry the time at which they were written; the loop's apply of a marker gives the time
// from its write to its apply, with and without a flood of frames ahead of it. The loop thread's
// CPU time over an idle spell is set beside the same spell under a flood. Last, a reply streamed
// at a steady 2,000 deltas a second through the real reader, projection, application and frame:
// the client's CPU time, its threads' wake-ups per delta, the loop's turns per delta and the
// reader's wake-ups per frame. And a flood of one frame of every event kind, over and over, through
// the real reader and projection: the CPU time per event of the reader, which projects, and of the
// loop, which drops what it is handed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "controller/app.hpp"
#include "controller/frame_draw.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/term/terminal.hpp"
#include "runtime/decoded_event.hpp"
#include "runtime/reader.hpp"
#include "runtime/task.hpp"
#include "runtime/writer.hpp"
#include "session/event_loop.hpp"
#include "state/idle.hpp"
#include "state/inbound_event.hpp"
#include "state/inbound_frame.hpp"

namespace {

using namespace std::chrono_literals;
using nimb::tui::BoundedChannel;
using nimb::tui::ChannelReceiver;
using nimb::tui::FrontendError;
using nimb::tui::InputEvent;
using nimb::tui::Instant;
using nimb::tui::OneShot;
using nimb::tui::Semaphore;
using nimb::tui::SigintStream;
using nimb::tui::Task;
using nimb::tui::UniqueFd;
using nimb::tui::Waker;
using nimb::tui::transport::DecodedEvent;
namespace event_loop = nimb::tui::event_loop;
namespace transport = nimb::tui::transport;

constexpr auto kApplyCost = 20us;
constexpr std::size_t kFrameBytes = 200;
// A marker among this many frames of a flood.
constexpr std::uint64_t kMarkerEvery = 256;

// A message.delta frame with `delta` as its text, padded with filler to kFrameBytes when shorter,
// and its line feed. A marker's delta is "m" and the nanoseconds of the steady clock.
std::string delta_frame(std::string_view delta) {
  const std::string head = R"({"content_index":0,"content_kind":"text","delta":")";
  const std::string tail =
      R"(","role":"assistant","timestamp":"2026-11-03T09:15:00.000Z","turn":1,)"
      R"("type":"message.delta"})";
  std::string frame = head + std::string(delta);
  const std::size_t fixed = frame.size() + tail.size();
  if (fixed < kFrameBytes) frame.append(kFrameBytes - fixed, 'x');
  return frame + tail + "\n";
}

std::string accepted_reply() {
  return R"({"backend_package_version":"0.2.0va7","capabilities":[],"limits":{)"
         R"("max_client_frame_bytes":1048576,"max_server_frame_bytes":65536},)"
         R"("type":"rpc.handshake.accepted"})"
         "\n";
}

std::int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Classified {
  std::size_t events_ahead = 0;
};

// A controller that only applies events: no keys, no drawing, no activity of its own.
template <class Event>
class QuietController {
 public:
  using ClassifiedInput = Classified;

  std::size_t queued_event_count(const ChannelReceiver<Event>& events,
                                 const std::optional<Event>& held) const {
    return events.len() + (held ? 1 : 0);
  }
  Classified classify_input(InputEvent, std::size_t queued) { return Classified{queued}; }
  std::expected<bool, FrontendError> cancel_or_deny(bool) { return false; }
  std::expected<bool, FrontendError> poll_session_picker() { return false; }
  std::expected<bool, FrontendError> dispatch_input(Classified) { return false; }
  bool tick_activity() { return false; }
  bool activity_live() const { return false; }
  bool awaits_reply() const { return false; }
  std::optional<Instant> session_picker_refresh_at() const { return std::nullopt; }
  bool redraw_requested() const { return false; }
  std::expected<void, FrontendError> draw_frame() { return {}; }
  Instant now() { return std::chrono::steady_clock::now(); }
};

class BenchController : public QuietController<DecodedEvent> {
 public:
  std::expected<bool, FrontendError> apply_event(DecodedEvent& event) {
    const Instant start = std::chrono::steady_clock::now();
    const auto* delta = std::get_if<nimb::protocol::MessageDelta>(&event.event.value);
    if (delta != nullptr && delta->delta.starts_with('m')) {
      std::int64_t written = 0;
      const char* first = delta->delta.data() + 1;
      std::from_chars(first, delta->delta.data() + delta->delta.size(), written);
      latencies.emplace_back(start.time_since_epoch().count() - written);
    }
    while (std::chrono::steady_clock::now() - start < kApplyCost) {}
    apply_time += std::chrono::steady_clock::now() - start;
    applied.fetch_add(1, std::memory_order_release);
    return false;
  }

  std::vector<std::chrono::nanoseconds> latencies;
  std::chrono::nanoseconds apply_time{0};
  std::atomic<std::uint64_t> applied{0};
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

std::chrono::nanoseconds thread_cpu() {
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return {};
  timespec spent{};
  clock_gettime(clock, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

// Writes all of `bytes` to the non-blocking `fd`, waiting in poll() for room.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return;
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, -1);
  }
}

// Writes one marker in a single write (it is shorter than PIPE_BUF, so it goes in whole or not at
// all), its time taken just before the write that succeeds. Returns the events then written but
// not yet applied.
std::uint64_t write_marker(int fd, std::uint64_t written, const BenchController& controller) {
  for (;;) {
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, -1);
    const std::uint64_t ahead = written - controller.applied.load(std::memory_order_acquire);
    char delta[24] = "m";
    const auto stamped = std::to_chars(delta + 1, delta + sizeof delta, steady_nanos());
    const std::string frame = delta_frame(std::string_view(delta, stamped.ptr));
    const ssize_t put = ::write(fd, frame.data(), frame.size());
    if (put == static_cast<ssize_t>(frame.size())) return ahead;
    if (put < 0 && errno != EAGAIN && errno != EINTR) return ahead;
  }
}

// What a loop run reports.
struct LoopRun {
  bool ended_with_stream = false;
  std::chrono::nanoseconds loop_cpu{0};
  std::vector<std::uint64_t> ahead;
};

// The channels, wakers and task slots between a reader task, the loop and its sources, as the
// session wires them.
template <class Event>
struct LoopWiring {
  std::shared_ptr<Waker> waker = Waker::create();
  std::shared_ptr<Waker> input_waker = Waker::create();
  std::pair<nimb::tui::ChannelSender<Event>, ChannelReceiver<Event>> events =
      BoundedChannel<Event>::create(transport::kEventChannelCapacity, waker);
  std::pair<nimb::tui::ChannelSender<InputEvent>, ChannelReceiver<InputEvent>> input =
      BoundedChannel<InputEvent>::create(16, input_waker);
  std::pair<nimb::tui::OneShotSender<transport::HandshakeOutcome>,
            nimb::tui::OneShotReceiver<transport::HandshakeOutcome>>
      handshake = OneShot<transport::HandshakeOutcome>::create();
  std::pair<nimb::tui::OneShotSender<transport::TaskOutcome>,
            nimb::tui::OneShotReceiver<transport::TaskOutcome>>
      reader = OneShot<transport::TaskOutcome>::create(waker);
  std::pair<nimb::tui::OneShotSender<transport::TaskOutcome>,
            nimb::tui::OneShotReceiver<transport::TaskOutcome>>
      writer = OneShot<transport::TaskOutcome>::create(waker);
  transport::OutcomeSlot reader_slot{std::move(reader.second)};
  transport::OutcomeSlot writer_slot{std::move(writer.second)};
  std::optional<Event> held;
  std::expected<SigintStream, std::error_code> sigint = SigintStream::register_stream();
  std::shared_ptr<nimb::tui::ReadPacing> pacing = nimb::tui::ReadPacing::create(waker);

  event_loop::Sources<Event> sources() {
    return event_loop::Sources<Event>{events.second, held,   input.second, reader_slot, writer_slot,
                                      *sigint,       *waker, *input_waker, pacing.get()};
  }
};

// One loop behind the real reader over a pipe that `write` fills and then closes.
// `write` gets the pipe (non-blocking) and fills `ahead` for every marker.
template <class Write>
LoopRun run_loop(BenchController& controller, Write write) {
  LoopRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return run;
  LoopWiring<DecodedEvent> wiring;
  if (!wiring.sigint) return run;

  auto reader = Task<void>::spawn(
      "RPC reader", [out = UniqueFd(fds[0]), tx = std::move(wiring.events.first),
                     htx = std::move(wiring.handshake.first), otx = std::move(wiring.reader.first),
                     pacing = wiring.pacing]() mutable {
        transport::run_reader<DecodedEvent>(
            std::move(out), std::move(tx), Semaphore::create(transport::kInboundByteBudget),
            std::move(htx), std::move(otx), transport::decode_event_frame,
            transport::kReaderAdmissionTimeout, pacing);
      });
  std::thread writer([&, in = UniqueFd(fds[1])] {
    write_all(in.get(), accepted_reply());
    write(in.get(), run.ahead);
  });
  if (!wiring.handshake.second.wait()) return run;

  const auto before = thread_cpu();
  auto result = event_loop::run<DecodedEvent>(controller, wiring.sources());
  run.loop_cpu = thread_cpu() - before;
  run.ended_with_stream = result && *result;
  writer.join();
  return run;
}

void report(benchmark::State& state, const BenchController& controller, const LoopRun& run,
            bool flood) {
  const auto applied = controller.applied.load();
  const auto mean_cost = applied == 0 ? std::chrono::nanoseconds{0}
                                      : controller.apply_time / static_cast<std::int64_t>(applied);
  double mean_ahead = 0;
  for (auto value : run.ahead) mean_ahead += static_cast<double>(value);
  if (!run.ahead.empty()) mean_ahead /= static_cast<double>(run.ahead.size());
  const auto p99 = percentile(controller.latencies, 0.99);
  state.counters["p50_us"] = micros(percentile(controller.latencies, 0.5));
  state.counters["p99_us"] = micros(p99);
  state.counters["markers"] = static_cast<double>(controller.latencies.size());
  state.counters["mean_ahead"] = mean_ahead;
  state.counters["apply_us"] = micros(mean_cost);
  state.counters["loop_cpu_ms"] = std::chrono::duration<double, std::milli>(run.loop_cpu).count();
  if (flood && mean_ahead > 0 && mean_cost.count() > 0) {
    state.counters["p99_over_queue_cost"] = micros(p99) / (mean_ahead * micros(mean_cost));
  }
}

// Markers only, one a millisecond, for 2 s.
void BM_MarkerLatencyQuiet(benchmark::State& state) {
  for (auto _ : state) {
    BenchController controller;
    const LoopRun run = run_loop(controller, [&](int fd, std::vector<std::uint64_t>& ahead) {
      const Instant end = std::chrono::steady_clock::now() + 2s;
      std::uint64_t written = 0;
      while (std::chrono::steady_clock::now() < end) {
        ahead.push_back(write_marker(fd, written, controller));
        ++written;
        std::this_thread::sleep_for(1ms);
      }
    });
    if (!run.ended_with_stream) state.SkipWithError("loop ended other than by the stream's end");
    report(state, controller, run, false);
  }
}
BENCHMARK(BM_MarkerLatencyQuiet)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A flood of filler frames with a marker after every kMarkerEvery - 1 of them, for 4 s.
void BM_MarkerLatencyFlood(benchmark::State& state) {
  std::string fillers;
  for (std::uint64_t i = 1; i < kMarkerEvery; ++i) fillers += delta_frame("");
  for (auto _ : state) {
    BenchController controller;
    const LoopRun run = run_loop(controller, [&](int fd, std::vector<std::uint64_t>& ahead) {
      const Instant end = std::chrono::steady_clock::now() + 4s;
      std::uint64_t written = 0;
      while (std::chrono::steady_clock::now() < end) {
        write_all(fd, fillers);
        written += kMarkerEvery - 1;
        ahead.push_back(write_marker(fd, written, controller));
        ++written;
      }
    });
    if (!run.ended_with_stream) state.SkipWithError("loop ended other than by the stream's end");
    report(state, controller, run, true);
  }
}
BENCHMARK(BM_MarkerLatencyFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An idle loop behind a connected reader for 2 s: its thread's CPU time, to set beside the
// flood's loop_cpu_ms.
void BM_IdleLoopCpu(benchmark::State& state) {
  for (auto _ : state) {
    BenchController controller;
    const LoopRun run = run_loop(
        controller, [](int, std::vector<std::uint64_t>&) { std::this_thread::sleep_for(2s); });
    if (!run.ended_with_stream) state.SkipWithError("loop ended other than by the stream's end");
    state.counters["loop_cpu_ms"] = std::chrono::duration<double, std::milli>(run.loop_cpu).count();
  }
}
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a thread used: CPU time and the times it went to sleep (voluntary context switches), each
// of which a wake-up ends.
struct ThreadUse {
  std::chrono::nanoseconds cpu{0};
  long sleeps = 0;

  static ThreadUse now() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return ThreadUse{thread_cpu(), use.ru_nvcsw};
  }
  ThreadUse operator-(const ThreadUse& earlier) const {
    return ThreadUse{cpu - earlier.cpu, sleeps - earlier.sleeps};
  }
};

// Terminal output that keeps nothing.
class DiscardOutput final : public nimb::term::Output {
 public:
  std::expected<void, std::error_code> write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  std::size_t written = 0;
};

// The session's controller over a real App, its frames drawn into a 100x30 terminal whose output
// is dropped. Only backend events arrive here.
class StreamController {
 public:
  using ClassifiedInput = Classified;

  StreamController()
      : writer_channel_(
            BoundedChannel<transport::WriterRequest>::create(transport::kWriterChannelCapacity)),
        terminal_(std::make_unique<DiscardOutput>(),
                  []() -> std::expected<nimb::term::Size, std::error_code> {
                    return nimb::term::Size{100, 30};
                  }) {
    app_.connect(
        nimb::tui::CommandSink(writer_channel_.first, nimb::tui::transport::kHandshakeFrameLimit));
    app_.state.start_command("prompt-1", nimb::tui::ActiveCommandKind::Prompt);
    nimb::tui::Transcript::make_mut(app_.state.transcript).begin_assistant_message(3);
  }

  std::size_t queued_event_count(const ChannelReceiver<nimb::tui::InboundEvent>& events,
                                 const std::optional<nimb::tui::InboundEvent>& held) const {
    return events.len() + (held ? 1 : 0);
  }
  Classified classify_input(InputEvent, std::size_t queued) { return Classified{queued}; }
  std::expected<bool, FrontendError> apply_event(nimb::tui::InboundEvent& event) {
    ++applied;
    auto outcome = app_.apply(nimb::tui::Action::Event{std::move(event.event)});
    if (outcome && outcome->screen == nimb::tui::Screen::Changed) redraw_ = true;
    return nimb::tui::quits(std::move(outcome));
  }
  std::expected<bool, FrontendError> cancel_or_deny(bool) { return false; }
  std::expected<bool, FrontendError> poll_session_picker() { return false; }
  // A key asks for a redraw; the frame that follows its dispatch is the one that shows it.
  std::expected<bool, FrontendError> dispatch_input(Classified) {
    key_waiting_ = Instant(std::chrono::nanoseconds(key_sent.load(std::memory_order_acquire)));
    redraw_ = true;
    return false;
  }
  bool tick_activity() {
    if (!app_.tick_activity()) return false;
    redraw_ = true;
    return true;
  }
  bool activity_live() const { return app_.state.run_state == nimb::tui::RunState::Running; }
  bool awaits_reply() const { return nimb::tui::awaits_reply(app_.state); }
  std::optional<Instant> session_picker_refresh_at() const { return std::nullopt; }
  bool redraw_requested() const { return redraw_; }
  std::expected<void, FrontendError> draw_frame() {
    ++frames;
    auto drawn = nimb::tui::draw_app_frame(app_, terminal_, context_);
    if (key_waiting_) {
      key_to_frame.push_back(std::chrono::steady_clock::now() - *key_waiting_);
      key_waiting_.reset();
    }
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    redraw_ = *drawn == nimb::tui::Screen::Changed;
    return {};
  }
  Instant now() {
    ++turns;
    return std::chrono::steady_clock::now();
  }

  std::uint64_t applied = 0;
  std::uint64_t frames = 0;
  // The loop reads the clock once a turn.
  std::uint64_t turns = 0;
  // When the last key was put in the input channel, in nanoseconds of the process clock.
  std::atomic<std::int64_t> key_sent{0};
  // From each key's sending to the end of the frame that shows it.
  std::vector<std::chrono::nanoseconds> key_to_frame;

 private:
  nimb::tui::App app_;
  std::pair<transport::WriterSender, ChannelReceiver<transport::WriterRequest>> writer_channel_;
  nimb::term::Terminal terminal_;
  nimb::tui::DrawContext context_{"0.2.0"};
  std::optional<Instant> key_waiting_;
  bool redraw_ = true;
};

// What a run of the real reader and projection behind the loop used.
struct ProjectedRun {
  std::expected<bool, FrontendError> result;
  ThreadUse loop;
  ThreadUse reader;
};

// The real reader and projection over a pipe that `write` fills after the handshake reply and
// then closes, and the loop applying through `controller`; `beside` gets the input channel's sender
// on a thread of its own. None when the wiring fails, which is reported to `state`.
template <class Controller, class Write, class Beside>
std::optional<ProjectedRun> run_projected(benchmark::State& state, Controller& controller,
                                          Write write, Beside beside) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    state.SkipWithError("pipe");
    return std::nullopt;
  }
  LoopWiring<nimb::tui::InboundEvent> wiring;
  if (!wiring.sigint) {
    state.SkipWithError("SIGINT stream");
    return std::nullopt;
  }
  ThreadUse reader_use;
  auto reader = Task<void>::spawn(
      "RPC reader", [&reader_use, out = UniqueFd(fds[0]), tx = std::move(wiring.events.first),
                     htx = std::move(wiring.handshake.first), otx = std::move(wiring.reader.first),
                     pacing = wiring.pacing]() mutable {
        const ThreadUse start = ThreadUse::now();
        transport::run_reader<nimb::tui::InboundEvent>(
            std::move(out), std::move(tx), Semaphore::create(transport::kInboundByteBudget),
            std::move(htx), std::move(otx), nimb::tui::event_projection::frame_projection(),
            transport::kReaderAdmissionTimeout, pacing);
        reader_use = ThreadUse::now() - start;
      });
  std::thread writer([&, in = UniqueFd(fds[1])] {
    write_all(in.get(), accepted_reply());
    write(in.get());
  });
  // The input channel stays open to the end: the loop ends when the stream does.
  std::thread beside_thread([&] { beside(wiring.input.first); });
  if (!wiring.handshake.second.wait()) {
    state.SkipWithError("handshake");
    writer.join();
    beside_thread.join();
    return std::nullopt;
  }
  const ThreadUse loop_start = ThreadUse::now();
  auto result = event_loop::run<nimb::tui::InboundEvent>(controller, wiring.sources());
  const ThreadUse loop_use = ThreadUse::now() - loop_start;
  writer.join();
  beside_thread.join();
  reader.wait_until(nimb::tui::kNoDeadline);
  return ProjectedRun{std::move(result), loop_use, reader_use};
}

// Markdown in pieces of about 14 bytes, as a model streams it: paragraphs, a list, inline code and
// emphasis.
std::vector<std::string> markdown_pieces() {
  return {"Here is ",      "the **answer**", " with some ",   "`inline code`", " and words ",
          "that wrap ",    "across the ",    "pane.\n\n",     "- first item ", "of a list\n",
          "- second, ",    "*emphasised*\n", "- third one\n", "\nAnother ",    "paragraph ",
          "follows with ", "more text. ",    "It keeps ",     "on going.\n\n"};
}

// `piece` as a message.delta frame of turn 3, with its line feed.
std::string markdown_delta_frame(std::string_view piece) {
  std::string escaped;
  for (const char c : piece) {
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return R"({"content_index":0,"content_kind":"text","delta":")" + escaped +
         R"(","role":"assistant","timestamp":"2026-11-03T09:15:00.000Z","turn":3,)"
         R"("type":"message.delta"})"
         "\n";
}

// 2 s of Markdown deltas at 2,000 a second (the reply stays under 64 KiB), written to the real
// reader and projection and applied by the loop into a drawn frame, with `keys` keys typed at
// random moments about 45 ms apart. Reported per delta: the CPU time of the loop and reader
// threads together, how often each of them slept and was woken, and the loop's turns, which the
// deltas that wait for a frame should not add to; per frame, the reader's wake-ups, a few while it
// reads at the frame clock's pace; with keys, the time from a key's sending to the end of the frame
// that shows it.
void stream_markdown(benchmark::State& state, int keys) {
  constexpr std::uint64_t kDeltas = 4000;
  constexpr auto kSpacing = 500us;
  const auto pieces = markdown_pieces();
  std::vector<std::string> frames;
  std::size_t reply_bytes = 0;
  for (std::uint64_t i = 0; i < kDeltas; ++i) {
    const std::string& piece = pieces[i % pieces.size()];
    reply_bytes += piece.size();
    frames.push_back(markdown_delta_frame(piece));
  }
  if (reply_bytes >= 65536) {
    state.SkipWithError("the reply passes 64 KiB");
    return;
  }
  for (auto _ : state) {
    StreamController controller;
    const Instant start = std::chrono::steady_clock::now() + 20ms;
    const auto run = run_projected(
        state, controller,
        [&](int fd) {
          for (std::uint64_t i = 0; i < kDeltas; ++i) {
            std::this_thread::sleep_until(start + kSpacing * i);
            write_all(fd, frames[i]);
          }
        },
        // Keys at moments that keep no step with the frame clock, all within the stream.
        [&](nimb::tui::ChannelSender<InputEvent>& input) {
          std::mt19937 random(65);
          std::uniform_int_distribution<int> jitter(0, 40'000);
          for (int key = 0; key < keys; ++key) {
            std::this_thread::sleep_until(start + 20ms + 45ms * key +
                                          std::chrono::microseconds(jitter(random)));
            controller.key_sent.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                      std::memory_order_release);
            (void)input.try_send(InputEvent{InputEvent::Paste{"x"}});
          }
        });
    if (!run) return;
    const auto& [result, loop_use, reader_use] = *run;
    if (!result || !*result || controller.applied != kDeltas) {
      state.SkipWithError(result ? "the loop ended before the stream's end"
                                 : result.error().display().c_str());
      return;
    }
    const auto per_delta = [](double value) { return value / static_cast<double>(kDeltas); };
    state.counters["cpu_us_per_delta"] = per_delta(micros(loop_use.cpu + reader_use.cpu));
    state.counters["loop_cpu_us_per_delta"] = per_delta(micros(loop_use.cpu));
    state.counters["reader_cpu_us_per_delta"] = per_delta(micros(reader_use.cpu));
    state.counters["loop_wakes_per_delta"] = per_delta(static_cast<double>(loop_use.sleeps));
    state.counters["reader_wakes_per_delta"] = per_delta(static_cast<double>(reader_use.sleeps));
    state.counters["loop_turns_per_delta"] = per_delta(static_cast<double>(controller.turns));
    state.counters["reader_wakes_per_frame"] =
        static_cast<double>(reader_use.sleeps) /
        static_cast<double>(std::max<std::uint64_t>(controller.frames, 1));
    state.counters["frames"] = static_cast<double>(controller.frames);
    state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
    if (keys > 0) {
      if (controller.key_to_frame.size() != static_cast<std::size_t>(keys)) {
        state.SkipWithError("a key was not drawn");
        return;
      }
      state.counters["loop_wakes"] = static_cast<double>(loop_use.sleeps);
      state.counters["key_to_frame_p50_us"] = micros(percentile(controller.key_to_frame, 0.5));
      state.counters["key_to_frame_p90_us"] = micros(percentile(controller.key_to_frame, 0.9));
    }
  }
}

// The protocol corpus's valid sample of every live-event type, each as a frame with its line feed.
std::vector<std::string> every_kind_frames() {
  std::vector<std::string> frames;
  std::ifstream in(std::filesystem::path(NIMB_SOURCE_DIR) / "nimb-protocol" / "tests" / "corpus" /
                   "live_event.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto entry = nimb::protocol::read_strict_json(line);
    if (!entry || !(*entry)["label"].get_ref<const std::string&>().ends_with(": sample")) continue;
    frames.push_back(nimb::protocol::to_compact_json((*entry)["value"]).value() + "\n");
  }
  return frames;
}

// A loop that counts the events it is handed and drops them.
class DroppingController : public QuietController<nimb::tui::InboundEvent> {
 public:
  std::expected<bool, FrontendError> apply_event(nimb::tui::InboundEvent& event) {
    ++applied;
    nimb::tui::InboundEvent dropped = std::move(event);
    return false;
  }

  std::uint64_t applied = 0;
};

// 1,000 rounds of one frame of every event kind, written as fast as the reader takes them.
void BM_EveryEventKind(benchmark::State& state) {
  constexpr std::uint64_t kRounds = 1000;
  const std::vector<std::string> kinds = every_kind_frames();
  if (kinds.size() < 50) {
    state.SkipWithError("the corpus samples are missing");
    return;
  }
  std::string round;
  for (const std::string& frame : kinds) round += frame;
  const std::uint64_t events = kRounds * kinds.size();
  for (auto _ : state) {
    DroppingController controller;
    const auto run = run_projected(
        state, controller,
        [&](int fd) {
          for (std::uint64_t i = 0; i < kRounds; ++i) write_all(fd, round);
        },
        [](nimb::tui::ChannelSender<InputEvent>&) {});
    if (!run) return;
    const auto& [result, loop_use, reader_use] = *run;
    if (!result || !*result || controller.applied != events) {
      state.SkipWithError(result ? "the loop ended before the stream's end"
                                 : result.error().display().c_str());
      return;
    }
    const auto per_event = [&](std::chrono::nanoseconds cpu) {
      return micros(cpu) / static_cast<double>(events);
    };
    state.counters["cpu_us_per_event"] = per_event(loop_use.cpu + reader_use.cpu);
    state.counters["reader_cpu_us_per_event"] = per_event(reader_use.cpu);
    state.counters["loop_cpu_us_per_event"] = per_event(loop_use.cpu);
    state.counters["kinds"] = static_cast<double>(kinds.size());
  }
}
BENCHMARK(BM_EveryEventKind)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StreamAt2000PerSecond(benchmark::State& state) { stream_markdown(state, 0); }
BENCHMARK(BM_StreamAt2000PerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same stream with 40 keys typed into it.
void BM_KeyWhileStreaming(benchmark::State& state) { stream_markdown(state, 40); }
BENCHMARK(BM_KeyWhileStreaming)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
