// Pipe reads and writes that wait in poll() instead of blocking in the kernel.
#include "runtime/pipe_io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace nimb::tui {
namespace {

// The standard text of a write that made no progress.
constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

// Waits until `fd` has `events`; an error for a stop request or a failing poll().
std::expected<bool, FrontendError> wait_for(int fd, short events, Instant deadline) {
  std::array<pollfd, 1> fds{pollfd{fd, events, 0}};
  auto outcome = poll_until(fds, deadline);
  // A failing poll() becomes an Io error carrying poll's error code.
  if (!outcome)
    return std::unexpected(FrontendError::io(IoError::from_error_code(outcome.error())));
  if (*outcome == PollOutcome::Cancelled) return std::unexpected(cancelled_io_error());
  // Every outcome other than Ready gives false. write_all treats false as the deadline passing.
  return *outcome == PollOutcome::Ready;
}

}  // namespace

// ECANCELED is the error number every caller sees when its task was asked to stop.
FrontendError cancelled_io_error() { return FrontendError::io(IoError::from_os(ECANCELED)); }

std::expected<std::optional<std::size_t>, FrontendError> read_now(int fd, std::span<char> into) {
  for (;;) {
    const ssize_t got = ::read(fd, into.data(), into.size());
    // A count of 0 is end of file and is returned like any other count.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // The pipe is non-blocking, so EAGAIN only means nothing has arrived yet.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(FrontendError::io(IoError::from_os(errno)));
  }
}

std::expected<std::size_t, FrontendError> read_some(int fd, std::span<char> into) {
  for (;;) {
    auto got = read_now(fd, into);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got) return **got;
    // Readable also covers a hang-up, which the next read reports as end of file.
    auto ready = wait_for(fd, POLLIN, kNoDeadline);
    // Once readable, the loop reads again. The wait itself is never the result.
    if (!ready) return std::unexpected(std::move(ready.error()));
  }
}

std::expected<std::size_t, FrontendError> read_when_ready(int fd, std::span<char> into) {
  // Poll first, then read_some, which still loops if the pipe turns out empty.
  auto ready = wait_for(fd, POLLIN, kNoDeadline);
  if (!ready) return std::unexpected(std::move(ready.error()));
  return read_some(fd, into);
}

std::expected<void, FrontendError> write_all(int fd, std::string_view first,
                                             std::string_view second, Instant deadline) {
  std::array<iovec, 2> parts{iovec{const_cast<char*>(first.data()), first.size()},
                             iovec{const_cast<char*>(second.data()), second.size()}};
  // An empty first part is skipped so the write starts at the second.
  std::size_t index = first.empty() ? 1 : 0;
  while (index < parts.size()) {
    // An empty part ends its turn without a system call. When `second` is empty, this also ends
    // the loop.
    if (parts[index].iov_len == 0) {
      ++index;
      continue;
    }
    // Only the parts from `index` on are passed, so bytes already written are never sent twice.
    const ssize_t put = ::writev(fd, &parts[index], static_cast<int>(parts.size() - index));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(FrontendError::io(IoError::from_os(errno)));
      }
      auto ready = wait_for(fd, POLLOUT, deadline);
      if (!ready) return std::unexpected(std::move(ready.error()));
      // The pipe stayed full past the deadline, so the result is WriterTimeout rather than an Io
      // error.
      if (!*ready) return std::unexpected(FrontendError::writer_timeout());
      continue;
    }
    // Without this check a write of zero bytes would loop forever.
    if (put == 0)
      return std::unexpected(FrontendError::io(IoError::own(std::string(kWriteZeroText))));
    auto left = static_cast<std::size_t>(put);
    // Consumed parts are skipped and the current part is trimmed. For example, with parts of 3 and
    // 5 bytes and 4 bytes written, left 4 covers part 0 and leaves 1. Part 1 then starts 1 byte
    // in, with length 4.
    while (index < parts.size() && left >= parts[index].iov_len) {
      left -= parts[index].iov_len;
      ++index;
    }
    if (index < parts.size()) {
      parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
      parts[index].iov_len -= left;
    }
  }
  return {};
}

}  // namespace nimb::tui
