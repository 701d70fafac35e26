// The backend child process, with `sh -c` children: spawn failures, environment and streams,
// polling with a scripted clock, signals after reaping, release of a running child, a dead reader.
#include "runtime/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/scripted_clock.hpp"
#include "runtime/sigint.hpp"

namespace nimb::tui::process {
namespace {

using namespace std::chrono_literals;

std::mutex kills_mutex;
std::vector<std::pair<pid_t, int>> kills;

int recording_kill(pid_t pid, int signal) {
  {
    const std::lock_guard lock(kills_mutex);
    kills.emplace_back(pid, signal);
  }
  return ::kill(pid, signal);
}

std::vector<std::pair<pid_t, int>> take_kills() {
  const std::lock_guard lock(kills_mutex);
  return std::exchange(kills, {});
}

BackendProcess spawn_sh(const std::string& script) {
  const std::vector<std::string> command = {"sh", "-c", script};
  auto child = spawn_backend(command, &recording_kill);
  if (!child) ADD_FAILURE() << child.error().display();
  return std::move(*child);
}

// Everything readable from a non-blocking descriptor until its end.
std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {  // NOLINT(bugprone-branch-clone): end of file, as a read error below
      return out;
    } else if (errno == EAGAIN) {
      pollfd watched{fd, POLLIN, 0};
      if (!poll_until({&watched, 1}, kNoDeadline)) return out;
    } else if (errno != EINTR) {
      return out;
    }
  }
}

// Waits for the child to end without reaping it, so that the next poll is the first to see it.
void wait_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
}

class BackendProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ignore_sigpipe();
    take_kills();
  }
};

TEST_F(BackendProcessTest, SpawnFailuresCarryTheirTexts) {
  struct Case {
    std::vector<std::string> command;
    FrontendErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, FrontendErrorKind::MissingBackendCommand, "backend command after `--` is required"},
      {{"nimb-no-such-backend", "--flag"},
       FrontendErrorKind::Spawn,
       "failed to spawn backend nimb-no-such-backend: No such file or directory (os error 2)"},
      {{"/"},
       FrontendErrorKind::Spawn,
       "failed to spawn backend /: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    const auto spawned = spawn_backend(c.command);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().kind(), c.kind);
    EXPECT_EQ(spawned.error().display(), c.text);
  }
}

TEST_F(BackendProcessTest, ChildSeesTheEnvironmentWithoutTheBindingsAndItsOwnStreams) {
  ASSERT_EQ(::setenv(std::string(kBindingsVariable).c_str(), "{}", 1), 0);
  ASSERT_EQ(::setenv("NIMB_PROCESS_TEST_MARK", "kept value", 1), 0);
  auto child = spawn_sh(
      "read line; echo \"got $line\"; "
      "echo \"${NIMB_ZARN_TUI_BINDINGS_JSON-unset}|$NIMB_PROCESS_TEST_MARK\" >&2");
  ::unsetenv(std::string(kBindingsVariable).c_str());
  ::unsetenv("NIMB_PROCESS_TEST_MARK");
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  ASSERT_TRUE(in && out && err);
  EXPECT_EQ(child.take_stdout().error().display(), "spawned backend has no piped stdout");

  ASSERT_EQ(::write(in->get(), "ping\n", 5), 5);
  in->reset();
  EXPECT_EQ(read_all(out->get()), "got ping\n");
  EXPECT_EQ(read_all(err->get()), "unset|kept value\n");
  const auto status = wait_for_exit(child, 1h);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->display(), "exit status: 0");
}

TEST_F(BackendProcessTest, ChildStartsCleanWhateverTheClientChangedForItself) {
  // The client ignores SIGPIPE (SetUp) and here blocks SIGUSR2 on the spawning thread.
  sigset_t usr2;
  sigset_t before;
  ::sigemptyset(&usr2);
  ::sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
  auto child = spawn_sh(
      "read fds; for n in 0 1 2; do sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$n; done; "
      // Read by the shell itself: a command it forks would see the masks of a shell that is
      // forking or waiting, which blocks signals for the while.
      "while read -r key value; do case $key in SigBlk:|SigIgn:) echo \"$value\";; esac; "
      "done < /proc/$$/status; "
      "for n in $fds; do [ -e /proc/$$/fd/$n ] && echo \"leaked $n\"; done; true");
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  ASSERT_TRUE(in && out && err);
  for (const int fd : {in->get(), out->get(), err->get()}) {
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  const std::string fds = std::to_string(in->get()) + " " + std::to_string(out->get()) + " " +
                          std::to_string(err->get()) + "\n";
  ASSERT_EQ(::write(in->get(), fds.data(), fds.size()), static_cast<ssize_t>(fds.size()));

  std::istringstream lines(read_all(out->get()));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  // Three blocking streams, nothing blocked or ignored, none of the client's ends.
  ASSERT_EQ(seen.size(), 5u) << read_all(err->get());
  for (int stream = 0; stream < 3; ++stream) {
    EXPECT_EQ(std::stoul(seen[static_cast<std::size_t>(stream)], nullptr, 8) & O_NONBLOCK, 0u)
        << "stream " << stream;
  }
  // Blocked, then ignored, among the standard signals 1 to 31; the C library keeps its own two
  // internal signals above them ignored.
  constexpr unsigned long kStandardSignals = 0x7fffffffUL;
  EXPECT_EQ(std::stoul(seen[3], nullptr, 16) & kStandardSignals, 0u) << seen[3];
  EXPECT_EQ(std::stoul(seen[4], nullptr, 16) & kStandardSignals, 0u) << seen[4];
}

TEST_F(BackendProcessTest, ChildThatHasExitedIsSeenByTheFirstPoll) {
  auto child = spawn_sh("exit 3");
  wait_unreaped(child.id());
  testing::ScriptedClock clock;
  const auto status = wait_for_exit(child, 100ms, clock);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->display(), "exit status: 3");
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(BackendProcessTest, WaitOnARunningChildPollsEveryFullInterval) {
  auto child = spawn_sh("exec sleep 1000");
  testing::ScriptedClock clock;
  const Instant start = clock.now();
  const auto status = wait_for_exit(child, 100ms, clock);
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
  // Polls at 0, 25, 50, 75 and 100 ms: four full sleeps between five polls.
  std::vector<Instant> woken;
  for (const auto& sleep : clock.sleeps()) woken.push_back(sleep.deadline);
  EXPECT_EQ(woken, (std::vector<Instant>{start + kPollInterval, start + 2 * kPollInterval,
                                         start + 3 * kPollInterval, start + 4 * kPollInterval}));

  testing::ScriptedClock zero;
  ASSERT_TRUE(wait_for_exit(child, 0ms, zero));
  EXPECT_TRUE(zero.sleeps().empty());
}

TEST_F(BackendProcessTest, SignalEndsARunningChildAndIsNotSentOnceItWasReaped) {
  auto child = spawn_sh("exec sleep 1000");
  ASSERT_TRUE(child.signal(SIGTERM));
  const auto status = wait_for_exit(child, 1h);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->display(), "signal: 15 (SIGTERM)");
  EXPECT_EQ(take_kills(), (std::vector<std::pair<pid_t, int>>{{child.id(), SIGTERM}}));

  EXPECT_TRUE(child.signal(SIGTERM));
  EXPECT_TRUE(child.signal(SIGKILL));
  EXPECT_TRUE(take_kills().empty());
}

TEST_F(BackendProcessTest, ReleasingARunningChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    auto child = spawn_sh("exec sleep 1000");
    pid = child.id();
  }
  EXPECT_EQ(take_kills(), (std::vector<std::pair<pid_t, int>>{{pid, SIGKILL}}));
  // The background reaper takes it: no zombie stays.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(BackendProcessTest, ReleasingAnExitedChildSendsNothing) {
  {
    auto child = spawn_sh("exit 0");
    wait_unreaped(child.id());
  }
  EXPECT_TRUE(take_kills().empty());
}

TEST_F(BackendProcessTest, WritingToADeadChildGivesEpipeAndTheClientLives) {
  auto child = spawn_sh("exit 0");
  auto in = child.take_stdin();
  ASSERT_TRUE(in);
  ASSERT_TRUE(wait_for_exit(child, 1h));
  errno = 0;
  EXPECT_EQ(::write(in->get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace nimb::tui::process
