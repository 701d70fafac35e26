// The full-screen terminal's lifetime: entering raw mode on the alternate screen, and a restore
// that every way out of the process runs (guard release, panic hook, terminating signals).
#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "nimb/term/terminal.hpp"
#include "runtime/frontend_error.hpp"

namespace nimb::tui {

// Raw mode on standard input; the alternate screen, bracketed paste, a hidden cursor, modified-key
// reporting (modifyOtherKeys level 1) and, when `mouse_enabled`, mouse reporting on standard
// output; then the terminal that draws there. Every failure after raw mode was entered restores
// the terminal before it returns. While the terminal is entered, SIGTERM, SIGHUP, SIGQUIT and
// SIGINT (until a SIGINT stream takes it over) restore it before they take their default action,
// unless the run defers them (termination.hpp).
std::expected<nimb::term::Terminal, FrontendError> enter_terminal(bool mouse_enabled);

// Leaves raw mode and switches off what `enter_terminal` switched on. Never fails, may run any
// number of times on any thread, also when the terminal was never entered.
void restore_terminal() noexcept;

// Holds the entered terminal and restores the terminal when it goes, before the terminal itself
// is released.
class TerminalGuard {
 public:
  explicit TerminalGuard(nimb::term::Terminal terminal) : terminal_(std::move(terminal)) {}
  TerminalGuard(TerminalGuard&& other) noexcept : terminal_(std::move(other.terminal_)) {
    other.terminal_.reset();
  }
  TerminalGuard& operator=(TerminalGuard&& other) noexcept;
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  ~TerminalGuard() { release(); }

  // The terminal while it is still entered; none once a restore has run, whoever ran it (a panic
  // hook on another thread may do so at any moment), so that no frame lands on the normal screen.
  nimb::term::Terminal* live_terminal() noexcept;

 private:
  void release() noexcept;

  std::optional<nimb::term::Terminal> terminal_;
};

}  // namespace nimb::tui
