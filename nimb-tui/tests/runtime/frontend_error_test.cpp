// Every kind of the run's error against its exact text.
#include "runtime/frontend_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <vector>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"

namespace nimb::tui {
namespace {

// One constructed error, the kind it must report and its exact display text.
struct KindCase {
  FrontendError error;
  FrontendErrorKind kind;
  std::string text;
};

// Each case pins the text of one factory. Exit statuses follow the wait-status layout: 3 << 8 is a
// normal exit with code 3, SIGSEGV | 0x80 adds the core-dump bit, (SIGSTOP << 8) | 0x7f is a stop
// and 0xffff is a continue. The value 0x1ff fits none of these, so it is shown in both decimal and
// hex.
TEST(FrontendErrorTest, EveryKindRendersItsText) {
  using nimb::protocol::ProtocolError;
  using nimb::protocol::ProtocolErrorKind;
  const std::vector<KindCase> cases = {
      {FrontendError::missing_backend_command(), FrontendErrorKind::MissingBackendCommand,
       "backend command after `--` is required"},
      {FrontendError::spawn("agent-backend", IoError::from_os(ENOENT)), FrontendErrorKind::Spawn,
       "failed to spawn backend agent-backend: No such file or directory (os error 2)"},
      {FrontendError::missing_process_id(), FrontendErrorKind::MissingProcessId,
       "spawned backend has no process id"},
      {FrontendError::missing_pipe(StdStream::Stderr), FrontendErrorKind::MissingPipe,
       "spawned backend has no piped stderr"},
      {FrontendError::io(IoError::from_os(EPIPE)), FrontendErrorKind::Io,
       "I/O failure: Broken pipe (os error 32)"},
      {FrontendError::io(IoError::own("failed to write whole buffer")), FrontendErrorKind::Io,
       "I/O failure: failed to write whole buffer"},
      {FrontendError::frame_too_large(67108864), FrontendErrorKind::FrameTooLarge,
       "RPC frame exceeds the 67108864-byte limit"},
      {FrontendError::incomplete_frame(), FrontendErrorKind::IncompleteFrame,
       "RPC stream ended with an incomplete frame"},
      {FrontendError::handshake_eof(), FrontendErrorKind::HandshakeEof,
       "RPC stream ended before the handshake response"},
      {FrontendError::handshake_timeout(), FrontendErrorKind::HandshakeTimeout,
       "RPC backend did not complete the handshake within 5 seconds"},
      {FrontendError::protocol(ProtocolDecodeError{
           ProtocolError(ProtocolErrorKind::UnknownDiscriminator, "unknown RPC discriminator: x")}),
       FrontendErrorKind::Protocol, "invalid RPC protocol value: unknown RPC discriminator: x"},
      {FrontendError::projection("session report has more than 1000 sessions"),
       FrontendErrorKind::Projection,
       "failed to project RPC event into UI state: session report has more than 1000 sessions"},
      {FrontendError::state_transition("a prompt is already active"),
       FrontendErrorKind::StateTransition,
       "invalid UI state transition: a prompt is already active"},
      {FrontendError::invalid_json(
           ProtocolError(ProtocolErrorKind::Read, "expected value at line 2 column 7")),
       FrontendErrorKind::InvalidJson,
       "invalid UTF-8 JSON RPC object: expected value at line 2 column 7"},
      {FrontendError::encode({"non-finite JSON number"}), FrontendErrorKind::Encode,
       "failed to encode RPC protocol value: non-finite JSON number"},
      {FrontendError::handshake_rejected("unsupported", "no common capabilities"),
       FrontendErrorKind::HandshakeRejected,
       "backend rejected RPC negotiation (unsupported): no common capabilities"},
      {FrontendError::frontend_version_mismatch("0.2.0-rc.7", "1.0", "0.2.0va7"),
       FrontendErrorKind::FrontendVersionMismatch,
       R"(Zarn frontend version "0.2.0-rc.7" does not match expected backend version "1.0")"
       R"( (compared as "0.2.0va7"))"},
      {FrontendError::frontend_version_mismatch(
           "0.2.0-rc.7", "a\"b\\c\t\r\n" + std::string(1, '\0') + "\x1b\u200f\u00a0 z\u00e9",
           "0.2.0va7"),
       FrontendErrorKind::FrontendVersionMismatch,
       R"(Zarn frontend version "0.2.0-rc.7" does not match expected backend version )"
       R"("a\"b\\c\t\r\n\0\u{1b}\u{200f}\u{a0} zé" (compared as "0.2.0va7"))"},
      {FrontendError::backend_version_mismatch("0.1.0", "0.2.0va7"),
       FrontendErrorKind::BackendVersionMismatch,
       R"(backend package version "0.1.0" does not match required version "0.2.0va7")"},
      {FrontendError::writer_stopped(), FrontendErrorKind::WriterStopped,
       "RPC writer stopped unexpectedly"},
      {FrontendError::writer_admission_stalled(), FrontendErrorKind::WriterAdmissionStalled,
       "RPC writer admission stalled for 5 seconds"},
      {FrontendError::writer_timeout(), FrontendErrorKind::WriterTimeout,
       "RPC writer failed to complete a frame within 5 seconds"},
      {FrontendError::queue_submission_timeout(), FrontendErrorKind::QueueSubmissionTimeout,
       "queue submission was not accepted by the writer within 5 seconds"},
      {FrontendError::reader_stopped(), FrontendErrorKind::ReaderStopped,
       "RPC reader stopped unexpectedly"},
      {FrontendError::reader_admission_stalled(), FrontendErrorKind::ReaderAdmissionStalled,
       "RPC stdout admission stalled for 5 seconds; the frontend cannot keep up with the backend"},
      {FrontendError::stdout_ended(), FrontendErrorKind::StdoutEnded,
       "RPC backend stdout ended unexpectedly"},
      {FrontendError::backend_exited(ExitStatus{3 << 8}), FrontendErrorKind::BackendExited,
       "backend exited unexpectedly with exit status: 3"},
      {FrontendError::backend_failed(ExitStatus{SIGKILL}), FrontendErrorKind::BackendFailed,
       "backend exited unsuccessfully with signal: 9 (SIGKILL)"},
      {FrontendError::backend_failed(ExitStatus{SIGSEGV | 0x80}), FrontendErrorKind::BackendFailed,
       "backend exited unsuccessfully with signal: 11 (SIGSEGV) (core dumped)"},
      {FrontendError::backend_failed(ExitStatus{(SIGSTOP << 8) | 0x7f}),
       FrontendErrorKind::BackendFailed,
       "backend exited unsuccessfully with stopped (not terminated) by signal: 19"},
      {FrontendError::backend_failed(ExitStatus{0xffff}), FrontendErrorKind::BackendFailed,
       "backend exited unsuccessfully with continued (WIFCONTINUED)"},
      {FrontendError::backend_failed(ExitStatus{0x1ff}), FrontendErrorKind::BackendFailed,
       "backend exited unsuccessfully with unrecognised wait status: 511 0x1ff"},
      {FrontendError::shutdown_failed("model busy"), FrontendErrorKind::ShutdownFailed,
       "shutdown command failed: model busy"},
      {FrontendError::shutdown_failed(""), FrontendErrorKind::ShutdownFailed,
       "shutdown command failed: "},
      {FrontendError::shutdown_incomplete(), FrontendErrorKind::ShutdownIncomplete,
       "backend exited without a successful shutdown completion event"},
      {FrontendError::shutdown_deadline(), FrontendErrorKind::ShutdownDeadline,
       "backend did not exit before the graceful shutdown deadline"},
      {FrontendError::cleanup_required(SIGTERM), FrontendErrorKind::CleanupRequired,
       "backend cleanup required SIGTERM"},
      {FrontendError::signal_failed(EPERM, SIGKILL), FrontendErrorKind::SignalFailed,
       "failed to send SIGKILL to backend process: EPERM: Operation not permitted"},
      {FrontendError::kill_failed(), FrontendErrorKind::KillFailed,
       "backend process did not exit after SIGKILL"},
      {FrontendError::task_failed({TaskFailure::Kind::Panicked, 7, {}}),
       FrontendErrorKind::TaskFailed, "background task failed: task 7 panicked"},
      {FrontendError::task_failed({TaskFailure::Kind::PanickedWithMessage, 8, "bad \"state\"\n"}),
       FrontendErrorKind::TaskFailed,
       R"(background task failed: task 8 panicked with message "bad \"state\"\n")"},
      {FrontendError::task_failed({TaskFailure::Kind::Cancelled, 9, {}}),
       FrontendErrorKind::TaskFailed, "background task failed: task 9 was cancelled"},
      {FrontendError::task_stuck(BackgroundTask::RpcReader), FrontendErrorKind::TaskStuck,
       "RPC reader task did not stop within 1 second"},
      {FrontendError::task_stuck(BackgroundTask::StderrDrainer), FrontendErrorKind::TaskStuck,
       "stderr drainer task did not stop within 1 second"},
  };
  // One flag per kind value. With TaskStuck pinned at 33 below, 34 flags cover the values 0 to 33,
  // so any kind without a case fails the coverage check that follows.
  std::vector<bool> seen(34, false);
  for (const KindCase& c : cases) {
    // Kind and text are checked separately, so a factory that formats the right text but reports
    // the wrong kind still fails.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    seen[static_cast<std::size_t>(c.kind)] = true;
  }
  for (std::size_t kind = 0; kind < seen.size(); ++kind) EXPECT_TRUE(seen[kind]) << "kind " << kind;
  // Ties the size of `seen` to the last kind: if TaskStuck no longer sits at 33, this fails and
  // flags that the coverage count must change with it.
  EXPECT_EQ(static_cast<int>(FrontendErrorKind::TaskStuck), 33);
}

// Why a decoder refused `frame`.
nimb::protocol::ProtocolError live_event_refusal(std::string_view frame) {
  // Decoding is expected to fail. A frame that decodes is reported as a test failure and answered
  // with an empty Read error, so the caller's kind and text checks fail as well instead of reading
  // an error that does not exist.
  auto event = nimb::protocol::decode_live_event_frame(frame);
  if (event) ADD_FAILURE() << "decoded: " << frame;
  return event ? nimb::protocol::ProtocolError(nimb::protocol::ProtocolErrorKind::Read, "")
               : event.error();
}

// The same refusal probe, applied to the handshake decoder.
nimb::protocol::ProtocolError handshake_refusal(std::string_view frame) {
  auto reply = nimb::protocol::decode_handshake_frame(frame);
  if (reply) ADD_FAILURE() << "decoded: " << frame;
  return reply ? nimb::protocol::ProtocolError(nimb::protocol::ProtocolErrorKind::Read, "")
               : reply.error();
}

// A refused frame as the run shows it: a reading refusal keeps its position, every other refusal
// shows the protocol layer's text as it is.
TEST(FrontendErrorTest, RefusedFramesShowTheDecodersText) {
  using nimb::protocol::ProtocolError;
  using nimb::protocol::ProtocolErrorKind;
  // A complete message.delta event of 144 bytes. The cases below spoil it in one place each, so
  // every refusal comes from the spoiled part.
  const std::string event =
      R"({"content_index":0,"content_kind":"text","delta":"hi","role":"assistant",)"
      R"("timestamp":"2026-11-03T09:15:00.000Z","turn":1,"type":"message.delta"})";
  // A refusal from the protocol layer, the kind it must have and the text it must show once
  // wrapped as InvalidJson.
  struct RefusalCase {
    ProtocolError refusal;
    ProtocolErrorKind kind;
    std::string text;
  };
  // Positions count from 1: `{"type":` is 8 bytes and ends at column 8, and the stray x after the
  // 144-byte event and a space sits at column 146. A message.delta with only turn and type is
  // refused as a schema violation rather than a read error. The TypedRead refusal is built
  // directly rather than decoded.
  const std::vector<RefusalCase> cases = {
      {live_event_refusal(R"({"type":)"), ProtocolErrorKind::Read,
       "invalid UTF-8 JSON RPC object: EOF while parsing a value at line 1 column 8"},
      {live_event_refusal(event + " x"), ProtocolErrorKind::Read,
       "invalid UTF-8 JSON RPC object: trailing characters at line 1 column 146"},
      {live_event_refusal(R"({"turn":1})"), ProtocolErrorKind::NoDiscriminator,
       "invalid UTF-8 JSON RPC object: RPC value has no string discriminator"},
      {live_event_refusal(R"({"type":"no.such.event"})"), ProtocolErrorKind::UnknownDiscriminator,
       "invalid UTF-8 JSON RPC object: unknown RPC discriminator: no.such.event"},
      {live_event_refusal(R"({"turn":1,"type":"message.delta"})"), ProtocolErrorKind::Schema,
       "invalid UTF-8 JSON RPC object: RPC value violates the canonical schema"},
      {handshake_refusal(R"({"backend_package_version":"0.2.0va7","capabilities":[],)"
                         R"("type":"rpc.handshake.accepted"})"),
       ProtocolErrorKind::Schema,
       "invalid UTF-8 JSON RPC object: RPC value violates the canonical schema"},
      {ProtocolError(ProtocolErrorKind::TypedRead, "turn: expected an unsigned integer"),
       ProtocolErrorKind::TypedRead,
       "invalid UTF-8 JSON RPC object: turn: expected an unsigned integer"},
  };
  // Whatever its protocol kind, each refusal turns into InvalidJson and keeps its own text after
  // the fixed prefix.
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(c.refusal.kind, c.kind) << c.text;
    const FrontendError error = FrontendError::invalid_json(c.refusal);
    EXPECT_EQ(error.kind(), FrontendErrorKind::InvalidJson);
    EXPECT_EQ(error.display(), c.text);
  }
}

// An error code keeps its number: EIO from the system category shows as error 5 with its system
// text, and the portable broken_pipe condition still yields EPIPE.
TEST(FrontendErrorTest, ErrorCodesKeepTheirErrorNumber) {
  EXPECT_EQ(IoError::from_error_code(std::error_code(EIO, std::system_category())).display(),
            "Input/output error (os error 5)");
  EXPECT_EQ(IoError::from_error_code(std::make_error_code(std::errc::broken_pipe)).os_error(),
            EPIPE);
}

}  // namespace
}  // namespace nimb::tui
