// The reader's pace, set by the main loop's frame clock. While the loop sleeps until its next frame
// with a redraw pending, whatever the backend writes meanwhile is applied at that frame however
// soon it is read, so the reader leaves the pipe alone until the loop wakes and then reads
// everything it holds in one go, instead of waking for every write. Whatever wakes the loop out of
// such a sleep, its frame, a key or a signal, it has the reader catch up first, so every frame
// written before then is queued ahead of what the loop does next as if each had been read the
// moment it came.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "runtime/frontend_error.hpp"
#include "runtime/wait.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui {

class ReadPacing {
 public:
  // How long past the loop's frame a held reader still waits for the loop's catch-up request before
  // it reads on its own. The loop asks as it wakes, so this only bounds a hold that no loop ends.
  static constexpr std::chrono::milliseconds kGrace{16};
  // A frame interval in which the reader took at least this much (a pipe's worth) had a writer
  // faster than the frame clock: holding it in the next interval would only leave it blocked on a
  // full pipe, so the reader reads at once until an interval brings less.
  static constexpr std::size_t kBusyIntervalBytes = 65536;

  // `loop_waker` wakes the loop's wait for the backend's events; an answer to a catch-up goes
  // through it.
  static std::shared_ptr<ReadPacing> create(std::shared_ptr<Waker> loop_waker);

  ReadPacing(const ReadPacing&) = delete;
  ReadPacing& operator=(const ReadPacing&) = delete;

  // The loop's side.

  // The loop sleeps until `frame` of the process clock with a redraw pending: the reader may leave
  // the pipe unread until the loop asks it to catch up, or kGrace after the frame.
  void hold_until(Instant frame) noexcept;
  // Whether a hold is in force: the reader may be leaving the pipe unread.
  bool holding() const noexcept { return hold_until_.load(std::memory_order_relaxed) != 0; }
  // Ends a hold and asks the reader to read the pipe empty now; the request to pass to caught_up.
  // The loop asks this whenever it wakes from a sleep during which it held the reader.
  std::uint64_t request_catch_up() noexcept;
  // Whether, since `request`, the reader has queued every frame it read and found the pipe empty,
  // or waits for room in the channel or the budget (which only the loop makes), or has ended.
  bool caught_up(std::uint64_t request) const noexcept;

  // The reader's side.

  // Reads the non-blocking `fd` as read_some does, waiting first when `drained` (the last read
  // was short). Every frame read so far must be queued when this is called. The wait answers the
  // catch-up requests that the last read came after, lasts through a hold when `may_hold`, and
  // ends early for a new catch-up request.
  std::expected<std::size_t, FrontendError> read(int fd, std::span<char> into, bool drained,
                                                 bool may_hold);
  // The reader waits for room in the channel or the budget, or stops waiting.
  void waiting_for_room(bool waiting) noexcept;
  // The reader has ended: every request counts as answered.
  void finish() noexcept;

 private:
  explicit ReadPacing(std::shared_ptr<Waker> loop_waker);

  void answer(std::uint64_t request) noexcept;

  const std::shared_ptr<Waker> loop_waker_;
  // Wakes the reader out of a hold or a wait on the pipe for a catch-up request.
  const std::shared_ptr<Waker> reader_waker_ = Waker::create();
  // Nanoseconds of the process clock; 0 for no hold.
  std::atomic<std::int64_t> hold_until_{0};
  std::atomic<std::uint64_t> requested_{0};
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<bool> waiting_for_room_{false};
  // The request the reader's last read came after; the reader's own.
  std::uint64_t seen_ = 0;
  // The reader's own account of the frame intervals: the hold instant of the current one, the
  // bytes read since it was first seen, and whether the interval before it was a busy one.
  std::int64_t interval_hold_ = 0;
  std::size_t interval_bytes_ = 0;
  bool busy_ = false;
};

}  // namespace nimb::tui
