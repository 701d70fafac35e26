// The writer task and the three ways to hand it a frame.
#include "runtime/writer.hpp"

#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "runtime/framing.hpp"
#include "runtime/pipe_io.hpp"

namespace nimb::tui::transport {
namespace {

// A channel that refused a request: a timeout is the caller's to name, anything else means the
// writer is gone.
FrontendError admission_error(const WaitError& error, FrontendError on_timeout) {
  // Only a timeout gets the caller's chosen error; every other kind of wait failure reads as a
  // stopped writer.
  if (error.kind == WaitErrorKind::TimedOut) return on_timeout;
  return FrontendError::writer_stopped();
}

// Turns a relative wait into an absolute steady-clock deadline, so that several steps can share
// one deadline.
Instant deadline_from_now(std::chrono::nanoseconds duration) {
  return deadline_after(duration, std::chrono::steady_clock::now());
}

}  // namespace

std::expected<void, FrontendError> send_frame(WriterSender& sender,
                                              nimb::protocol::CleansedString frame,
                                              std::uint64_t limit,
                                              std::chrono::nanoseconds admission) {
  // The size is checked before queuing, so an oversized frame never takes the channel's one place;
  // for example, a 70000-byte frame under a limit of 65536 fails here at once.
  if (frame.size() > limit) return std::unexpected(FrontendError::frame_too_large(limit));
  auto sent = sender.send(FrameRequest{std::move(frame), std::nullopt, limit},
                          deadline_from_now(admission));
  if (!sent) {
    return std::unexpected(
        admission_error(sent.error(), FrontendError::writer_admission_stalled()));
  }
  return {};
}

std::expected<void, FrontendError> submit_frame_with_ack(WriterSender& sender,
                                                         nimb::protocol::CleansedString frame,
                                                         std::uint64_t limit,
                                                         std::chrono::nanoseconds timeout) {
  // One deadline covers both the wait for a place and the wait for the answer, so time spent on
  // admission shortens the wait for the write.
  const Instant deadline = deadline_from_now(timeout);
  // The sending half travels with the request to the writer, and the receiving half stays here to
  // wait.
  auto [ack, answer] = OneShot<bool>::create();
  auto sent = sender.send(FrameRequest{std::move(frame), std::move(ack), limit}, deadline);
  if (!sent) {
    return std::unexpected(
        admission_error(sent.error(), FrontendError::queue_submission_timeout()));
  }
  // Any failure of this wait other than the deadline passing maps to WriterStopped.
  auto written = answer.wait(deadline);
  if (!written) {
    return std::unexpected(
        admission_error(written.error(), FrontendError::queue_submission_timeout()));
  }
  // An answer of false is the writer's report that its write failed.
  if (!*written) return std::unexpected(FrontendError::writer_stopped());
  return {};
}

std::expected<ShutdownSend, FrontendError> ShutdownSend::create(std::uint64_t limit) {
  // A failure to build the command is reported as a protocol error.
  auto command = nimb::protocol::shutdown_command(kShutdownCommandId);
  if (!command) {
    return std::unexpected(
        FrontendError::protocol(ProtocolDecodeError{std::move(command.error())}));
  }
  auto frame = nimb::protocol::command_frame(*command);
  // A too-large command is refused here, before anything is queued.
  if (frame.size() > limit) return std::unexpected(FrontendError::frame_too_large(limit));
  return ShutdownSend(FrameRequest{std::move(frame), std::nullopt, limit});
}

std::expected<bool, FrontendError> ShutdownSend::try_admit(WriterSender& sender) {
  if (done()) return false;
  // try_send does not wait; the stored request is the command first and then the close request.
  auto sent = sender.try_send(std::move(*pending_));
  if (!sent) {
    // NotReady means the one place is taken, so the stage stays and the caller tries again later.
    if (sent.error().kind == WaitErrorKind::NotReady) return false;
    return std::unexpected(FrontendError::writer_stopped());
  }
  // The stage advances only after a successful send, so the close request is queued only once the
  // command has been taken.
  if (stage_ == Stage::Frame) {
    stage_ = Stage::Close;
    pending_.emplace(CloseRequest{});
  } else {
    stage_ = Stage::Done;
    pending_.reset();
  }
  return true;
}

std::expected<void, FrontendError> run_writer(UniqueFd backend_stdin, WriterReceiver requests,
                                              std::chrono::nanoseconds frame_timeout) {
  for (;;) {
    auto request = requests.recv();
    if (!request) {
      // Cancellation is an error; any other failure to receive means every sender has gone, which
      // ends the writer like a close request.
      if (request.error().kind == WaitErrorKind::Cancelled) {
        return std::unexpected(cancelled_io_error());
      }
      break;  // every sender gone
    }
    auto* frame = std::get_if<FrameRequest>(&*request);
    // A close request ends the loop with success.
    if (frame == nullptr) break;  // a close request
    // Each frame gets its own deadline, counted from the moment its write starts.
    auto written = write_frame(backend_stdin, frame->frame.view(), frame->limit,
                               deadline_from_now(frame_timeout));
    if (!written) {
      // Closed before the answer, so a submitter that learns of the failure finds the writer gone.
      requests.close();
      // The send's result is ignored because a failed answer changes nothing for the writer, which
      // returns the write error either way.
      if (frame->ack) (void)std::move(*frame->ack).send(false);
      return written;
    }
    if (frame->ack) (void)std::move(*frame->ack).send(true);
  }
  // For a pipe, finishing the input is closing it: the backend reads end of file.
  backend_stdin.reset();
  return {};
}

}  // namespace nimb::tui::transport
