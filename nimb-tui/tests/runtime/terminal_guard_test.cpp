// Entering and restoring the terminal, byte for byte on a pseudo-terminal; the panic hook and the
// terminating signals in a probe program that fails on a pseudo-terminal of its own.
#include "runtime/terminal_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "nimb/term/tty.hpp"
#include "runtime/pty_fixture.hpp"

namespace nimb::tui {
namespace {

using testing::Pty;
using testing::Redirect;

// The exact bytes enter_terminal writes, then the sequences restore_terminal writes. The optional
// keyboard and mouse parts sit between them in the order the tests expect.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?2004h\x1b[?25l";
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1000l\x1b[?1006l";
constexpr std::string_view kKeysOn = "\x1b[>4;1m";
constexpr std::string_view kKeysOff = "\x1b[>4;0m";
constexpr std::string_view kRestore = "\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l";

// Joins the parts in order into one expected byte string.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

// Standard input and output on a fresh pseudo-terminal.
class TerminalGuardTest : public ::testing::Test {
 protected:
  // Members are built in order and destroyed in reverse, so both redirections are undone before
  // the pseudo-terminal closes.
  Pty pty;
  // Standard input and output point at the slave for as long as the fixture lives.
  Redirect in{STDIN_FILENO, pty.slave.get()};
  Redirect out{STDOUT_FILENO, pty.slave.get()};

  // A test that stops at a failed assertion still leaves the pseudo-terminal restored.
  void TearDown() override { restore_terminal(); }
};

// Entering writes kEnter, then the keyboard mode, then the mouse mode when asked. Restoring
// switches them off in reverse order, mouse first, and ends with kRestore. Each pty.output() call
// is compared with only the latest writes, so it returns what came since the previous call.
TEST_F(TerminalGuardTest, EnterAndRestoreWriteTheSequencesInOrder) {
  for (const bool mouse : {false, true}) {
    SCOPED_TRACE(mouse ? "mouse on" : "mouse off");
    auto terminal = enter_terminal(mouse);
    ASSERT_TRUE(terminal.has_value()) << terminal.error().display();
    EXPECT_EQ(pty.output(),
              mouse ? concat({kEnter, kKeysOn, kMouseOn}) : concat({kEnter, kKeysOn}));
    // Entering leaves the terminal in raw mode.
    EXPECT_FALSE(pty.cooked());

    restore_terminal();
    EXPECT_EQ(pty.output(),
              mouse ? concat({kMouseOff, kKeysOff, kRestore}) : concat({kKeysOff, kRestore}));
    EXPECT_TRUE(pty.cooked());
  }
}

// A restore while a guard is alive clears the guard's live terminal. The guard's destructor then
// writes only kRestore, without switching the modes off a second time.
TEST_F(TerminalGuardTest, ASecondRestoreSwitchesTheModesOffNoMore) {
  {
    auto terminal = enter_terminal(true);
    ASSERT_TRUE(terminal.has_value());
    TerminalGuard guard(std::move(*terminal));
    EXPECT_NE(guard.live_terminal(), nullptr);
    // Discards the bytes written on entering.
    pty.output();
    restore_terminal();  // as the panic hook would, before the guard goes
    EXPECT_EQ(pty.output(), concat({kMouseOff, kKeysOff, kRestore}));
    EXPECT_EQ(guard.live_terminal(), nullptr);
  }
  EXPECT_EQ(pty.output(), kRestore);
  EXPECT_TRUE(pty.cooked());
}

// The first restore's writes go to a descriptor opened read-only, so they fail. Raw mode is still
// left. Because the switch-off sequences were never written, the second restore writes them again
// in full.
TEST_F(TerminalGuardTest, AFailedSwitchOffIsTriedAgainByTheNextRestore) {
  ASSERT_TRUE(enter_terminal(true).has_value());
  pty.output();
  {
    const UniqueFd unwritable(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Redirect failing(STDOUT_FILENO, unwritable.get());
    restore_terminal();
  }
  EXPECT_TRUE(pty.cooked());  // raw mode is left whatever the writes do
  restore_terminal();
  EXPECT_EQ(pty.output(), concat({kMouseOff, kKeysOff, kRestore}));
}

// Output is a pipe, so the size query fails with ENOTTY (os error 25). enter_terminal undoes what
// it had already written before returning the error. The pipe therefore holds the enter sequences
// followed by the full restore.
TEST_F(TerminalGuardTest, AFailureCreatingTheTerminalRestoresBeforeReturning) {
  // A pipe takes the writes but has no size to query.
  int fds[2];
  // O_NONBLOCK makes the read below return at once when nothing was written, instead of hanging;
  // the 256-byte buffer holds the whole expected sequence.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  {
    const Redirect to_pipe(STDOUT_FILENO, write_end.get());
    auto terminal = enter_terminal(true);
    ASSERT_FALSE(terminal.has_value());
    EXPECT_EQ(terminal.error().kind(), FrontendErrorKind::Io);
    EXPECT_EQ(terminal.error().display(),
              "I/O failure: Inappropriate ioctl for device (os error 25)");
  }
  char buffer[256];
  const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
            concat({kEnter, kKeysOn, kMouseOn, kMouseOff, kKeysOff, kRestore}));
  // Both the library's raw-mode flag and the pseudo-terminal's own settings show cooked mode.
  EXPECT_FALSE(nimb::term::raw_mode_enabled());
  EXPECT_TRUE(pty.cooked());
}

// A restore with nothing entered still writes kRestore, but no mode switch-offs.
TEST_F(TerminalGuardTest, ARestoreWithoutEnteringIsHarmless) {
  restore_terminal();
  EXPECT_EQ(pty.output(), kRestore);
  EXPECT_TRUE(pty.cooked());
}

struct ProbeRun {
  // Everything the probe wrote to its pseudo-terminal.
  std::string output;
  // The raw status from waitpid, tested with WIFEXITED and WIFSIGNALED.
  int status = 0;
  // Whether the pseudo-terminal was back in cooked mode after the probe ended.
  bool cooked = false;
};

// Runs the probe program in `mode` with all three standard descriptors on a pseudo-terminal.
ProbeRun run_probe(const char* mode) {
  // Each run gets its own pseudo-terminal, so one probe's output or modes cannot leak into the
  // next.
  const Pty pty;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // In the child, the slave is duplicated onto all three standard descriptors.
  for (const int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_adddup2(&actions, pty.slave.get(), target);
  }
  // NIMB_PANIC_PROBE is a path given at build time.
  std::string program = NIMB_PANIC_PROBE;
  std::string mode_arg = mode;
  // posix_spawn takes a mutable argv, hence the local strings and data().
  char* argv[] = {program.data(), mode_arg.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno; environ passes this process's
  // environment on.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ProbeRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    // The output stays empty, so the later checks fail as well.
    return run;
  }
  // waitpid is retried on EINTR until it reports the child's end.
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {}
  // Read only after the child has ended, so all of its writes are present.
  run.output = pty.output();
  run.cooked = pty.cooked();
  return run;
}

// Every case must start its output with the enter sequences and contain the full restore. After
// the restore comes the failure's message and no escape byte, apart from one kRestore that the
// guard writes if the probe lives on. The pseudo-terminal must end cooked.
TEST(PanicHook, EveryWayOfFailingRestoresTheTerminalBeforeItsMessage) {
  const std::string restore = concat({kMouseOff, kKeysOff, kRestore});
  struct Case {
    const char* mode;
    int signal;  // 0 for a normal exit
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"uncaught", SIGABRT, "what():  probe failure"},
      {"thread", SIGABRT, "what():  probe failure"},
      {"fatal", SIGABRT, "probe failure"},
      {"task", 0, "task ended"},
      {"sigterm", SIGTERM, ""},
      {"sighup", SIGHUP, ""},
      // Before the session registers its SIGINT stream.
      {"sigint", SIGINT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ProbeRun run = run_probe(c.mode);
    // Only a normal exit with status 0 passes here.
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal) << run.status;
    }
    // The first full restore; anything after it was written on the restored screen.
    const std::size_t restored = run.output.find(restore);
    ASSERT_NE(restored, std::string::npos) << run.output;
    // Offset 0: nothing reaches the terminal before the enter sequences.
    EXPECT_EQ(run.output.find(concat({kEnter, kKeysOn, kMouseOn})), 0u) << run.output;
    // Nothing is drawn on the restored screen: only the message follows, and the guard's own
    // restore when the probe lives on to release it.
    std::string after = run.output.substr(restored + restore.size());
    EXPECT_NE(after.find(c.message), std::string::npos) << run.output;
    // Only the first kRestore left after the restore is removed, allowing the guard's own later
    // restore and no other.
    if (const std::size_t again = after.find(kRestore); again != std::string::npos) {
      after.erase(again, kRestore.size());
    }
    EXPECT_EQ(after.find('\x1b'), std::string::npos) << run.output;
    EXPECT_TRUE(run.cooked);
  }
}

// Once the probe has already restored, the failure writes no escape byte at all: the message
// appears, and the process dies by SIGABRT.
TEST(PanicHook, OnceRestoredAPanicWritesNoTerminalSequence) {
  const ProbeRun run = run_probe("restored");
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("what():  probe failure"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace nimb::tui
