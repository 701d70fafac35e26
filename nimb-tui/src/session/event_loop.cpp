// The main loop's checks of the task outcomes and the signal stream, and its wait.
#include "session/event_loop.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace nimb::tui::event_loop {

namespace {

FrontendError signal_stream_ended() {
  return FrontendError::io(IoError::own(std::string(kSignalStreamEnded)));
}

}  // namespace

std::expected<void, FrontendError> poll_task_outcomes(transport::OutcomeSlot& writer,
                                                      transport::OutcomeSlot& reader,
                                                      bool& backend_output_ended) {
  // A writer that ended in any way, or whose receive failed, is an error. Its slot is cleared
  // first so later calls skip it, and the reader is left for a later call.
  if (writer) {
    auto outcome = writer->try_take();
    if (outcome || outcome.error().kind != WaitErrorKind::NotReady) {
      writer.reset();
      // An error the writer task returned is passed on; a clean end or a failed receive becomes
      // WriterStopped.
      if (outcome && !*outcome) return std::unexpected(std::move(outcome->error()));
      return std::unexpected(FrontendError::writer_stopped());
    }
  }
  if (reader) {
    auto outcome = reader->try_take();
    if (!outcome && outcome.error().kind == WaitErrorKind::NotReady) return {};
    reader.reset();
    // A failed receive is ReaderStopped and the task's own error is passed on; only a clean end
    // marks the backend output as ended.
    if (!outcome) return std::unexpected(FrontendError::reader_stopped());
    if (!*outcome) return std::unexpected(std::move(outcome->error()));
    backend_output_ended = true;
  }
  return {};
}

transport::TaskOutcome wait_oneshot(transport::OutcomeSlot& writer) {
  if (!writer) return {};
  // The receiver leaves the slot before the blocking wait, so the slot is empty whatever the wait
  // returns.
  transport::OutcomeReceiver receiver = std::move(*writer);
  writer.reset();
  auto outcome = receiver.wait();
  if (!outcome) return std::unexpected(FrontendError::writer_stopped());
  return std::move(*outcome);
}

std::expected<void, FrontendError> next_signal(SigintStream& stream) {
  auto signal = stream.next();
  // A failed stream and one that gives no signal both count as ended.
  if (!signal || !*signal) return std::unexpected(signal_stream_ended());
  return {};
}

std::expected<bool, FrontendError> poll_signal_ready(SigintStream& stream) {
  auto signal = stream.try_next();
  if (!signal) return std::unexpected(signal_stream_ended());
  return *signal;
}

std::optional<Instant> wait_deadline(const WaitDeadlines& deadlines) {
  std::optional<Instant> earliest;
  // Each deadline takes part only when its flag is set, and the picker's is pushed to at least one
  // frame from now. With now at 100 ms and a refresh due at 90 ms, the refresh counts as 116 ms,
  // so a draw deadline of 110 ms would win.
  const auto consider = [&earliest](Instant deadline) {
    earliest = earliest ? std::min(*earliest, deadline) : deadline;
  };
  if (deadlines.redraw_requested) consider(deadlines.draw_deadline);
  if (deadlines.activity_live) consider(deadlines.tick_deadline);
  if (deadlines.picker_refresh_at) {
    consider(std::max(*deadlines.picker_refresh_at, deadline_after(kFrameInterval, deadlines.now)));
  }
  return earliest;
}

std::expected<PollOutcome, FrontendError> wait_for_wake(Waker& waker, int signal_fd,
                                                        Instant deadline) {
  std::array<pollfd, 2> watched{pollfd{waker.fd(), POLLIN, 0}, pollfd{signal_fd, POLLIN, 0}};
  auto woke = poll_until(watched, deadline);
  // The waker is drained whether poll() woke, timed out or failed.
  waker.drain();
  if (!woke) return std::unexpected(FrontendError::io(IoError::from_error_code(woke.error())));
  return *woke;
}

std::expected<Woken, FrontendError> wait_for_sources(Clock& clock, const WaitSet& watched,
                                                     Instant deadline) {
  // A null waker becomes descriptor -1, which poll() ignores.
  std::array<pollfd, 4> fds{pollfd{watched.events ? watched.events->fd() : -1, POLLIN, 0},
                            pollfd{watched.input ? watched.input->fd() : -1, POLLIN, 0},
                            pollfd{watched.sigint_fd, POLLIN, 0},
                            pollfd{watched.signals_fd, POLLIN, 0}};
  auto woke = clock.poll_until(fds, deadline);
  if (!woke) return std::unexpected(FrontendError::io(IoError::from_error_code(woke.error())));
  Woken result{.outcome = *woke};
  // Nothing is drained or reported unless poll() found a source ready.
  if (*woke != PollOutcome::Ready) return result;
  // Only the two wakers are drained; the deferred-signal descriptor is neither read nor reported
  // here.
  if (fds[0].revents != 0) watched.events->drain();
  if (fds[1].revents != 0) watched.input->drain();
  result.signal = fds[2].revents != 0;
  return result;
}

}  // namespace nimb::tui::event_loop
