// The reader's pace, set by the main loop's frame clock. While the loop sleeps until its next frame
// with a redraw pending, or while an answer streams, whatever the backend writes meanwhile is
// applied at that frame however soon it is read, so the reader leaves the pipe alone and reads
// everything it holds in one go just before the frame, instead of waking for every write; the
// loop, woken for its frame, finds it all queued. What wakes the loop before its frame, a key or a
// signal, has the reader catch up first, so every frame written before then is queued ahead of
// what the loop does next as if each had been read the moment it came.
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
  // How long before the loop's frame a held reader reads the pipe empty, so that the loop finds
  // everything queued as it wakes. What is written later is drawn at the next frame.
  static constexpr std::chrono::milliseconds kLead{1};
  // How long past the loop's frame a hold lasts when the loop publishes no new one: about a frame
  // interval, so that a loop still streaming finds its next frame read for as well. The reader
  // reads once more kLead before this ends.
  static constexpr std::chrono::milliseconds kGrace{16};
  // A frame interval in which the reader took at least this much (a pipe's worth) had a writer
  // faster than the frame clock: holding it in the next interval would only leave it blocked on a
  // full pipe, so the reader reads at once until an interval brings less.
  static constexpr std::size_t kBusyIntervalBytes = 65536;

  // `loop_waker` wakes the loop's wait for the backend's events; an answer to a catch-up goes
  // through it. The holds are instants of `clock`, which the reader waits on and which outlives
  // the pacing.
  static std::shared_ptr<ReadPacing> create(std::shared_ptr<Waker> loop_waker,
                                            Clock& clock = steady_clock());

  ReadPacing(const ReadPacing&) = delete;
  ReadPacing& operator=(const ReadPacing&) = delete;

  // The loop's side.

  // The loop sleeps until `frame` of the clock with a redraw pending or an answer
  // streaming: the reader may leave the pipe unread until kLead before the frame, and reads it
  // empty then; after that it leaves the pipe again until kGrace past the frame, reading once more
  // kLead before then, unless a new hold or a catch-up request comes.
  void hold_until(Instant frame) noexcept;
  // Ends a hold: the reader reads as the backend writes again.
  void release() noexcept;
  // Whether a hold is in force: the reader may be leaving the pipe unread.
  bool holding() const noexcept { return hold_until_.load(std::memory_order_relaxed) != 0; }
  // Asks the reader to read the pipe empty now; the request to pass to caught_up. The hold stays in
  // force after the reader has answered.
  std::uint64_t request_catch_up() noexcept;
  // Whether, since `request`, the reader has queued every frame it read and found the pipe empty,
  // or waits for room in the channel or the budget (which only the loop makes), or has ended.
  bool caught_up(std::uint64_t request) const noexcept;
  // Whether the reader has read the pipe empty kLead before `frame`, a hold's instant, and queued
  // every frame it read: what the backend wrote until then is queued.
  bool read_for(Instant frame) const noexcept;

  // The reader's side.

  // Every frame read so far is queued, not yet announced: when the last read was short
  // (`drained`), answers the catch-up requests it came after and publishes the instant it led.
  // Called before the queued frames are announced, so that a loop waiting for its answer wakes
  // once, to find both.
  void settle(bool drained) noexcept;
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
  ReadPacing(std::shared_ptr<Waker> loop_waker, Clock& clock);

  void answer(std::uint64_t request) noexcept;
  // Until when the reader leaves the pipe alone under `hold` at `now`; none when it reads now.
  // Marks the read that is due as one for the instant it leads.
  std::optional<Instant> held_until(std::int64_t hold, Instant now) noexcept;

  const std::shared_ptr<Waker> loop_waker_;
  Clock& clock_;
  // Wakes the reader out of a hold or a wait on the pipe for a catch-up request.
  const std::shared_ptr<Waker> reader_waker_ = Waker::create();
  // Nanoseconds of the clock; 0 for no hold.
  std::atomic<std::int64_t> hold_until_{0};
  // The instant the reader last read the pipe empty for, in the same nanoseconds.
  std::atomic<std::int64_t> frame_read_{0};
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
  // The reads of the current interval's hold done so far: none, the one for its frame, the one
  // kLead before its grace ends.
  int lead_reads_ = 0;
  // The instant the read under way leads, published in frame_read_ once the pipe is found empty;
  // 0 for none.
  std::int64_t leading_ = 0;
};

}  // namespace nimb::tui
