// Polling and reading terminal events: bytes from the terminal's file descriptor go through the
// input decoder, and SIGWINCH becomes a resize event.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "nimb/term/event.hpp"
#include "nimb/term/input_decoder.hpp"

namespace nimb::term {

// How many SIGWINCH signals have been caught so far; none while no event reader catches them, when
// nothing counts a resize.
std::optional<std::uint64_t> resize_count() noexcept;

class EventReader {
 public:
  using Clock = std::chrono::steady_clock;
  // The reader's time: the escape timeout and poll's deadline are measured on it. A time that
  // stands still makes a poll with a timeout wait until input arrives.
  using Now = std::function<Clock::time_point()>;

  // How long an incomplete escape sequence waits for its next byte before it is taken as typed
  // keys.
  static constexpr std::chrono::milliseconds kEscapeTimeout{25};
  // How long a bracketed paste waits for its next byte before its end is given up for lost and
  // what arrived is delivered. A terminal sends a paste as fast as the line takes it, but over a
  // remote link one lost segment stalls it for a retransmission timeout, which starts at 1 s for
  // TCP: twice that keeps such a paste whole, while a paste that never ends frees the keys soon.
  // Reads of Ctrl-C alone do not count as the paste's bytes here: they are what a user caught in
  // the paste presses, and pressing must not hold the paste open longer.
  static constexpr std::chrono::milliseconds kPasteTimeout{2000};
  // A paste that has had no byte but Ctrl-C for this long has stalled, and a Ctrl-C that comes
  // first in a read after the stall ends it as it stands and is then the key: a user caught in a
  // paste whose end never comes gets out by pressing Ctrl-C, however often they press it, about
  // this long after the paste's last other byte. A paste that flows, even one that holds the byte
  // 0x03, comes with gaps far shorter than this. One stalled on a remote link resumes with its lost
  // segment, which starts with the paste's next byte, a 0x03 only by rare chance; and a Ctrl-C
  // pressed meanwhile travels behind that segment and the paste's end, so it cannot cut short a
  // paste that would have ended.
  static constexpr std::chrono::milliseconds kPasteStall{500};
  // A poll timeout that never runs out: the wait ends only with an event, a wake-up, or an
  // incomplete escape sequence's own timeout.
  static constexpr std::chrono::milliseconds kNoTimeout = std::chrono::milliseconds::max();

  // Reads from `fd`, which it does not own. While a reader exists, SIGWINCH is caught and reported
  // as a resize; the previous disposition comes back when the last reader goes. Opened once the
  // terminal is raw, it takes the bytes already waiting then as typed while it was cooked
  // (`InputDecoder::feed_typed_ahead`).
  static std::expected<EventReader, std::error_code> open(
      int fd = STDIN_FILENO, Now now = [] { return Clock::now(); });

  EventReader(EventReader&& other) noexcept;
  EventReader& operator=(EventReader&& other) noexcept;
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;
  ~EventReader();

  // Waits at most `timeout` for an event. True when `read` has something to give without waiting:
  // an event, or the failure of a read from the terminal. Fails only when waiting itself fails.
  // When `wake_fd` (not -1) is or becomes readable the wait ends early with what is already
  // there; the reader never reads it, so whoever makes it readable also empties it.
  std::expected<bool, std::error_code> poll(std::chrono::milliseconds timeout, int wake_fd = -1);
  // The next event, waiting for it as long as it takes; or the failure of a read from the terminal
  // (its end included), reported once, after the events decoded before it.
  std::expected<Event, std::error_code> read();
  // Whether the event `read` gave last was decoded from the bytes typed before the opening.
  bool typed_ahead() const noexcept { return read_typed_ahead_; }

 private:
  EventReader(int fd, Now now) noexcept : fd_(fd), now_(std::move(now)) {}
  void release() noexcept;
  // One read(2) of what the terminal holds, decoded into the queue.
  void read_available(std::vector<Event>& decoded);
  void take(std::vector<Event>& decoded, bool typed_ahead = false);

  struct Queued {
    Event event;
    bool typed_ahead = false;
  };

  int fd_ = -1;
  Now now_;
  bool registered_ = false;
  InputDecoder decoder_;
  std::deque<Queued> queue_;
  std::optional<std::error_code> read_error_;
  Clock::time_point last_input_{};
  // The last read that held a byte other than 0x03: while a paste is open, when it last flowed.
  Clock::time_point paste_flowed_{};
  std::size_t typed_ahead_ = 0;  // bytes still to read that were waiting at the opening
  bool read_typed_ahead_ = false;
};

}  // namespace nimb::term
