// The drainer's ring: allocated once, trimmed by moving its start, never by moving bytes.
#include "runtime/stderr_drainer.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runtime/framing.hpp"
#include "runtime/pipe_io.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui::runtime {
namespace {

class TailRing {
 public:
  static constexpr std::size_t kCapacity = StderrTail::kRetainedLimit;

  TailRing() : bytes_(new char[kCapacity]) {}

  // `piece` is at most one read, never more than the ring holds.
  void append(std::span<const char> piece) {
    if (size_ + piece.size() > kCapacity) drop(size_ + piece.size() - kCapacity);
    const std::size_t at = (start_ + size_) % kCapacity;
    const std::size_t first = std::min(piece.size(), kCapacity - at);
    std::memcpy(bytes_.get() + at, piece.data(), first);
    std::memcpy(bytes_.get(), piece.data() + first, piece.size() - first);
    size_ += piece.size();
  }

  StderrTail take() const {
    StderrTail tail;
    tail.retained.reserve(size_);
    const std::size_t first = std::min(size_, kCapacity - start_);
    tail.retained.append(bytes_.get() + start_, first);
    tail.retained.append(bytes_.get(), size_ - first);
    tail.dropped_bytes = dropped_;
    return tail;
  }

 private:
  void drop(std::size_t count) {
    start_ = (start_ + count) % kCapacity;
    size_ -= count;
    dropped_ = framing::saturating_add(dropped_, count);
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::uint64_t dropped_ = 0;
};

static_assert(framing::kReadChunk <= TailRing::kCapacity);

// The largest a pipe grows without privileges, for a pipe whose capacity cannot be asked.
constexpr std::size_t kMaxPipeBytes = std::size_t{1} << 20;

}  // namespace

std::expected<StderrTail, FrontendError> drain_backend_stderr(UniqueFd backend_stderr,
                                                              WatchReceiver backend_exited) {
  TailRing ring;
  std::array<char, framing::kReadChunk> piece;
  // Once the backend has exited, what is left to read: everything it wrote is in the pipe
  // already, so at most the pipe's capacity, whatever a helper keeps adding.
  std::optional<std::size_t> left;
  for (;;) {
    auto got = read_now(backend_stderr.get(), piece);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got) {
      if (**got == 0) break;
      ring.append(std::span<const char>(piece.data(), **got));
      if (left) {
        if (**got >= *left) break;
        *left -= **got;
      }
      continue;
    }
    if (left) break;
    // Readable also covers a hang-up, which the next read reports as end of file.
    std::array<pollfd, 2> watched{pollfd{backend_stderr.get(), POLLIN, 0},
                                  pollfd{backend_exited.wake_fd(), POLLIN, 0}};
    auto woke = poll_until(watched, kNoDeadline);
    if (!woke) return std::unexpected(FrontendError::io(IoError::from_error_code(woke.error())));
    if (*woke == PollOutcome::Cancelled) return std::unexpected(cancelled_io_error());
    if (watched[1].revents != 0) {
      backend_exited.take_wake();
      if (backend_exited.value()) {
        const int capacity = ::fcntl(backend_stderr.get(), F_GETPIPE_SZ);
        left = capacity > 0 ? static_cast<std::size_t>(capacity) : kMaxPipeBytes;
      }
    }
  }
  backend_stderr.reset();
  return ring.take();
}

}  // namespace nimb::tui::runtime
