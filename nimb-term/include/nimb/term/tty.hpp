// Terminal control over POSIX: raw mode through termios (the original settings saved once and put
// back), the terminal's size, and writing raw bytes such as escape sequences.
#pragma once

#include <unistd.h>

#include <expected>
#include <string_view>
#include <system_error>

#include "nimb/term/geometry.hpp"

namespace nimb::term {

// Puts the terminal on `fd` into raw mode, keeping its settings for `disable_raw_mode`. Entering
// again while raw mode is on changes nothing.
std::expected<void, std::error_code> enable_raw_mode(int fd = STDIN_FILENO);
// Puts back the settings saved by `enable_raw_mode`; without raw mode on it does nothing. Safe to
// call from any thread and any number of times.
std::expected<void, std::error_code> disable_raw_mode();
bool raw_mode_enabled() noexcept;

// Columns and rows of the terminal on `fd`.
std::expected<Size, std::error_code> terminal_size(int fd = STDOUT_FILENO);

// Writes all of `bytes`, resuming after interrupted and partial writes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace nimb::term
