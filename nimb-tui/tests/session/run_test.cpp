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

RunResult run_stubbed(Cli cli, const SessionBody& session) {
  const ScratchDir scratch;
  const std::string path = scratch.file("report").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  RunResult result;
  result.status = run_with_session(std::move(cli), session, fd);
  ::close(fd);
  result.report = scratch.read("report");
  return result;
}

SessionBody returning(std::expected<void, FrontendError> outcome) {
  return [outcome](SessionResources&) { return outcome; };
}

// Closes the backend's input through the writer and waits for the backend to exit, so that the
// teardown finds it gone however slowly it went.
SessionBody closing_then(std::expected<void, FrontendError> outcome) {
  return [outcome](SessionResources& run) {
    EXPECT_TRUE(run.writer.try_send(transport::WriterRequest(transport::CloseRequest{})));
    EXPECT_TRUE(process::wait_for_exit(run.backend, std::chrono::seconds(30)).has_value());
    return outcome;
  };
}

// Returns once the backend has written `marker`, so that a trap the script sets before writing it
// is in place when the teardown signals.
SessionBody once_ready(std::string marker, std::expected<void, FrontendError> outcome) {
  return [marker = std::move(marker), outcome](SessionResources&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    return outcome;
  };
}

const std::expected<void, FrontendError> kSuccess;
const std::expected<void, FrontendError> kSessionFailed =
    std::unexpected(FrontendError::stdout_ended());

struct TeardownCase {
  const char* name;
  std::string script;
  SessionBody session;
  int status;
  std::string report;
};

TEST(RunTeardown, StopsTheBackendAndReportsTheFirstError) {
  const std::string tail_block =
      "backend stderr tail (retained_bytes=5, dropped_bytes=0):\nboom\n\n";
  const ScratchDir scratch;
  const auto ignoring_term = [&](const char* marker) {
    return "trap '' TERM; : > '" + scratch.file(marker).string() + "'; exec sleep 1000";
  };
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
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const RunResult result = run_stubbed(sh_cli(row.script), row.session);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.report, row.report);
  }
}

TEST(RunTeardown, AReaderHeldOpenPastItsJoinIsStuck) {
  const ScratchDir scratch;
  const std::string pid_file = scratch.file("pid").string();
  // The grandchild keeps the backend's output open after the backend itself has exited.
  const RunResult result =
      run_stubbed(sh_cli("sleep 30 2>/dev/null & echo $! > '" + pid_file + "'; cat >/dev/null"),
                  closing_then(kSuccess));
  std::ifstream pid_stream(pid_file);
  pid_t grandchild = 0;
  pid_stream >> grandchild;
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.report, "nimb-tui: RPC reader task did not stop within 1 second\n");
}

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
  const SessionBody close = closing_then(kSuccess);
  bool compiled = false;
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
