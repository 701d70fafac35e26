// Reads and writes on the backend's non-blocking pipes: every wait is a poll() that also watches
// the running task's stop request, so a stopped task never stays blocked on a silent backend.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/frontend_error.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui {

// What a pipe operation gives when its task is asked to stop while it waits.
FrontendError cancelled_io_error();

// One read of at most `into.size()` bytes, waiting until some arrive: the count, 0 at end of file.
std::expected<std::size_t, FrontendError> read_some(int fd, std::span<char> into);
// The same, waiting in poll() before the first read: after a short read the pipe is most likely
// empty, and a read that fails first would only cost a system call.
std::expected<std::size_t, FrontendError> read_when_ready(int fd, std::span<char> into);
// The same without waiting: none while nothing has arrived.
std::expected<std::optional<std::size_t>, FrontendError> read_now(int fd, std::span<char> into);

// Writes every byte of `first` and then of `second`, repeating partial writes. The deadline passing
// first gives WriterTimeout; a write that accepts zero bytes is an Io failure of its own.
std::expected<void, FrontendError> write_all(int fd, std::string_view first,
                                             std::string_view second, Instant deadline);

}  // namespace nimb::tui
