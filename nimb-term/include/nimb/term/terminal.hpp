// The full-screen terminal: each draw fills a fresh buffer through a callback, compares it with the
// previous frame, lets the terminal scroll the regions whose rows moved, and sends only the cells
// still changed and the cursor, all in one write. A change of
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
  // A frame over `buffer` as it is.
  explicit Frame(Buffer& buffer) noexcept : buffer_(buffer) {}
  // A frame over a buffer that still holds an earlier frame: it starts blank, cleared where it is
  // first used unless `fill` paints it before.
  static Frame over_stale(Buffer& buffer) noexcept {
    Frame frame(buffer);
    frame.stale_ = true;
    return frame;
  }

  Buffer& buffer() noexcept {
    if (stale_) fill({});
    return buffer_;
  }
  // Paints every cell blank in `style`, which leaves nothing of what the frame held before: the
  // first stroke of a frame that covers the whole screen, and then its only pass over every cell.
  void fill(const Style& style) noexcept {
    buffer_.fill(style);
    stale_ = false;
  }
  Rect area() const noexcept { return buffer_.area(); }
  // Shows the cursor there after the frame; a frame that sets no position hides it.
  void set_cursor_position(Position p) noexcept { cursor_ = p; }
  std::optional<Position> cursor_position() const noexcept { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<Position> cursor_;
  bool stale_ = false;
};

class Terminal {
 public:
  using SizeQuery = std::function<std::expected<Size, std::error_code>()>;

  Terminal(std::unique_ptr<Output> output, SizeQuery size);
  // A size query that asks `read` again only once a SIGWINCH was caught since its last answer;
  // while no event reader catches the signal nothing tells of a resize, and it asks every time.
  static SizeQuery read_on_resize(SizeQuery read);
  // A terminal on standard output, whose size is read on a resize; fails when it cannot be read.
  static std::expected<Terminal, std::error_code> on_stdout();

  // Queries the size, lets `draw_fn` fill the frame, then writes the difference to the previous
  // frame and the cursor, between `open` and `close` (sequences such as the synchronized-update
  // ones, which neither move the cursor nor change attributes), all in one write; nothing when the
  // frame changed nothing. On a failed write the next draw repaints the whole screen.
  std::expected<void, std::error_code> draw(const std::function<void(Frame&)>& draw_fn,
                                            std::string_view open = {},
                                            std::string_view close = {});
  // Writes raw bytes, such as an escape sequence, straight to the output. The draws assume they
  // neither move the cursor nor change attributes (as the synchronized-update and clipboard
  // sequences do not).
  std::expected<void, std::error_code> write_raw(std::string_view bytes);

  // The last frame drawn.
  const Buffer& current_buffer() const noexcept { return previous_; }

 private:
  // Scrolls the regions whose rows moved between `previous_` and `next_` on the terminal and in
  // `previous_`, so that the diff is left with what did not move; the rows a scroll brings in are
  // `fill` cells. Gives the first row it scrolled (rows of `previous_` above it are as they were),
  // or nothing when it scrolled none.
  std::optional<std::uint16_t> scroll_moved_rows(const Cell& fill);

  std::unique_ptr<Output> output_;
  SizeQuery size_;
  Buffer previous_;
  Buffer next_;
  RowDigests previous_digests_;
  RowDigests next_digests_;
  // Whether `previous_digests_` describe `previous_`: frames that change a row or none skip them.
  bool digests_current_ = false;
  bool repaint_ = true;
  FrameWriter writer_;
  std::vector<CellUpdate> updates_;
  std::vector<std::uint8_t> emptied_;
  std::string bytes_;
};

}  // namespace nimb::term
