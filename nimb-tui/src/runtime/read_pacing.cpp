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

// A hold's instant as published: 0 means no hold, so an instant at the clock's very start holds
// for a nanosecond longer.
std::int64_t hold_of(Instant frame) {
  const std::int64_t nanos = nanos_of(frame);
  return nanos == 0 ? 1 : nanos;
}

}  // namespace

std::shared_ptr<ReadPacing> ReadPacing::create(std::shared_ptr<Waker> loop_waker, Clock& clock) {
  return std::shared_ptr<ReadPacing>(new ReadPacing(std::move(loop_waker), clock));
}

ReadPacing::ReadPacing(std::shared_ptr<Waker> loop_waker, Clock& clock)
    : loop_waker_(std::move(loop_waker)), clock_(clock) {}

void ReadPacing::hold_until(Instant frame) noexcept {
  hold_until_.store(hold_of(frame), std::memory_order_relaxed);
}

void ReadPacing::release() noexcept {
  // A held reader leaves the pipe out of its wait: it must look again.
  if (hold_until_.exchange(0, std::memory_order_relaxed) != 0) reader_waker_->wake();
}

std::uint64_t ReadPacing::request_catch_up() noexcept {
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

bool ReadPacing::read_for(Instant frame) const noexcept {
  return frame_read_.load(std::memory_order_seq_cst) == hold_of(frame);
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

std::optional<Instant> ReadPacing::held_until(std::int64_t hold, Instant now) noexcept {
  const Instant frame{std::chrono::nanoseconds(hold)};
  // The instants this hold reads for: its frame, then kGrace later, when a loop still streaming
  // would draw its next one.
  if (lead_reads_ < 2) {
    const Instant led = deadline_after(lead_reads_ * kGrace, frame);
    // A read due within kLead is done now: a wait that short would end too late.
    if (now < led - 2 * kLead) return led - kLead;
    leading_ = hold_of(led);
    ++lead_reads_;
    return std::nullopt;
  }
  const Instant end = deadline_after(kGrace, frame);
  if (now < end) return end;
  return std::nullopt;
}

void ReadPacing::settle(bool drained) noexcept {
  if (!drained) return;
  answer(seen_);
  if (leading_ != 0) frame_read_.store(std::exchange(leading_, 0), std::memory_order_seq_cst);
}

std::expected<std::size_t, FrontendError> ReadPacing::read(int fd, std::span<char> into,
                                                           bool drained, bool may_hold) {
  for (;;) {
    if (drained) {
      // The last read found the pipe empty after the request it came after, and what it gave is
      // queued: that request is answered before any wait, and so is the instant it led.
      settle(true);
      const std::int64_t hold = hold_until_.load(std::memory_order_relaxed);
      if (hold != 0 && hold != interval_hold_) {
        busy_ = interval_bytes_ >= kBusyIntervalBytes;
        interval_hold_ = hold;
        interval_bytes_ = 0;
        lead_reads_ = 0;
      }
      const std::optional<Instant> until =
          hold != 0 && may_hold && !busy_ ? held_until(hold, clock_.now()) : std::nullopt;
      const Instant unread = until.value_or(kNoDeadline);
      if (until || leading_ == 0) {
        // A hold leaves the pipe out of the wait and ends at its instant or a catch-up request;
        // otherwise the wait lasts until the pipe is readable or a request comes.
        std::array<pollfd, 2> fds{pollfd{reader_waker_->fd(), POLLIN, 0}, pollfd{fd, POLLIN, 0}};
        auto woke = clock_.poll_until(std::span(fds).first(until ? 1 : 2), unread);
        if (!woke) {
          return std::unexpected(FrontendError::io(IoError::from_error_code(woke.error())));
        }
        if (*woke == PollOutcome::Cancelled) return std::unexpected(cancelled_io_error());
        if (*woke == PollOutcome::Ready && fds[0].revents != 0) reader_waker_->drain();
        // A hold that ran out is looked at again: it may be time to read for the frame.
        if (*woke == PollOutcome::TimedOut) continue;
      }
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
