// The backend child process: started with its three standard streams piped to the client, polled,
// signalled, and killed and reaped in the background if it still runs when released.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/frontend_error.hpp"
#include "runtime/termination.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui::process {

// Removed from the child's environment: the key bindings are the client's own business.
inline constexpr std::string_view kBindingsVariable = "NIMB_ZARN_TUI_BINDINGS_JSON";
inline constexpr std::chrono::milliseconds kPollInterval{25};

// How signals are sent: the operating system's kill() unless a test records them.
using KillFunction = int (*)(pid_t, int);

class BackendProcess {
 public:
  BackendProcess(BackendProcess&& other) noexcept;
  BackendProcess& operator=(BackendProcess&&) = delete;
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;
  // The release: a child that still runs is sent SIGKILL and reaped by a background thread.
  ~BackendProcess();

  pid_t id() const noexcept { return pid_; }

  // The exit status once the child has ended (kept, so asking again gives it again), none while it
  // runs. Never blocks.
  std::expected<std::optional<ExitStatus>, FrontendError> try_wait();
  // Sends `signal`; a child that is already gone counts as success. Once the child was reaped
  // nothing is sent, since its id may name another process by then.
  std::expected<void, FrontendError> signal(int signal);

  // The client's pipe ends, each taken once: a second take is MissingPipe.
  std::expected<UniqueFd, FrontendError> take_stdin();
  std::expected<UniqueFd, FrontendError> take_stdout();
  std::expected<UniqueFd, FrontendError> take_stderr();

 private:
  friend std::expected<BackendProcess, FrontendError> spawn_backend(
      std::span<const std::string> command, KillFunction kill);
  BackendProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, KillFunction kill) noexcept;

  pid_t pid_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
  KillFunction kill_;
};

// Starts `command` (a program, looked up in PATH when it has no slash, and its arguments) with the
// client's environment minus kBindingsVariable, default signal dispositions and an empty signal
// mask. The client's pipe ends are non-blocking; the child's are left blocking.
std::expected<BackendProcess, FrontendError> spawn_backend(std::span<const std::string> command,
                                                           KillFunction kill = &::kill);

// Polls the child until it has exited or `duration` has passed: a poll before each look at the
// deadline and a full kPollInterval sleep between polls, so even a zero duration polls once. None
// means the time ran out, or a terminating signal was deferred after `cut` (when given), which
// ends the wait at its next poll as the deadline would.
std::expected<std::optional<ExitStatus>, FrontendError> wait_for_exit(
    BackendProcess& process, std::chrono::nanoseconds duration, Clock& clock = steady_clock(),
    const termination::Mark* cut = nullptr);

}  // namespace nimb::tui::process
