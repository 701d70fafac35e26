// The cell buffer a frame is drawn into: one grapheme cluster and one style per cell. A cluster
// wider than one column occupies its cell and covers the cells to its right, which hold blanks.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"
#include "nimb/term/unicode.hpp"

namespace nimb::term {

// The data of a cell, which copies and compares as three words: its colours and modifiers, the
// symbol's width and size, and the symbol's bytes or the string that holds a longer one. It owns
// nothing: `Cell` manages the string.
class CellWords {
 public:
  Color fg;
  Color bg;
  Color underline_color;
  Modifier modifiers = Modifier::None;

 protected:
  static constexpr std::size_t kInlineBytes = 8;
  // `size_` of a symbol held on the heap.
  static constexpr std::uint8_t kLong = 0xFF;
  // An inline symbol, its bytes past the symbol's end zero, so that equal symbols are equal words.
  struct Text {
    char bytes[kInlineBytes];
  };

  std::uint8_t width_ = 1;
  // Bytes of the inline symbol, or kLong.
  std::uint8_t size_ = 1;
  // Always zero, so that no byte of the words is padding.
  std::uint8_t unused_ = 0;
  union {
    Text text_ = {{' '}};
    std::string* long_;
  };
};

// One cluster of a frame and its colours and modifiers. A symbol of up to eight bytes (ASCII, most
// CJK characters and emoji) is held in the cell itself, so that the common cell copies, compares
// and resets as a few words; a longer cluster (a long emoji sequence, a letter under many marks)
// is held on the heap, owned by its cell alone.
class Cell : public CellWords {
 public:
  Cell() noexcept = default;
  Cell(const Cell& other) : Cell() { *this = other; }
  Cell(Cell&& other) noexcept : Cell() { *this = std::move(other); }
  Cell& operator=(const Cell& other) {
    set_symbol(other);
    copy_attributes(other);
    return *this;
  }
  Cell& operator=(Cell&& other) noexcept {
    if (this == &other) return *this;
    drop_long_symbol();
    copy_attributes(other);
    size_ = other.size_;
    if (other.is_long()) [[unlikely]] {
      long_ = other.long_;
      other.size_ = 0;
      other.set_ascii(' ');
    } else {
      text_ = other.text_;
    }
    return *this;
  }
  ~Cell() { drop_long_symbol(); }

  std::string_view symbol() const noexcept {
    return is_long() ? std::string_view(*long_) : std::string_view(text_.bytes, size_);
  }
  // Columns the symbol takes on screen, as the display width of its text (at most 255 is kept).
  std::uint8_t width() const noexcept { return width_; }
  // Control and bidirectional formatting characters and malformed bytes become U+FFFD.
  void set_symbol(std::string_view symbol) {
    // One printable ASCII character, the most frequent symbol, needs no check.
    if (symbol.size() == 1 && is_lone_printable_ascii(symbol, 0)) {
      set_ascii(symbol.front());
      return;
    }
    set_checked_symbol(symbol);
  }
  // The symbol of `other`, already checked, with its width; this cell's colours and modifiers stay.
  void set_symbol(const Cell& other) {
    if (other.is_long()) [[unlikely]] {
      copy_long_symbol(other);
    } else {
      drop_long_symbol();
      text_ = other.text_;
      size_ = other.size_;
    }
    width_ = other.width_;
  }
  void set_style(const Style& style) noexcept;
  // Every colour and modifier of the cell, as a style that sets them all.
  Style style() const noexcept;
  // A blank in the terminal's default colours.
  void reset() noexcept {
    set_ascii(' ');
    fg = bg = underline_color = Color::reset();
    modifiers = Modifier::None;
  }

  // The symbol as one word, equal for equal symbols: its bytes when held inline (no symbol holds a
  // zero byte), a hash of them otherwise.
  std::uint64_t symbol_key() const noexcept {
    if (is_long()) [[unlikely]]
      return std::hash<std::string_view>{}(*long_);
    return std::bit_cast<std::uint64_t>(text_);
  }

  // Compared as words: this runs for every cell of every frame. The width follows from the symbol,
  // so that comparing it with the colours and modifiers changes nothing.
  friend bool operator==(const Cell& a, const Cell& b) noexcept {
    const auto x = std::bit_cast<Words>(static_cast<const CellWords&>(a));
    const auto y = std::bit_cast<Words>(static_cast<const CellWords&>(b));
    if (x[0] != y[0] || x[1] != y[1]) return false;
    // Symbols of up to eight bytes are always inline, longer ones never: the forms do not mix.
    if (a.is_long()) [[unlikely]]
      return *a.long_ == *b.long_;
    return x[2] == y[2];
  }

 private:
  friend class Buffer;

  using Words = std::array<std::uint64_t, 3>;

  bool is_long() const noexcept { return size_ == kLong; }
  // One printable ASCII character, which shows as it is in one column.
  void set_ascii(char c) noexcept {
    drop_long_symbol();
    text_ = Text{{c}};
    size_ = 1;
    width_ = 1;
  }
  void drop_long_symbol() noexcept {
    if (is_long()) [[unlikely]] {
      delete long_;
      text_ = Text{};
      size_ = 0;
    }
  }
  void copy_long_symbol(const Cell& other);
  void copy_attributes(const Cell& other) noexcept {
    fg = other.fg;
    bg = other.bg;
    underline_color = other.underline_color;
    modifiers = other.modifiers;
    width_ = other.width_;
  }
  void set_checked_symbol(std::string_view symbol);
  // The words of a cell that holds its symbol inline, in place of this cell's.
  void assign_words(const CellWords& words) noexcept {
    drop_long_symbol();
    static_cast<CellWords&>(*this) = words;
  }
};

static_assert(sizeof(Cell) == 24 && sizeof(CellWords) == 24 &&
                  std::is_trivially_copyable_v<CellWords> &&
                  std::has_unique_object_representations_v<CellWords>,
              "a cell is three words: the attributes, then its symbol");

// Moves rows `top` to `bottom` (inclusive) of a row-major grid with `stride` items a row up by
// `count` rows, or down when `count` is negative, as a terminal scrolls a region; the rows the
// content left get `blank`.
template <class T>
void scroll_grid_rows(std::span<T> grid, std::size_t stride, std::size_t top, std::size_t bottom,
                      std::ptrdiff_t count, const T& blank) {
  if (count == 0 || top > bottom) return;
  const auto first = grid.begin() + static_cast<std::ptrdiff_t>(top * stride);
  const auto last = grid.begin() + static_cast<std::ptrdiff_t>((bottom + 1) * stride);
  const auto rows = static_cast<std::ptrdiff_t>(bottom - top + 1);
  const std::ptrdiff_t moved = std::min(count < 0 ? -count : count, rows);
  const auto shift = moved * static_cast<std::ptrdiff_t>(stride);
  if (count > 0) {
    std::move(first + shift, last, first);
    std::fill(last - shift, last, blank);
  } else {
    std::move_backward(first, last - shift, last);
    std::fill(first, first + shift, blank);
  }
}

class Buffer {
 public:
  explicit Buffer(Rect area = {});

  Rect area() const noexcept { return area_; }
  // The cell at an absolute position, or null outside the buffer's area.
  Cell* cell(Position p) noexcept;
  const Cell* cell(Position p) const noexcept;
  std::span<const Cell> content() const noexcept { return cells_; }

  // Every cell blank in the default colours.
  void reset() noexcept { fill(Style{}); }
  // Every cell blank, with `style` patched over the default colours: a reset and a `set_style` of
  // the whole area in one pass.
  void fill(const Style& style) noexcept;
  // A new area of blank cells.
  void resize(Rect area);

  // Writes `text` from (x, y) on one row with `style` patched over each written cell, at most
  // `max_width` columns and never past the buffer's right edge. Clusters that hold a control
  // character or have no width are skipped; a wider cluster resets the cells it covers; writing
  // stops at the first cluster that does not fit. Returns the column after the last written cell.
  std::uint16_t set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                            std::size_t max_width, const Style& style);
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                           const Style& style) {
    return set_stringn(x, y, text, 0xFFFF, style);
  }
  std::uint16_t set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width);
  // Each span is written with the line's style patched by the span's own.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);
  std::uint16_t set_spans(std::uint16_t x, std::uint16_t y, std::span<const Span> spans,
                          std::size_t max_width, const Style& line_style = {});

  // Patches `style` over every cell of the rectangle that lies in the buffer.
  void set_style(Rect rect, const Style& style) noexcept;
  // Resets every cell of the rectangle that lies in the buffer.
  void clear(Rect rect) noexcept;
  // Moves the rows `top` to `bottom` (inclusive, relative to the area) up by `count`, or down when
  // negative; the rows left behind are `blank` cells.
  void scroll_rows(std::uint16_t top, std::uint16_t bottom, std::int32_t count,
                   const Cell& blank = Cell{}) {
    scroll_grid_rows(std::span<Cell>(cells_), area_.width, top, bottom, count, blank);
  }

  // The rows as text, each cell's symbol in turn, skipping the cells covered by a wider cluster.
  std::vector<std::string> lines() const;

 private:
  // Writes the clusters of `text` from x on row y within `remaining` columns, advancing both; false
  // when a cluster did not fit.
  bool write_clusters(std::uint16_t& x, std::uint16_t y, std::string_view text,
                      std::size_t& remaining, const Style& style);
  std::size_t index_of(Position p) const noexcept {
    return static_cast<std::size_t>(p.y - area_.y) * area_.width + (p.x - area_.x);
  }

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace nimb::term
