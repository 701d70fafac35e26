// Raw mode, terminal size and raw writes over termios, ioctl and write(2).
#include "nimb/term/tty.hpp"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <mutex>
#include <optional>

namespace nimb::term {

namespace {

// The descriptor that was switched to raw mode, with its settings from before the switch.
struct SavedMode {
  int fd = -1;
  termios original{};
};

// Process-wide, since the terminal is: the restore may run from any thread that is ending the
// program.
std::mutex saved_mutex;
// This is set only while raw mode is on.
std::optional<SavedMode> saved_mode;

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<void, std::error_code> enable_raw_mode(int fd) {
  const std::lock_guard lock(saved_mutex);
  // A second call does nothing while raw mode is on, even for another fd; only the first fd's
  // settings are saved and restored.
  if (saved_mode) return {};
  termios original{};
  if (tcgetattr(fd, &original) != 0) return std::unexpected(last_error());
  termios raw = original;
  cfmakeraw(&raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return std::unexpected(last_error());
  // Saved only after tcsetattr succeeds, so a failed switch leaves nothing to restore.
  saved_mode = SavedMode{fd, original};
  return {};
}

std::expected<void, std::error_code> disable_raw_mode() {
  const std::lock_guard lock(saved_mutex);
  if (!saved_mode) return {};
  if (tcsetattr(saved_mode->fd, TCSANOW, &saved_mode->original) != 0) {
    return std::unexpected(last_error());
  }
  // Cleared only on success, so a failed restore can be tried again.
  saved_mode.reset();
  return {};
}

bool raw_mode_enabled() noexcept {
  const std::lock_guard lock(saved_mutex);
  return saved_mode.has_value();
}

std::expected<Size, std::error_code> terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::unexpected(last_error());
  // Columns come first, then rows.
  return Size{ws.ws_col, ws.ws_row};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A write interrupted by a signal is retried. A partial write loops with the bytes that
      // remain.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write that takes no bytes is reported as an I/O error rather than retried in a loop.
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace nimb::term
