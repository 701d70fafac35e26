// Enters the terminal, then fails in the way its argument names; the guard tests run it on a
// pseudo-terminal and read what it leaves there.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "runtime/panic_hook.hpp"
#include "runtime/task.hpp"
#include "runtime/terminal_guard.hpp"

namespace {

[[noreturn]] void fail() { throw std::runtime_error("probe failure"); }

void say(std::string_view text) {
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  // The aborts are expected: no core files.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];

  const auto previous = nimb::tui::install_panic_hook();
  if (mode == "restored") {
    nimb::tui::restore_panic_hook(previous);
    fail();
  }
  auto terminal = nimb::tui::enter_terminal(true);
  if (!terminal) return 3;
  nimb::tui::TerminalGuard guard(std::move(*terminal));

  if (mode == "uncaught") fail();
  if (mode == "thread") std::thread(fail).join();
  if (mode == "fatal") nimb::protocol::fatal("probe failure");
  if (mode == "sigterm") std::raise(SIGTERM);
  if (mode == "sighup") std::raise(SIGHUP);
  if (mode == "sigint") std::raise(SIGINT);
  if (mode == "task") {
    auto task = nimb::tui::Task<void>::spawn("probe", [] { fail(); });
    task.wait_until(nimb::tui::kNoDeadline);
    // The guard is still held: only the hook can have restored the terminal by now, and the
    // session's next frame must not land on the normal screen.
    if (nimb::term::Terminal* live = guard.live_terminal()) {
      (void)live->draw([](nimb::term::Frame&) {});
    }
    say("task ended\n");
    nimb::tui::restore_panic_hook(previous);
    return 0;
  }
  return 4;
}
