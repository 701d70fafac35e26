// The full-screen terminal: each draw fills a fresh buffer through a callback, compares it with the
// previous frame and sends only the changed cells and the cursor, all in one write. A change of
// size clears the screen and redraws in full.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/frame_writer.hpp"
#include "nimb/term/geometry.hpp"

namespace nimb::term {

// Where a terminal's bytes go.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::expected<void, std::error_code> write(std::string_view bytes) = 0;
};

// Writes to a file descriptor it does not own.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) noexcept : fd_(fd) {}
  std::expected<void, std::error_code> write(std::string_view bytes) override;

 private:
  int fd_;
};

// One frame being drawn: its buffer, the screen area and the cursor slot.
class Frame {
 public:
  explicit Frame(Buffer& buffer) noexcept : buffer_(buffer) {}

  Buffer& buffer() noexcept { return buffer_; }
  Rect area() const noexcept { return buffer_.area(); }
  // Shows the cursor there after the frame; a frame that sets no position hides it.
  void set_cursor_position(Position p) noexcept { cursor_ = p; }
  std::optional<Position> cursor_position() const noexcept { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  using SizeQuery = std::function<std::expected<Size, std::error_code>()>;

  Terminal(std::unique_ptr<Output> output, SizeQuery size);
  // A terminal on standard output; fails when its size cannot be read.
  static std::expected<Terminal, std::error_code> on_stdout();

  // Queries the size, lets `draw_fn` fill the frame, then writes the difference to the previous
  // frame and the cursor. On a failed write the next draw repaints the whole screen.
  std::expected<void, std::error_code> draw(const std::function<void(Frame&)>& draw_fn);
  // Writes raw bytes, such as an escape sequence, straight to the output. The draws assume they
  // neither move the cursor nor change attributes (as the synchronized-update and clipboard
  // sequences do not).
  std::expected<void, std::error_code> write_raw(std::string_view bytes);

  // The last frame drawn.
  const Buffer& current_buffer() const noexcept { return previous_; }

 private:
  std::unique_ptr<Output> output_;
  SizeQuery size_;
  Buffer previous_;
  Buffer next_;
  bool repaint_ = true;
  FrameWriter writer_;
  std::vector<CellUpdate> updates_;
  std::string bytes_;
};

}  // namespace nimb::term
