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
// The same for the rows `first` to `last` (excluded) alone, appended to `out`.
void diff_rows(const Buffer& previous, const Buffer& next, std::uint16_t first, std::uint16_t last,
               std::vector<CellUpdate>& out);

// The colours and modifiers the terminal writes and erases with.
struct Attributes {
  Color fg;
  Color bg;
  Color underline;
  Modifier modifiers = Modifier::None;
  friend bool operator==(const Attributes&, const Attributes&) noexcept = default;
};

// The blank that scrolls bring in: the commonest blank of `next` that the terminal's erase paints
// exactly, in its attributes, so that the rows a scroll leaves need the fewest cells written.
Cell scroll_fill(const Buffer& next);

// After scrolls brought rows of `fill` into `previous` (those whose `emptied` flag is set): a
// terminal keeps those lines empty until a cell is written on them, and shows any cell past a
// line's end as a plain blank. Marks, as changed, the last cell of each such row of `next` that
// shows more than a plain blank, so that its write makes the line reach every coloured cell the
// fill painted before it.
void claim_filled_rows(Buffer& previous, const Buffer& next, std::span<const std::uint8_t> emptied,
                       const Cell& fill);

// A scroll of the rows `top` to `bottom` (inclusive) by `count` rows: up when positive, so that
// row y shows what row y + count showed, down when negative. The rows the content left are blanks
// in the attributes at the time (the scroll's fill).
struct RegionScroll {
  std::uint16_t top = 0;
  std::uint16_t bottom = 0;
  std::int32_t count = 0;
  friend bool operator==(const RegionScroll&, const RegionScroll&) noexcept = default;
};

// Each row of a frame hashed in a few spans of columns, so that rows which moved can be found
// again even where a column or two of them changed (a scrollbar beside scrolled text).
class RowDigests {
 public:
  static constexpr std::size_t kSegments = 8;

  // Hashes every row of `buffer`, and takes `fill` for the cells that scrolls bring in.
  void compute(const Buffer& buffer, const Cell& fill);
  // Takes `fill` for the cells that scrolls bring in, on rows of the width last hashed.
  void set_fill(const Cell& fill);
  // Follows the scroll the terminal made, as `Buffer::scroll_rows` does.
  void scroll(const RegionScroll& s);

  // The region whose rows moved and whose scroll saves the most cells over rewriting them, when it
  // saves more than a row's worth.
  std::optional<RegionScroll> find_scroll(const RowDigests& next) const;

 private:
  std::size_t segments_ = kSegments;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::vector<std::uint64_t> rows_;   // height_ * segments_
  std::vector<std::uint64_t> blank_;  // the digests of a row of the fill

  std::size_t matches(const RowDigests& next, std::size_t next_row, std::size_t row) const;
  std::size_t blank_matches(std::size_t row) const;
};

// Encodes frames for one terminal, remembering between frames where its cursor is and whether it is
// shown. Every frame ends with the default attributes, so the next one starts from them.
class FrameWriter {
 public:
  // Appends to `out` the bytes that write `updates`, cells of the frame `next`, then place and
  // show the cursor at `cursor`, or hide it. Short runs of unchanged cells between updates are
  // written again where that is shorter than moving over them, and runs of blanks are erased.
  void encode(std::span<const CellUpdate> updates, const Buffer& next,
              std::optional<Position> cursor, std::string& out);
  // Appends the bytes that scroll a region of a screen `screen_height` rows high, bringing in rows
  // of `fill` (a blank the erase paints). Any scrolls of a frame come before its `encode`.
  void scroll(const RegionScroll& s, std::uint16_t screen_height, const Cell& fill,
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
  // The terminal's attributes: the defaults between frames, a scroll's fill after it.
  Attributes pen_;
};

}  // namespace nimb::term
