// A clock for tests whose time moves only when the test moves it, so that every deadline is met on
// both sides without sleeping, and whose sleeps are on record: until when, and what they watched.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/wait.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui::testing {

// A sleep is a wait that finds nothing ready and its deadline still ahead. A clock whose sleeps
// pass time is for the thread whose sleeps only the test ends early, through the hook that runs as
// each begins: once the hook has run and still nothing is ready, the time moves to the deadline at
// once. A clock that waits for time is for a thread beside that one: its sleep lasts until a
// descriptor is ready or the time is moved to its deadline. Clocks made from one another share
// their time; each keeps the record of its own thread's sleeps.
class ScriptedClock final : public Clock {
 public:
  enum class Sleeps { PassTime, WaitForTime };

  // What a sleep watched, and until when.
  struct Sleep {
    Instant deadline;
    std::vector<int> watched;

    bool watches(int fd) const { return std::ranges::find(watched, fd) != watched.end(); }
  };

  explicit ScriptedClock(Sleeps sleeps = Sleeps::PassTime)
      : ScriptedClock(std::make_shared<Time>(), sleeps) {}
  // A clock on the time of `other`.
  ScriptedClock(const ScriptedClock& other, Sleeps sleeps) : ScriptedClock(other.time_, sleeps) {}
  ScriptedClock(const ScriptedClock&) = delete;
  ScriptedClock& operator=(const ScriptedClock&) = delete;
  ~ScriptedClock() override {
    const std::scoped_lock lock(time_->mutex);
    std::erase(time_->wakers, waker_.get());
  }

  Instant now() override {
    const std::scoped_lock lock(time_->mutex);
    return time_->now;
  }
  // Moves the time of every clock that shares it.
  void set(Instant instant) {
    const std::scoped_lock lock(time_->mutex);
    time_->now = instant;
    for (Waker* waker : time_->wakers) waker->wake();
  }
  void advance(std::chrono::nanoseconds by) { set(now() + by); }

  // Runs on the sleeping thread as each sleep begins.
  void on_sleep(std::function<void(const Sleep&)> hook) { hook_ = std::move(hook); }
  // This clock's sleeps so far; read on its thread, or once that thread is done with it.
  const std::vector<Sleep>& sleeps() const { return sleeps_; }

  void sleep_for(std::chrono::nanoseconds duration) override {
    (void)poll_until({}, deadline_after(duration, now()));
  }

  std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds,
                                                         Instant deadline) override {
    auto at_once = ready_now(fds);
    if (!at_once || *at_once != PollOutcome::TimedOut || now() >= deadline) return at_once;
    Sleep sleep{deadline, {}};
    for (const pollfd& fd : fds) {
      if (fd.fd >= 0) sleep.watched.push_back(fd.fd);
    }
    sleeps_.push_back(sleep);
    if (hook_) hook_(sleep);
    if (mode_ == Sleeps::PassTime) {
      if (deadline == kNoDeadline) return nimb::tui::poll_until(fds, kNoDeadline);
      auto after_hook = ready_now(fds);
      if (after_hook && *after_hook == PollOutcome::TimedOut && now() < deadline) set(deadline);
      return after_hook;
    }
    std::vector<pollfd> watched(fds.begin(), fds.end());
    watched.push_back(pollfd{waker_->fd(), POLLIN, 0});
    for (;;) {
      waker_->drain();
      if (now() >= deadline) return ready_now(fds);
      auto woke = nimb::tui::poll_until(watched, kNoDeadline);
      if (!woke || *woke != PollOutcome::Ready) return woke;
      if (std::ranges::any_of(std::span(watched).first(fds.size()),
                              [](const pollfd& fd) { return fd.revents != 0; })) {
        for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = watched[i].revents;
        return PollOutcome::Ready;
      }
    }
  }

 private:
  struct Time {
    std::mutex mutex;
    Instant now{};
    // Of every clock on this time: a moved time may end a sleep.
    std::vector<Waker*> wakers;
  };

  ScriptedClock(std::shared_ptr<Time> time, Sleeps sleeps) : time_(std::move(time)), mode_(sleeps) {
    const std::scoped_lock lock(time_->mutex);
    time_->wakers.push_back(waker_.get());
  }

  // What is ready without waiting: a deadline in the past polls once.
  static std::expected<PollOutcome, std::error_code> ready_now(std::span<pollfd> fds) {
    return nimb::tui::poll_until(fds, Instant::min());
  }

  const std::shared_ptr<Time> time_;
  const Sleeps mode_;
  const std::shared_ptr<Waker> waker_ = Waker::create();
  std::function<void(const Sleep&)> hook_;
  std::vector<Sleep> sleeps_;
};

}  // namespace nimb::tui::testing
