// The main loop against real channels, slots and the SIGINT pipe, with a scripted controller that
// records what it is asked to do and a clock that moves only when a scenario moves it.
#include "session/event_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/reader.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"

namespace nimb::tui::event_loop {
namespace {

using namespace std::chrono_literals;
using transport::OutcomeSlot;
using transport::TaskOutcome;

constexpr std::uint32_t kEventBytes = 10;
constexpr std::uint64_t kBudget = 1000;

// A queued backend event: its number and its share of the inbound budget.
struct TestEvent {
  int id = 0;
  InboundBytePermit permit;
};

struct Classified {
  std::string text;
  std::size_t events_ahead = 0;
};

std::string text_of(const InputEvent& input) {
  if (const auto* paste = std::get_if<InputEvent::Paste>(&input.value)) return paste->text;
  return "?";
}

class Harness;

// Records every call in order. "now" is logged when the loop reads the clock, which it does when
// it starts and once per turn.
class ScriptedController {
 public:
  using ClassifiedInput = Classified;
  using Hook = std::function<void(Harness&, const std::string&)>;

  explicit ScriptedController(Harness& harness) : harness_(harness) {}

  std::size_t queued_event_count(const ChannelReceiver<TestEvent>& events,
                                 const std::optional<TestEvent>& held) const {
    return events.len() + (held ? 1 : 0);
  }
  Classified classify_key(const InputEvent& input, std::size_t queued) {
    Classified classified{text_of(input), queued};
    record("classify " + classified.text + " ahead " + std::to_string(queued));
    return classified;
  }
  std::expected<bool, FrontendError> apply_action(TestEvent& event) {
    redraw_ = true;
    record("apply " + std::to_string(event.id));
    if (auto found = apply_results.find(event.id); found != apply_results.end()) {
      return found->second;
    }
    return false;
  }
  std::expected<bool, FrontendError> cancel_or_deny(bool may_quit) {
    record(may_quit ? "cancel" : "cancel without quit");
    return cancel_result;
  }
  std::expected<bool, FrontendError> poll_session_picker() {
    if (picker_open) record("picker");
    return false;
  }
  std::expected<bool, FrontendError> dispatch_input(const Classified& input) {
    record("dispatch " + input.text);
    if (dispatch_redraws) redraw_ = true;
    return dispatch_quits;
  }
  bool tick_activity() {
    record("tick");
    return activity_live_;
  }
  bool activity_live() const { return activity_live_; }
  bool awaits_reply() const { return awaits_reply_; }
  std::optional<Instant> session_picker_refresh_at() const { return std::nullopt; }
  bool redraw_requested() const { return redraw_; }
  std::expected<void, FrontendError> draw_frame() {
    redraw_ = false;
    record("draw");
    return {};
  }
  Instant now() {
    ++clock_reads;
    if (real_clock) return std::chrono::steady_clock::now();
    record("now");
    return clock;
  }

  std::vector<std::string> log;
  Hook hook;
  std::map<int, std::expected<bool, FrontendError>> apply_results;
  std::expected<bool, FrontendError> cancel_result = false;
  bool dispatch_quits = false;
  bool dispatch_redraws = false;
  bool picker_open = false;
  bool activity_live_ = false;
  bool awaits_reply_ = false;
  bool real_clock = false;
  Instant clock{};
  std::atomic<int> clock_reads{0};

 private:
  void record(const std::string& entry);

  Harness& harness_;
  bool redraw_ = false;
};

class Harness {
 public:
  Harness() {
    auto registered = SigintStream::register_stream();
    if (!registered) ADD_FAILURE() << "SIGINT stream: " << registered.error().message();
    sigint.emplace(std::move(*registered));
    auto [reader_tx, reader_rx] = OneShot<TaskOutcome>::create(waker);
    auto [writer_tx, writer_rx] = OneShot<TaskOutcome>::create(waker);
    reader_sender.emplace(std::move(reader_tx));
    writer_sender.emplace(std::move(writer_tx));
    reader.emplace(std::move(reader_rx));
    writer.emplace(std::move(writer_rx));
  }

  void push_events(int count) {
    for (int i = 0; i < count; ++i) {
      auto permit = budget->acquire(kEventBytes, kNoDeadline);
      ASSERT_TRUE(permit.has_value());
      ASSERT_TRUE(events.first.try_send(TestEvent{next_id++, std::move(*permit)}).has_value());
    }
  }
  void type(std::string text) {
    ASSERT_TRUE(input_sender->try_send(InputEvent{InputEvent::Paste{std::move(text)}}).has_value());
  }
  void close_input() { input_sender.reset(); }
  void finish_reader(TaskOutcome outcome) {
    ASSERT_TRUE(std::move(*reader_sender).send(std::move(outcome)).has_value());
    reader_sender.reset();
  }
  void finish_writer(TaskOutcome outcome) {
    ASSERT_TRUE(std::move(*writer_sender).send(std::move(outcome)).has_value());
    writer_sender.reset();
  }

  std::expected<bool, FrontendError> run() {
    return event_loop::run<TestEvent>(
        controller,
        Sources<TestEvent>{events.second, held, input.second, reader, writer, *sigint, *waker,
                           *input_waker, pacing.get()});
  }

  // The bytes of events neither applied nor dropped.
  std::uint64_t outstanding_bytes() const {
    return kEventBytes * (events.second.len() + (held ? 1 : 0));
  }

  std::shared_ptr<Waker> waker = Waker::create();
  std::shared_ptr<Waker> input_waker = Waker::create();
  std::shared_ptr<Semaphore> budget = Semaphore::create(kBudget);
  // Set when a real reader reads at the loop's pace.
  std::shared_ptr<ReadPacing> pacing;
  std::pair<ChannelSender<TestEvent>, ChannelReceiver<TestEvent>> events =
      BoundedChannel<TestEvent>::create(64, waker);
  std::pair<ChannelSender<InputEvent>, ChannelReceiver<InputEvent>> input =
      BoundedChannel<InputEvent>::create(16, input_waker);
  std::optional<ChannelSender<InputEvent>> input_sender{std::move(input.first)};
  std::optional<TestEvent> held;
  std::optional<OneShotSender<TaskOutcome>> reader_sender;
  std::optional<OneShotSender<TaskOutcome>> writer_sender;
  OutcomeSlot reader;
  OutcomeSlot writer;
  std::optional<SigintStream> sigint;
  ScriptedController controller{*this};
  int next_id = 1;
};

void ScriptedController::record(const std::string& entry) {
  log.push_back(entry);
  if (hook) hook(harness_, entry);
}

// "apply 3", "apply 4", ... "apply 7".
std::vector<std::string> applies(int first, int last) {
  std::vector<std::string> entries;
  for (int id = first; id <= last; ++id) entries.push_back("apply " + std::to_string(id));
  return entries;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs `action` at the `nth` occurrence of `entry` in the log.
ScriptedController::Hook at(std::string entry, int nth, std::function<void(Harness&)> action) {
  return [entry = std::move(entry), nth, action = std::move(action), seen = 0](
             Harness& harness, const std::string& logged) mutable {
    if (logged == entry && ++seen == nth) action(harness);
  };
}

ScriptedController::Hook all_of(std::vector<ScriptedController::Hook> hooks) {
  return [hooks = std::move(hooks)](Harness& harness, const std::string& logged) mutable {
    for (auto& hook : hooks) hook(harness, logged);
  };
}

std::string result_text(const std::expected<bool, FrontendError>& result) {
  if (!result) return result.error().display();
  return *result ? "true" : "false";
}

struct Scenario {
  const char* name;
  std::function<void(Harness&)> setup;
  std::vector<std::string> log;
  std::string result;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"keys typed behind 20 events wait for exactly those 20",
       [](Harness& h) {
         h.push_events(20);
         h.type("k");
         h.controller.hook = at("classify k ahead 20", 1, [](Harness& g) { g.push_events(1); });
         h.controller.apply_results.emplace(21, true);
       },
       // The frame due in the first turn waits for the key and shows both.
       concat({{"now", "classify k ahead 20"},
               applies(1, 8),
               {"now"},
               applies(9, 16),
               {"now"},
               applies(17, 20),
               {"dispatch k", "now", "draw", "apply 21"}}),
       "false"},
      {"a SIGINT behind 5 events is handled after them, before any input is read",
       [](Harness& h) {
         h.push_events(5);
         h.type("k");
         ::raise(SIGINT);
         h.controller.hook = at("apply 1", 1, [](Harness& g) { g.push_events(1); });
         h.controller.dispatch_quits = true;
       },
       concat({{"now"},
               applies(1, 5),
               {"cancel", "now", "draw", "classify k ahead 1", "apply 6", "dispatch k"}}),
       "false"},
      {"an input waiting when a SIGINT comes is not dispatched in the interrupt's turn",
       [](Harness& h) {
         h.push_events(10);
         h.type("k");
         h.controller.hook = at("classify k ahead 10", 1, [](Harness&) { ::raise(SIGINT); });
         h.controller.dispatch_quits = true;
       },
       concat({{"now", "classify k ahead 10"},
               applies(1, 8),
               {"now", "apply 9", "apply 10", "cancel", "now", "draw", "dispatch k"}}),
       "false"},
      {"a quit from cancel_or_deny ends the loop",
       [](Harness& h) {
         ::raise(SIGINT);
         h.controller.cancel_result = true;
       },
       {"now", "cancel"},
       "false"},
      {"an input with nothing ahead stops the drain and goes in the same turn",
       [](Harness& h) {
         h.type("k");
         h.controller.hook = at("classify k ahead 0", 1, [](Harness& g) { g.push_events(1); });
         h.controller.apply_results.emplace(1, true);
       },
       {"now", "classify k ahead 0", "dispatch k", "now", "apply 1"},
       "false"},
      {"after the reader's clean end the rest is applied 8 at a time, drawn, and the loop ends",
       [](Harness& h) {
         h.controller.picker_open = true;
         h.push_events(3);
         h.type("k");
         h.controller.hook = all_of({
             at("classify k ahead 3", 1,
                [](Harness& g) {
                  g.push_events(7);
                  g.type("late");
                  g.finish_reader({});
                }),
             at("apply 9", 1, [](Harness& g) { g.controller.clock += kFrameInterval; }),
         });
       },
       concat({{"now", "classify k ahead 3"},
               applies(1, 8),
               {"now", "draw", "apply 9", "apply 10", "now", "draw"}}),
       "true"},
      {"a writer that ends cleanly is an error",
       [](Harness& h) { h.finish_writer({}); },
       {"now"},
       "RPC writer stopped unexpectedly"},
      {"a writer that goes without an outcome is an error",
       [](Harness& h) { h.writer_sender.reset(); },
       {"now"},
       "RPC writer stopped unexpectedly"},
      {"a writer's error ends the loop with it, also while it waits",
       [](Harness& h) {
         h.controller.hook = at("now", 2, [](Harness& g) {
           g.finish_writer(std::unexpected(FrontendError::writer_timeout()));
         });
       },
       {"now", "now"},
       "RPC writer failed to complete a frame within 5 seconds"},
      {"a reader that goes without an outcome is an error",
       [](Harness& h) { h.reader_sender.reset(); },
       {"now"},
       "RPC reader stopped unexpectedly"},
      {"a reader's error ends the loop with it, before the events queued behind it",
       [](Harness& h) {
         h.push_events(2);
         h.finish_reader(std::unexpected(FrontendError::incomplete_frame()));
       },
       {"now"},
       "RPC stream ended with an incomplete frame"},
      {"a closed input channel ends the loop",
       [](Harness& h) { h.close_input(); },
       {"now"},
       "false"},
      {"an input channel that closes while the loop sleeps ends it",
       [](Harness& h) { h.controller.hook = at("now", 2, [](Harness& g) { g.close_input(); }); },
       {"now", "now"},
       "false"},
      {"a failing apply ends the loop and still hands its bytes back",
       [](Harness& h) {
         h.push_events(3);
         h.controller.apply_results.emplace(
             2, std::unexpected(FrontendError::state_transition("no such run")));
       },
       concat({{"now"}, applies(1, 2)}), "invalid UI state transition: no such run"},
      {"frames: a change after 16 ms idle is drawn at once, two in the window 16 ms later",
       [](Harness& h) {
         const Instant start = h.controller.clock;
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             at("now", 3,
                [start](Harness& g) {
                  g.controller.clock = start + 20ms;
                  g.push_events(1);
                }),
             at("now", 4,
                [start](Harness& g) {
                  g.controller.clock = start + 25ms;
                  g.push_events(1);
                }),
             at("now", 5, [start](Harness& g) { g.controller.clock = start + 30ms; }),
             // Idle with a change waiting: only the draw deadline can wake the loop now.
             at("now", 6, [start](Harness& g) { g.controller.clock = start + 33ms; }),
             at("now", 7, [start](Harness& g) { g.controller.clock = start + 36ms; }),
             at("draw", 2, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "draw", "apply 2", "now", "apply 3", "now", "now", "now",
        "draw"},
       "false"},
      {"frames: a key's change is drawn at once, a second key's in the same interval on the clock",
       [](Harness& h) {
         const Instant start = h.controller.clock;
         h.controller.dispatch_redraws = true;
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             at("now", 3, [start](Harness& g) { g.controller.clock = start + 20ms; }),
             at("draw", 1,
                [start](Harness& g) {
                  g.controller.clock = start + 22ms;
                  g.type("a");
                }),
             at("draw", 2,
                [start](Harness& g) {
                  g.controller.clock = start + 25ms;
                  g.type("b");
                }),
             at("dispatch b", 1, [start](Harness& g) { g.controller.clock = start + 26ms; }),
             at("now", 7, [start](Harness& g) { g.controller.clock = start + 38ms; }),
             at("draw", 3, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "draw", "classify a ahead 0", "dispatch a", "now", "draw",
        "classify b ahead 0", "dispatch b", "now", "now", "now", "draw"},
       "false"},
      {"frames: the change that ends the screen's wait for an answer is drawn at once",
       [](Harness& h) {
         const Instant start = h.controller.clock;
         h.controller.awaits_reply_ = true;
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             // A change that leaves the screen waiting keeps to the frame clock.
             at("now", 3,
                [start](Harness& g) {
                  g.controller.clock = start + 2ms;
                  g.push_events(1);
                }),
             at("apply 2", 1, [](Harness& g) { g.controller.awaits_reply_ = false; }),
             at("now", 4, [start](Harness& g) { g.controller.clock = start + 4ms; }),
             // Had it not been drawn, the frame would come on the clock.
             at("now", 5, [start](Harness& g) { g.controller.clock = start + 16ms; }),
             at("draw", 1, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "apply 2", "now", "draw"},
       "false"},
      {"events that waited for the frame are applied before the key that woke the loop is read, "
       "and the frame that falls due meanwhile is drawn once, with the key",
       [](Harness& h) {
         const Instant start = h.controller.clock;
         h.controller.dispatch_redraws = true;
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             // A change waits for its frame; two events and then a key come while the loop
             // sleeps, and the frame falls due while the events are applied.
             at("now", 4,
                [](Harness& g) {
                  g.push_events(2);
                  g.type("k");
                }),
             at("apply 2", 1, [start](Harness& g) { g.controller.clock = start + kFrameInterval; }),
             at("dispatch k", 1, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "now", "apply 2", "apply 3", "now", "classify k ahead 0",
        "dispatch k", "now", "draw"},
       "false"},
      {"a live activity's tick deadline wakes the loop",
       [](Harness& h) {
         const Instant start = h.controller.clock;
         h.controller.activity_live_ = true;
         h.controller.hook = all_of({
             at("now", 2, [start](Harness& g) { g.controller.clock = start + 120ms; }),
             at("now", 3, [start](Harness& g) { g.controller.clock = start + 125ms; }),
             at("tick", 1, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "now", "tick"},
       "false"},
  };
  return table;
}

TEST(EventLoop, Scenarios) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    Harness harness;
    scenario.setup(harness);
    const auto result = harness.run();
    EXPECT_EQ(result_text(result), scenario.result);
    EXPECT_EQ(harness.controller.log, scenario.log);
    // Every event taken from the channel returned its bytes, applied well or not.
    EXPECT_EQ(harness.budget->available(), kBudget - harness.outstanding_bytes());
  }
}

TEST(EventLoop, IdleLoopTakesNoTurns) {
  Harness harness;
  harness.controller.real_clock = true;
  std::optional<std::expected<bool, FrontendError>> result;
  std::thread loop([&] { result.emplace(harness.run()); });
  // The start and the first turn read the clock; an idle loop then sleeps for good.
  while (harness.controller.clock_reads.load() < 2) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(harness.controller.clock_reads.load(), 2);
  harness.close_input();
  loop.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result_text(*result), "false");
}

// Events that come while a redraw waits for its frame are applied together at that frame: the loop
// wakes about twice a frame interval, not once or twice an event.
TEST(EventLoop, EventsWaitingForAFrameDoNotWakeTheLoop) {
  constexpr int kEvents = 120;
  Harness harness;
  harness.controller.real_clock = true;
  std::atomic<int> applied{0};
  harness.controller.hook = [&](Harness&, const std::string& entry) {
    if (entry.starts_with("apply")) applied.fetch_add(1);
  };
  std::optional<std::expected<bool, FrontendError>> result;
  std::thread loop([&] { result.emplace(harness.run()); });
  while (harness.controller.clock_reads.load() < 2) std::this_thread::sleep_for(1ms);
  const int reads_before = harness.controller.clock_reads.load();
  std::thread sender([&] {
    for (int i = 0; i < kEvents; ++i) {
      harness.push_events(1);
      std::this_thread::sleep_for(1ms);
    }
  });
  sender.join();
  while (applied.load() < kEvents) std::this_thread::sleep_for(1ms);
  const int turns = harness.controller.clock_reads.load() - reads_before;
  harness.close_input();
  loop.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result_text(*result), "false");
  EXPECT_LT(turns, kEvents / 2) << "turns taken for " << kEvents << " events";
  // Every event was applied, in the order sent.
  std::vector<std::string> applies_seen;
  for (const std::string& entry : harness.controller.log) {
    if (entry.starts_with("apply")) applies_seen.push_back(entry);
  }
  EXPECT_EQ(applies_seen, applies(1, kEvents));
}

// While the screen awaits the backend's answer, each event is applied as it comes rather than at
// the next frame, so a follow-up request that it calls for goes out at once: events sent one at a
// time, each once the last was applied, are applied between frames, not one a frame.
TEST(EventLoop, EventsComeAtOnceWhileTheScreenAwaitsAnAnswer) {
  constexpr int kEvents = 120;
  Harness harness;
  harness.controller.real_clock = true;
  harness.controller.awaits_reply_ = true;
  std::atomic<int> applied{0};
  std::atomic<int> frames{0};
  harness.controller.hook = [&](Harness&, const std::string& entry) {
    if (entry.starts_with("apply")) applied.fetch_add(1);
    if (entry == "draw") frames.fetch_add(1);
  };
  std::optional<std::expected<bool, FrontendError>> result;
  std::thread loop([&] { result.emplace(harness.run()); });
  for (int i = 1; i <= kEvents; ++i) {
    harness.push_events(1);
    while (applied.load() < i) std::this_thread::sleep_for(50us);
  }
  const int drawn = frames.load();
  harness.close_input();
  loop.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result_text(*result), "false");
  // Each applied at its frame, every other event would come with a frame of its own.
  EXPECT_LT(drawn, kEvents / 4) << "frames drawn while " << kEvents << " events were applied";
}

// The frames of a backend that streams events numbered from 1 through the real reader: the
// handshake reply first, then one number a frame.
std::string accepted_reply() {
  return R"({"backend_package_version":"0.2.0va7","capabilities":[],"limits":{)"
         R"("max_client_frame_bytes":1048576,"max_server_frame_bytes":65536},)"
         R"("type":"rpc.handshake.accepted"})"
         "\n";
}

// The number of the last event the reader projected.
std::atomic<int> last_projected{0};

std::expected<void, FrontendError> project_number(std::string_view frame,
                                                  transport::EventChannelSlot<TestEvent> slot,
                                                  InboundBytePermit permit) {
  const int number = std::stoi(std::string(frame));
  last_projected.store(number);
  std::move(slot).send(TestEvent{number, std::move(permit)});
  return {};
}

// Writes all of `bytes` to the blocking `fd`.
void write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(put, 0);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// A backend behind a pipe, read by the real reader at the pace of `harness`'s loop, which it feeds;
// the handshake is done when this is made.
struct PacedBackend {
  explicit PacedBackend(Harness& harness,
                        std::chrono::nanoseconds admission = transport::kReaderAdmissionTimeout) {
    harness.pacing = ReadPacing::create(harness.waker);
    // The budget of the other tests would hold up the reader; these events are small.
    harness.budget = Semaphore::create(transport::kInboundByteBudget);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    write_end = UniqueFd(fds[1]);
    auto [handshake_tx, handshake_rx] = OneShot<transport::HandshakeOutcome>::create();
    reader = Task<void>::spawn(
        "RPC reader", [this, out = UniqueFd(fds[0]), tx = std::move(harness.events.first),
                       budget = harness.budget, htx = std::move(handshake_tx),
                       otx = std::move(*harness.reader_sender), pacing = harness.pacing,
                       admission]() mutable {
          rusage before{};
          getrusage(RUSAGE_THREAD, &before);
          transport::run_reader<TestEvent>(std::move(out), std::move(tx), budget, std::move(htx),
                                           std::move(otx), project_number, admission, pacing);
          rusage after{};
          getrusage(RUSAGE_THREAD, &after);
          reader_sleeps.store(after.ru_nvcsw - before.ru_nvcsw);
        });
    harness.reader_sender.reset();
    write(accepted_reply());
    EXPECT_TRUE(handshake_rx.wait().has_value());
  }
  ~PacedBackend() { end(); }

  void write(std::string_view bytes) { write_whole(write_end.get(), bytes); }
  // Ends the backend's output and waits for the reader to end.
  void end() {
    write_end.reset();
    if (reader) reader->wait_until(kNoDeadline);
  }

  UniqueFd write_end;
  std::optional<Task<void>> reader;
  std::atomic<long> reader_sleeps{-1};
};

// A backend streaming while every event asks for a redraw, through the real reader at the loop's
// pace: the reader reads what comes while a frame is pending in one go rather than per write, yet
// every event is applied once and in order, and a key typed after an event was written is handled
// after it, as when the reader reads every write at once.
TEST(EventLoop, ReaderPacedToTheFrameClockKeepsEveryEventAheadOfLaterKeys) {
  constexpr int kEvents = 240;
  constexpr int kKeyEvery = 30;
  Harness harness;
  harness.controller.real_clock = true;
  harness.controller.dispatch_redraws = true;
  last_projected.store(0);
  std::atomic<int> dispatched{0};
  std::atomic<int> frames{0};
  harness.controller.hook = [&](Harness&, const std::string& entry) {
    if (entry.starts_with("dispatch")) dispatched.fetch_add(1);
    if (entry == "draw") frames.fetch_add(1);
  };
  PacedBackend backend(harness);
  std::optional<std::expected<bool, FrontendError>> result;
  std::thread loop([&] { result.emplace(harness.run()); });
  for (int id = 1; id <= kEvents; ++id) {
    backend.write(std::to_string(id) + "\n");
    // The key goes in after its event is in the pipe, while the loop holds the reader for a frame
    // or once the reader has read the event. A reader that is neither held nor done may simply not
    // have run yet, and then the key races the event as it would with any reader.
    if (id % kKeyEvery == 0) {
      while (!harness.pacing->holding() && last_projected.load() < id) {
        std::this_thread::sleep_for(20us);
      }
      harness.type("after " + std::to_string(id));
    }
    std::this_thread::sleep_for(500us);
  }
  // A key still waiting when the backend's output ends would never be handled.
  while (dispatched.load() < kEvents / kKeyEvery) std::this_thread::sleep_for(1ms);
  backend.end();
  loop.join();
  harness.close_input();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result_text(*result), "true");

  std::vector<std::string> applied;
  std::map<std::string, std::size_t> position;
  for (const std::string& entry : harness.controller.log) {
    if (entry.starts_with("apply")) applied.push_back(entry);
    position.emplace(entry, position.size());
  }
  EXPECT_EQ(applied, applies(1, kEvents));
  for (int id = kKeyEvery; id <= kEvents; id += kKeyEvery) {
    const std::string key = "dispatch after " + std::to_string(id);
    ASSERT_TRUE(position.contains(key)) << key;
    EXPECT_GT(position[key], position["apply " + std::to_string(id)]) << key;
  }
  // Paced, the reader sleeps a few times a frame (woken by the first event after one, held until
  // the next, and for a key's catch-up); read per write, it would sleep about once an event. A
  // loaded machine stretches the writer's pauses into more frames, so the bound grows with them
  // once they pass a tenth of the events.
  const long bound = std::max(long{kEvents} / 2, 5L * frames.load());
  EXPECT_LT(backend.reader_sleeps.load(), bound)
      << "reader sleeps for " << kEvents << " events, " << frames.load() << " frames";
}

// A key's catch-up costs the loop one wake-up: the reader answers the request before it announces
// the events the request made it read, so the loop, woken the moment the reader first signals it,
// finds the request answered and every event queued.
TEST(EventLoop, PacedReaderAnswersACatchUpBeforeAnnouncingWhatItRead) {
  Harness harness;
  PacedBackend backend(harness);
  const int loop_fd = harness.waker->fd();
  // Waits, spinning so as to see the very first signal, until the loop's waker is signalled.
  const auto signalled = [loop_fd] {
    const Instant give_up = std::chrono::steady_clock::now() + 10s;
    pollfd fd{loop_fd, POLLIN, 0};
    while (::poll(&fd, 1, 0) == 0) {
      if (std::chrono::steady_clock::now() > give_up) return false;
    }
    return true;
  };
  // Held for an hour, the reader answers a first request, with nothing to read, by its one
  // wake-up, and then leaves the pipe alone.
  harness.pacing->hold_until(std::chrono::steady_clock::now() + 1h);
  const std::uint64_t first = harness.pacing->request_catch_up();
  while (!harness.pacing->caught_up(first)) std::this_thread::sleep_for(100us);
  ASSERT_TRUE(signalled());
  harness.waker->drain();
  backend.write("1\n2\n3\n4\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(harness.events.second.len(), 0U) << "the held reader read the pipe";

  const std::uint64_t request = harness.pacing->request_catch_up();
  ASSERT_TRUE(signalled());
  EXPECT_TRUE(harness.pacing->caught_up(request)) << "woken before the catch-up was answered";
  EXPECT_EQ(harness.events.second.len(), 4U);
  harness.pacing->release();
}

// A backend that writes faster than the frame clock fills the pipe during a hold and is left
// blocked until the hold ends: after an interval that brought a pipe's worth the reader is not
// held again, or a flood would move at a pipe per frame.
TEST(EventLoop, PacedReaderDoesNotHoldAWriterFasterThanTheFrameClock) {
  constexpr std::size_t kTotal = 1 << 20;
  constexpr std::size_t kSecondInterval = 256 << 10;
  const auto pacing = ReadPacing::create(Waker::create());
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]);
  std::atomic<bool> written{false};
  std::thread writer([&written, in = UniqueFd(fds[1])] {
    write_whole(in.get(), std::string(kTotal, 'x'));
    written.store(true);
  });
  // Should the reader sit out the second, hour-long hold, the watchdog ends it after a minute so
  // that the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    const Instant give_up = std::chrono::steady_clock::now() + 60s;
    while (!done.load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    while (!done.load()) {
      rescued.store(true);
      (void)pacing->request_catch_up();
      std::this_thread::sleep_for(5ms);
    }
  });

  pacing->hold_until(std::chrono::steady_clock::now() + 20ms);
  std::vector<char> buffer(8192);
  std::size_t total = 0;
  bool drained = true;
  bool next_frame_published = false;
  for (;;) {
    auto got = pacing->read(read_end.get(), buffer, drained, true);
    ASSERT_TRUE(got.has_value());
    if (*got == 0) break;
    total += *got;
    drained = *got < buffer.size();
    if (!next_frame_published && total >= kSecondInterval) {
      // The loop's next frame, far off: the first interval was a busy one.
      pacing->hold_until(std::chrono::steady_clock::now() + 1h);
      next_frame_published = true;
    }
  }
  done.store(true);
  watchdog.join();
  writer.join();
  EXPECT_EQ(total, kTotal);
  EXPECT_TRUE(written.load());
  EXPECT_FALSE(rescued.load()) << "the reader held a writer that outpaced the frame clock";
}

// A held reader leaves what comes during the hold in the pipe until just before the loop's frame,
// then reads it in one go, so that the loop, woken for its frame, finds it queued without asking:
// once the reader has found the pipe empty again it counts as having read for that frame.
TEST(EventLoop, HeldReaderReadsOnceJustBeforeTheFrame) {
  const auto pacing = ReadPacing::create(Waker::create());
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const Instant frame = std::chrono::steady_clock::now() + 30ms;
  pacing->hold_until(frame);
  write_whole(write_end.get(), "1\n2\n");

  std::atomic<Instant> first_read{kNoDeadline};
  std::vector<std::size_t> reads;
  std::thread reader([&] {
    std::vector<char> buffer(64);
    bool drained = true;
    for (;;) {
      auto got = pacing->read(read_end.get(), buffer, drained, true);
      ASSERT_TRUE(got.has_value());
      if (*got == 0) return;
      if (reads.empty()) first_read.store(std::chrono::steady_clock::now());
      reads.push_back(*got);
      drained = *got < buffer.size();
    }
  });
  const Instant give_up = frame + 10s;
  while (!pacing->read_for(frame) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(100us);
  }
  EXPECT_TRUE(pacing->read_for(frame)) << "the held reader did not read for its frame";
  EXPECT_FALSE(pacing->read_for(frame + 1ms));
  write_end.reset();
  reader.join();
  EXPECT_GE(first_read.load(), frame - 2 * ReadPacing::kLead) << "the held reader read early";
  EXPECT_EQ(reads, std::vector<std::size_t>{4});
}

// A key typed or an interrupt sent while the loop applies a frame's events, just after the backend
// wrote one more, goes behind that event, though the reader, held until the next frame, has left it
// in the pipe.
TEST(EventLoop, UserActionAtAFrameGoesBehindWhatTheReaderLeftForTheNextFrame) {
  constexpr int kStreamed = 20;
  constexpr int kRounds = 3;
  struct Case {
    const char* name;
    bool interrupt;
  };
  for (const Case& action : {Case{"key", false}, Case{"interrupt", true}}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(action.name) + " round " + std::to_string(round));
      Harness harness;
      harness.controller.real_clock = true;
      harness.controller.dispatch_redraws = true;
      PacedBackend backend(harness);
      const std::string handled = action.interrupt ? "cancel" : "dispatch key";
      std::atomic<bool> done{false};
      bool held_at_action = false;
      harness.controller.hook = [&](Harness& h, const std::string& entry) {
        if (entry == handled) done.store(true);
        if (entry != "apply " + std::to_string(kStreamed)) return;
        backend.write(std::to_string(kStreamed + 1) + "\n");
        held_at_action = h.pacing->holding();
        if (action.interrupt) {
          ::raise(SIGINT);
        } else {
          h.type("key");
        }
      };
      std::optional<std::expected<bool, FrontendError>> result;
      std::thread loop([&] { result.emplace(harness.run()); });
      for (int id = 1; id <= kStreamed; ++id) {
        backend.write(std::to_string(id) + "\n");
        std::this_thread::sleep_for(1ms);
      }
      while (!done.load()) std::this_thread::sleep_for(1ms);
      backend.end();
      loop.join();
      harness.close_input();
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result_text(*result), "true");
      const auto& log = harness.controller.log;
      const auto position = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
      };
      EXPECT_LT(position("apply " + std::to_string(kStreamed + 1)), std::ssize(log));
      if (held_at_action) {
        EXPECT_LT(position("apply " + std::to_string(kStreamed + 1)), position(handled));
      }
    }
  }
}

// A key taken while the loop waits for a frame has the reader catch up first; a reader that waits
// for room in a full channel meanwhile counts as caught up, since only the loop can make that room.
// Waiting for it would hold the key until the reader gave up on admission.
TEST(EventLoop, KeyWhileThePacedReaderWaitsForRoomIsTakenAtOnce) {
  constexpr int kFlood = 100;
  Harness harness;
  // The frame clock stands still: once a redraw is pending, the loop waits for a frame that is
  // never due, waking only at its deadlines.
  std::atomic<int> applied{0};
  std::atomic<int> dispatched{0};
  harness.controller.hook = [&](Harness&, const std::string& entry) {
    if (entry.starts_with("apply")) applied.fetch_add(1);
    if (entry.starts_with("dispatch")) dispatched.fetch_add(1);
  };
  PacedBackend backend(harness, 2s);
  std::optional<std::expected<bool, FrontendError>> result;
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    result.emplace(harness.run());
    ended.store(true);
  });
  // Waits for `count` of `seen` unless the loop has ended.
  const auto await = [&](const std::atomic<int>& seen, int count) {
    while (seen.load() < count && !ended.load()) std::this_thread::sleep_for(1ms);
  };
  // The first event is drawn at once; the second leaves a redraw pending.
  backend.write("1\n");
  await(applied, 1);
  backend.write("2\n");
  await(applied, 2);
  std::string flood;
  for (int id = 3; id < 3 + kFlood; ++id) flood += std::to_string(id) + "\n";
  backend.write(flood);
  // The reader fills the channel and waits for room.
  while (harness.events.second.len() < harness.events.second.capacity() &&
         applied.load() < 2 + kFlood && !ended.load()) {
    std::this_thread::yield();
  }
  harness.type("key");
  await(dispatched, 1);
  backend.end();
  loop.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result_text(*result), "true");
  std::vector<std::string> applies_seen;
  for (const std::string& entry : harness.controller.log) {
    if (entry.starts_with("apply")) applies_seen.push_back(entry);
  }
  EXPECT_EQ(applies_seen, applies(1, 2 + kFlood));
}

TEST(EventLoop, WaitDeadlineCountsOnlyTheSourcesThatTakePart) {
  const Instant now = Instant{} + 1s;
  struct Case {
    const char* name;
    bool redraw;
    bool live;
    std::optional<Instant> picker;
    std::optional<Instant> expected;
  };
  const WaitDeadlines base{.now = now,
                           .draw_deadline = now + 3ms,
                           .redraw_requested = false,
                           .tick_deadline = now + 90ms,
                           .activity_live = false,
                           .picker_refresh_at = std::nullopt};
  const std::vector<Case> cases = {
      {"idle: no deadline", false, false, std::nullopt, std::nullopt},
      {"a pending redraw", true, false, std::nullopt, now + 3ms},
      {"a live activity", false, true, std::nullopt, now + 90ms},
      {"the earlier of two", true, true, std::nullopt, now + 3ms},
      {"an overdue picker refresh waits a frame", false, false, now - 5s, now + 16ms},
      {"a picker refresh inside the frame waits a frame", false, false, now + 5ms, now + 16ms},
      {"a later picker refresh", false, true, now + 40ms, now + 40ms},
      {"a redraw before an overdue picker refresh", true, false, now - 1s, now + 3ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitDeadlines deadlines = base;
    deadlines.redraw_requested = c.redraw;
    deadlines.activity_live = c.live;
    deadlines.picker_refresh_at = c.picker;
    EXPECT_EQ(wait_deadline(deadlines), c.expected);
  }
}

TEST(EventLoop, TaskOutcomesWriterFirstThenReader) {
  struct Case {
    const char* name;
    std::optional<TaskOutcome> writer;  // none: the writer is still running
    std::optional<TaskOutcome> reader;
    bool drop_writer;
    bool drop_reader;
    std::string error;  // empty: nothing reported
    bool ended;
    bool writer_left;
    bool reader_left;
  };
  const std::vector<Case> cases = {
      {"both running", {}, {}, false, false, "", false, true, true},
      {"writer success", TaskOutcome{}, TaskOutcome{}, false, false,
       "RPC writer stopped unexpectedly", false, false, true},
      {"writer gone", {}, {}, true, false, "RPC writer stopped unexpectedly", false, false, true},
      {"writer error",
       std::unexpected(FrontendError::writer_timeout()),
       {},
       false,
       false,
       "RPC writer failed to complete a frame within 5 seconds",
       false,
       false,
       true},
      {"reader success", {}, TaskOutcome{}, false, false, "", true, true, false},
      {"reader gone", {}, {}, false, true, "RPC reader stopped unexpectedly", false, true, false},
      {"reader error",
       {},
       std::unexpected(FrontendError::incomplete_frame()),
       false,
       false,
       "RPC stream ended with an incomplete frame",
       false,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [writer_tx, writer_rx] = OneShot<TaskOutcome>::create();
    auto [reader_tx, reader_rx] = OneShot<TaskOutcome>::create();
    OutcomeSlot writer{std::move(writer_rx)};
    OutcomeSlot reader{std::move(reader_rx)};
    std::optional<OneShotSender<TaskOutcome>> writer_end{std::move(writer_tx)};
    std::optional<OneShotSender<TaskOutcome>> reader_end{std::move(reader_tx)};
    if (c.writer) {
      ASSERT_TRUE(std::move(*writer_end).send(*c.writer).has_value());
    }
    if (c.reader) {
      ASSERT_TRUE(std::move(*reader_end).send(*c.reader).has_value());
    }
    if (c.drop_writer) writer_end.reset();
    if (c.drop_reader) reader_end.reset();
    bool ended = false;
    const auto checked = poll_task_outcomes(writer, reader, ended);
    EXPECT_EQ(checked ? "" : checked.error().display(), c.error);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(writer.has_value(), c.writer_left);
    EXPECT_EQ(reader.has_value(), c.reader_left);
  }
  // An emptied slot stays quiet.
  OutcomeSlot none;
  bool ended = false;
  EXPECT_TRUE(poll_task_outcomes(none, none, ended).has_value());
  EXPECT_FALSE(ended);
}

TEST(EventLoop, WaitOneshot) {
  OutcomeSlot empty;
  EXPECT_TRUE(wait_oneshot(empty).has_value());

  auto [gone_tx, gone_rx] = OneShot<TaskOutcome>::create();
  OutcomeSlot gone{std::move(gone_rx)};
  std::thread([sender = std::move(gone_tx)]() mutable { auto dropped = std::move(sender); }).join();
  EXPECT_EQ(wait_oneshot(gone).error().display(), "RPC writer stopped unexpectedly");
  EXPECT_FALSE(gone.has_value());

  auto [failed_tx, failed_rx] = OneShot<TaskOutcome>::create();
  OutcomeSlot failed{std::move(failed_rx)};
  std::thread sender([tx = std::move(failed_tx)]() mutable {
    (void)std::move(tx).send(std::unexpected(FrontendError::writer_timeout()));
  });
  EXPECT_EQ(wait_oneshot(failed).error().display(),
            "RPC writer failed to complete a frame within 5 seconds");
  EXPECT_FALSE(failed.has_value());
  sender.join();
}

TEST(EventLoop, SignalStream) {
  auto stream = SigintStream::register_stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(poll_signal_ready(*stream), false);
  ::raise(SIGINT);
  ::raise(SIGINT);
  EXPECT_EQ(poll_signal_ready(*stream), true);
  EXPECT_EQ(poll_signal_ready(*stream), false);
  ::raise(SIGINT);
  EXPECT_TRUE(next_signal(*stream).has_value());

  // A pipe that can no longer be read is a stream that has ended.
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_GE(::dup2(directory, stream->fd()), 0);
  ::close(directory);
  EXPECT_EQ(poll_signal_ready(*stream).error().display(),
            "I/O failure: terminal signal stream ended");
  EXPECT_EQ(next_signal(*stream).error().display(), "I/O failure: terminal signal stream ended");
}

}  // namespace
}  // namespace nimb::tui::event_loop
