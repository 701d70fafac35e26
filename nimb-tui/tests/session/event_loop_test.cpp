// The main loop against real channels, slots and the SIGINT pipe, with a scripted controller that
// records what it is asked to do and a clock that moves only when a scenario moves it or the loop
// sleeps until a deadline that nothing else can meet first; with a backend behind a pipe, the real
// reader reads at the loop's pace on the same clock.
#include "session/event_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/paced_backend.hpp"
#include "runtime/reader.hpp"
#include "runtime/scripted_clock.hpp"
#include "runtime/semaphore.hpp"

namespace nimb::tui::event_loop {
namespace {

using namespace std::chrono_literals;
using transport::OutcomeSlot;
using transport::TaskOutcome;

constexpr std::uint32_t kEventBytes = 10;
constexpr std::uint64_t kBudget = 1000;

// A queued backend event: its number and its share of the inbound budget.
using TestEvent = testing::NumberedEvent;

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
// it starts and once per turn; "sleep" or "sleep 16ms" when it sleeps with no deadline or until one
// that far off.
class ScriptedController {
 public:
  using ClassifiedInput = Classified;
  using Hook = std::function<void(Harness&, const std::string&)>;

  explicit ScriptedController(Harness& harness) : harness_(harness) {}

  std::size_t queued_event_count(const ChannelReceiver<TestEvent>& events,
                                 const std::optional<TestEvent>& held) const {
    return events.len() + (held ? 1 : 0);
  }
  Classified classify_input(const InputEvent& input, std::size_t queued) {
    Classified classified{text_of(input), queued};
    record("classify " + classified.text + " ahead " + std::to_string(queued));
    return classified;
  }
  std::expected<bool, FrontendError> apply_event(TestEvent& event) {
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
  Instant now();

  std::vector<std::string> log;
  Hook hook;
  std::map<int, std::expected<bool, FrontendError>> apply_results;
  std::expected<bool, FrontendError> cancel_result = false;
  bool dispatch_quits = false;
  bool dispatch_redraws = false;
  bool picker_open = false;
  bool activity_live_ = false;
  bool awaits_reply_ = false;

  void record(const std::string& entry);

 private:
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
    // The loop's own sleeps, not its waits for a catch-up, which race the reader.
    clock.on_sleep([this](const testing::ScriptedClock::Sleep& sleep) {
      if (!sleep.watches(input_waker->fd())) return;
      if (sleep.deadline == kNoDeadline) {
        controller.record("sleep");
        return;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(sleep.deadline - clock.now());
      controller.record("sleep " + std::to_string(left.count()) + "ms");
    });
  }

  // Puts the real reader between a backend and the event channel, held by the loop on the
  // scripted clock. `admission` bounds its wait for room, so that a loop that never makes room
  // ends the run instead of hanging it.
  void connect_backend(std::chrono::nanoseconds admission = transport::kReaderAdmissionTimeout) {
    pacing = ReadPacing::create(waker, reader_clock);
    // The budget of the other tests would hold up the reader; these events are small.
    budget = Semaphore::create(transport::kInboundByteBudget);
    backend = std::make_unique<testing::PacedBackend>(std::move(events.first), budget,
                                                      std::move(*reader_sender), pacing, admission);
    reader_sender.reset();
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
        controller, Sources<TestEvent>{events.second, held, input.second, reader, writer, *sigint,
                                       *waker, *input_waker, pacing.get(), nullptr, clock});
  }

  // The bytes of events neither applied nor dropped.
  std::uint64_t outstanding_bytes() const {
    return kEventBytes * (events.second.len() + (held ? 1 : 0));
  }

  testing::ScriptedClock clock;
  // The reader's, on the loop's time.
  testing::ScriptedClock reader_clock{clock, testing::ScriptedClock::Sleeps::WaitForTime};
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
  // Last, so that the reader has ended before what it uses goes.
  std::unique_ptr<testing::PacedBackend> backend;
};

void ScriptedController::record(const std::string& entry) {
  log.push_back(entry);
  // A loop that runs away from its scenario fails it and is stopped, rather than running on.
  constexpr std::size_t kRunaway = 1000;
  if (log.size() == kRunaway) {
    ADD_FAILURE() << "the loop ran away: " << entry;
    harness_.close_input();
  }
  if (hook) hook(harness_, entry);
}

Instant ScriptedController::now() {
  record("now");
  return harness_.clock.now();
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
             at("apply 9", 1, [](Harness& g) { g.clock.advance(kFrameInterval); }),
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
         const Instant start = h.clock.now();
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             at("now", 3,
                [start](Harness& g) {
                  g.clock.set(start + 20ms);
                  g.push_events(1);
                }),
             at("now", 4,
                [start](Harness& g) {
                  g.clock.set(start + 25ms);
                  g.push_events(1);
                }),
             at("now", 5, [start](Harness& g) { g.clock.set(start + 30ms); }),
             // Idle with a change waiting: only the draw deadline can wake the loop now.
             at("now", 6, [start](Harness& g) { g.clock.set(start + 33ms); }),
             at("draw", 2, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "draw", "apply 2", "now", "apply 3", "now", "now",
        "sleep 3ms", "now", "draw"},
       "false"},
      {"frames: a key's change is drawn at once, a second key's in the same interval on the clock",
       [](Harness& h) {
         const Instant start = h.clock.now();
         h.controller.dispatch_redraws = true;
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             at("now", 3, [start](Harness& g) { g.clock.set(start + 20ms); }),
             at("draw", 1,
                [start](Harness& g) {
                  g.clock.set(start + 22ms);
                  g.type("a");
                }),
             at("draw", 2,
                [start](Harness& g) {
                  g.clock.set(start + 25ms);
                  g.type("b");
                }),
             at("dispatch b", 1, [start](Harness& g) { g.clock.set(start + 26ms); }),
             at("draw", 3, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "draw", "classify a ahead 0", "dispatch a", "now", "draw",
        "classify b ahead 0", "dispatch b", "now", "now", "sleep 12ms", "now", "draw"},
       "false"},
      {"frames: the change that ends the screen's wait for an answer is drawn at once",
       [](Harness& h) {
         const Instant start = h.clock.now();
         h.controller.awaits_reply_ = true;
         h.controller.hook = all_of({
             at("now", 2, [](Harness& g) { g.push_events(1); }),
             // A change that leaves the screen waiting keeps to the frame clock.
             at("now", 3,
                [start](Harness& g) {
                  g.clock.set(start + 2ms);
                  g.push_events(1);
                }),
             at("apply 2", 1, [](Harness& g) { g.controller.awaits_reply_ = false; }),
             at("now", 4, [start](Harness& g) { g.clock.set(start + 4ms); }),
             // Had it not been drawn, the frame would come on the clock.
             at("now", 5, [start](Harness& g) { g.clock.set(start + 16ms); }),
             at("draw", 1, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "apply 2", "now", "draw"},
       "false"},
      {"events that waited for the frame are applied before the key that woke the loop is read, "
       "and the frame that falls due meanwhile is drawn once, with the key",
       [](Harness& h) {
         const Instant start = h.clock.now();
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
             at("apply 2", 1, [start](Harness& g) { g.clock.set(start + kFrameInterval); }),
             at("dispatch k", 1, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "apply 1", "now", "now", "apply 2", "apply 3", "now", "classify k ahead 0",
        "dispatch k", "now", "draw"},
       "false"},
      {"a live activity's tick deadline wakes the loop",
       [](Harness& h) {
         const Instant start = h.clock.now();
         h.controller.activity_live_ = true;
         h.controller.hook = all_of({
             at("now", 2, [start](Harness& g) { g.clock.set(start + 120ms); }),
             at("tick", 1, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "now", "sleep 5ms", "now", "tick"},
       "false"},
      {"an idle loop sleeps with no deadline until a source wakes it",
       [](Harness& h) { h.controller.hook = at("sleep", 1, [](Harness& g) { g.close_input(); }); },
       {"now", "now", "sleep"},
       "false"},
      {"events that come while a redraw waits for its frame leave the loop asleep until the frame, "
       "which applies them together",
       [](Harness& h) {
         h.push_events(1);
         h.controller.hook = all_of({
             at("draw", 1, [](Harness& g) { g.push_events(1); }),
             at("sleep 16ms", 1, [](Harness& g) { g.push_events(5); }),
             at("sleep 16ms", 2, [](Harness& g) { g.close_input(); }),
         });
       },
       concat({{"now", "apply 1", "now", "draw", "apply 2", "now", "now", "sleep 16ms"},
               applies(3, 7),
               {"now", "draw", "now", "sleep 16ms"}}),
       "false"},
      {"while the screen awaits an answer, an event that comes as a redraw waits for its frame "
       "wakes the loop and is applied at once",
       [](Harness& h) {
         h.controller.awaits_reply_ = true;
         h.push_events(1);
         h.controller.hook = all_of({
             at("draw", 1, [](Harness& g) { g.push_events(1); }),
             at("sleep 16ms", 1, [](Harness& g) { g.push_events(1); }),
             at("sleep 16ms", 2, [](Harness& g) { g.close_input(); }),
         });
       },
       {"now", "apply 1", "now", "draw", "apply 2", "now", "now", "sleep 16ms", "apply 3", "now",
        "now", "sleep 16ms"},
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

// The start of a stream through the paced reader: the first event is read at once, since an idle
// loop does not hold the reader; the next `events` come while its change waits for the frame, and
// the reader, held with the loop, reads them kLead before that frame, so that the loop wakes to
// find them queued.
ScriptedController::Hook streaming(Harness& h, int events) {
  const Instant frame = h.clock.now() + kFrameInterval;
  return all_of({
      at("sleep", 1, [](Harness& g) { g.backend->write_numbers(1, 1); }),
      at("sleep 16ms", 1,
         [frame, events](Harness& g) {
           g.backend->write_numbers(2, 1 + events);
           g.clock.set(frame - ReadPacing::kLead);
           while (!g.pacing->read_for(frame)) std::this_thread::yield();
         }),
  });
}

// The log of that start, with two events for the frame.
const std::vector<std::string> kStreamStart = {"now", "now",        "sleep",   "apply 1", "now",
                                               "now", "sleep 16ms", "apply 2", "apply 3"};

// Scenarios with the real reader behind the loop. It runs beside the loop, but a held reader reads
// what the backend wrote only for a frame or a catch-up, and the loop waits for both, so each log
// is as exact as the loop's alone.
const std::vector<Scenario>& paced_scenarios() {
  static const std::vector<Scenario> table = {
      {"a key typed as the backend writes, while the loop sleeps for its frame, goes behind the "
       "event that the held reader left in the pipe",
       [](Harness& h) {
         h.controller.dispatch_redraws = true;
         h.controller.hook = all_of({
             streaming(h, 2),
             at("sleep 16ms", 2,
                [](Harness& g) {
                  g.backend->write_numbers(4, 4);
                  g.type("after 4");
                }),
             at("dispatch after 4", 1, [](Harness& g) { g.backend->close(); }),
         });
       },
       concat({kStreamStart,
               {"now", "draw", "now", "sleep 16ms", "apply 4", "now", "classify after 4 ahead 0",
                "dispatch after 4", "now", "draw", "now", "sleep 16ms", "now"}}),
       "true"},
      {"a key typed while the loop applies a frame's events goes behind the one the backend wrote "
       "just before, which the held reader left for the next frame; the frame waits for the key",
       [](Harness& h) {
         h.controller.dispatch_redraws = true;
         h.controller.hook = all_of({
             streaming(h, 2),
             at("apply 3", 1,
                [](Harness& g) {
                  g.backend->write_numbers(4, 4);
                  g.type("key");
                }),
             at("dispatch key", 1, [](Harness& g) { g.backend->close(); }),
         });
       },
       // The key's wake-up, left unread while the loop applied events, cuts the next sleep short;
       // the catch-up it costs finds the end.
       concat({kStreamStart,
               {"now", "apply 4", "now", "classify key ahead 0", "dispatch key", "now", "draw",
                "now", "now"}}),
       "true"},
      {"an interrupt sent while the loop applies a frame's events goes behind the one the backend "
       "wrote just before, which the held reader left for the next frame",
       [](Harness& h) {
         h.controller.hook = all_of({
             streaming(h, 2),
             at("apply 3", 1,
                [](Harness& g) {
                  g.backend->write_numbers(4, 4);
                  ::raise(SIGINT);
                }),
             at("cancel", 1, [](Harness& g) { g.backend->close(); }),
         });
       },
       concat({kStreamStart,
               {"now", "draw", "apply 4", "cancel", "now", "draw", "now", "sleep 16ms", "now"}}),
       "true"},
  };
  return table;
}

TEST(EventLoop, PacedReaderScenarios) {
  for (const Scenario& scenario : paced_scenarios()) {
    SCOPED_TRACE(scenario.name);
    Harness harness;
    harness.connect_backend();
    scenario.setup(harness);
    const auto result = harness.run();
    EXPECT_EQ(result_text(result), scenario.result);
    EXPECT_EQ(harness.controller.log, scenario.log);
    harness.backend->end();
    EXPECT_EQ(harness.budget->available(), transport::kInboundByteBudget);
  }
}

// A key taken while the loop waits for a frame has the reader catch up first; a reader that waits
// for room in a full channel meanwhile counts as caught up, whether it came to wait before the
// request or after it, since only the loop can make that room. Waiting for it would hold the key
// until the reader gave up on admission. The reader fills the channel as the loop empties it, so
// only the order of what the loop did is exact here.
TEST(EventLoop, KeyWhileThePacedReaderWaitsForRoomIsTakenAtOnce) {
  constexpr int kFlood = 100;
  struct Case {
    const char* name;
    bool reader_waits_first;
  };
  for (const Case& c : {Case{"the reader waits for room before the key comes", true},
                        Case{"the key comes before the reader reads the flood", false}}) {
    SCOPED_TRACE(c.name);
    Harness harness;
    // A reader left waiting for room ends the run within seconds instead of hanging it.
    harness.connect_backend(2s);
    const Instant start = harness.clock.now();
    const bool waits_first = c.reader_waits_first;
    harness.controller.hook = all_of({
        streaming(harness, 1),
        // The reader, held until the next frame, has left the pipe alone since the last one.
        at("sleep 16ms", 2,
           [waits_first, start](Harness& g) {
             g.backend->write_numbers(3, 2 + kFlood);
             if (waits_first) {
               // Its read for the next frame fills the channel, before that frame is due.
               g.clock.set(start + 2 * kFrameInterval - ReadPacing::kLead);
               while (g.events.second.len() < g.events.second.capacity()) {
                 std::this_thread::yield();
               }
             }
             g.type("key");
           }),
        at("dispatch key", 1, [](Harness& g) { g.backend->close(); }),
    });
    const auto result = harness.run();
    EXPECT_EQ(result_text(result), "true");
    const auto& log = harness.controller.log;
    std::vector<std::string> applied;
    for (const std::string& entry : log) {
      if (entry.starts_with("apply")) applied.push_back(entry);
    }
    EXPECT_EQ(applied, applies(1, 2 + kFlood));
    // The key went behind the channel's worth that was queued when the reader caught up.
    const auto position = [&](const std::string& entry) {
      return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    const int last_queued = 2 + static_cast<int>(harness.events.second.capacity());
    EXPECT_LT(position("apply " + std::to_string(last_queued)), position("dispatch key"));
    EXPECT_LT(position("dispatch key"), std::ssize(log));
    harness.backend->end();
    EXPECT_EQ(harness.budget->available(), transport::kInboundByteBudget);
  }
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
