// Cells and the cell buffer: writing clipped text, styling and clearing rectangles.
#include "nimb/term/buffer.hpp"

#include <algorithm>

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

}  // namespace

void Cell::set_checked_symbol(std::string_view symbol) {
  symbol_.assign(symbol);
  // A symbol is sent to the terminal as it is: no control character may reach it through a cell,
  // nor a bidirectional formatting character, which would reorder the rest of the row.
  for (std::size_t pos = 0; pos < symbol_.size();) {
    const Utf8Char c = decode_utf8(symbol_, pos);
    if (!c.valid || is_control(c.scalar) || is_bidi_formatting(c.scalar)) {
      symbol_.replace(pos, c.length, kReplacementUtf8);
      pos += kReplacementUtf8.size();
    } else {
      pos += c.length;
    }
  }
  width_ = static_cast<std::uint8_t>(std::min<std::size_t>(display_width(symbol_), 255));
}

Style Cell::style() const noexcept {
  Style s;
  s.foreground = fg;
  s.background = bg;
  s.underline_color = underline_color;
  s.add_modifiers = modifiers;
  s.sub_modifiers = ~modifiers;
  return s;
}

void Cell::reset() noexcept {
  if (symbol_.size() != 1 || symbol_[0] != ' ') symbol_.assign(1, ' ');
  width_ = 1;
  fg = bg = underline_color = Color::reset();
  modifiers = Modifier::None;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

Cell* Buffer::cell(Position p) noexcept {
  return area_.contains(p) ? &cells_[index_of(p)] : nullptr;
}

const Cell* Buffer::cell(Position p) const noexcept {
  return area_.contains(p) ? &cells_[index_of(p)] : nullptr;
}

void Buffer::reset() noexcept {
  for (Cell& c : cells_) c.reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

bool Buffer::write_clusters(std::uint16_t& x, std::uint16_t y, std::string_view text,
                            std::size_t& remaining, const Style& style) {
  std::size_t index = index_of({x, y});
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_lone_printable_ascii(text, pos)) {
      if (remaining == 0) return false;
      Cell& target = cells_[index];
      target.set_symbol(text.substr(pos, 1));
      target.set_style(style);
      ++pos;
      ++index;
      --remaining;
      ++x;
      continue;
    }
    const std::size_t end = grapheme_end(text, pos);
    const std::string_view cluster = text.substr(pos, end - pos);
    pos = end;
    const ClusterInfo info = inspect_cluster(cluster);
    if (info.has_control || info.width == 0) continue;
    if (info.width > remaining) return false;
    Cell& target = cells_[index];
    target.set_symbol(info.valid ? cluster : kReplacementUtf8);
    target.set_style(style);
    for (std::size_t i = 1; i < info.width; ++i) cells_[index + i].reset();
    index += info.width;
    remaining -= info.width;
    x = static_cast<std::uint16_t>(x + info.width);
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
  if (!area_.contains({x, y})) return x;
  std::size_t remaining = std::min<std::size_t>(max_width, area_.right() - x);
  for (const Span& span : line.spans) {
    if (!write_clusters(x, y, span.content, remaining, line.style.patch(span.style))) break;
  }
  return x;
}

void Buffer::set_style(Rect rect, const Style& style) noexcept {
  const Rect r = area_.intersection(rect);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) cells_[index_of({x, y})].set_style(style);
  }
}

void Buffer::clear(Rect rect) noexcept {
  const Rect r = area_.intersection(rect);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) cells_[index_of({x, y})].reset();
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
