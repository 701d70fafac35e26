// Newline framing of the backend's standard output: frames are cut at line feeds out of one
// receive buffer, never searched twice and never held beyond the frame limit plus two bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/frontend_error.hpp"
#include "runtime/read_pacing.hpp"
#include "runtime/saturating.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui::framing {

inline constexpr std::size_t kReadChunk = 8192;

using nimb::tui::saturating_add;

// The decoder's state over one non-blocking stream, for the life of the reader.
class FrameReader {
 public:
  explicit FrameReader(UniqueFd stream);
  FrameReader(FrameReader&&) noexcept = default;
  FrameReader& operator=(FrameReader&&) noexcept = default;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  ~FrameReader() = default;

  // Bytes received and not yet handed out as frames.
  std::size_t buffered() const noexcept { return end_ - begin_; }
  // The receive buffer's size, which the limit bounds.
  std::size_t capacity() const noexcept { return capacity_; }
  // Whether a whole frame is already received, so that the next call to next_frame returns without
  // reading. The search goes on from where the last one stopped and next_frame's goes on from here.
  bool holds_frame() noexcept;
  // Whether the last read found the stream empty (read less than it asked for).
  bool drained() const noexcept { return drained_; }
  // Reads from here on at `pacing`'s pace: with no bytes held, a read after a short one may wait
  // through the loop's hold. The pacing outlives the reader.
  void pace_with(ReadPacing* pacing) noexcept { pacing_ = pacing; }

 private:
  friend std::expected<std::optional<std::string_view>, FrontendError> next_frame(
      FrameReader& reader, std::uint64_t limit);

  // Moves the unconsumed bytes to the front and makes room for `wanted` more, growing the buffer
  // to at most `bound` bytes unless the bytes held need more.
  void make_room(std::size_t wanted, std::uint64_t bound);

  UniqueFd stream_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  // Unconsumed bytes are [begin_, end_); the first `scanned_` of them hold no line feed.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;
  // Whether the last read gave fewer bytes than it asked for, so that the next one waits first.
  bool drained_ = false;
  ReadPacing* pacing_ = nullptr;
};

// The next frame without its line feed (and one carriage return before it), or none at a clean end
// of the stream. The frame is a view into the reader's buffer, valid until the next call. Fails
// with FrameTooLarge (payload over `limit`, or more than limit + 1 bytes without a line feed, or
// more than `limit` bytes cut off by the end), IncompleteFrame (other bytes cut off by the end) or
// Io.
std::expected<std::optional<std::string_view>, FrontendError> next_frame(FrameReader& reader,
                                                                         std::uint64_t limit);

}  // namespace nimb::tui::framing

namespace nimb::tui::transport {

// Writes `payload` and a line feed to the non-blocking `stream`, or nothing when the payload is
// over `limit` (FrameTooLarge). Io for a failed or zero-byte write; WriterTimeout when `deadline`
// passes first.
std::expected<void, FrontendError> write_frame(const UniqueFd& stream, std::string_view payload,
                                               std::uint64_t limit, Instant deadline);

}  // namespace nimb::tui::transport
