// The buffer diff and its encoding as cursor moves, SGR changes and cell symbols.
#include "nimb/term/frame_writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <functional>
#include <string_view>
#include <utility>

namespace nimb::term {

void diff_rows(const Buffer& previous, const Buffer& next, std::uint16_t first, std::uint16_t last,
               std::vector<CellUpdate>& out) {
  const Rect area = next.area();
  const auto prev_cells = previous.content();
  const auto next_cells = next.content();
  for (std::uint16_t row = first; row < last && row < area.height; ++row) {
    std::size_t i = static_cast<std::size_t>(row) * area.width;
    std::size_t skip = 0;         // cells still covered by a wide cluster of `next`
    std::size_t invalidated = 0;  // cells still under a wide cluster of either frame
    for (std::uint16_t col = 0; col < area.width; ++col, ++i) {
      if (skip == 0 && invalidated == 0) {
        // Unchanged cells one column wide leave nothing to track: the run of them is passed over.
        while (col < area.width && next_cells[i].width() <= 1 && next_cells[i] == prev_cells[i]) {
          ++col;
          ++i;
        }
        if (col == area.width) break;
      }
      const Cell& cur = next_cells[i];
      const Cell& old = prev_cells[i];
      if (skip == 0 && (invalidated > 0 || !(cur == old))) {
        out.push_back({static_cast<std::uint16_t>(area.x + col),
                       static_cast<std::uint16_t>(area.y + row), &cur});
      }
      const std::size_t cur_width = cur.width() > 1 ? cur.width() : 1u;
      const std::size_t old_width = old.width() > 1 ? old.width() : 1u;
      skip = skip > 0 ? skip - 1 : cur_width - 1;
      const std::size_t widest = cur_width > old_width ? cur_width : old_width;
      invalidated = (widest > invalidated ? widest : invalidated) - 1;
    }
  }
}

void diff_buffers(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& out) {
  diff_rows(previous, next, 0, next.area().height, out);
}

namespace {

Attributes attributes_of(const Cell& c) { return {c.fg, c.bg, c.underline_color, c.modifiers}; }

void append_number(std::string& out, unsigned value) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The parameters of one SGR sequence, built without allocating: the longest, a reset with every
// modifier and three RGB colours, takes under 70 bytes.
class Codes {
 public:
  void add(unsigned value) {
    if (size_ > 0) data_[size_++] = ';';
    size_ = static_cast<std::size_t>(std::to_chars(data_ + size_, data_ + sizeof data_, value).ptr -
                                     data_);
  }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[96];
  std::size_t size_ = 0;
};

// `base` is 30 for the foreground, 40 for the background and 50 for the underline colour.
void add_color(Codes& codes, Color c, unsigned base) {
  switch (c.kind) {
    case Color::Kind::Reset:
      codes.add(base + 9);
      return;
    case Color::Kind::Indexed:
      if (base != 50 && c.index() < 8) {
        codes.add(base + c.index());
      } else if (base != 50 && c.index() < 16) {
        codes.add(base + 60 + c.index() - 8);
      } else {
        codes.add(base + 8);
        codes.add(5);
        codes.add(c.index());
      }
      return;
    case Color::Kind::Rgb:
      codes.add(base + 8);
      codes.add(2);
      codes.add(c.r);
      codes.add(c.g);
      codes.add(c.b);
      return;
  }
}

struct ModifierCode {
  Modifier modifier;
  unsigned on;
  unsigned off;
};

constexpr ModifierCode kModifierCodes[] = {
    {Modifier::Bold, 1, 22},       {Modifier::Dim, 2, 22},      {Modifier::Italic, 3, 23},
    {Modifier::Underlined, 4, 24}, {Modifier::Reversed, 7, 27}, {Modifier::CrossedOut, 9, 29},
};

void add_modifiers_on(Codes& codes, Modifier set) {
  for (const ModifierCode& m : kModifierCodes) {
    if (contains(set, m.modifier)) codes.add(m.on);
  }
}

Codes change_codes(const Attributes& from, const Attributes& to) {
  Codes codes;
  Modifier now = from.modifiers;
  const Modifier removed = from.modifiers & ~to.modifiers;
  // Bold and dim share one "normal intensity" code, which ends both.
  if ((removed & (Modifier::Bold | Modifier::Dim)) != Modifier::None) {
    codes.add(22);
    now &= ~(Modifier::Bold | Modifier::Dim);
  }
  for (const ModifierCode& m : kModifierCodes) {
    if (m.off != 22 && contains(removed, m.modifier)) {
      codes.add(m.off);
      now &= ~m.modifier;
    }
  }
  add_modifiers_on(codes, to.modifiers & ~now);
  if (!(from.fg == to.fg)) add_color(codes, to.fg, 30);
  if (!(from.bg == to.bg)) add_color(codes, to.bg, 40);
  if (!(from.underline == to.underline)) add_color(codes, to.underline, 50);
  return codes;
}

Codes reset_codes(const Attributes& to) {
  Codes codes;
  codes.add(0);
  add_modifiers_on(codes, to.modifiers);
  if (to.fg.kind != Color::Kind::Reset) add_color(codes, to.fg, 30);
  if (to.bg.kind != Color::Kind::Reset) add_color(codes, to.bg, 40);
  if (to.underline.kind != Color::Kind::Reset) add_color(codes, to.underline, 50);
  return codes;
}

void append_sgr(std::string& out, const Attributes& from, const Attributes& to) {
  const Codes change = change_codes(from, to);
  const Codes reset = reset_codes(to);
  out.append("\x1b[");
  out.append(reset.size() < change.size() ? reset.view() : change.view());
  out.push_back('m');
}

void append_csi(std::string& out, unsigned count, char final_byte) {
  out.append("\x1b[");
  if (count != 1) append_number(out, count);
  out.push_back(final_byte);
}

// Keeps `candidate` in `best` when it is shorter.
void keep_shorter(std::string& best, std::string candidate) {
  if (candidate.size() < best.size()) best = std::move(candidate);
}

// The move along a row from column `from` to `to`, by CR when it goes to the first column.
std::string horizontal_move(std::uint16_t from, std::uint16_t to) {
  std::string move;
  if (to == from) return move;
  if (to == 0) return "\r";
  if (to > from) {
    append_csi(move, static_cast<unsigned>(to - from), 'C');
  } else {
    append_csi(move, static_cast<unsigned>(from - to), 'D');
    std::string from_start = "\r";
    append_csi(from_start, to, 'C');
    keep_shorter(move, std::move(from_start));
  }
  return move;
}

void append_move(std::string& out, std::optional<Position> from, Position to) {
  std::string best = "\x1b[";
  if (to.x == 0 && to.y == 0) {
    best.push_back('H');
  } else {
    append_number(best, to.y + 1u);
    if (to.x != 0) {
      best.push_back(';');
      append_number(best, to.x + 1u);
    }
    best.push_back('H');
  }
  if (from) {
    if (from->y == to.y) {
      keep_shorter(best, horizontal_move(from->x, to.x));
    } else if (to.y == from->y + 1) {
      // The line feed keeps the column, which the carriage return before it sets to the first.
      std::string next_line = "\r\n";
      if (to.x != 0) append_csi(next_line, to.x, 'C');
      keep_shorter(best, std::move(next_line));
    } else if (to.x == from->x) {
      std::string vertical;
      if (to.y > from->y) {
        append_csi(vertical, static_cast<unsigned>(to.y - from->y), 'B');
      } else {
        append_csi(vertical, static_cast<unsigned>(from->y - to.y), 'A');
      }
      keep_shorter(best, std::move(vertical));
    }
  }
  out.append(best);
}

// Bytes of the SGR sequence that changes `from` into `to`; none when they are equal.
std::size_t sgr_size(const Attributes& from, const Attributes& to) {
  if (from == to) return 0;
  return 3 + std::min(change_codes(from, to).size(), reset_codes(to).size());
}

std::string_view shown_symbol(const Cell& cell) {
  return cell.symbol().empty() ? std::string_view(" ") : cell.symbol();
}

// A blank that the terminal's erase paints exactly: no modifier and no underline colour, so that
// only the background (and the foreground, which nothing shows) is taken from the attributes.
bool erasable(const Cell& cell) {
  return cell.symbol() == " " && cell.modifiers == Modifier::None &&
         cell.underline_color.kind == Color::Kind::Reset;
}

// A blank the terminal shows as nothing but its own background, in whatever foreground.
bool plain_blank(const Cell& cell) { return erasable(cell) && cell.bg.kind == Color::Kind::Reset; }

// Whether a line that shows the cells of `next` on row `y` holds content past column `x`.
bool content_after(const Buffer& next, std::uint16_t y, std::uint16_t x) {
  for (; x < next.area().right(); ++x) {
    if (!plain_blank(*next.cell({x, y}))) return true;
  }
  return false;
}

// How many cells from `from` on its row are the same cell as the one there.
std::uint16_t same_cells_from(const Buffer& next, Position from) {
  const Cell& first = *next.cell(from);
  std::uint16_t x = from.x;
  while (x < next.area().right() && *next.cell({x, from.y}) == first) ++x;
  return static_cast<std::uint16_t>(x - from.x);
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Folds one cell into a row's hash. Its parts are spread by multiplications that do not wait on
// one another, so that the chain from cell to cell is one xor and one multiplication long.
std::uint64_t hash_cell(std::uint64_t h, const Cell& c) {
  const std::uint64_t colors = std::uint64_t{std::bit_cast<std::uint32_t>(c.fg)} |
                               std::uint64_t{std::bit_cast<std::uint32_t>(c.bg)} << 32;
  const std::uint64_t rest = std::uint64_t{std::bit_cast<std::uint32_t>(c.underline_color)} |
                             std::uint64_t{static_cast<std::uint8_t>(c.modifiers)} << 32;
  const std::uint64_t value = colors * 0x9e3779b97f4a7c15ull ^ rest * 0xc2b2ae3d27d4eb4full ^
                              c.symbol_key() * 0x165667b19e3779f9ull;
  return std::rotl(h ^ value, 23) * kFnvPrime;
}

std::uint64_t hash_cells(std::span<const Cell> cells) {
  std::uint64_t h = kFnvOffset;
  for (const Cell& c : cells) h = hash_cell(h, c);
  return h;
}

// The hash of `count` cells that are all `cell`, as `hash_cells` gives it.
std::uint64_t hash_repeated(const Cell& cell, std::size_t count) {
  std::uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < count; ++i) h = hash_cell(h, cell);
  return h;
}

// The columns of segment `s` of `segments` over a row `width` cells wide.
std::pair<std::size_t, std::size_t> segment_columns(std::size_t s, std::size_t segments,
                                                    std::size_t width) {
  return {s * width / segments, (s + 1) * width / segments};
}

// What writing a run of cells after the rows costs beyond writing it in place, but for the
// attribute changes: about a move over it in the row and a move back to it.
constexpr std::size_t kDeferredRunCost = 12;

// Whether a run in `run` attributes, met with the terminal in `current` and followed by a cell in
// `after`, costs less written after the rows, where the runs of the same attributes are written
// together: the first of them pays for the change to those attributes there (counted from
// `after`), and each the move over it and back.
bool defer_pays(const Attributes& current, const Attributes& run, const Attributes& after,
                bool first_of_group) {
  return sgr_size(current, run) + sgr_size(run, after) >
         sgr_size(current, after) + (first_of_group ? sgr_size(after, run) : 0) + kDeferredRunCost;
}

// One past the run of updates from `first` on that are the next cells of one row, in the
// attributes of the first.
std::size_t run_end(std::span<const CellUpdate> updates, std::size_t first) {
  const Attributes a = attributes_of(*updates[first].cell);
  std::size_t end = first + 1;
  for (; end < updates.size(); ++end) {
    const CellUpdate& before = updates[end - 1];
    const CellUpdate& u = updates[end];
    if (u.y != before.y || u.x != before.x + std::max<unsigned>(before.cell->width(), 1) ||
        !(attributes_of(*u.cell) == a)) {
      break;
    }
  }
  return end;
}

// Whether the updates `first` to `end` (excluded) hold two blanks side by side, which an erase
// in place may paint for less than writing them.
bool holds_blanks(std::span<const CellUpdate> updates, std::size_t first, std::size_t end) {
  for (std::size_t i = first + 1; i < end; ++i) {
    if (erasable(*updates[i - 1].cell) && erasable(*updates[i].cell)) return true;
  }
  return false;
}

// Gaps of up to this many unchanged cells may be written again rather than moved over.
constexpr unsigned kMaxRewrittenGap = 3;
// What an erase within a row costs later: a move past the erased cells.
constexpr std::size_t kMoveOnCost = 4;

// Writes the unchanged cells before `target` on its row again, from the cursor on that row or
// from the row's first column after a carriage return (and a line feed from the row above), when
// that takes fewer bytes than moving over them; true when it did.
bool rewrite_gap(std::optional<Position>& cursor_at, const Buffer& next, Position target,
                 Attributes& current, const Attributes& wanted, std::string& out) {
  if (!cursor_at) return false;
  std::string fill;
  std::uint16_t start = 0;
  if (cursor_at->y == target.y && cursor_at->x < target.x) {
    start = cursor_at->x;
  } else if (cursor_at->y == target.y) {
    fill = "\r";
  } else if (target.y == cursor_at->y + 1) {
    fill = "\r\n";
  } else {
    return false;
  }
  if (static_cast<unsigned>(target.x - start) > kMaxRewrittenGap) return false;
  Attributes attributes = current;
  for (std::uint16_t x = start; x < target.x; ++x) {
    const Cell& cell = *next.cell({x, target.y});
    // A wider cluster would need the cells it covers, which are not this gap's to write.
    if (cell.width() != 1) return false;
    const Attributes a = attributes_of(cell);
    if (!(a == attributes)) {
      append_sgr(fill, attributes, a);
      attributes = a;
    }
    fill.append(shown_symbol(cell));
  }
  std::string move;
  append_move(move, cursor_at, target);
  if (fill.size() + sgr_size(attributes, wanted) >= move.size() + sgr_size(current, wanted)) {
    return false;
  }
  out.append(fill);
  current = attributes;
  cursor_at = target;
  return true;
}

// The attributes of an erasable blank but its colours are the defaults, so its colours alone
// tell its attributes apart; packed in two words, they compare at once.
struct BlankColors {
  std::uint64_t fg_bg = 0;
  std::uint32_t underline = 0;
  friend bool operator==(const BlankColors&, const BlankColors&) noexcept = default;
};

}  // namespace

Cell scroll_fill(const Buffer& next) {
  // Few attributes fill a frame: a list searched from its last find is quick.
  std::vector<std::pair<BlankColors, std::size_t>> counts;
  std::size_t last = 0;
  for (const Cell& cell : next.content()) {
    if (!erasable(cell)) continue;
    const BlankColors colors{std::uint64_t{std::bit_cast<std::uint32_t>(cell.fg)} |
                                 std::uint64_t{std::bit_cast<std::uint32_t>(cell.bg)} << 32,
                             std::bit_cast<std::uint32_t>(cell.underline_color)};
    if (last >= counts.size() || !(counts[last].first == colors)) {
      last =
          static_cast<std::size_t>(std::find_if(counts.begin(), counts.end(),
                                                [&](const auto& c) { return c.first == colors; }) -
                                   counts.begin());
      if (last == counts.size()) counts.emplace_back(colors, 0);
    }
    ++counts[last].second;
  }
  Cell fill;
  const auto commonest =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (commonest != counts.end()) {
    fill.fg = std::bit_cast<Color>(static_cast<std::uint32_t>(commonest->first.fg_bg));
    fill.bg = std::bit_cast<Color>(static_cast<std::uint32_t>(commonest->first.fg_bg >> 32));
  }
  return fill;
}

void claim_filled_rows(Buffer& previous, const Buffer& next, std::span<const std::uint8_t> emptied,
                       const Cell& fill) {
  if (plain_blank(fill)) return;
  const Rect area = next.area();
  for (std::uint16_t y = 0; y < emptied.size() && y < area.height; ++y) {
    if (emptied[y] == 0) continue;
    const auto row = static_cast<std::uint16_t>(area.y + y);
    for (std::uint16_t x = area.right(); x-- > area.x;) {
      const Cell& shown = *next.cell({x, row});
      if (plain_blank(shown)) continue;
      // A default blank differs from the cell, which shows more than that.
      if (*previous.cell({x, row}) == shown) previous.cell({x, row})->reset();
      break;
    }
  }
}

void RowDigests::compute(const Buffer& buffer, const Cell& fill) {
  const Rect area = buffer.area();
  width_ = area.width;
  height_ = area.height;
  segments_ = std::clamp<std::size_t>(area.width, 1, kSegments);
  rows_.resize(height_ * segments_);
  set_fill(fill);
  const auto cells = buffer.content();
  for (std::size_t y = 0; y < height_; ++y) {
    const auto row = cells.subspan(y * area.width, area.width);
    for (std::size_t s = 0; s < segments_; ++s) {
      const auto [begin, end] = segment_columns(s, segments_, area.width);
      rows_[y * segments_ + s] = hash_cells(row.subspan(begin, end - begin));
    }
  }
}

void RowDigests::set_fill(const Cell& fill) {
  blank_.resize(segments_);
  for (std::size_t s = 0; s < segments_; ++s) {
    const auto [begin, end] = segment_columns(s, segments_, width_);
    blank_[s] = hash_repeated(fill, end - begin);
  }
}

void RowDigests::scroll(const RegionScroll& s) {
  const std::size_t first = s.top * segments_;
  const std::size_t count = (std::size_t{s.bottom} + 1 - s.top) * segments_;
  // Row by row: the blank row's digests are not one value.
  std::vector<std::uint64_t> moved(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                                   rows_.begin() + static_cast<std::ptrdiff_t>(first + count));
  const std::size_t rows = count / segments_;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::ptrdiff_t source = static_cast<std::ptrdiff_t>(r) + s.count;
    for (std::size_t seg = 0; seg < segments_; ++seg) {
      rows_[first + r * segments_ + seg] =
          source >= 0 && source < static_cast<std::ptrdiff_t>(rows)
              ? moved[static_cast<std::size_t>(source) * segments_ + seg]
              : blank_[seg];
    }
  }
}

std::size_t RowDigests::matches(const RowDigests& next, std::size_t next_row,
                                std::size_t row) const {
  const std::uint64_t* theirs = next.rows_.data() + next_row * segments_;
  const std::uint64_t* ours = rows_.data() + row * segments_;
  // The search asks this for every pair of rows a shift brings together; rows of the full number
  // of segments, the common case, are compared in a loop of fixed length.
  const auto count = [&](std::size_t segments) {
    std::size_t same = 0;
    for (std::size_t s = 0; s < segments; ++s) same += theirs[s] == ours[s] ? 1 : 0;
    return same;
  };
  return segments_ == kSegments ? count(kSegments) : count(segments_);
}

std::size_t RowDigests::blank_matches(std::size_t row) const {
  std::size_t same = 0;
  for (std::size_t s = 0; s < segments_; ++s) same += rows_[row * segments_ + s] == blank_[s];
  return same;
}

std::optional<RegionScroll> RowDigests::find_scroll(const RowDigests& next) const {
  if (next.height_ != height_ || next.segments_ != segments_ || height_ < 2) return std::nullopt;
  const auto h = static_cast<std::ptrdiff_t>(height_);
  const auto segments = static_cast<std::ptrdiff_t>(segments_);
  std::vector<std::ptrdiff_t> still(height_);
  bool all_still = true;
  for (std::size_t y = 0; y < height_; ++y) {
    still[y] = static_cast<std::ptrdiff_t>(matches(next, y, y));
    all_still = all_still && still[y] == segments;
  }
  if (all_still) return std::nullopt;

  // Segments that match after the scroll and did not before, less those the blanked rows lose.
  // A scroll must save more than one row's worth to pay for its own bytes.
  std::ptrdiff_t best_gain = segments;
  std::optional<RegionScroll> best;
  for (std::ptrdiff_t k = 1; k < h; ++k) {
    for (const std::ptrdiff_t direction : {std::ptrdiff_t{1}, std::ptrdiff_t{-1}}) {
      const std::ptrdiff_t shift = k * direction;
      const std::ptrdiff_t first = direction > 0 ? 0 : k;
      const std::ptrdiff_t last = direction > 0 ? h - k : h;  // exclusive
      // The run of rows with the largest sum of savings.
      std::ptrdiff_t sum = 0;
      std::ptrdiff_t start = first;
      std::ptrdiff_t run_sum = 0;
      std::ptrdiff_t run_start = first;
      std::ptrdiff_t run_end = first - 1;
      for (std::ptrdiff_t y = first; y < last; ++y) {
        if (sum <= 0) {
          sum = 0;
          start = y;
        }
        const auto yu = static_cast<std::size_t>(y);
        sum += static_cast<std::ptrdiff_t>(matches(next, yu, static_cast<std::size_t>(y + shift))) -
               still[yu];
        if (sum > run_sum) {
          run_sum = sum;
          run_start = start;
          run_end = y;
        }
      }
      if (run_sum <= best_gain) continue;
      const std::ptrdiff_t blank_from = direction > 0 ? run_end + 1 : run_start - k;
      std::ptrdiff_t gain = run_sum;
      for (std::ptrdiff_t y = blank_from; y < blank_from + k; ++y) {
        const auto yu = static_cast<std::size_t>(y);
        gain -= still[yu] - static_cast<std::ptrdiff_t>(next.blank_matches(yu));
      }
      if (gain <= best_gain) continue;
      best_gain = gain;
      best = RegionScroll{static_cast<std::uint16_t>(direction > 0 ? run_start : run_start - k),
                          static_cast<std::uint16_t>(direction > 0 ? run_end + k : run_end),
                          static_cast<std::int32_t>(shift)};
    }
  }
  return best;
}

void FrameWriter::scroll(const RegionScroll& s, std::uint16_t screen_height, const Cell& fill,
                         std::string& out) {
  // The rows brought in take the background (and, in some terminals, the foreground) of the
  // attributes at the time.
  const Attributes wanted = attributes_of(fill);
  if (!(pen_ == wanted)) {
    append_sgr(out, pen_, wanted);
    pen_ = wanted;
  }
  const bool whole_screen = s.top == 0 && s.bottom + 1u == screen_height;
  if (!whole_screen) {
    out.append("\x1b[");
    append_number(out, s.top + 1u);
    out.push_back(';');
    append_number(out, s.bottom + 1u);
    out.push_back('r');
  }
  append_csi(out, static_cast<unsigned>(s.count > 0 ? s.count : -s.count), s.count > 0 ? 'S' : 'T');
  if (!whole_screen) {
    // Setting the margins, and putting them back, homes the cursor.
    out.append("\x1b[r");
    cursor_at_ = Position{0, 0};
  }
}

void FrameWriter::encode(std::span<const CellUpdate> updates, const Buffer& next,
                         std::optional<Position> cursor, std::string& out) {
  const Size screen = next.area().size();
  const Attributes defaults{};
  Attributes current = pen_;
  pen_ = defaults;
  // Where the cursor was last placed by this frame, on a cell no wider cluster covers: the cells
  // from there to the next update may be written over.
  bool placed = false;
  // The cells of the last erase, which later updates on them need not write.
  std::optional<Position> erased_from;
  std::uint16_t erased_to = 0;
  // Writes the cell of `u` where the cursor is, in its attributes.
  const auto write_cell = [&](const CellUpdate& u, const Attributes& wanted) {
    if (!(wanted == current)) {
      append_sgr(out, current, wanted);
      current = wanted;
    }
    out.append(shown_symbol(*u.cell));
    const unsigned width = std::max<unsigned>(u.cell->width(), 1);
    const unsigned next_x = u.x + width;
    // Terminals draw no cluster wider than two columns as wide as its text measures, and after the
    // last column the cursor waits to wrap: in both cases its place is no longer certain.
    if (width > 2 || next_x >= screen.width) {
      cursor_at_.reset();
    } else {
      cursor_at_ = Position{static_cast<std::uint16_t>(next_x), u.y};
    }
  };
  // Cells in other attributes than the text around them, written together after the rows so
  // that the attributes change for them once rather than there and back each time: cells of the
  // last column followed by others (a scrollbar beside text; the cursor waits to wrap after the
  // last column, so each of them costs a move either way), and runs within a row between cells
  // in the attributes of the text (a marker at the start of a line, a word in another colour),
  // where the change there and back costs more than moving over the run and back to it.
  std::vector<CellUpdate> deferred;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const CellUpdate& u = updates[i];
    if (erased_from && erased_from->y == u.y && u.x < erased_to) continue;
    const Position target{u.x, u.y};
    const Attributes wanted = attributes_of(*u.cell);
    if (!(wanted == current) && i + 1 < updates.size()) {
      if (u.x + 1u == screen.width && u.cell->width() <= 1 &&
          !(attributes_of(*updates[i + 1].cell) == wanted)) {
        deferred.push_back(u);
        continue;
      }
      const std::size_t end = run_end(updates, i);
      if (end < updates.size() && !holds_blanks(updates, i, end) &&
          defer_pays(current, wanted, attributes_of(*updates[end].cell),
                     std::none_of(deferred.begin(), deferred.end(), [&](const CellUpdate& d) {
                       return attributes_of(*d.cell) == wanted;
                     }))) {
        deferred.insert(deferred.end(), updates.begin() + static_cast<std::ptrdiff_t>(i),
                        updates.begin() + static_cast<std::ptrdiff_t>(end));
        i = end - 1;
        continue;
      }
    }
    if (cursor_at_ != target &&
        !(placed && rewrite_gap(cursor_at_, next, target, current, wanted, out))) {
      append_move(out, cursor_at_, target);
    }
    placed = true;

    if (erasable(*u.cell)) {
      std::uint16_t run = same_cells_from(next, target);
      std::size_t changed = 0;
      std::uint16_t last_changed = u.x;
      for (std::size_t j = i; j < updates.size() && updates[j].y == u.y && updates[j].x < u.x + run;
           ++j) {
        ++changed;
        last_changed = updates[j].x;
      }
      // A line holds content up to its last written cell (a multiplexer keeps no more of it, and
      // shows the rest as plain blanks), and an erase of the whole width empties it. Coloured
      // blanks at the end of a line's content therefore end with a written cell: the last one is
      // left out of the erase unless it stays unchanged on a line the erase does not empty.
      const bool whole_line = u.x == 0 && run == screen.width;
      const std::uint16_t end = static_cast<std::uint16_t>(u.x + run);
      if (!plain_blank(*u.cell) && !content_after(next, u.y, end) &&
          (whole_line || last_changed + 1u == end)) {
        --run;
        if (last_changed + 1u == end) --changed;
      }
      const bool to_end = u.x + run == screen.width;
      std::string erase;
      if (to_end) {
        erase = "\x1b[K";
      } else {
        append_csi(erase, run, 'X');
      }
      // The erase leaves the cursor where it was, so erasing within a row costs a move on to an
      // update after it on the same row.
      std::size_t after = i;
      while (after < updates.size() && updates[after].y == u.y && updates[after].x < u.x + run) {
        ++after;
      }
      const bool moves_on = !to_end && after < updates.size() && updates[after].y == u.y;
      if (changed > erase.size() + (moves_on ? kMoveOnCost : 0)) {
        if (!(wanted == current)) {
          append_sgr(out, current, wanted);
          current = wanted;
        }
        out.append(erase);
        cursor_at_ = target;
        erased_from = target;
        erased_to = static_cast<std::uint16_t>(u.x + run);
        continue;
      }
    }

    write_cell(u, wanted);
  }
  // In groups of the same attributes, each in row order.
  for (auto group = deferred.begin(); group != deferred.end();) {
    const Attributes a = attributes_of(*group->cell);
    group = std::stable_partition(group, deferred.end(),
                                  [&](const CellUpdate& u) { return attributes_of(*u.cell) == a; });
  }
  for (const CellUpdate& u : deferred) {
    const Position target{u.x, u.y};
    if (cursor_at_ != target) append_move(out, cursor_at_, target);
    write_cell(u, attributes_of(*u.cell));
  }
  if (!(current == defaults)) out.append("\x1b[0m");
  if (cursor) {
    if (cursor_at_ != cursor) append_move(out, cursor_at_, *cursor);
    cursor_at_ = cursor;
    if (cursor_visible_ != true) out.append("\x1b[?25h");
    cursor_visible_ = true;
  } else if (cursor_visible_ != false) {
    out.append("\x1b[?25l");
    cursor_visible_ = false;
  }
}

}  // namespace nimb::term
