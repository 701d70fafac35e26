// The send phase and the shutdown window, each one wait over the session's waker.
#include "session/shutdown.hpp"

#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "session/event_loop.hpp"
#include "state/exit_report.hpp"

namespace nimb::tui::lib {
namespace {

using Result = std::expected<void, FrontendError>;

Instant now() { return std::chrono::steady_clock::now(); }

// The backend events and the reader's outcome as the shutdown takes them: one source per call.
class Sources {
 public:
  Sources(const ShutdownSources& sources, ShutdownTracker& tracker)
      : sources_(sources), tracker_(tracker) {}

  // Takes the reader's outcome if it arrived: true when it did (an error ends the shutdown).
  std::expected<bool, FrontendError> take_reader() {
    if (!sources_.reader_outcome) return false;
    auto taken = transport::take_ready_outcome(sources_.reader_outcome);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return !sources_.reader_outcome.has_value();
  }

  // Takes one backend event, or learns that none can come: true when either happened.
  std::expected<bool, FrontendError> take_event() {
    if (!events_open_) return false;
    auto received = sources_.events.try_recv();
    if (!received) {
      if (received.error().kind != WaitErrorKind::Closed) return false;
      events_open_ = false;
      return true;
    }
    // Looked at, then dropped unapplied, which hands its bytes back to the inbound budget.
    auto checked = check_shutdown_reply(tracker_.acknowledged, received->event);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return true;
  }

  std::expected<void, FrontendError> wait_until(Instant deadline) {
    const termination::Deferral* signals = sources_.signals;
    auto woke = event_loop::wait_for_wake(sources_.waker, signals != nullptr ? signals->fd() : -1,
                                          deadline);
    if (!woke) return std::unexpected(std::move(woke.error()));
    return {};
  }

  bool signalled() const { return sources_.signals != nullptr && sources_.signals->signal() != 0; }

 private:
  const ShutdownSources& sources_;
  ShutdownTracker& tracker_;
  bool events_open_ = true;
};

// One step of the send: the command, the close request, then the writer's outcome; true when it
// moved on, and `written` once the writer has ended.
std::expected<bool, FrontendError> advance_send(const ShutdownSources& sources,
                                                transport::ShutdownSend& send, bool& written) {
  if (!send.done()) return send.try_admit(sources.writer);
  auto& slot = sources.writer_outcome;
  if (!slot) {
    written = true;
    return true;
  }
  auto outcome = slot->try_take();
  if (!outcome && outcome.error().kind == WaitErrorKind::NotReady) return false;
  slot.reset();
  if (!outcome) return std::unexpected(FrontendError::writer_stopped());
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  written = true;
  return true;
}

Result send_phase(const ShutdownSources& sources, Sources& taken,
                  std::chrono::nanoseconds admission) {
  auto send = transport::ShutdownSend::create(sources.outbound_limit);
  if (!send) return std::unexpected(std::move(send.error()));
  bool written = false;
  Instant admission_deadline = deadline_after(admission, now());
  while (!written) {
    auto reader = taken.take_reader();
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (*reader) continue;
    const bool frame_was_admitted = send->frame_admitted();
    auto sent = advance_send(sources, *send, written);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (*sent) {
      if (!frame_was_admitted && send->frame_admitted()) {
        admission_deadline = deadline_after(admission, now());
      }
      continue;
    }
    auto event = taken.take_event();
    if (!event) return std::unexpected(std::move(event.error()));
    if (*event) continue;
    if (taken.signalled()) return std::unexpected(FrontendError::shutdown_incomplete());
    const bool admitting = !send->done();
    if (admitting && now() >= admission_deadline) {
      return std::unexpected(FrontendError::writer_admission_stalled());
    }
    auto woke = taken.wait_until(admitting ? admission_deadline : kNoDeadline);
    if (!woke) return woke;
  }
  return {};
}

}  // namespace

std::expected<void, FrontendError> shutdown_backend(const ShutdownSources& sources,
                                                    std::chrono::nanoseconds window,
                                                    std::chrono::nanoseconds admission) {
  ShutdownTracker tracker;
  if (sources.held) {
    auto checked = check_shutdown_reply(tracker.acknowledged, sources.held->event);
    sources.held.reset();
    if (!checked) return checked;
  }
  Sources taken(sources, tracker);
  if (auto sent = send_phase(sources, taken, admission); !sent) return sent;

  if (!sources.writer_task) nimb::protocol::fatal(kWriterStillOwned);
  auto joined = runtime::join_task_with_deadline(BackgroundTask::RpcWriter, *sources.writer_task);
  sources.writer_task.reset();
  if (!joined) return joined;

  const Instant deadline = deadline_after(window, now());
  for (;;) {
    const Instant polled_at = now();
    auto status = sources.backend.try_wait();
    if (!status) return std::unexpected(std::move(status.error()));
    if (*status) {
      if (!(*status)->success()) {
        return std::unexpected(FrontendError::backend_failed(**status));
      }
      tracker.exited_ok = true;
    }
    if (auto reader = taken.take_reader(); !reader)
      return std::unexpected(std::move(reader.error()));
    if (tracker.acknowledged && tracker.exited_ok && !sources.reader_outcome) return {};
    if (polled_at >= deadline || taken.signalled()) {
      if (!tracker.acknowledged) return std::unexpected(FrontendError::shutdown_incomplete());
      return std::unexpected(FrontendError::shutdown_deadline());
    }
    // Sources in a fixed order: an event, then the reader's outcome, else a sleep to the next
    // poll; each one taken sends the loop back to poll the child at once.
    const Instant wake_at = std::min(deadline, deadline_after(kShutdownPollInterval, polled_at));
    for (;;) {
      auto event = taken.take_event();
      if (!event) return std::unexpected(std::move(event.error()));
      if (*event) break;
      auto reader = taken.take_reader();
      if (!reader) return std::unexpected(std::move(reader.error()));
      if (*reader) break;
      if (now() >= wake_at || taken.signalled()) break;
      if (auto woke = taken.wait_until(wake_at); !woke) return woke;
    }
  }
}

}  // namespace nimb::tui::lib
