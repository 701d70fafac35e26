// The report of a failed run as it reaches standard error, byte for byte.
#include "runtime/final_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/frontend_error.hpp"

namespace nimb::tui {
namespace {

// Runs `print` against the write end of a pipe and returns everything it wrote.
template <typename Print>
std::string printed(Print print) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  print(fds[1]);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  return out;
}

TEST(FinalReportTest, TailBlockThenFinalLine) {
  const StderrTail tail{"Traceback\r\n  boom\n", 7};
  const FrontendError error = FrontendError::stdout_ended();
  EXPECT_EQ(printed([&](int fd) {
              print_stderr_tail(tail, fd);
              print_fatal_error(error, fd);
            }),
            "backend stderr tail (retained_bytes=18, dropped_bytes=7):\n"
            "Traceback\uFFFD\n  boom\n\n"
            "nimb-tui: RPC backend stdout ended unexpectedly\n");
}

TEST(FinalReportTest, EmptyTailPrintsOnlyTheLine) {
  const FrontendError error =
      FrontendError::frontend_version_mismatch("0.2.0-rc.7", "1.0", "0.2.0va7");
  EXPECT_EQ(printed([&](int fd) {
              print_stderr_tail(StderrTail{"", 3}, fd);
              print_fatal_error(error, fd);
            }),
            "nimb-tui: Zarn frontend version \"0.2.0-rc.7\" does not match expected backend "
            "version \"1.0\" (compared as \"0.2.0va7\")\n");
}

}  // namespace
}  // namespace nimb::tui
