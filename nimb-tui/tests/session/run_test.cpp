// The run's start-up and teardown with `sh -c` children and a stubbed session: how the child is
// stopped, which outcome wins, and what the report holds.
#include "session/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nimb/protocol/schema.hpp"
#include "runtime/handshake.hpp"
#include "runtime/sigint.hpp"
#include "runtime/transport_fixture.hpp"

namespace nimb::tui::lib {
namespace {

using testing::ScratchDir;

struct RunResult {
  int status = -1;
  std::string report;
};

Cli cli_for(std::vector<std::string> backend, std::string version = "0.2.0va7") {
  return Cli{std::move(version), std::move(backend)};
}

Cli sh_cli(const std::string& script) { return cli_for({"sh", "-c", script}); }

// Runs the real run logic with `session` in place of the interactive session and captures what it
// reports. It opens a fresh report file in a scratch directory: truncated, owner-only, and
// close-on-exec so the spawned backend does not inherit it. It passes the descriptor to
// run_with_session, then reads the file back by path.
RunResult run_stubbed(Cli cli, const SessionBody& session) {
  const ScratchDir scratch;
  const std::string path = scratch.file("report").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  RunResult result;
  const RunEnding ending = run_with_session(std::move(cli), session, fd);
  // Every caller here expects the run to end with a plain exit status, so a nonzero signal fails
  // the test and only the status is compared further.
  EXPECT_EQ(ending.signal, 0);
  result.status = ending.status;
  ::close(fd);
  result.report = scratch.read("report");
  return result;
}

// The body ignores the resources and returns at once, so the backend is still running when the
// teardown reaches it and has to be stopped by signal.
SessionBody returning(std::expected<void, FrontendError> outcome) {
  return [outcome](SessionResources&) { return outcome; };
}

// Closes the backend's input through the writer and waits for the backend to exit, so that the
// teardown finds it gone however slowly it went.
SessionBody closing_then(std::expected<void, FrontendError> outcome) {
  return [outcome](SessionResources& run) {
    // The close request reaches the backend as the end of its input, which is what makes a `cat
    // >/dev/null` backend exit on its own.
    EXPECT_TRUE(run.writer.try_send(transport::WriterRequest(transport::CloseRequest{})));
    EXPECT_TRUE(process::wait_for_exit(run.backend, std::chrono::seconds(30)).has_value());
    return outcome;
  };
}

// Returns once the backend has written `marker`, so that a trap the script sets before writing it
// is in place when the teardown signals.
SessionBody once_ready(std::string marker, std::expected<void, FrontendError> outcome) {
  // Polls every 5 ms for up to 30 s. If the marker never appears, the expectation below fails but
  // the outcome is still returned, so the run still tears down.
  return [marker = std::move(marker), outcome](SessionResources&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    return outcome;
  };
}

// A default-constructed expected holds a value and stands for a session that succeeded. The
// stdout-ended error's text is the final report line in the failing rows.
const std::expected<void, FrontendError> kSuccess;
const std::expected<void, FrontendError> kSessionFailed =
    std::unexpected(FrontendError::stdout_ended());

// One table row: the backend script, the session body, and the exit status and exact report text
// expected from run_stubbed.
struct TeardownCase {
  const char* name;
  std::string script;
  SessionBody session;
  int status;
  std::string report;
};

TEST(RunTeardown, StopsTheBackendAndReportsTheFirstError) {
  // "boom\n" is five bytes, hence retained_bytes=5. The block ends with an empty line before the
  // run's final error line.
  const std::string tail_block =
      "backend stderr tail (retained_bytes=5, dropped_bytes=0):\nboom\n\n";
  const ScratchDir scratch;
  // The shell ignores TERM, creates the marker, then execs sleep. Because an ignored disposition
  // survives exec, sleep ignores TERM as well. The marker tells once_ready that the trap is
  // already set.
  const auto ignoring_term = [&](const char* marker) {
    return "trap '' TERM; : > '" + scratch.file(marker).string() + "'; exec sleep 1000";
  };
  // Expected outcomes: a backend that leaves on closed input gives status 0 and no report. One
  // that needs SIGTERM, or SIGKILL when it ignores TERM, gives status 1 with the cleanup line. A
  // session error is reported instead of the cleanup error. The stderr tail appears only on
  // failure, ahead of the final line.
  const std::vector<TeardownCase> cases = {
      {"exits once its input is closed", "cat >/dev/null", closing_then(kSuccess), 0, ""},
      {"stops on SIGTERM", "exec sleep 1000", returning(kSuccess), 1,
       "nimb-tui: backend cleanup required SIGTERM\n"},
      {"ignores SIGTERM", ignoring_term("trapped"),
       once_ready(scratch.file("trapped").string(), kSuccess), 1,
       "nimb-tui: backend cleanup required SIGKILL\n"},
      {"session error beats the cleanup error", ignoring_term("trapped-too"),
       once_ready(scratch.file("trapped-too").string(), kSessionFailed), 1,
       "nimb-tui: RPC backend stdout ended unexpectedly\n"},
      {"no tail on success", "echo boom >&2; cat >/dev/null", closing_then(kSuccess), 0, ""},
      {"tail before the final line on failure", "echo boom >&2; cat >/dev/null",
       closing_then(kSessionFailed), 1,
       tail_block + "nimb-tui: RPC backend stdout ended unexpectedly\n"},
  };
  // Each row gets its own backend, report file and teardown.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const RunResult result = run_stubbed(sh_cli(row.script), row.session);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.report, row.report);
  }
}

// The background sleep inherits the backend's standard output but not its stderr. The output pipe
// therefore stays open after the shell exits, and the reader never sees its end; the report shows
// the run giving up on the reader after one second.
TEST(RunTeardown, AReaderHeldOpenPastItsJoinIsStuck) {
  const ScratchDir scratch;
  const std::string pid_file = scratch.file("pid").string();
  // The grandchild keeps the backend's output open after the backend itself has exited.
  const RunResult result =
      run_stubbed(sh_cli("sleep 30 2>/dev/null & echo $! > '" + pid_file + "'; cat >/dev/null"),
                  closing_then(kSuccess));
  // The grandchild's pid is read only after the run, which waited for the shell to write it. If
  // the file reads nothing, `grandchild` stays 0 and the guard avoids kill(0), which would signal
  // the whole process group.
  std::ifstream pid_stream(pid_file);
  pid_t grandchild = 0;
  pid_stream >> grandchild;
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.report, "nimb-tui: RPC reader task did not stop within 1 second\n");
}

// The sleep's stdout goes to /dev/null but it keeps the backend's stderr open. A clean exit skips
// the wait for the stderr drainer, and a failed session still gets the five bytes of tail read so
// far. With "; exit 3" the backend itself fails, the drainer is waited for, and the run reports it
// stuck after one second.
TEST(RunTeardown, AHelperHoldingStderrAfterACleanExitIsNotWaitedFor) {
  const struct {
    const char* name;
    const char* exit;
    std::expected<void, FrontendError> session;
    int status;
    std::string report;
  } cases[] = {
      {"clean quit", "", kSuccess, 0, ""},
      {"the tail read so far goes with a failed session", "", kSessionFailed, 1,
       "backend stderr tail (retained_bytes=5, dropped_bytes=0):\nboom\n\n"
       "nimb-tui: RPC backend stdout ended unexpectedly\n"},
      {"a failed backend still waits for the pipe's end", "; exit 3", kSuccess, 1,
       "nimb-tui: stderr drainer task did not stop within 1 second\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ScratchDir scratch;
    const std::string pid_file = scratch.file("pid").string();
    // The grandchild keeps the backend's standard error open after the backend has exited.
    const RunResult result =
        run_stubbed(sh_cli(std::string("echo boom >&2; sleep 30 >/dev/null & echo $! > '") +
                           pid_file + "'; cat >/dev/null" + row.exit),
                    closing_then(row.session));
    std::ifstream pid_stream(pid_file);
    pid_t grandchild = 0;
    pid_stream >> grandchild;
    if (grandchild > 0) ::kill(grandchild, SIGKILL);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.report, row.report);
  }
}

// The backend answers the handshake, writes a second answer the reader refuses, and exits; the
// writer's next frame then finds its input closed, and the session sees only a stopped writer.
TEST(RunTeardown, AWriterStoppedByAReaderFailureReportsTheReaderFailure) {
  // As the program does: the writer learns of the closed input from its write.
  ignore_sigpipe();
  const ScratchDir scratch;
  // Two scripted steps for the fake backend: write the handshake-accepted line as a raw frame,
  // then exit 0. The first such line answers the handshake; a repeat of it is refused by the
  // reader as an event.
  const std::string script =
      scratch.write("answer-twice.jsonl", R"({"raw": "{\"type\":\"rpc.handshake.accepted\"}\n"}
{"exit": 0}
)");
  const Cli cli = cli_for(
      {NIMB_PYTHON_EXECUTABLE, testing::fake_backend_script().string(), "--script", script});
  const RunResult result =
      run_stubbed(cli, [](SessionResources& run) -> std::expected<void, FrontendError> {
        // If the handshake fails, its error becomes the session's outcome.
        auto negotiated = runtime::run_handshake(run.writer, run.handshake, "0.2.0va7");
        if (!negotiated) return std::unexpected(std::move(negotiated.error()));
        // In this order: the reader has failed, the backend has gone, the writer fails.
        EXPECT_FALSE(run.reader_outcome->wait().value().has_value());
        EXPECT_TRUE(process::wait_for_exit(run.backend, std::chrono::seconds(30)).value());
        // Submits an empty object frame after the backend is gone. If the submit succeeds, an
        // unrelated error is returned so the report comparison fails. Otherwise the session
        // returns WriterStopped, and the report still shows the reader's refusal.
        auto stopped = transport::submit_frame_with_ack(run.writer, protocol::CleansedString("{}"),
                                                        negotiated->outbound_limit);
        if (stopped) return std::unexpected(FrontendError::stdout_ended());
        EXPECT_EQ(stopped.error().kind(), FrontendErrorKind::WriterStopped);
        return stopped;
      });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.report,
            "nimb-tui: invalid UTF-8 JSON RPC object: unknown RPC discriminator: "
            "rpc.handshake.accepted\n");
}

// The teardown's waits on a scripted clock, for a child that outlives every signal (the kill only
// records it) and terminating signals that come at chosen instants.
class TeardownClock final : public Clock {
 public:
  // Fake time starts at the zero instant and moves only through sleep_for and poll_until.
  Instant now() override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    now_ += duration;
    // The SIGTERM fires once: `signal_at` is cleared before raising, at the first sleep whose new
    // elapsed time reaches it.
    if (signal_at && elapsed() >= *signal_at) {
      signal_at.reset();
      ::raise(SIGTERM);
    }
  }
  // What is ready now is ready; otherwise the time passes to the deadline.
  std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> fds,
                                                         Instant deadline) override {
    // Asks the real poll, with the zero instant as its deadline, for what is ready now. An error,
    // a ready descriptor, or a fake time already at the deadline is returned as it is. Otherwise
    // fake time jumps to the deadline, possibly raising the scheduled SIGTERM, and the poll
    // reports a timeout.
    auto at_once = nimb::tui::poll_until(fds, Instant{});
    if (!at_once || *at_once != PollOutcome::TimedOut || now_ >= deadline) return at_once;
    sleep_for(deadline - now_);
    return PollOutcome::TimedOut;
  }
  std::chrono::milliseconds elapsed() const {
    // Whole milliseconds since the zero instant, truncated by duration_cast.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Instant{});
  }

  // Elapsed fake time at or after which sleep_for raises SIGTERM; empty means no signal.
  std::optional<std::chrono::milliseconds> signal_at;

 private:
  Instant now_{};
};

// A global because record_kill is passed to spawn_backend as a plain function pointer and cannot
// capture. Each row points it at its own clock before spawning.
TeardownClock* teardown_clock = nullptr;
std::vector<std::pair<std::chrono::milliseconds, int>> teardown_kills;

// Stands in for kill: records the fake time and the signal and reports success. The child never
// receives anything, so it outlives every signal and the teardown runs through all of its waits.
int record_kill(pid_t, int signal) {
  teardown_kills.emplace_back(teardown_clock->elapsed(), signal);
  return 0;
}

// Waits: 100 ms, then 2000 ms after SIGTERM, then 2000 ms after SIGKILL. With no signal: SIGTERM
// at 100, SIGKILL at 2100, end at 4100. A signal raised beforehand skips the 100 ms, and one at 50
// ms cuts it to 50. One at 600 ms cuts SIGTERM's wait, so SIGKILL comes at 600 and the run ends at
// 2600. The final wait is never cut.
TEST(RunTeardown, ASignalCutsTheWaitUnderWayShortExceptTheLast) {
  using namespace std::chrono_literals;
  using std::chrono::milliseconds;
  using Kills = std::vector<std::pair<milliseconds, int>>;
  // While the deferral lives, the raised SIGTERMs are recorded by it rather than ending the test
  // process; it still holds SIGTERM after the last row.
  const termination::Deferral deferral;
  const struct {
    const char* name;
    bool signal_before;
    std::optional<milliseconds> signal_at;
    Kills kills;
    milliseconds ended;
  } cases[] = {
      {"no signal", false, std::nullopt, {{100ms, SIGTERM}, {2100ms, SIGKILL}}, 4100ms},
      {"one before the teardown (in the shutdown) goes straight to SIGTERM",
       true,
       std::nullopt,
       {{0ms, SIGTERM}, {2000ms, SIGKILL}},
       4000ms},
      {"one in the 100 ms", false, 50ms, {{50ms, SIGTERM}, {2050ms, SIGKILL}}, 4050ms},
      {"one while SIGTERM has its time",
       false,
       600ms,
       {{100ms, SIGTERM}, {600ms, SIGKILL}},
       2600ms},
      {"one after SIGKILL", false, 3000ms, {{100ms, SIGTERM}, {2100ms, SIGKILL}}, 4100ms},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TeardownClock clock;
    clock.signal_at = row.signal_at;
    teardown_clock = &clock;
    teardown_kills.clear();
    const std::vector<std::string> command = {"sh", "-c", "exec sleep 1000"};
    auto child = process::spawn_backend(command, &record_kill);
    ASSERT_TRUE(child.has_value());
    // The mark is taken before the optional raise, so that signal counts as one arriving before
    // the teardown began.
    const termination::Mark stop_from = termination::Mark::now();
    if (row.signal_before) ::raise(SIGTERM);

    const auto stopped = stop_backend(*child, stop_from, clock);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().display(), "backend process did not exit after SIGKILL");
    EXPECT_EQ(teardown_kills, row.kills);
    EXPECT_EQ(clock.elapsed(), row.ended);
    ::kill(child->id(), SIGKILL);
    EXPECT_TRUE(process::wait_for_exit(*child, std::chrono::seconds(30)).value());
  }
  EXPECT_EQ(deferral.signal(), SIGTERM);
}

TEST(RunStartup, EndsEarlyWithoutABackend) {
  const ScratchDir scratch;
  const std::string marker = scratch.file("started").string();
  bool session_ran = false;
  const SessionBody session = [&](SessionResources&) {
    session_ran = true;
    return kSuccess;
  };

  RunResult result =
      run_stubbed(cli_for({"sh", "-c", "touch '" + marker + "'"}, "0.2.0-rc.7"), session);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.report,
            "nimb-tui: Zarn frontend version \"0.2.0-rc.7\" does not match expected backend "
            "version \"0.2.0-rc.7\" (compared as \"0.2.0va7\")\n");
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A backend path that does not exist fails at spawn; neither this run nor the one above ever
  // reaches the session.
  result = run_stubbed(cli_for({scratch.file("missing").string()}), session);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.report.starts_with("nimb-tui: failed to spawn backend ")) << result.report;
  EXPECT_FALSE(session_ran);
}

// The session receives nothing and sends nothing, yet the schemas of both directions, the handshake
// answer's among them, get compiled while the backend is starting.
TEST(RunStartup, CompilesTheWireSchemasWhileTheBackendStarts) {
  using protocol::detail::embedded_schema_compiled;
  using protocol::detail::EmbeddedSchema;
  // Built ahead so the polling body can hand over to it and let the backend exit normally.
  const SessionBody close = closing_then(kSuccess);
  bool compiled = false;
  // Polls the three schema flags every millisecond for up to 30 s while the session is live, then
  // closes the backend's input so the run ends with status 0.
  const RunResult result = run_stubbed(sh_cli("cat >/dev/null"), [&](SessionResources& run) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!compiled && std::chrono::steady_clock::now() < deadline) {
      compiled = embedded_schema_compiled(EmbeddedSchema::HandshakeResponse) &&
                 embedded_schema_compiled(EmbeddedSchema::LiveEvent) &&
                 embedded_schema_compiled(EmbeddedSchema::Commands);
      if (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return close(run);
  });
  EXPECT_TRUE(compiled);
  EXPECT_EQ(result.status, 0) << result.report;
}

// The variable is read at start-up. A value that is not UTF-8 yields the exact warning shown. An
// unknown action yields a warning whose text is not pinned beyond its prefix. Either way the
// session sees the warning, the report holds it plus a newline, and the status stays 0.
TEST(RunStartup, KeybindingWarningGoesToStandardErrorAndTheSession) {
  const struct {
    const char* value;
    std::string warning;
  } cases[] = {
      {"\xff", "Invalid keybindings; using defaults. Bindings snapshot is not UTF-8."},
      {"{\"no.such.action\": []}", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.value);
    ::setenv(std::string(process::kBindingsVariable).c_str(), row.value, 1);
    std::optional<std::string> seen;
    const SessionBody close = closing_then(kSuccess);
    const RunResult result = run_stubbed(sh_cli("cat >/dev/null"), [&](SessionResources& run) {
      seen = run.keybinding_warning;
      return close(run);
    });
    ::unsetenv(std::string(process::kBindingsVariable).c_str());
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->starts_with(kKeybindingWarningPrefix));
    if (!row.warning.empty()) {
      EXPECT_EQ(*seen, row.warning);
    }
    EXPECT_EQ(result.report, *seen + "\n");
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
}  // namespace nimb::tui::lib
