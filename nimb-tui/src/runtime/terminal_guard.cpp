// Entering and restoring the terminal, and the signal handlers that restore it when the process is
// told to end while it is entered.
#include "runtime/terminal_guard.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "nimb/term/tty.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kEnableBracketedPaste = "\x1b[?2004h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
// Button tracking, then SGR coordinates, in one write.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1000l\x1b[?1006l";
// xterm's modifyOtherKeys at its first level: keys that otherwise arrive like others (Shift+Enter
// as a plain CR) are reported with their modifiers, and nothing else changes.
constexpr std::string_view kModifiedKeysOn = "\x1b[>4;1m";
constexpr std::string_view kModifiedKeysOff = "\x1b[>4;0m";
constexpr std::string_view kEndSynchronizedUpdate = "\x1b[?2026l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

// What a terminating signal writes in its single write: the same restore as `restore_terminal`,
// indexed by the switches still on (mouse reporting 2, modified keys 1).
constexpr std::array<std::string_view, 4> kSignalRestores = {
    "\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l",
    "\x1b[>4;0m\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l",
    "\x1b[?1000l\x1b[?1006l\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l",
    "\x1b[?1000l\x1b[?1006l\x1b[>4;0m\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l",
};

// SIGINT too: until the session takes it over as its own stream, it ends the process like the
// others.
constexpr std::array kRestoringSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

// Each set when its mode was switched on; cleared only once the switch-off has been written, so a
// restore that failed to write it leaves the next one to try again.
std::atomic<bool> mouse_reporting{false};
std::atomic<bool> modified_keys{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// From a successful enter to the next restore: while it is clear, nothing may be drawn.
std::atomic<bool> terminal_entered{false};

// The terminal settings from before raw mode, for the signal handler, which cannot take the lock
// that guards nimb-term's copy. Written before the handlers are installed.
termios signal_saved_mode{};
std::atomic<bool> signal_saved_mode_valid{false};

std::array<struct sigaction, kRestoringSignals.size()> previous_actions{};
std::array<bool, kRestoringSignals.size()> handler_installed{};
std::atomic<bool> handlers_installed{false};

extern "C" void restore_on_signal(int signal) {
  const int saved_errno = errno;
  // A handler left behind by whoever took the signal over after it (the SIGINT stream puts back
  // what it found) acts as the default action once the terminal is restored.
  if (handlers_installed.load()) {
    if (signal_saved_mode_valid.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &signal_saved_mode);
    const std::string_view bytes =
        kSignalRestores[(mouse_reporting.load() ? 2U : 0U) | (modified_keys.load() ? 1U : 0U)];
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
  }
  errno = saved_errno;
  // SA_RESETHAND put the default action back; the signal is blocked until this handler returns,
  // then it ends the process as it would have without us.
  ::raise(signal);
}

void install_signal_restore() noexcept {
  if (handlers_installed.load()) return;
  for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
    handler_installed[i] = false;
    if (::sigaction(kRestoringSignals[i], nullptr, &previous_actions[i]) != 0) continue;
    // A signal the user chose to ignore (nohup) stays ignored.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = restore_on_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int other : kRestoringSignals) ::sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    handler_installed[i] = ::sigaction(kRestoringSignals[i], &action, nullptr) == 0;
  }
  handlers_installed.store(true);
}

void remove_signal_restore() noexcept {
  if (!handlers_installed.exchange(false)) return;
  for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
    // A signal taken over since (SIGINT by its stream) stays with its new owner.
    struct sigaction current {};
    if (handler_installed[i] && ::sigaction(kRestoringSignals[i], nullptr, &current) == 0 &&
        current.sa_handler == restore_on_signal) {
      ::sigaction(kRestoringSignals[i], &previous_actions[i], nullptr);
    }
    handler_installed[i] = false;
  }
}

bool write_stdout(std::string_view bytes) noexcept {
  return nimb::term::write_all(STDOUT_FILENO, bytes).has_value();
}

// Sets `flag`, then writes `on`; a failure restores the terminal (which tries the switch-off, the
// flag being set) and is returned.
std::expected<void, FrontendError> switch_on(std::atomic<bool>& flag, std::string_view on) {
  flag.exchange(true);
  if (auto written = nimb::term::write_all(STDOUT_FILENO, on); !written) {
    restore_terminal();
    return std::unexpected(FrontendError::io(IoError::from_error_code(written.error())));
  }
  return {};
}

// Writes `off` when `flag` says the mode is on, and clears the flag once it was written.
void switch_off(std::atomic<bool>& flag, std::string_view off) noexcept {
  if (flag.load() && write_stdout(off)) flag.exchange(false);
}

}  // namespace

std::expected<nimb::term::Terminal, FrontendError> enter_terminal(bool mouse_enabled) {
  // nimb-term writes colours whatever NO_COLOR says, so colour output needs no switching on.
  termios before{};
  const bool fresh = !nimb::term::raw_mode_enabled() && ::tcgetattr(STDIN_FILENO, &before) == 0;
  if (auto raw = nimb::term::enable_raw_mode(STDIN_FILENO); !raw) {
    return std::unexpected(FrontendError::io(IoError::from_error_code(raw.error())));
  }
  if (fresh && !handlers_installed.load()) {
    signal_saved_mode = before;
    signal_saved_mode_valid.store(true);
  }
  install_signal_restore();

  // Standard output is written with write(2) directly: there is no buffer to flush.
  for (const std::string_view sequence :
       {kEnterAlternateScreen, kEnableBracketedPaste, kHideCursor}) {
    if (auto written = nimb::term::write_all(STDOUT_FILENO, sequence); !written) {
      restore_terminal();
      return std::unexpected(FrontendError::io(IoError::from_error_code(written.error())));
    }
  }
  if (auto on = switch_on(modified_keys, kModifiedKeysOn); !on) {
    return std::unexpected(std::move(on.error()));
  }
  if (mouse_enabled) {
    if (auto on = switch_on(mouse_reporting, kMouseOn); !on) {
      return std::unexpected(std::move(on.error()));
    }
  }
  auto terminal = nimb::term::Terminal::on_stdout();
  if (!terminal) {
    restore_terminal();
    return std::unexpected(FrontendError::io(IoError::from_error_code(terminal.error())));
  }
  terminal_entered.store(true);
  return std::move(*terminal);
}

void restore_terminal() noexcept {
  terminal_entered.store(false);
  [[maybe_unused]] const auto left_raw = nimb::term::disable_raw_mode();
  switch_off(mouse_reporting, kMouseOff);
  switch_off(modified_keys, kModifiedKeysOff);
  for (const std::string_view sequence :
       {kEndSynchronizedUpdate, kShowCursor, kDisableBracketedPaste, kLeaveAlternateScreen}) {
    if (!write_stdout(sequence)) break;
  }
  remove_signal_restore();
}

TerminalGuard& TerminalGuard::operator=(TerminalGuard&& other) noexcept {
  if (this != &other) {
    release();
    terminal_ = std::move(other.terminal_);
    other.terminal_.reset();
  }
  return *this;
}

nimb::term::Terminal* TerminalGuard::live_terminal() noexcept {
  if (!terminal_ || !terminal_entered.load()) return nullptr;
  return &*terminal_;
}

void TerminalGuard::release() noexcept {
  if (!terminal_) return;
  restore_terminal();
  terminal_.reset();
}

}  // namespace nimb::tui
