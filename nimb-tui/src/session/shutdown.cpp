// The send phase and the shutdown window, each one wait over the session's waker.
#include "session/shutdown.hpp"

#include <utility>

#include "controller/input_routing.hpp"
#include "nimb/protocol/fatal.hpp"
#include "session/event_loop.hpp"
#include "state/exit_report.hpp"

namespace nimb::tui::lib {
namespace {

using Outcome = std::expected<void, FrontendError>;

Instant now() { return std::chrono::steady_clock::now(); }

// The backend events and the reader's outcome as the shutdown takes them: one source per call.
class Sources {
 public:
  Sources(const ShutdownSources& sources, ShutdownTracker& tracker)
      : sources_(sources), tracker_(tracker) {}

  // Takes the reader's outcome if it arrived: true when it did (an error ends the shutdown).
  std::expected<bool, FrontendError> take_reader() {
    if (!sources_.reader_outcome) return false;
    auto taken = take_ready_outcome(sources_.reader_outcome);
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
    auto woke = event_loop::wait_for_wake(sources_.waker, -1, deadline);
    if (!woke) return std::unexpected(std::move(woke.error()));
    return {};
  }

 private:
  const ShutdownSources& sources_;
  ShutdownTracker& tracker_;
  bool events_open_ = true;
};

// What is left of the send: the frame, the close request, then the writer's outcome.
enum class SendStage { Frame, Close, Written, Done };

std::expected<bool, FrontendError> try_admit(transport::WriterSender& writer,
                                             transport::WriterRequest& request) {
  auto sent = writer.try_send(std::move(request));
  if (sent) return true;
  if (sent.error().kind == WaitErrorKind::NotReady) return false;
  return std::unexpected(FrontendError::writer_stopped());
}

// One step of the send; true when it moved on.
std::expected<bool, FrontendError> advance_send(const ShutdownSources& sources, SendStage& stage,
                                                std::optional<transport::WriterRequest>& pending) {
  switch (stage) {
    case SendStage::Frame:
    case SendStage::Close: {
      auto admitted = try_admit(sources.writer, *pending);
      if (!admitted || !*admitted) return admitted;
      if (stage == SendStage::Frame) {
        stage = SendStage::Close;
        pending.emplace(transport::CloseRequest{});
      } else {
        stage = SendStage::Written;
        pending.reset();
      }
      return true;
    }
    case SendStage::Written: {
      auto& slot = sources.writer_outcome;
      if (!slot) {
        stage = SendStage::Done;
        return true;
      }
      auto outcome = slot->try_take();
      if (!outcome && outcome.error().kind == WaitErrorKind::NotReady) return false;
      slot.reset();
      if (!outcome) return std::unexpected(FrontendError::writer_stopped());
      if (!*outcome) return std::unexpected(std::move(outcome->error()));
      stage = SendStage::Done;
      return true;
    }
    case SendStage::Done:
      break;
  }
  return false;
}

Outcome send_phase(const ShutdownSources& sources, Sources& taken,
                   std::chrono::nanoseconds admission) {
  auto frame = transport::shutdown_frame();
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (frame->size() > sources.outbound_limit) {
    return std::unexpected(FrontendError::frame_too_large(sources.outbound_limit));
  }
  std::optional<transport::WriterRequest> pending(
      transport::FrameRequest{std::move(*frame), std::nullopt, sources.outbound_limit});
  SendStage stage = SendStage::Frame;
  Instant admission_deadline = deadline_after(admission, now());
  while (stage != SendStage::Done) {
    auto reader = taken.take_reader();
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (*reader) continue;
    const SendStage before = stage;
    auto sent = advance_send(sources, stage, pending);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (*sent) {
      if (stage == SendStage::Close && before == SendStage::Frame) {
        admission_deadline = deadline_after(admission, now());
      }
      continue;
    }
    auto event = taken.take_event();
    if (!event) return std::unexpected(std::move(event.error()));
    if (*event) continue;
    const bool admitting = stage == SendStage::Frame || stage == SendStage::Close;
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
  auto joined = join_task_with_deadline(BackgroundTask::RpcWriter, *sources.writer_task);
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
    if (polled_at >= deadline) {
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
      if (now() >= wake_at) break;
      if (auto woke = taken.wait_until(wake_at); !woke) return woke;
    }
  }
}

}  // namespace nimb::tui::lib
