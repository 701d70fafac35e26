// The one error type of a run: every failure that ends it, with the fixed text the user reads last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/protocol/protocol_error.hpp"

namespace nimb::tui {

// Numbered 0 to 33 in this order.
enum class FrontendErrorKind : std::uint8_t {
  MissingBackendCommand,
  Spawn,
  MissingProcessId,
  MissingPipe,
  Io,
  FrameTooLarge,
  IncompleteFrame,
  HandshakeEof,
  HandshakeTimeout,
  Protocol,
  Projection,
  StateTransition,
  InvalidJson,
  Encode,
  HandshakeRejected,
  FrontendVersionMismatch,
  BackendVersionMismatch,
  WriterStopped,
  WriterAdmissionStalled,
  WriterTimeout,
  QueueSubmissionTimeout,
  ReaderStopped,
  ReaderAdmissionStalled,
  StdoutEnded,
  BackendExited,
  BackendFailed,
  ShutdownFailed,
  ShutdownIncomplete,
  ShutdownDeadline,
  CleanupRequired,
  SignalFailed,
  KillFailed,
  TaskFailed,
  TaskStuck,
};

// An I/O failure: one the operating system reported with its error number, or one the runtime makes
// itself (a write that accepted zero bytes) with its own short message.
class IoError {
 public:
  static IoError from_os(int error_number) { return IoError(error_number, {}); }
  // A system or generic error code keeps its error number; any other keeps its message.
  static IoError from_error_code(const std::error_code& code);
  static IoError own(std::string message) { return IoError(0, std::move(message)); }

  // The error number, 0 for an error the runtime made itself.
  int os_error() const noexcept { return os_error_; }
  // "No such file or directory (os error 2)", or the runtime's own message.
  std::string display() const;

 private:
  IoError(int error_number, std::string message)
      : os_error_(error_number), message_(std::move(message)) {}

  int os_error_ = 0;
  std::string message_;
};

// A wait status as `waitpid` reported it.
struct ExitStatus {
  int raw = 0;

  // "exit status: 3", "signal: 9 (SIGKILL) (core dumped)", "stopped (not terminated) by signal:
  // 19", "continued (WIFCONTINUED)" or "unrecognised wait status: <raw> 0x<hex>".
  std::string display() const;
  // Exited on its own with status 0.
  bool success() const noexcept;
};

// How a background task ended without delivering its outcome.
struct TaskFailure {
  enum class Kind : std::uint8_t { Panicked, PanickedWithMessage, Cancelled };

  Kind kind = Kind::Panicked;
  std::uint64_t task_id = 0;
  std::string message;  // only for PanickedWithMessage

  std::string display() const;
};

enum class BackgroundTask : std::uint8_t { RpcWriter, RpcReader, StderrDrainer };
enum class StdStream : std::uint8_t { Stdin, Stdout, Stderr };

// "RPC writer", "RPC reader", "stderr drainer": also the names the tasks run under.
std::string_view task_name(BackgroundTask task) noexcept;
// "stdin", "stdout", "stderr".
std::string_view stream_name(StdStream stream) noexcept;
// "SIGTERM" for 15; the decimal number for a signal without a name.
std::string signal_name(int signal);

// A value the protocol layer refused, kept with its kind; its text is shown unchanged.
struct ProtocolDecodeError {
  nimb::protocol::ProtocolError error;

  const std::string& display() const noexcept { return error.display(); }
};

class FrontendError {
 public:
  struct SpawnFailure {
    std::string program;
    IoError error;
  };
  struct HandshakeRejection {
    std::string code;
    std::string message;
  };
  // Kind 15: the client's version, the expected one, and the client's version in the form the
  // expected one was compared with.
  struct FrontendVersions {
    std::string client;
    std::string expected;
    std::string compared;
  };
  // Kind 16: the reported version and the required one.
  struct VersionPair {
    std::string first;
    std::string second;
  };
  struct Signal {
    int number = 0;
  };
  struct SignalFailure {
    int error_number = 0;
    int signal = 0;
  };
  // Kinds 10, 11 and 26 carry a text.
  struct Text {
    std::string text;
  };
  struct FrameLimit {
    std::uint64_t bytes = 0;
  };

  using Payload = std::variant<std::monostate, SpawnFailure, StdStream, IoError, FrameLimit,
                               ProtocolDecodeError, Text, nimb::protocol::JsonWriteError,
                               HandshakeRejection, FrontendVersions, VersionPair, ExitStatus,
                               Signal, SignalFailure, TaskFailure, BackgroundTask>;

  static FrontendError missing_backend_command() {
    return {FrontendErrorKind::MissingBackendCommand};
  }
  static FrontendError spawn(std::string program, IoError error) {
    return {FrontendErrorKind::Spawn, SpawnFailure{std::move(program), std::move(error)}};
  }
  static FrontendError missing_process_id() { return {FrontendErrorKind::MissingProcessId}; }
  static FrontendError missing_pipe(StdStream stream) {
    return {FrontendErrorKind::MissingPipe, stream};
  }
  static FrontendError io(IoError error) { return {FrontendErrorKind::Io, std::move(error)}; }
  static FrontendError frame_too_large(std::uint64_t limit) {
    return {FrontendErrorKind::FrameTooLarge, FrameLimit{limit}};
  }
  static FrontendError incomplete_frame() { return {FrontendErrorKind::IncompleteFrame}; }
  static FrontendError handshake_eof() { return {FrontendErrorKind::HandshakeEof}; }
  static FrontendError handshake_timeout() { return {FrontendErrorKind::HandshakeTimeout}; }
  static FrontendError protocol(ProtocolDecodeError error) {
    return {FrontendErrorKind::Protocol, std::move(error)};
  }
  static FrontendError projection(std::string text) {
    return {FrontendErrorKind::Projection, Text{std::move(text)}};
  }
  static FrontendError state_transition(std::string text) {
    return {FrontendErrorKind::StateTransition, Text{std::move(text)}};
  }
  // A frame decoder's refusal: reading (its text already gives the position), validation or the
  // typed read; its text is shown unchanged.
  static FrontendError invalid_json(nimb::protocol::ProtocolError error) {
    return {FrontendErrorKind::InvalidJson, ProtocolDecodeError{std::move(error)}};
  }
  static FrontendError encode(nimb::protocol::JsonWriteError error) {
    return {FrontendErrorKind::Encode, std::move(error)};
  }
  static FrontendError handshake_rejected(std::string code, std::string message) {
    return {FrontendErrorKind::HandshakeRejected,
            HandshakeRejection{std::move(code), std::move(message)}};
  }
  static FrontendError frontend_version_mismatch(std::string client_version,
                                                 std::string expected_version,
                                                 std::string compared_version) {
    return {FrontendErrorKind::FrontendVersionMismatch,
            FrontendVersions{std::move(client_version), std::move(expected_version),
                             std::move(compared_version)}};
  }
  static FrontendError backend_version_mismatch(std::string reported_version,
                                                std::string required_version) {
    return {FrontendErrorKind::BackendVersionMismatch,
            VersionPair{std::move(reported_version), std::move(required_version)}};
  }
  static FrontendError writer_stopped() { return {FrontendErrorKind::WriterStopped}; }
  static FrontendError writer_admission_stalled() {
    return {FrontendErrorKind::WriterAdmissionStalled};
  }
  static FrontendError writer_timeout() { return {FrontendErrorKind::WriterTimeout}; }
  static FrontendError queue_submission_timeout() {
    return {FrontendErrorKind::QueueSubmissionTimeout};
  }
  static FrontendError reader_stopped() { return {FrontendErrorKind::ReaderStopped}; }
  static FrontendError reader_admission_stalled() {
    return {FrontendErrorKind::ReaderAdmissionStalled};
  }
  static FrontendError stdout_ended() { return {FrontendErrorKind::StdoutEnded}; }
  static FrontendError backend_exited(ExitStatus status) {
    return {FrontendErrorKind::BackendExited, status};
  }
  static FrontendError backend_failed(ExitStatus status) {
    return {FrontendErrorKind::BackendFailed, status};
  }
  static FrontendError shutdown_failed(std::string text) {
    return {FrontendErrorKind::ShutdownFailed, Text{std::move(text)}};
  }
  static FrontendError shutdown_incomplete() { return {FrontendErrorKind::ShutdownIncomplete}; }
  static FrontendError shutdown_deadline() { return {FrontendErrorKind::ShutdownDeadline}; }
  static FrontendError cleanup_required(int signal) {
    return {FrontendErrorKind::CleanupRequired, Signal{signal}};
  }
  static FrontendError signal_failed(int error_number, int signal) {
    return {FrontendErrorKind::SignalFailed, SignalFailure{error_number, signal}};
  }
  static FrontendError kill_failed() { return {FrontendErrorKind::KillFailed}; }
  static FrontendError task_failed(TaskFailure failure) {
    return {FrontendErrorKind::TaskFailed, std::move(failure)};
  }
  static FrontendError task_stuck(BackgroundTask task) {
    return {FrontendErrorKind::TaskStuck, task};
  }

  FrontendErrorKind kind() const noexcept { return kind_; }
  const Payload& payload() const noexcept { return payload_; }
  // The kind's fixed text with its payload written in.
  std::string display() const;

 private:
  FrontendError(FrontendErrorKind kind, Payload payload = {})
      : kind_(kind), payload_(std::move(payload)) {}

  FrontendErrorKind kind_;
  Payload payload_;
};

}  // namespace nimb::tui
