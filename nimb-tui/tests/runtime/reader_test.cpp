// The RPC reader against the fake backend: the handshake slot, the outcome
// slot, the negotiated frame limit, the 64-slot channel and the byte budget
// with nobody consuming, and trailing text.
#include "runtime/reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"
#include "runtime/framing.hpp"
#include "runtime/task.hpp"
#include "runtime/waker.hpp"
#include "transport_fixture.hpp"

namespace nimb::tui::transport {
namespace {

using namespace std::chrono_literals;

// The handshake request the fake backend waits for on its input before it plays its script;
// start_reader sends it as one frame under kHandshakeFrameLimit with no deadline.
constexpr std::string_view kRequest =
    R"({"frontend_name":"nimb-zarn-tui","frontend_version":"0.2.0va7",)"
    R"("required_capabilities":[],"supported_capabilities":[],"type":"rpc.handshake.request"})";

// The fake backend playing `script` after the handshake, and a reader task over
// its output.
struct ReaderRun {
  // Kept in the run so the directory the script was written to lives as long as the child and the
  // reader.
  testing::ScratchDir scratch;
  process::BackendProcess child;
  // The consumer's side of the channel the reader admits into; nothing receives from it unless a
  // test does, so admission stalls can be shown.
  ChannelReceiver<DecodedEvent> events;
  // The same semaphore the reader task captured, so a test can watch available() fall and come
  // back as events are taken.
  std::shared_ptr<Semaphore> budget;
  HandshakeReceiver handshake;
  OutcomeReceiver outcome;
  // Declared last, so it is destroyed first, before the receivers and the budget it shares with
  // the reader.
  Task<void> task;
};

// Spawns the fake with `args` plus the script path, hands it the handshake request, then runs
// run_reader on its stdout. The channel has kEventChannelCapacity places; `budget_permits` caps
// the bytes of admitted but unconsumed frames; `admission` is how long a frame may wait for a
// place and permits.
std::unique_ptr<ReaderRun> start_reader(std::vector<std::string> args, const std::string& script,
                                        std::uint64_t budget_permits = kInboundByteBudget,
                                        std::chrono::nanoseconds admission = 60s) {
  testing::ScratchDir scratch;
  args.emplace_back("--script");
  args.emplace_back(scratch.write("script.jsonl", script));
  auto child = testing::spawn_fake(args);
  // The request the fake waits for; its input then ends, so it exits once the
  // script is played.
  {
    auto in = child.take_stdin();
    // EXPECT rather than ASSERT because gtest's ASSERT only works in functions returning void; a
    // failed write is reported and the run still starts.
    EXPECT_TRUE(in && write_frame(*in, kRequest, kHandshakeFrameLimit, kNoDeadline));
  }
  auto out = child.take_stdout();
  EXPECT_TRUE(out);
  auto [sender, receiver] = BoundedChannel<DecodedEvent>::create(kEventChannelCapacity);
  auto budget = Semaphore::create(budget_permits);
  auto [handshake_tx, handshake_rx] = OneShot<HandshakeOutcome>::create();
  auto [outcome_tx, outcome_rx] = OneShot<TaskOutcome>::create();
  // mutable so the moved-in descriptor, sender and one-shot senders can be moved on into
  // run_reader; the budget is copied, leaving one reference in the run.
  auto task = Task<void>::spawn("RPC reader", [out = std::move(*out), tx = std::move(sender),
                                               budget, htx = std::move(handshake_tx),
                                               otx = std::move(outcome_tx), admission]() mutable {
    run_reader<DecodedEvent>(std::move(out), std::move(tx), budget, std::move(htx), std::move(otx),
                             decode_event_frame, admission);
  });
  return std::make_unique<ReaderRun>(std::move(scratch), std::move(child), std::move(receiver),
                                     std::move(budget), std::move(handshake_rx),
                                     std::move(outcome_rx), std::move(task));
}

// One script line asking for `count` message.delta events of `bytes` bytes each; step_delta(1000,
// 6) gives {"delta_bytes":1000,"count":6} and a newline.
std::string step_delta(std::size_t bytes, int count = 1) {
  return R"({"delta_bytes":)" + std::to_string(bytes) + R"(,"count":)" + std::to_string(count) +
         "}\n";
}

// Receives until recv yields no item, which the tests only reach after the reader has ended, and
// keeps each event's type in arrival order.
std::vector<std::string> drain_types(ChannelReceiver<DecodedEvent>& events) {
  std::vector<std::string> types;
  for (;;) {
    auto item = events.recv();
    if (!item) return types;
    types.emplace_back(nimb::protocol::event_type(item->event));
  }
}

// Waits, without a deadline of its own, until `done` holds.
template <class Done>
void wait_until(Done done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

// Admission straight against a channel of one place and a budget of 100 bytes: what it grants,
// what refuses it, and that a refusal keeps neither the place nor the permits.
TEST(ReaderTest, AdmissionTakesASlotAndTheFramesPermitsOrNothing) {
  // Free grants; ChannelClosed and ChannelFull are set on the channel; BudgetShort leaves 50 of
  // the 100 permits, too few for a 60-byte frame.
  enum class Setup { Free, ChannelClosed, ChannelFull, BudgetShort };
  struct Case {
    Setup setup;
    std::optional<FrontendErrorKind> refused;
  };
  const std::string frame(60, 'x');
  for (const Case& c : {Case{Setup::Free, std::nullopt},
                        // Closed wins over the free place and permits.
                        Case{Setup::ChannelClosed, FrontendErrorKind::ReaderStopped},
                        Case{Setup::ChannelFull, FrontendErrorKind::ReaderAdmissionStalled},
                        Case{Setup::BudgetShort, FrontendErrorKind::ReaderAdmissionStalled}}) {
    SCOPED_TRACE(static_cast<int>(c.setup));
    auto [sender, receiver] = BoundedChannel<DecodedEvent>::create(1);
    auto budget = Semaphore::create(100);
    // Held until the iteration ends, so the channel stays full or the budget stays short while
    // admission is tried.
    std::optional<EventChannelSlot<DecodedEvent>> taken_place;
    std::optional<InboundBytePermit> taken_permits;
    switch (c.setup) {
      case Setup::Free:
        break;
      case Setup::ChannelClosed:
        receiver.close();
        break;
      case Setup::ChannelFull:
        // The channel has one place, so reserving it fills the channel.
        taken_place.emplace(sender.try_reserve().value());
        break;
      case Setup::BudgetShort:
        taken_permits.emplace(budget->try_acquire(50).value());
        break;
    }
    // Taken before admission so a refusal can be checked to leave the place count and the permits
    // as they were.
    const std::size_t places_before = receiver.len();
    const std::uint64_t permits_before = budget->available();
    // A deadline 20ms ahead, so the stalled cases give up quickly.
    auto admitted =
        admit_inbound_frame(sender, *budget, frame, std::chrono::steady_clock::now() + 20ms);
    if (!c.refused) {
      ASSERT_TRUE(admitted);
      // The permit matches the 60-byte frame, one place is taken, and 100 - 60 leaves 40 permits.
      EXPECT_EQ(admitted->permit.count(), 60u);
      EXPECT_EQ(receiver.len(), 1u);
      EXPECT_EQ(budget->available(), 40u);
      continue;
    }
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().kind(), *c.refused);
    EXPECT_EQ(receiver.len(), places_before);
    EXPECT_EQ(budget->available(), permits_before);
  }
}

// An empty script: the fake only answers the handshake and exits, so the reply arrives, the
// outcome is a success and no event is queued.
TEST(ReaderTest, ReplyThenEndGivesTheReplyAndASuccessfulOutcome) {
  auto run = start_reader({}, "");
  auto reply = run->handshake.wait();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(nimb::protocol::backend_package_version(**reply), "0.2.0va7");
  auto outcome = run->outcome.wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_TRUE(drain_types(run->events).empty());
}

// The stream ends before any frame, so the error goes to the handshake slot and the outcome slot
// is dropped unfilled, which its wait reports as Closed.
TEST(ReaderTest, EndBeforeAnyFrameGoesToTheHandshakeSlotOnly) {
  auto run = start_reader({"--handshake", "silent-exit"}, "");
  auto reply = run->handshake.wait();
  ASSERT_TRUE(reply);
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error().display(), "RPC stream ended before the handshake response");
  auto outcome = run->outcome.wait();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, WaitErrorKind::Closed);
}

// The limit negotiated in the handshake is 1000 bytes: the 1000-byte delta is admitted, the
// 1001-byte one ends the reader with an error.
TEST(ReaderTest, NegotiatedLimitHoldsForEveryLaterFrame) {
  auto run = start_reader({"--max-server", "1000"}, step_delta(1000) + step_delta(1001));
  ASSERT_TRUE(run->handshake.wait());
  auto outcome = run->outcome.wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().display(), "RPC frame exceeds the 1000-byte limit");
  EXPECT_EQ(drain_types(run->events), std::vector<std::string>{"message.delta"});
}

// 65 frames of 200 bytes with nobody consuming: 64 fill the channel and the sixty-fifth waits
// 100ms for a place before the reader gives up.
TEST(ReaderTest, SixtyFifthUnconsumedEventStallsAdmission) {
  auto run = start_reader({}, step_delta(200, 65), kInboundByteBudget, 100ms);
  ASSERT_TRUE(run->handshake.wait());
  auto outcome = run->outcome.wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().display(),
            "RPC stdout admission stalled for 5 seconds; the frontend cannot "
            "keep up with the "
            "backend");
  EXPECT_EQ(run->events.len(), 64u);
}

TEST(ReaderTest, FramesBeyondTheBudgetWaitForReleases) {
  // Room for three 1000-byte frames: the fourth waits until one is applied.
  auto run = start_reader({}, step_delta(1000, 6), 3000);
  ASSERT_TRUE(run->handshake.wait());
  // Three queued and the fourth's reserved slot, waiting for permits.
  wait_until([&] { return run->budget->available() == 0 && run->events.len() == 4; });
  // The reader is still blocked on admission, so no outcome yet.
  EXPECT_FALSE(run->outcome.try_take());
  { auto applied = run->events.recv(); }
  wait_until([&] { return run->budget->available() == 0 && run->events.len() == 4; });
  // Six were sent and one was taken, so five remain.
  EXPECT_EQ(drain_types(run->events).size(), 5u);
  auto outcome = run->outcome.wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  // Every event has been dropped, so all 3000 permits are back.
  EXPECT_EQ(run->budget->available(), 3000u);
}

TEST(ReaderTest, TrailingBlanksPassAndTrailingTextEndsTheReader) {
  const std::string event =
      R"({"content_index":0,"content_kind":"text","delta":"hi","role":"assistant",)"
      R"("timestamp":"2026-11-03T09:15:00.000Z","turn":1,"type":"message.delta"})";
  // Escapes quotes, backslashes, carriage returns and tabs for a JSON string and adds an escaped
  // newline, giving one {"raw":...} script line.
  auto raw = [](const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (c == '"' || c == '\\') escaped += '\\';
      if (c == '\r' || c == '\t') {
        escaped += c == '\r' ? "\\r" : "\\t";
        continue;
      }
      escaped += c;
    }
    return R"({"raw":")" + escaped + "\\n\"}\n";
  };
  // Trailing space-tab-space and trailing space-carriage-return pass; the third line ends in " x".
  auto run = start_reader({}, raw(event + " \t ") + raw(event + " \r") + raw(event + " x"));
  ASSERT_TRUE(run->handshake.wait());
  auto outcome = run->outcome.wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind(), FrontendErrorKind::InvalidJson);
  // With an event of N characters, the space sits at column N + 1 and the x at N + 2.
  EXPECT_EQ(outcome->error().display(),
            "invalid UTF-8 JSON RPC object: trailing characters at line 1 column " +
                std::to_string(event.size() + 2));
  EXPECT_EQ(drain_types(run->events), (std::vector<std::string>{"message.delta", "message.delta"}));
}

// Closing the receiver makes the reader's next admission fail as ReaderStopped.
TEST(ReaderTest, ClosedEventChannelStopsTheReader) {
  // More events than the channel holds: wherever the close lands, one is still to be admitted.
  auto run = start_reader({}, step_delta(200, 65));
  ASSERT_TRUE(run->handshake.wait());
  run->events.close();
  auto outcome = run->outcome.wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().display(), "RPC reader stopped unexpectedly");
}

// Events that arrive together are announced together: a consumer asleep on the waker still gets
// every one of a burst while the backend stays silent with its output open, and then the end.
TEST(ReaderTest, BurstReachesAConsumerAsleepOnTheWaker) {
  // Here the test is the backend: it writes the handshake answer and 40 deltas into a pipe, and
  // the channel wakes `waker` as events arrive.
  constexpr int kEvents = 40;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // Holding the write end keeps the reader's input open until reset closes it.
  UniqueFd backend(fds[1]);
  const auto waker = Waker::create();
  auto [sender, events] = BoundedChannel<DecodedEvent>::create(kEventChannelCapacity, waker);
  auto [handshake_tx, handshake_rx] = OneShot<HandshakeOutcome>::create();
  auto [outcome_tx, outcome_rx] = OneShot<TaskOutcome>::create();
  auto task = Task<void>::spawn("RPC reader", [out = UniqueFd(fds[0]), tx = std::move(sender),
                                               htx = std::move(handshake_tx),
                                               otx = std::move(outcome_tx)]() mutable {
    run_reader<DecodedEvent>(std::move(out), std::move(tx), Semaphore::create(kInboundByteBudget),
                             std::move(htx), std::move(otx), decode_event_frame);
  });
  std::string burst = R"({"backend_package_version":"0.2.0va7","capabilities":[],"limits":{)"
                      R"("max_client_frame_bytes":65536,"max_server_frame_bytes":65536},)"
                      R"("type":"rpc.handshake.accepted"})"
                      "\n";
  for (int i = 0; i < kEvents; ++i) {
    burst += R"({"content_index":0,"content_kind":"text","delta":"d","role":"assistant",)"
             R"("timestamp":"2026-11-03T09:15:00.000Z","turn":1,"type":"message.delta"})"
             "\n";
  }
  // The whole burst goes out in one write, so the reader gets all 41 frames together.
  ASSERT_TRUE(write_frame(backend, burst.substr(0, burst.size() - 1), burst.size(), kNoDeadline));
  ASSERT_TRUE(handshake_rx.wait());

  // Takes what is queued, then sleeps on the waker; it stops at Closed, or at all kEvents when not
  // waiting for the end, and gives up after 30 seconds so a missed wake-up fails rather than
  // hangs.
  const auto take_all = [&](bool until_end) {
    int taken = 0;
    for (;;) {
      auto item = events.try_recv();
      if (item) {
        ++taken;
        continue;
      }
      if (item.error().kind == WaitErrorKind::Closed || (!until_end && taken == kEvents)) {
        return taken;
      }
      pollfd watched{waker->fd(), POLLIN, 0};
      if (::poll(&watched, 1, 30000) != 1) return taken;
      waker->drain();
    }
  };
  // All 40 must arrive while the write end is still open, so no end of stream can have announced
  // them.
  EXPECT_EQ(take_all(false), kEvents);
  backend.reset();
  // Once the write end is closed, only the end arrives: no further events, then Closed.
  EXPECT_EQ(take_all(true), 0);
  auto outcome = outcome_rx.wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
}

}  // namespace
}  // namespace nimb::tui::transport
