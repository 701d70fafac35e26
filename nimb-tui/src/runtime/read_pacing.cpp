// The reader's pace: the hold the loop publishes, the catch-up handshake, and the paced read.
#include "runtime/read_pacing.hpp"

#include <poll.h>

#include <array>
#include <limits>
#include <utility>

#include "runtime/pipe_io.hpp"
#include "runtime/saturating.hpp"

namespace nimb::tui {

namespace {

std::int64_t nanos_of(Instant instant) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<ReadPacing> ReadPacing::create(std::shared_ptr<Waker> loop_waker) {
  return std::shared_ptr<ReadPacing>(new ReadPacing(std::move(loop_waker)));
}

ReadPacing::ReadPacing(std::shared_ptr<Waker> loop_waker) : loop_waker_(std::move(loop_waker)) {}

void ReadPacing::hold_until(Instant frame) noexcept {
  // 0 means no hold, so an instant at the clock's very start holds for a nanosecond longer.
  const std::int64_t until = nanos_of(deadline_after(kGrace, frame));
  hold_until_.store(until == 0 ? 1 : until, std::memory_order_relaxed);
}

std::uint64_t ReadPacing::request_catch_up() noexcept {
  hold_until_.store(0, std::memory_order_relaxed);
  const std::uint64_t request = requested_.fetch_add(1, std::memory_order_seq_cst) + 1;
  reader_waker_->wake();
  return request;
}

bool ReadPacing::caught_up(std::uint64_t request) const noexcept {
  // Paired with waiting_for_room(): either the reader's flag is seen here, or the reader sees the
  // request and answers it.
  return answered_.load(std::memory_order_seq_cst) >= request ||
         waiting_for_room_.load(std::memory_order_seq_cst);
}

void ReadPacing::answer(std::uint64_t request) noexcept {
  // Only the reader answers, so the answer read here is its own; an answered request wakes nobody.
  if (answered_.load(std::memory_order_relaxed) >= request) return;
  answered_.store(request, std::memory_order_seq_cst);
  loop_waker_->wake();
}

void ReadPacing::waiting_for_room(bool waiting) noexcept {
  waiting_for_room_.store(waiting, std::memory_order_seq_cst);
  if (waiting) answer(requested_.load(std::memory_order_seq_cst));
}

void ReadPacing::finish() noexcept {
  answered_.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_seq_cst);
  loop_waker_->wake();
}

std::expected<std::size_t, FrontendError> ReadPacing::read(int fd, std::span<char> into,
                                                           bool drained, bool may_hold) {
  for (;;) {
    if (drained) {
      // The last read found the pipe empty after the request it came after, and what it gave is
      // queued: that request is answered before any wait.
      answer(seen_);
      std::int64_t hold = hold_until_.load(std::memory_order_relaxed);
      if (hold != 0 && hold != interval_hold_) {
        busy_ = interval_bytes_ >= kBusyIntervalBytes;
        interval_hold_ = hold;
        interval_bytes_ = 0;
      }
      if (!may_hold || busy_) hold = 0;
      const Instant until{std::chrono::nanoseconds(hold)};
      const bool holding = hold != 0 && std::chrono::steady_clock::now() < until;
      // A hold leaves the pipe out of the wait and ends at its instant or a catch-up request;
      // otherwise the wait lasts until the pipe is readable or a request comes.
      std::array<pollfd, 2> fds{pollfd{reader_waker_->fd(), POLLIN, 0}, pollfd{fd, POLLIN, 0}};
      auto woke = poll_until(std::span(fds).first(holding ? 1 : 2), holding ? until : kNoDeadline);
      if (!woke) return std::unexpected(FrontendError::io(IoError::from_error_code(woke.error())));
      if (*woke == PollOutcome::Cancelled) return std::unexpected(cancelled_io_error());
      if (*woke == PollOutcome::Ready && fds[0].revents != 0) reader_waker_->drain();
    }
    seen_ = requested_.load(std::memory_order_seq_cst);
    auto got = read_now(fd, into);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got) {
      interval_bytes_ = saturating_add(interval_bytes_, **got);
      return **got;
    }
    drained = true;
  }
}

}  // namespace nimb::tui
