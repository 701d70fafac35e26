// Deadlines, the process clock, the task context of a thread and the poll() wait.
#include "runtime/wait.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace nimb::tui {

namespace {

// Deadlines, the per-thread stop state and the poll() loop behind every wait. A Scope swaps its
// task's stop token and eventfd into this thread's slots and puts the earlier ones back when it
// ends, so scopes nest. poll_until copies the caller's descriptors into a scratch array and adds
// that eventfd at the end. It then calls poll() again and again until a descriptor is ready, the
// task is stopped or the deadline passes. WaitQueue's spin comes here to watch its notice counter.
constexpr std::string_view kNotReadyText = "not ready";
constexpr std::string_view kTimedOutText = "timed out";
constexpr std::string_view kClosedText = "closed";
constexpr std::string_view kCancelledText = "cancelled";

class SteadyClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds,
                                                         Instant deadline) override {
    return nimb::tui::poll_until(fds, deadline);
  }
};

// Per thread, so each thread's waits watch only the task it runs; a default token never stops, and
// -1 means there is no stop eventfd.
thread_local std::stop_token current_token;
thread_local int current_stop_fd = -1;

// Milliseconds for poll(): rounded up so that a wake-up never comes before the deadline.
int poll_timeout(Instant deadline, Instant now) {
  if (deadline == kNoDeadline) return -1;
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  // Caps the wait at 2^30 ms so that the cast to int cannot overflow; a longer wait just polls
  // again, because the loop checks the deadline itself.
  constexpr std::int64_t kLongest = 1 << 30;
  return static_cast<int>(left < kLongest ? left : kLongest);
}

}  // namespace

std::string_view WaitError::text() const noexcept {
  switch (kind) {
    case WaitErrorKind::NotReady:
      return kNotReadyText;
    case WaitErrorKind::TimedOut:
      return kTimedOutText;
    case WaitErrorKind::Closed:
      return kClosedText;
    case WaitErrorKind::Cancelled:
      return kCancelledText;
  }
  // Reached only for a value outside the enum.
  return kClosedText;
}

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

Instant deadline_after(std::chrono::nanoseconds duration, Instant now) {
  // A zero or negative duration gives a deadline that has already passed, so the wait does not
  // block.
  if (duration.count() <= 0) return now;
  // Compared by subtraction, because now + duration could overflow; a sum that would reach the
  // maximum saturates to kNoDeadline.
  if (kNoDeadline - now <= duration) return kNoDeadline;
  return now + duration;
}

namespace this_task {

std::stop_token stop_token() noexcept { return current_token; }
bool stop_requested() noexcept { return current_token.stop_requested(); }
int stop_fd() noexcept { return current_stop_fd; }

Scope::Scope(std::stop_token token, int fd) noexcept
    : previous_token_(std::exchange(current_token, std::move(token))),
      previous_fd_(std::exchange(current_stop_fd, fd)) {}

Scope::~Scope() {
  current_token = std::move(previous_token_);
  current_stop_fd = previous_fd_;
}

}  // namespace this_task

namespace detail {

bool spin_for_notice(const std::atomic<std::uint32_t>& notices, std::uint32_t seen,
                     Instant until) noexcept {
  // Enough pauses between clock reads that reading the clock costs little beside them.
  constexpr int kPausesPerClockRead = 64;
  for (;;) {
    for (int i = 0; i < kPausesPerClockRead; ++i) {
      if (notices.load(std::memory_order_acquire) != seen) return true;
      cpu_relax();
    }
    // The clock is read only once every 64 pauses, so the spin can pass `until` by up to that many
    // pauses.
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace detail

std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds, Instant deadline) {
  const int stop = this_task::stop_fd();
  // Every caller watches a few descriptors: they and the stop eventfd fit on the stack, and a wait
  // that a stream's every read goes through allocates nothing.
  std::array<pollfd, 8> on_stack;
  std::vector<pollfd> on_heap;
  const std::size_t count = fds.size() + (stop >= 0 ? 1 : 0);
  std::span<pollfd> watched;
  if (count <= on_stack.size()) {
    watched = std::span(on_stack).first(count);
  } else {
    on_heap.resize(count);
    watched = on_heap;
  }
  std::copy(fds.begin(), fds.end(), watched.begin());
  // The stop eventfd goes last, so watched[i] still lines up with fds[i] when revents are copied
  // back.
  if (stop >= 0) watched.back() = pollfd{stop, POLLIN, 0};
  for (;;) {
    // Checked before each poll(), so a stop request is seen again after an EINTR retry or a capped
    // timeout.
    if (this_task::stop_requested()) return PollOutcome::Cancelled;
    const Instant now = std::chrono::steady_clock::now();
    const int timeout = poll_timeout(deadline, now);
    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0) {
      // The timeout is worked out again from a fresh now, so repeated interruptions do not stretch
      // the deadline.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // The stop wins even if other descriptors are ready too, and the caller's revents are then
    // left as they were.
    if (stop >= 0 && watched.back().revents != 0) return PollOutcome::Cancelled;
    if (ready > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = watched[i].revents;
      return PollOutcome::Ready;
    }
    // A zero return can come from the capped timeout rather than the deadline, so the deadline is
    // checked again before TimedOut is given.
    if (timeout == 0 || std::chrono::steady_clock::now() >= deadline) return PollOutcome::TimedOut;
  }
}

}  // namespace nimb::tui
