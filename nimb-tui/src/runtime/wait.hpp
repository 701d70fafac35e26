// Deadlines, clocks and the two ways a thread waits: on a condition variable and in poll(). Every
// wait also watches the stop request of the task it runs in, so a cancelled task ends at its next
// wait.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

enum class PollOutcome { Ready, TimedOut, Cancelled };

// The time source of waits that sleep between polls or in poll(); tests give a clock that only
// moves when they move it or when its thread sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // poll_until below, until `deadline` of this clock.
  virtual std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds,
                                                                 Instant deadline) = 0;
};

// The monotonic clock of the process.
Clock& steady_clock();

// A deadline `duration` after now, saturating instead of overflowing.
Instant deadline_after(std::chrono::nanoseconds duration, Instant now);

namespace this_task {

// The stop request of the task running on this thread; a token that never stops elsewhere.
std::stop_token stop_token() noexcept;
// Whether this thread's task was asked to stop, without taking a copy of its token.
bool stop_requested() noexcept;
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

// Tells the processor that this is a spin, which saves power and gives a sibling thread the core.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until `notices` differs from `seen` (true) or `until` passes (false).
bool spin_for_notice(const std::atomic<std::uint32_t>& notices, std::uint32_t seen,
                     Instant until) noexcept;

}  // namespace detail

// A mutex for state that two threads hand items through many times a second. Its holders keep it
// for a few instructions, so a locker that finds it taken spins briefly before it sleeps: putting
// the locker to sleep would cost the holder a wake-up, far dearer than the wait.
class AdaptiveMutex {
 public:
  void lock() {
    for (int attempt = 0; attempt < kSpinAttempts; ++attempt) {
      if (mutex_.try_lock()) return;
      detail::cpu_relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kSpinAttempts = 100;
  std::mutex mutex_;
};

// Where threads wait for a condition guarded by their owner's mutex. It counts its sleepers and
// its notices: a notice with nobody asleep costs one atomic add, and a waiter first spins for a
// short while on the notices before it goes to sleep, since waking a sleeper costs the notifying
// side far more than the few microseconds in which the condition usually comes true.
class WaitQueue {
 public:
  // How long a waiter spins before it sleeps.
  static constexpr std::chrono::microseconds kSpinLimit{20};

  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Tells the waiters that their condition may hold now. Called after the condition changed under
  // the owner's mutex, with that mutex held or already released.
  void notify_all() {
    notices_.fetch_add(1, std::memory_order_release);
    if (sleepers_.load(std::memory_order_relaxed) != 0) cv_.notify_all();
  }

  // Waits with `lock` (a unique_lock of the owner's mutex) held until `ready()` holds, the
  // deadline passes, the current task is asked to stop, or `abort` is requested. A stop or an
  // abort wins over a condition that also holds, so a stopped task cannot be kept busy by a source
  // that is always ready.
  template <class Lock, class Ready>
  detail::Woken wait(Lock& lock, Instant deadline, Ready ready, std::stop_token abort = {}) {
    using detail::Woken;
    const auto settled = [&]() -> std::optional<Woken> {
      if (this_task::stop_requested()) return Woken::Cancelled;
      if (abort.stop_requested()) return Woken::Aborted;
      if (ready()) return Woken::Ready;
      return std::nullopt;
    };
    if (auto woken = settled()) return *woken;

    const Instant now = std::chrono::steady_clock::now();
    const Instant spin_until = deadline - now > kSpinLimit ? now + kSpinLimit : deadline;
    for (bool noticed = spin_until > now; noticed;) {
      const std::uint32_t seen = notices_.load(std::memory_order_acquire);
      lock.unlock();
      noticed = detail::spin_for_notice(notices_, seen, spin_until);
      lock.lock();
      if (auto woken = settled()) return *woken;
    }

    const std::stop_token task = this_task::stop_token();
    // One token for the condition variable to watch, raised by either source; the callbacks only
    // raise it, so one that runs at once while `lock` is held cannot deadlock.
    std::stop_source wake;
    std::optional<std::stop_callback<detail::RequestStop>> on_task;
    std::optional<std::stop_callback<detail::RequestStop>> on_abort;
    if (task.stop_possible()) on_task.emplace(task, detail::RequestStop{&wake});
    if (abort.stop_possible()) on_abort.emplace(abort, detail::RequestStop{&wake});
    // Counted under the owner's mutex before the sleep releases it: a notifier that changes the
    // condition after that sees the count.
    sleepers_.fetch_add(1, std::memory_order_relaxed);
    const bool held = deadline == kNoDeadline
                          ? cv_.wait(lock, wake.get_token(), ready)
                          : cv_.wait_until(lock, wake.get_token(), deadline, ready);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (task.stop_requested()) return Woken::Cancelled;
    if (abort.stop_requested()) return Woken::Aborted;
    return held ? Woken::Ready : Woken::TimedOut;
  }

 private:
  std::condition_variable_any cv_;
  std::atomic<std::uint32_t> notices_{0};
  std::atomic<std::size_t> sleepers_{0};
};

namespace detail {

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

// poll() over `fds` until one of them has an event or the deadline passes, retrying after
// interruptions. Inside a task its stop eventfd is watched too and wins over ready descriptors.
// `revents` of `fds` are filled in on Ready.
std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds, Instant deadline);

}  // namespace nimb::tui
