// Rendering of the run's errors: each kind's fixed text with its payload written in.
#include "runtime/frontend_error.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <utf8proc.h>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/unicode.hpp"

namespace nimb::tui {
namespace {

// Lowercase digits, indexed by one four-bit nibble.
constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the least significant nibble first into a 16-slot buffer, which is enough for 64 bits,
// then appends the digits in reverse. The do-while gives "0" for zero, and there is no padding:
// 0x1f0 stores '0','f','1' and appends "1f0".
void append_hex(std::string& out, std::uint64_t value) {
  char digits[16];
  std::size_t count = 0;
  do {
    digits[count++] = kHexDigits[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// Separators, format, private-use, surrogate and unassigned code points show as escapes, so a
// version text cannot hide or reorder what surrounds it.
bool is_printable(char32_t scalar) {
  // Space is let through by hand because its category, Zs, would otherwise escape it. Other Zs
  // characters, such as U+00A0, still show as escapes.
  if (scalar == U' ') return true;
  // Every category not listed (letters, marks, numbers, punctuation, symbols) prints as itself.
  // U+FFFD is a symbol, so a malformed byte shows as the literal replacement character.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// The text in double quotes with backslash escapes; a malformed byte shows as U+FFFD.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const nimb::term::Utf8Char c = nimb::term::decode_utf8(text, pos);
    // The loop advances only by c.length, so it relies on decode_utf8 reporting a nonzero length
    // for every character it returns.
    pos += c.length;
    switch (c.scalar) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_printable(c.scalar)) {
      nimb::term::append_utf8(out, c.scalar);
    } else {
      out += "\\u{";
      append_hex(out, c.scalar);
      out.push_back('}');
    }
  }
  out.push_back('"');
}

// "<what> "<first>"<relation>"<second>"", both values quoted.
std::string mismatch_text(std::string_view what, std::string_view first, std::string_view relation,
                          std::string_view second) {
  // For example, ("backend package version ", "1.2", " does not match required version ", "1.3")
  // gives: backend package version "1.2" does not match required version "1.3".
  std::string out(what);
  append_quoted(out, first);
  out += relation;
  append_quoted(out, second);
  return out;
}

std::string os_description(int error_number) {
  // strerrordesc_np returns null for a number it does not know, and that case falls back to the
  // decimal form.
  if (const char* description = strerrordesc_np(error_number)) return description;
  return "Unknown error " + std::to_string(error_number);
}

std::string os_error_name(int error_number) {
  // Gives the symbolic name, such as "ESRCH" for 3, or the bare number when the name is unknown.
  if (const char* name = strerrorname_np(error_number)) return name;
  return std::to_string(error_number);
}

}  // namespace

IoError IoError::from_error_code(const std::error_code& code) {
  // Values of these two categories are errno numbers on POSIX, so they keep their number. A code
  // from any other category keeps only its message and gets os_error_ 0.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_os(code.value());
  }
  return own(code.message());
}

std::string IoError::display() const {
  if (os_error_ == 0) return message_;
  return os_description(os_error_) + " (os error " + std::to_string(os_error_) + ")";
}

// A process that was signalled, stopped or continued is never a success, whatever its low bits
// hold.
bool ExitStatus::success() const noexcept { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::string ExitStatus::display() const {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    const int signal = WTERMSIG(raw);
    std::string out = "signal: " + std::to_string(signal);
    // sigabbrev_np gives the name without its "SIG" prefix (for 9, "KILL"), so the prefix is added
    // here. For an unknown signal it returns null, and only the number is shown.
    if (const char* name = sigabbrev_np(signal)) {
      out += " (SIG";
      out += name;
      out += ")";
    }
    // The core-dump bit is only read here, for a signalled status, where it has a meaning.
    if (WCOREDUMP(raw)) out += " (core dumped)";
    return out;
  }
  if (WIFSTOPPED(raw))
    return "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(raw));
  if (WIFCONTINUED(raw)) return "continued (WIFCONTINUED)";
  // The raw status is printed in decimal and also as its bit pattern. The cast to unsigned makes
  // -1 show as "ffffffff" rather than sign-extending to sixteen digits.
  std::string out = "unrecognised wait status: " + std::to_string(raw) + " 0x";
  append_hex(out, static_cast<unsigned int>(raw));
  return out;
}

std::string TaskFailure::display() const {
  // Only PanickedWithMessage adds its message. The message is quoted and escaped, so a panic text
  // cannot break or reorder the line.
  std::string out = "task " + std::to_string(task_id);
  switch (kind) {
    case Kind::Panicked:
      out += " panicked";
      break;
    case Kind::PanickedWithMessage:
      out += " panicked with message ";
      append_quoted(out, message);
      break;
    case Kind::Cancelled:
      out += " was cancelled";
      break;
  }
  return out;
}

std::string_view task_name(BackgroundTask task) noexcept {
  switch (task) {
    case BackgroundTask::RpcWriter:
      return "RPC writer";
    case BackgroundTask::RpcReader:
      return "RPC reader";
    case BackgroundTask::StderrDrainer:
      return "stderr drainer";
  }
  // Reached only for a value outside the three enumerators, which then gets an empty name.
  return {};
}

std::string_view stream_name(StdStream stream) noexcept {
  switch (stream) {
    case StdStream::Stdin:
      return "stdin";
    case StdStream::Stdout:
      return "stdout";
    case StdStream::Stderr:
      return "stderr";
  }
  // As with task_name, a value outside the enumerators gets an empty name.
  return {};
}

std::string signal_name(int signal) {
  // For example, 9 gives "SIGKILL" and a number with no abbreviation gives its decimal form.
  if (const char* name = sigabbrev_np(signal)) return std::string("SIG") + name;
  return std::to_string(signal);
}

// Each case reads the payload alternative that its factory stored. The private constructor leaves
// the factories as the only way to pair a kind with a payload, so each std::get here matches.
std::string FrontendError::display() const {
  switch (kind_) {
    case FrontendErrorKind::MissingBackendCommand:
      return "backend command after `--` is required";
    case FrontendErrorKind::Spawn: {
      const auto& spawn = std::get<SpawnFailure>(payload_);
      return "failed to spawn backend " + spawn.program + ": " + spawn.error.display();
    }
    case FrontendErrorKind::MissingProcessId:
      return "spawned backend has no process id";
    case FrontendErrorKind::MissingPipe:
      return "spawned backend has no piped " +
             std::string(stream_name(std::get<StdStream>(payload_)));
    case FrontendErrorKind::Io:
      return "I/O failure: " + std::get<IoError>(payload_).display();
    case FrontendErrorKind::FrameTooLarge:
      // For example, a limit of 1048576 reads "RPC frame exceeds the 1048576-byte limit".
      return "RPC frame exceeds the " + std::to_string(std::get<FrameLimit>(payload_).bytes) +
             "-byte limit";
    case FrontendErrorKind::IncompleteFrame:
      return "RPC stream ended with an incomplete frame";
    case FrontendErrorKind::HandshakeEof:
      return "RPC stream ended before the handshake response";
    case FrontendErrorKind::HandshakeTimeout:
      return "RPC backend did not complete the handshake within 5 seconds";
    case FrontendErrorKind::Protocol:
      return "invalid RPC protocol value: " + std::get<ProtocolDecodeError>(payload_).display();
    case FrontendErrorKind::Projection:
      // Text payloads are spliced in unescaped. The line is only made fit for the terminal later,
      // by format_fatal_error_text.
      return "failed to project RPC event into UI state: " + std::get<Text>(payload_).text;
    case FrontendErrorKind::StateTransition:
      return "invalid UI state transition: " + std::get<Text>(payload_).text;
    case FrontendErrorKind::InvalidJson:
      return "invalid UTF-8 JSON RPC object: " + std::get<ProtocolDecodeError>(payload_).display();
    case FrontendErrorKind::Encode:
      return "failed to encode RPC protocol value: " +
             std::get<nimb::protocol::JsonWriteError>(payload_).message;
    case FrontendErrorKind::HandshakeRejected: {
      const auto& rejection = std::get<HandshakeRejection>(payload_);
      // The backend's code and message are spliced in unquoted, as received.
      return "backend rejected RPC negotiation (" + rejection.code + "): " + rejection.message;
    }
    case FrontendErrorKind::FrontendVersionMismatch: {
      // The client's version as --version prints it is not what was compared: naming the
      // compared form keeps two equal-looking values from reading as a contradiction.
      const auto& versions = std::get<FrontendVersions>(payload_);
      std::string out =
          mismatch_text("Zarn frontend version ", versions.client,
                        " does not match expected backend version ", versions.expected);
      // The compared form is quoted like the other two versions, so the three can be set side by
      // side.
      out += " (compared as ";
      append_quoted(out, versions.compared);
      out += ")";
      return out;
    }
    case FrontendErrorKind::BackendVersionMismatch: {
      const auto& versions = std::get<VersionPair>(payload_);
      return mismatch_text("backend package version ", versions.first,
                           " does not match required version ", versions.second);
    }
    case FrontendErrorKind::WriterStopped:
      return "RPC writer stopped unexpectedly";
    case FrontendErrorKind::WriterAdmissionStalled:
      return "RPC writer admission stalled for 5 seconds";
    case FrontendErrorKind::WriterTimeout:
      return "RPC writer failed to complete a frame within 5 seconds";
    case FrontendErrorKind::QueueSubmissionTimeout:
      return "queue submission was not accepted by the writer within 5 seconds";
    case FrontendErrorKind::ReaderStopped:
      return "RPC reader stopped unexpectedly";
    case FrontendErrorKind::ReaderAdmissionStalled:
      return "RPC stdout admission stalled for 5 seconds; the frontend cannot keep up with the "
             "backend";
    case FrontendErrorKind::StdoutEnded:
      return "RPC backend stdout ended unexpectedly";
    case FrontendErrorKind::BackendExited:
      return "backend exited unexpectedly with " + std::get<ExitStatus>(payload_).display();
    case FrontendErrorKind::BackendFailed:
      return "backend exited unsuccessfully with " + std::get<ExitStatus>(payload_).display();
    case FrontendErrorKind::ShutdownFailed:
      return "shutdown command failed: " + std::get<Text>(payload_).text;
    case FrontendErrorKind::ShutdownIncomplete:
      return "backend exited without a successful shutdown completion event";
    case FrontendErrorKind::ShutdownDeadline:
      return "backend did not exit before the graceful shutdown deadline";
    case FrontendErrorKind::CleanupRequired:
      return "backend cleanup required " + signal_name(std::get<Signal>(payload_).number);
    case FrontendErrorKind::SignalFailed: {
      const auto& failure = std::get<SignalFailure>(payload_);
      // For example, signal 15 with errno 3 reads "failed to send SIGTERM to backend process:
      // ESRCH: No such process".
      return "failed to send " + signal_name(failure.signal) +
             " to backend process: " + os_error_name(failure.error_number) + ": " +
             os_description(failure.error_number);
    }
    case FrontendErrorKind::KillFailed:
      return "backend process did not exit after SIGKILL";
    case FrontendErrorKind::TaskFailed:
      return "background task failed: " + std::get<TaskFailure>(payload_).display();
    case FrontendErrorKind::TaskStuck:
      return std::string(task_name(std::get<BackgroundTask>(payload_))) +
             " task did not stop within 1 second";
  }
  // Every enumerator returns inside the switch, so this is reached only when kind_ holds a value
  // outside them.
  nimb::protocol::fatal("frontend error kind out of range");
}

}  // namespace nimb::tui
