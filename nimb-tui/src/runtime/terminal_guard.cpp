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
constexpr std::string_view kEndSynchronizedUpdate = "\x1b[?2026l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

// What a terminating signal writes in its single write: the same restore as `restore_terminal`.
constexpr char kSignalRestore[] = "\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l";
constexpr char kSignalRestoreWithMouse[] =
    "\x1b[?1000l\x1b[?1006l\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l";

constexpr std::array kRestoringSignals = {SIGTERM, SIGHUP, SIGQUIT};

// Set when mouse reporting was switched on; cleared only once the switch-off has been written, so
// a restore that failed to write it leaves the next one to try again.
std::atomic<bool> mouse_reporting{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The terminal settings from before raw mode, for the signal handler, which cannot take the lock
// that guards nimb-term's copy. Written before the handlers are installed.
termios signal_saved_mode{};
std::atomic<bool> signal_saved_mode_valid{false};

std::array<struct sigaction, kRestoringSignals.size()> previous_actions{};
std::array<bool, kRestoringSignals.size()> handler_installed{};
std::atomic<bool> handlers_installed{false};

extern "C" void restore_on_signal(int signal) {
  const int saved_errno = errno;
  if (signal_saved_mode_valid.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &signal_saved_mode);
  const bool mouse = mouse_reporting.load();
  const char* bytes = mouse ? kSignalRestoreWithMouse : kSignalRestore;
  const std::size_t length = mouse ? sizeof kSignalRestoreWithMouse - 1 : sizeof kSignalRestore - 1;
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, bytes, length);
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
    if (handler_installed[i]) ::sigaction(kRestoringSignals[i], &previous_actions[i], nullptr);
    handler_installed[i] = false;
  }
}

bool write_stdout(std::string_view bytes) noexcept {
  return nimb::term::write_all(STDOUT_FILENO, bytes).has_value();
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
  if (mouse_enabled) {
    mouse_reporting.exchange(true);
    if (auto written = nimb::term::write_all(STDOUT_FILENO, kMouseOn); !written) {
      restore_terminal();
      return std::unexpected(FrontendError::io(IoError::from_error_code(written.error())));
    }
  }
  auto terminal = nimb::term::Terminal::on_stdout();
  if (!terminal) {
    restore_terminal();
    return std::unexpected(FrontendError::io(IoError::from_error_code(terminal.error())));
  }
  return std::move(*terminal);
}

void restore_terminal() noexcept {
  [[maybe_unused]] const auto left_raw = nimb::term::disable_raw_mode();
  if (mouse_reporting.load() && write_stdout(kMouseOff)) mouse_reporting.exchange(false);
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

void TerminalGuard::release() noexcept {
  if (!terminal_) return;
  restore_terminal();
  terminal_.reset();
}

}  // namespace nimb::tui
