// Entering and restoring the terminal, and the restore that a terminating signal writes while it
// is entered.
#include "runtime/terminal_guard.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "nimb/term/tty.hpp"
#include "runtime/termination.hpp"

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

// Each set when its mode was switched on; cleared only once the switch-off has been written, so a
// restore that failed to write it leaves the next one to try again.
std::atomic<bool> mouse_reporting{false};
std::atomic<bool> modified_keys{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// From a successful enter to the next restore: while it is clear, nothing may be drawn.
std::atomic<bool> terminal_entered{false};

// The terminal settings from before raw mode, for the signal handler, which cannot take the lock
// that guards nimb-term's copy. Written before the signal restore is set.
termios signal_saved_mode{};
std::atomic<bool> signal_saved_mode_valid{false};
// From the enter that set the signal restore to the restore that clears it.
std::atomic<bool> signal_restore_set{false};

// The restore of a terminating signal: raw mode left and the same sequences as
// `restore_terminal`, in a single write.
void restore_from_signal() noexcept {
  if (signal_saved_mode_valid.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &signal_saved_mode);
  const std::string_view bytes =
      kSignalRestores[(mouse_reporting.load() ? 2U : 0U) | (modified_keys.load() ? 1U : 0U)];
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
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
  if (fresh && !signal_restore_set.load()) {
    signal_saved_mode = before;
    signal_saved_mode_valid.store(true);
  }
  signal_restore_set.store(true);
  termination::set_signal_restore(restore_from_signal);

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
  signal_restore_set.store(false);
  termination::clear_signal_restore();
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
