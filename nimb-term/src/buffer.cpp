// Cells and the cell buffer: writing clipped text, styling and clearing rectangles.
#include "nimb/term/buffer.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "nimb/term/unicode.hpp"

namespace nimb::term {

namespace {

struct ClusterInfo {
  std::size_t width = 0;
  bool has_control = false;
  bool valid = true;
};

ClusterInfo inspect_cluster(std::string_view cluster) noexcept {
  ClusterInfo info;
  for (std::size_t pos = 0; pos < cluster.size();) {
    const Utf8Char c = decode_utf8(cluster, pos);
    if (!c.valid) info.valid = false;
    if (is_control(c.scalar)) info.has_control = true;
    info.width += static_cast<std::size_t>(char_width(c.scalar));
    pos += c.length;
  }
  return info;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Whether the character is one that no cell may send to the terminal: a control character, or a
// bidirectional formatting character, which would reorder the rest of the row.
bool unsafe_in_cell(const Utf8Char& c) noexcept {
  return !c.valid || is_control(c.scalar) || is_bidi_formatting(c.scalar);
}

// A style as the parts it sets: a loop that patches many cells with one style tests each part
// once, as the tests do not change from cell to cell, and writes only what the style sets.
class StylePatch {
 public:
  explicit StylePatch(const Style& style) noexcept
      : fg_(style.foreground),
        bg_(style.background),
        underline_(style.underline_color),
        keep_modifiers_(~style.sub_modifiers),
        set_modifiers_(style.add_modifiers & ~style.sub_modifiers) {}

  // Whether the style sets nothing, so that patching it leaves every cell as it was.
  bool is_empty() const noexcept {
    return !fg_ && !bg_ && !underline_ && keep_modifiers_ == ~Modifier::None &&
           set_modifiers_ == Modifier::None;
  }

  void apply(Cell& cell) const noexcept {
    if (fg_) cell.fg = *fg_;
    if (bg_) cell.bg = *bg_;
    if (underline_) cell.underline_color = *underline_;
    cell.modifiers = (cell.modifiers & keep_modifiers_) | set_modifiers_;
  }

 private:
  std::optional<Color> fg_;
  std::optional<Color> bg_;
  std::optional<Color> underline_;
  Modifier keep_modifiers_;
  Modifier set_modifiers_;
};

}  // namespace

void Cell::set_checked_symbol(std::string_view symbol) {
  std::string replaced;
  bool replacing = false;
  for (std::size_t pos = 0; pos < symbol.size();) {
    const Utf8Char c = decode_utf8(symbol, pos);
    if (unsafe_in_cell(c) && !replacing) {
      replaced.assign(symbol.substr(0, pos));
      replacing = true;
    }
    if (replacing)
      replaced.append(unsafe_in_cell(c) ? kReplacementUtf8 : symbol.substr(pos, c.length));
    pos += c.length;
  }
  if (replacing) symbol = replaced;
  const auto width = static_cast<std::uint8_t>(std::min<std::size_t>(display_width(symbol), 255));
  if (symbol.size() > kInlineBytes) {
    // The text may be this cell's own, which assign() allows for.
    if (is_long()) {
      long_->assign(symbol);
    } else {
      long_ = new std::string(symbol);
      size_ = kLong;
    }
  } else {
    Text text{};
    std::copy(symbol.begin(), symbol.end(), text.bytes);
    drop_long_symbol();
    text_ = text;
    size_ = static_cast<std::uint8_t>(symbol.size());
  }
  width_ = width;
}

void Cell::copy_long_symbol(const Cell& other) {
  if (is_long()) {
    *long_ = *other.long_;
  } else {
    long_ = new std::string(*other.long_);
    size_ = kLong;
  }
}

void Cell::set_style(const Style& style) noexcept { StylePatch(style).apply(*this); }

Style Cell::style() const noexcept {
  Style s;
  s.foreground = fg;
  s.background = bg;
  s.underline_color = underline_color;
  s.add_modifiers = modifiers;
  s.sub_modifiers = ~modifiers;
  return s;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

Cell* Buffer::cell(Position p) noexcept {
  return area_.contains(p) ? &cells_[index_of(p)] : nullptr;
}

const Cell* Buffer::cell(Position p) const noexcept {
  return area_.contains(p) ? &cells_[index_of(p)] : nullptr;
}

void Buffer::fill(const Style& style) noexcept {
  if (cells_.empty()) return;
  Cell& first = cells_.front();
  first.reset();
  first.set_style(style);
  // Copied from the first cell as words: a local blank would be rebuilt from its parts for each
  // cell.
  for (Cell& c : std::span<Cell>(cells_).subspan(1)) c.assign_words(first);
}

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

bool Buffer::write_clusters(std::uint16_t& x, std::uint16_t y, std::string_view text,
                            std::size_t& remaining, const Style& style) {
  const StylePatch patch(style);
  // Held apart from the vector, which the bytes written to cells could otherwise alias.
  Cell* const cells = cells_.data();
  std::size_t index = index_of({x, y});
  // The last cluster that needed the full check, and the cell that holds it as checked: a rule or
  // a border repeats one cluster along the row, and each repeat takes the checked symbol as it is.
  std::string_view checked_cluster;
  const Cell* checked = nullptr;
  std::size_t checked_width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_lone_printable_ascii(text, pos)) {
      if (remaining == 0) return false;
      const std::size_t run = lone_printable_ascii_run(text, pos, remaining);
      for (std::size_t i = 0; i < run; ++i) {
        Cell& target = cells[index + i];
        target.set_ascii(text[pos + i]);
        patch.apply(target);
      }
      pos += run;
      index += run;
      remaining -= run;
      x = static_cast<std::uint16_t>(x + run);
      continue;
    }
    const std::size_t end = grapheme_end(text, pos);
    const std::string_view cluster = text.substr(pos, end - pos);
    pos = end;
    const bool repeat = checked != nullptr && cluster == checked_cluster;
    std::size_t width = checked_width;
    bool valid = true;
    if (!repeat) {
      const ClusterInfo info = inspect_cluster(cluster);
      if (info.has_control || info.width == 0) continue;
      width = info.width;
      valid = info.valid;
    }
    if (width > remaining) return false;
    Cell& target = cells[index];
    if (repeat) {
      target.set_symbol(*checked);
    } else {
      target.set_symbol(valid ? cluster : kReplacementUtf8);
      checked_cluster = cluster;
      checked = &target;
      checked_width = width;
    }
    patch.apply(target);
    for (std::size_t i = 1; i < width; ++i) cells[index + i].reset();
    index += width;
    remaining -= width;
    x = static_cast<std::uint16_t>(x + width);
  }
  return true;
}

std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                                  std::size_t max_width, const Style& style) {
  if (!area_.contains({x, y})) return x;
  std::size_t remaining = std::min<std::size_t>(max_width, area_.right() - x);
  write_clusters(x, y, text, remaining, style);
  return x;
}

std::uint16_t Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span,
                               std::size_t max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::size_t max_width) {
  return set_spans(x, y, line.spans, max_width, line.style);
}

std::uint16_t Buffer::set_spans(std::uint16_t x, std::uint16_t y, std::span<const Span> spans,
                                std::size_t max_width, const Style& line_style) {
  if (!area_.contains({x, y})) return x;
  std::size_t remaining = std::min<std::size_t>(max_width, area_.right() - x);
  for (const Span& span : spans) {
    if (!write_clusters(x, y, span.content, remaining, line_style.patch(span.style))) break;
  }
  return x;
}

void Buffer::set_style(Rect rect, const Style& style) noexcept {
  const Rect r = area_.intersection(rect);
  if (r.is_empty()) return;
  const StylePatch patch(style);
  if (patch.is_empty()) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    Cell* row = &cells_[index_of({r.x, y})];
    for (std::uint16_t i = 0; i < r.width; ++i) patch.apply(row[i]);
  }
}

void Buffer::clear(Rect rect) noexcept {
  const Rect r = area_.intersection(rect);
  if (r.is_empty()) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    Cell* row = &cells_[index_of({r.x, y})];
    for (std::uint16_t i = 0; i < r.width; ++i) row[i].reset();
  }
}

std::vector<std::string> Buffer::lines() const {
  std::vector<std::string> rows;
  rows.reserve(area_.height);
  for (std::uint16_t row = 0; row < area_.height; ++row) {
    std::string line;
    std::size_t skip = 0;
    for (std::uint16_t col = 0; col < area_.width; ++col) {
      const Cell& c = cells_[static_cast<std::size_t>(row) * area_.width + col];
      if (skip > 0) {
        --skip;
        continue;
      }
      line.append(c.symbol());
      skip = c.width() > 1 ? c.width() - 1u : 0u;
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

}  // namespace nimb::term
