// Starting, polling, signalling and releasing the backend child over POSIX.
#include "runtime/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/task.hpp"

namespace nimb::tui::process {

namespace {

// The two ends of one pipe, each closed by its UniqueFd when it is dropped.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  // Both ends are close-on-exec, so none leaks into the child through exec. The child gets its
  // ends only through the dup2 file actions, and dup2 clears close-on-exec on the copy. A failure
  // returns errno.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Returns 0, or the errno of the failing fcntl. The existing flags are kept and O_NONBLOCK is
// added.
int set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// Owners of the spawn attributes and file actions, destroyed on every way out.
class SpawnSetup {
 public:
  // A failed init is remembered rather than thrown. The destructor then frees only what was set
  // up, and prepare reports the failure as ENOMEM.
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }

  // The child gets default dispositions for every signal (an ignored SIGPIPE would otherwise be
  // inherited through exec), an empty mask, and the three pipe ends as its standard streams.
  int prepare(int child_stdin, int child_stdout, int child_stderr) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (const int rc = ::posix_spawnattr_setflags(&attr_, flags); rc != 0) return rc;
    if (const int rc = ::posix_spawnattr_setsigdefault(&attr_, &all); rc != 0) return rc;
    if (const int rc = ::posix_spawnattr_setsigmask(&attr_, &none); rc != 0) return rc;
    // Source i is duplicated onto target i in the child. So the child's stdin comes from pipe 0's
    // read end, and its stdout and stderr go to the write ends of pipes 1 and 2.
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[] = {child_stdin, child_stdout, child_stderr};
    for (int i = 0; i < 3; ++i) {
      if (const int rc = ::posix_spawn_file_actions_adddup2(&actions_, sources[i], targets[i]);
          rc != 0) {
        return rc;
      }
    }
    return 0;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// Builds the child's environment from the client's, leaving out kBindingsVariable. The entries
// point into environ rather than being copied.
std::vector<char*> child_environment() {
  std::vector<char*> env;
  const std::string_view name = kBindingsVariable;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry is dropped only if '=' follows the name directly. For name X, "X=1" is dropped but
    // "XY=1" is kept.
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') continue;
    env.push_back(*entry);
  }
  // posix_spawn needs the environment to end with a null pointer.
  env.push_back(nullptr);
  return env;
}

FrontendError spawn_failure(std::string_view program, int error_number) {
  return FrontendError::spawn(std::string(program), IoError::from_os(error_number));
}

// Reaps on a detached thread so the destructor never blocks. waitpid is repeated on EINTR, and any
// other failure ends the thread.
void reap_in_background(pid_t pid) {
  detail::start_thread([pid](std::stop_token) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
  }).detach();
}

}  // namespace

BackendProcess::BackendProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err,
                               KillFunction kill) noexcept
    : pid_(pid),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)),
      kill_(kill) {}

// pid_ becomes 0 in the moved-from object, so its destructor returns at once and signals nothing.
BackendProcess::BackendProcess(BackendProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(other.status_),
      kill_(other.kill_) {}

BackendProcess::~BackendProcess() {
  // A moved-from object, or a child already reaped, needs nothing more.
  if (pid_ <= 0 || status_) return;
  // A child that has exited by now is reaped here and is not killed.
  if (auto polled = try_wait(); polled && *polled) return;
  // Still running, or the poll failed: either way it must not outlive the client unreaped.
  (void)kill_(pid_, SIGKILL);
  reap_in_background(pid_);
}

// The status is cached after the first reap, and every later call returns it without calling
// waitpid again.
std::expected<std::optional<ExitStatus>, FrontendError> BackendProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &raw, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return std::unexpected(FrontendError::io(IoError::from_os(errno)));
  // With WNOHANG, 0 means the child is still running.
  if (reaped == 0) return std::nullopt;
  status_ = ExitStatus{raw};
  return status_;
}

std::expected<void, FrontendError> BackendProcess::signal(int signal) {
  // After the child is reaped, no signal is sent to its pid.
  if (status_) return {};
  // ESRCH, meaning no such process, counts as success, like a signal that was delivered.
  if (kill_(pid_, signal) == 0 || errno == ESRCH) return {};
  return std::unexpected(FrontendError::signal_failed(errno, signal));
}

namespace {

// Moves the end out and leaves the member empty, so a second take of the same stream gives
// missing_pipe.
std::expected<UniqueFd, FrontendError> take_end(UniqueFd& end, StdStream stream) {
  if (!end) return std::unexpected(FrontendError::missing_pipe(stream));
  return std::move(end);
}

}  // namespace

std::expected<UniqueFd, FrontendError> BackendProcess::take_stdin() {
  return take_end(stdin_, StdStream::Stdin);
}
std::expected<UniqueFd, FrontendError> BackendProcess::take_stdout() {
  return take_end(stdout_, StdStream::Stdout);
}
std::expected<UniqueFd, FrontendError> BackendProcess::take_stderr() {
  return take_end(stderr_, StdStream::Stderr);
}

std::expected<BackendProcess, FrontendError> spawn_backend(std::span<const std::string> command,
                                                           KillFunction kill) {
  if (command.empty()) return std::unexpected(FrontendError::missing_backend_command());
  const std::string& program = command.front();

  // Pipes 0, 1 and 2 become the child's stdin, stdout and stderr. An early return closes every end
  // made so far through UniqueFd.
  Pipe pipes[3];
  for (Pipe& pipe : pipes) {
    auto made = make_pipe();
    if (!made) return std::unexpected(spawn_failure(program, made.error()));
    pipe = std::move(*made);
  }
  UniqueFd& client_stdin = pipes[0].write_end;
  UniqueFd& client_stdout = pipes[1].read_end;
  UniqueFd& client_stderr = pipes[2].read_end;
  // Only the client's three ends are made non-blocking. The child's ends are left as created.
  for (const UniqueFd* end : {&client_stdin, &client_stdout, &client_stderr}) {
    if (const int error = set_nonblocking(end->get()); error != 0) {
      return std::unexpected(spawn_failure(program, error));
    }
  }

  SpawnSetup setup;
  if (const int rc = setup.prepare(pipes[0].read_end.get(), pipes[1].write_end.get(),
                                   pipes[2].write_end.get());
      rc != 0) {
    return std::unexpected(spawn_failure(program, rc));
  }
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  // argv points into the strings of `command`. posix_spawnp looks up the program through PATH.
  for (const std::string& value : command) argv.push_back(const_cast<char*>(value.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = child_environment();

  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno.
  if (const int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(),
                                    argv.data(), env.data());
      rc != 0) {
    return std::unexpected(spawn_failure(program, rc));
  }
  if (pid <= 0) return std::unexpected(FrontendError::missing_process_id());
  // The child holds its own copies of its ends now; the client keeps only its own.
  return BackendProcess(pid, std::move(client_stdin), std::move(client_stdout),
                        std::move(client_stderr), kill);
}

// Polls instead of blocking in waitpid, so the deadline or the cut mark can end the wait. Either
// one returns none while the child still runs.
std::expected<std::optional<ExitStatus>, FrontendError> wait_for_exit(
    BackendProcess& process, std::chrono::nanoseconds duration, Clock& clock,
    const termination::Mark* cut) {
  const Instant deadline = deadline_after(duration, clock.now());
  for (;;) {
    auto polled = process.try_wait();
    if (!polled || *polled) return polled;
    // The check comes after a poll, so a zero duration still polls once and reports a child that
    // has already exited.
    if (clock.now() >= deadline || (cut != nullptr && cut->passed())) return std::nullopt;
    // The wait can run past the deadline by up to one kPollInterval.
    clock.sleep_for(kPollInterval);
  }
}

}  // namespace nimb::tui::process
