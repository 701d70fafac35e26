// Drawing by difference: the cells that changed between two frames, and the escape sequences that
// put them on screen with as few cursor moves and attribute changes as the terminal's known state
// allows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"

namespace nimb::term {

struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  const Cell* cell = nullptr;
};

// The cells of `next` that differ from `previous` (both of the same area), in row order. Cells
// covered by a wide cluster of `next` are left out; cells that a wide cluster of `previous` covered
// are written again, since the terminal blanked them when the cluster went.
void diff_buffers(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& out);

// Encodes frames for one terminal, remembering between frames where its cursor is and whether it is
// shown. Every frame ends with the default attributes, so the next one starts from them.
class FrameWriter {
 public:
  // Appends to `out` the bytes that write `updates` on a screen of `screen` cells, then place and
  // show the cursor at `cursor`, or hide it.
  void encode(std::span<const CellUpdate> updates, Size screen, std::optional<Position> cursor,
              std::string& out);
  // The terminal's cursor is no longer known, after a failed write or a clear.
  void forget_cursor() noexcept {
    cursor_at_.reset();
    cursor_visible_.reset();
  }
  void forget_position() noexcept { cursor_at_.reset(); }

 private:
  std::optional<Position> cursor_at_;
  std::optional<bool> cursor_visible_;
};

}  // namespace nimb::term
