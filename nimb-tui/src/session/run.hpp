// The run: everything the process owns from the command line to the exit status. It checks the
// version, loads the key bindings, starts the backend and its three transport tasks, hands them to
// the session, and afterwards always stops the backend, joins the tasks and reports one outcome.
#pragma once

#include <unistd.h>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/channel.hpp"
#include "runtime/cli.hpp"
#include "runtime/final_report.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/process.hpp"
#include "runtime/read_pacing.hpp"
#include "runtime/reader.hpp"
#include "runtime/task.hpp"
#include "runtime/task_outcome.hpp"
#include "runtime/termination.hpp"
#include "runtime/waker.hpp"
#include "runtime/watch.hpp"
#include "runtime/writer.hpp"
#include "screen/keybindings.hpp"
#include "state/inbound_event.hpp"

namespace nimb::tui::lib {

inline constexpr std::string_view kKeybindingWarningPrefix =
    "Invalid keybindings; using defaults. ";
inline constexpr std::string_view kBindingsNotUtf8 = "Bindings snapshot is not UTF-8.";
// How long the backend has to exit on its own once its input is closed, and after each signal.
inline constexpr std::chrono::milliseconds kInputClosedExitTimeout{100};
inline constexpr std::chrono::seconds kSignalExitTimeout{2};

using EventReceiver = ChannelReceiver<InboundEvent>;

// What the run lends the session for its whole length. Nothing here outlives the session's
// return but in the run, so no writer sender can keep the backend's input open after it.
struct SessionResources {
  KeyBindings bindings;
  // "Invalid keybindings; using defaults. " and why, when the snapshot was refused.
  std::optional<std::string> keybinding_warning;
  const Cli& cli;
  transport::WriterSender& writer;
  EventReceiver& events;
  transport::OutcomeSlot& reader_outcome;
  transport::OutcomeSlot& writer_outcome;
  process::BackendProcess& backend;
  // The graceful shutdown joins the writer itself and leaves this empty.
  std::optional<Task<void>>& writer_task;
  transport::HandshakeReceiver handshake;
  // Signalled by the event channel, both outcome slots and a place freed in the writer channel.
  std::shared_ptr<Waker> waker;
  // The reader's pace, which the main loop sets.
  std::shared_ptr<ReadPacing> pacing;
  // What an error that only says a task stopped stands for.
  const transport::FirstTaskFailure& task_failures;
  // The terminating signals deferred while the backend runs: the session ends at the first.
  const termination::Deferral& signals;
  // A signal deferred after this mark cuts short the waits for the backend to exit on its own
  // (the graceful shutdown's, the teardown's 100 ms): the session that a signal ended moves it
  // past that signal, so that the teardown gives the backend those 100 ms still.
  termination::Mark& stop_from;
};

using DrainerResult = std::expected<StderrTail, FrontendError>;

// The backend's three pipes at work: the channels and slots the run creates, in its order, and
// the three transport tasks that own the pipes.
struct BackendTransport {
  std::shared_ptr<Waker> waker;
  std::shared_ptr<ReadPacing> pacing;
  std::optional<transport::WriterSender> writer;
  transport::HandshakeReceiver handshake;
  std::optional<EventReceiver> events;
  transport::OutcomeSlot reader_outcome;
  transport::OutcomeSlot writer_outcome;
  std::optional<Task<void>> writer_task;
  Task<void> reader_task;
  Task<DrainerResult> drainer_task;
  // Set once the backend has exited successfully: the drainer then stops at the pipe's end.
  WatchSender backend_exited;
  // Recorded by the writer and the reader as they end.
  std::shared_ptr<transport::FirstTaskFailure> task_failures;
};

// Creates the channels and slots and spawns "RPC writer", "RPC reader" and "stderr drainer" on
// the backend's pipes, which move into them.
BackendTransport start_transport(process::BackendProcess& backend);

using SessionBody = std::function<std::expected<void, FrontendError>(SessionResources&)>;

// The key bindings from `snapshot` (the bindings variable's value, none when unset): the defaults
// and no warning without one; on a refusal the defaults and the warning text.
struct LoadedBindings {
  KeyBindings bindings;
  std::optional<std::string> warning;
};
LoadedBindings load_keybindings(const std::optional<std::string>& snapshot);

// Teardown steps 2 to 5: the closed input first, then SIGTERM, then SIGKILL, each with its wait
// on `clock`. A terminating signal deferred after `stop_from` ends the 100 ms at once, and one
// deferred after SIGTERM ends the wait after it; the wait after SIGKILL is never cut.
std::expected<void, FrontendError> stop_backend(process::BackendProcess& backend,
                                                termination::Mark stop_from,
                                                Clock& clock = steady_clock());

// How the run ends: with its exit status, or, when a terminating signal came, with that signal
// once the backend was stopped.
struct RunEnding {
  int status = 0;
  int signal = 0;
};

// The run after the command line was parsed, with `session` as its session: start-up, the
// session, the teardown, and the report written to `report_fd` (the tail block of a failed run,
// then the final line). A run that a signal ends reports nothing.
RunEnding run_with_session(Cli cli, const SessionBody& session, int report_fd = STDERR_FILENO);

}  // namespace nimb::tui::lib

namespace nimb::tui::lib {

// The process's run: parses the command line (help, version and usage errors end the process
// there), runs the session, and ends the process with status 1 on failure.
void run(int argc, const char* const* argv);

}  // namespace nimb::tui::lib

namespace nimb::tui {

// The program's body: the run, whose transport tasks have threads of their own. Returns the
// process's status once the run has succeeded.
int start_runtime(int argc, const char* const* argv);

}  // namespace nimb::tui
