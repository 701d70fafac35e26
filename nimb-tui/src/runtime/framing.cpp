// The frame decoder and the frame writer.
#include "runtime/framing.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/pipe_io.hpp"

namespace nimb::tui::framing {

FrameReader::FrameReader(UniqueFd stream)
    : stream_(std::move(stream)), buffer_(new char[kReadChunk]), capacity_(kReadChunk) {}

void FrameReader::make_room(std::size_t wanted, std::uint64_t bound) {
  const std::size_t held = end_ - begin_;
  if (begin_ != 0) {
    // Once per read, not per frame: the bytes that stay are at most one partial frame.
    std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    begin_ = 0;
    end_ = held;
  }
  if (capacity_ - end_ >= wanted) return;
  // Doubling keeps growth linear; the bound keeps a long frame from costing more than it holds.
  const std::uint64_t doubled = std::min<std::uint64_t>(capacity_ * std::uint64_t{2}, bound);
  const std::size_t grown = std::max(static_cast<std::size_t>(doubled), end_ + wanted);
  std::unique_ptr<char[]> bigger(new char[grown]);
  std::memcpy(bigger.get(), buffer_.get(), held);
  buffer_ = std::move(bigger);
  capacity_ = grown;
}

bool FrameReader::holds_frame() noexcept {
  const char* const start = buffer_.get() + begin_;
  const std::size_t held = end_ - begin_;
  const auto* found =
      static_cast<const char*>(std::memchr(start + scanned_, '\n', held - scanned_));
  // Every byte before a found line feed, or all of them, is known to hold none.
  scanned_ = found != nullptr ? static_cast<std::size_t>(found - start) : held;
  return found != nullptr;
}

std::expected<std::optional<std::string_view>, FrontendError> next_frame(FrameReader& reader,
                                                                         std::uint64_t limit) {
  for (;;) {
    char* const data = reader.buffer_.get();
    const std::size_t held = reader.end_ - reader.begin_;
    const char* const start = data + reader.begin_;
    const auto* found = static_cast<const char*>(
        std::memchr(start + reader.scanned_, '\n', held - reader.scanned_));
    if (found != nullptr) {
      std::size_t length = static_cast<std::size_t>(found - start);
      reader.begin_ += length + 1;
      reader.scanned_ = 0;
      if (length > 0 && start[length - 1] == '\r') --length;
      if (length > limit) return std::unexpected(FrontendError::frame_too_large(limit));
      return std::string_view(start, length);
    }

    if (held > saturating_add(limit, 1)) {
      return std::unexpected(FrontendError::frame_too_large(limit));
    }
    reader.scanned_ = held;
    const std::uint64_t room = saturating_add(limit, 2) - held;
    if (room == 0) return std::unexpected(FrontendError::frame_too_large(limit));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, kReadChunk));
    reader.make_room(want, saturating_add(limit, 2));
    const std::span<char> into{reader.buffer_.get() + reader.end_, want};
    // Only a reader that holds no part of a frame is held: a long frame is read as it comes.
    auto got = reader.pacing_ != nullptr
                   ? reader.pacing_->read(reader.stream_.get(), into, reader.drained_, held == 0)
               : reader.drained_ ? read_when_ready(reader.stream_.get(), into)
                                 : read_some(reader.stream_.get(), into);
    if (!got) return std::unexpected(std::move(got.error()));
    reader.drained_ = *got < want;
    if (*got > 0) {
      reader.end_ += *got;
      continue;
    }
    // End of file.
    reader.begin_ = reader.end_ = reader.scanned_ = 0;
    if (held == 0) return std::nullopt;
    if (held > limit) return std::unexpected(FrontendError::frame_too_large(limit));
    return std::unexpected(FrontendError::incomplete_frame());
  }
}

}  // namespace nimb::tui::framing

namespace nimb::tui::transport {

std::expected<void, FrontendError> write_frame(const UniqueFd& stream, std::string_view payload,
                                               std::uint64_t limit, Instant deadline) {
  if (payload.size() > limit) return std::unexpected(FrontendError::frame_too_large(limit));
  return write_all(stream.get(), payload, "\n", deadline);
}

}  // namespace nimb::tui::transport
