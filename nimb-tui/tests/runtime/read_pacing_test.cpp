// The reader's pace on a scripted clock: when a held reader reads for the loop's frame, which
// intervals it is held in, and the order of a catch-up's answer and the events the catch-up read.
#include "runtime/read_pacing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/paced_backend.hpp"
#include "runtime/scripted_clock.hpp"

namespace nimb::tui {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedClock;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A pipe with room for `room` bytes, read without blocking as the reader reads it.
Pipe make_pipe(int room = 65536) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  EXPECT_GE(::fcntl(fds[1], F_SETPIPE_SZ, room), room);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(put, 0);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// A held reader leaves what comes during the hold in the pipe until kLead before the loop's
// frame, then reads it in one go, so that the loop, woken for its frame, finds it queued without
// asking: once the reader has found the pipe empty again it counts as having read for that frame.
// A frame so near that waiting for it would end too late is read for at once.
TEST(ReadPacing, HeldReaderReadsOnceJustBeforeTheFrame) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds frame_in;
    std::chrono::nanoseconds read_at;
  };
  const std::vector<Case> cases = {
      {"a frame far off", 30ms, 30ms - ReadPacing::kLead},
      {"a frame just over twice kLead off", 2 * ReadPacing::kLead + 1ns, ReadPacing::kLead + 1ns},
      {"a frame twice kLead off", 2 * ReadPacing::kLead, 0ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock;
    const auto pacing = ReadPacing::create(Waker::create(), clock);
    Pipe pipe = make_pipe();
    const Instant start = clock.now();
    const Instant frame = start + c.frame_in;
    pacing->hold_until(frame);
    write_whole(pipe.write_end.get(), "1\n2\n");

    // When and how much the reader read.
    std::vector<std::pair<std::chrono::nanoseconds, std::size_t>> reads;
    bool read_for_frame = false;
    bool read_for_later_frame = true;
    clock.on_sleep([&](const ScriptedClock::Sleep& sleep) {
      EXPECT_FALSE(sleep.watches(pipe.read_end.get())) << "the held reader watched the pipe";
      if (reads.empty()) return;
      // Asleep again after its read, which found the pipe empty.
      read_for_frame = pacing->read_for(frame);
      read_for_later_frame = pacing->read_for(frame + 1ms);
      pipe.write_end.reset();
    });
    std::vector<char> buffer(64);
    bool drained = true;
    for (;;) {
      auto got = pacing->read(pipe.read_end.get(), buffer, drained, true);
      ASSERT_TRUE(got.has_value());
      if (*got == 0) break;
      reads.emplace_back(clock.now() - start, *got);
      drained = *got < buffer.size();
    }
    EXPECT_EQ(reads,
              (std::vector<std::pair<std::chrono::nanoseconds, std::size_t>>{{c.read_at, 4}}));
    EXPECT_TRUE(read_for_frame) << "the held reader did not read for its frame";
    EXPECT_FALSE(read_for_later_frame);
  }
}

// A backend that writes faster than the frame clock fills the pipe during a hold and is left
// blocked until the hold ends: after an interval that brought a pipe's worth the reader is not
// held in the next, or a flood would move at a pipe per frame. An interval that brings less has
// the one after it held again.
TEST(ReadPacing, AnIntervalThatBroughtAPipesWorthLeavesTheNextUnheld) {
  constexpr std::size_t kPipesWorth = ReadPacing::kBusyIntervalBytes;
  struct Case {
    const char* name;
    std::vector<std::size_t> bytes;  // what each interval brings
    std::vector<bool> held;
  };
  const std::vector<Case> cases = {
      {"a pipe's worth", {kPipesWorth, 4, 4}, {true, false, true}},
      {"a byte less", {kPipesWorth - 1, 4}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock;
    const auto pacing = ReadPacing::create(Waker::create(), clock);
    Pipe pipe = make_pipe(2 * kPipesWorth);
    // No interval here fills its last read, so each ends with the pipe found empty.
    std::vector<char> buffer(10000);
    bool drained = true;
    std::vector<bool> held;
    Instant frame = clock.now();
    for (const std::size_t bytes : c.bytes) {
      // The loop's next frame, and what the backend wrote before it.
      frame += 20ms;
      pacing->hold_until(frame);
      write_whole(pipe.write_end.get(), std::string(bytes, 'x'));
      const std::size_t sleeps_before = clock.sleeps().size();
      std::size_t read = 0;
      while (read < bytes) {
        auto got = pacing->read(pipe.read_end.get(), buffer, drained, true);
        ASSERT_TRUE(got.has_value());
        ASSERT_GT(*got, 0U);
        read += *got;
        drained = *got < buffer.size();
      }
      const auto since = std::span(clock.sleeps()).subspan(sleeps_before);
      held.push_back(std::ranges::any_of(since, [&](const ScriptedClock::Sleep& sleep) {
        return !sleep.watches(pipe.read_end.get());
      }));
    }
    EXPECT_EQ(held, c.held);
  }
}

// A key's catch-up costs the loop one wake-up: the reader answers the request before it announces
// the events the request made it read, so the loop, woken the moment the reader first signals it,
// finds the request answered and every event queued.
TEST(ReadPacing, ACatchUpIsAnsweredBeforeWhatItReadIsAnnounced) {
  // The reader's clock, which this test never moves: the hold lasts until a request ends it.
  ScriptedClock clock(ScriptedClock::Sleeps::WaitForTime);
  const auto loop_waker = Waker::create();
  const auto pacing = ReadPacing::create(loop_waker, clock);
  auto [events_tx, events] =
      BoundedChannel<testing::NumberedEvent>::create(transport::kEventChannelCapacity, loop_waker);
  auto [outcome_tx, outcome] = OneShot<transport::TaskOutcome>::create();
  pacing->hold_until(clock.now() + 1h);
  // The reader's sleeps in the hold, the ones with a deadline, and what the last of them watched:
  // written on the reader's thread before it sleeps, and read here once it does.
  std::atomic<int> held_sleeps{0};
  std::vector<int> held_watched;
  clock.on_sleep([&](const ScriptedClock::Sleep& sleep) {
    if (sleep.deadline == kNoDeadline) return;
    held_watched = sleep.watched;
    held_sleeps.fetch_add(1);
  });
  const auto asleep_in_hold = [&](int count) {
    while (held_sleeps.load() < count) std::this_thread::yield();
  };
  testing::PacedBackend backend(std::move(events_tx),
                                Semaphore::create(transport::kInboundByteBudget),
                                std::move(outcome_tx), pacing);

  // Held, the reader answers a first request, with nothing to read, by its one wake-up, and then
  // leaves the pipe alone.
  asleep_in_hold(1);
  const std::uint64_t first = pacing->request_catch_up();
  asleep_in_hold(2);
  EXPECT_TRUE(pacing->caught_up(first));
  EXPECT_TRUE(loop_waker->drain()) << "the answer woke nobody";
  EXPECT_EQ(std::ranges::find(held_watched, backend.read_fd()), held_watched.end())
      << "the held reader watched the pipe";
  backend.write_numbers(1, 4);
  EXPECT_EQ(events.len(), 0U);

  const std::uint64_t request = pacing->request_catch_up();
  // Spinning, so as to see the very first signal.
  pollfd signalled{loop_waker->fd(), POLLIN, 0};
  while (::poll(&signalled, 1, 0) == 0) {}
  EXPECT_TRUE(pacing->caught_up(request)) << "woken before the catch-up was answered";
  EXPECT_EQ(events.len(), 4U);
  backend.end();
  auto ended = outcome.wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value()) << "the reader ended with an error";
}

}  // namespace
}  // namespace nimb::tui
