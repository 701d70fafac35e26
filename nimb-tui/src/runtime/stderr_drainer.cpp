// The drainer's ring: allocated once, trimmed by moving its start, never by moving bytes.
#include "runtime/stderr_drainer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "runtime/framing.hpp"
#include "runtime/pipe_io.hpp"

namespace nimb::tui::lib {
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

}  // namespace

std::expected<StderrTail, FrontendError> drain_backend_stderr(UniqueFd backend_stderr) {
  TailRing ring;
  std::array<char, framing::kReadChunk> piece;
  for (;;) {
    auto got = read_some(backend_stderr.get(), piece);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    ring.append(std::span<const char>(piece.data(), *got));
  }
  backend_stderr.reset();
  return ring.take();
}

}  // namespace nimb::tui::lib
