// Deadlines, clocks and the two ways a thread waits: on a condition variable and in poll(). Every
// wait also watches the stop request of the task it runs in, so a cancelled task ends at its next
// wait.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <system_error>

namespace nimb::tui {

using Instant = std::chrono::steady_clock::time_point;
// A wait with this deadline lasts until its condition holds, it is closed or its task is stopped.
inline constexpr Instant kNoDeadline = Instant::max();

// Why a wait, or a try that does not wait, ended without its value.
enum class WaitErrorKind {
  NotReady,   // a try found nothing to take or no room
  TimedOut,   // the deadline passed first
  Closed,     // the other side went away or closed
  Cancelled,  // the task running the wait was asked to stop
};

struct WaitError {
  WaitErrorKind kind;

  std::string_view text() const noexcept;
  friend bool operator==(const WaitError&, const WaitError&) = default;
};

// The time source of waits that sleep between polls; tests give a clock that only moves when
// slept on.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The monotonic clock of the process.
Clock& steady_clock();

// A deadline `duration` after now, saturating instead of overflowing.
Instant deadline_after(std::chrono::nanoseconds duration, Instant now);

namespace this_task {

// The stop request of the task running on this thread; a token that never stops elsewhere.
std::stop_token stop_token() noexcept;
// An eventfd that becomes readable when this thread's task is asked to stop; -1 elsewhere.
int stop_fd() noexcept;

// Makes a task's stop request the one that this thread's waits watch, for the scope's lifetime.
class Scope {
 public:
  Scope(std::stop_token token, int stop_fd) noexcept;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

 private:
  std::stop_token previous_token_;
  int previous_fd_;
};

}  // namespace this_task

namespace detail {

enum class Woken { Ready, TimedOut, Cancelled, Aborted };

struct RequestStop {
  std::stop_source* source;
  void operator()() const noexcept { source->request_stop(); }
};

// Waits on `cv` with `lock` held until `ready()` holds, the deadline passes, the current task is
// asked to stop, or `abort` is requested. A stop or an abort wins over a condition that also
// holds, so a stopped task cannot be kept busy by a source that is always ready.
template <class Ready>
Woken wait_on(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
              Ready ready, std::stop_token abort = {}) {
  const std::stop_token task = this_task::stop_token();
  // Nothing to wait for: answered under the lock without building the wake-up token, in the same
  // order of precedence as below.
  if (task.stop_requested()) return Woken::Cancelled;
  if (abort.stop_requested()) return Woken::Aborted;
  if (ready()) return Woken::Ready;
  // One token for the condition variable to watch, raised by either source; the callbacks only
  // raise it, so one that runs at once while `lock` is held cannot deadlock.
  std::stop_source wake;
  std::optional<std::stop_callback<RequestStop>> on_task;
  std::optional<std::stop_callback<RequestStop>> on_abort;
  if (task.stop_possible()) on_task.emplace(task, RequestStop{&wake});
  if (abort.stop_possible()) on_abort.emplace(abort, RequestStop{&wake});
  const bool held = deadline == kNoDeadline
                        ? cv.wait(lock, wake.get_token(), ready)
                        : cv.wait_until(lock, wake.get_token(), deadline, ready);
  if (task.stop_requested()) return Woken::Cancelled;
  if (abort.stop_requested()) return Woken::Aborted;
  return held ? Woken::Ready : Woken::TimedOut;
}

// What a wake-up means for a wait whose condition, once held, gives its value. An abort reads as
// Closed.
inline std::expected<void, WaitError> woken_result(Woken woken) {
  switch (woken) {
    case Woken::Ready:
      return {};
    case Woken::TimedOut:
      return std::unexpected(WaitError{WaitErrorKind::TimedOut});
    case Woken::Cancelled:
      return std::unexpected(WaitError{WaitErrorKind::Cancelled});
    case Woken::Aborted:
      break;
  }
  return std::unexpected(WaitError{WaitErrorKind::Closed});
}

}  // namespace detail

enum class PollOutcome { Ready, TimedOut, Cancelled };

// poll() over `fds` until one of them has an event or the deadline passes, retrying after
// interruptions. Inside a task its stop eventfd is watched too and wins over ready descriptors.
// `revents` of `fds` are filled in on Ready.
std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds, Instant deadline);

}  // namespace nimb::tui
