// The golden buffer dump: style runs of a row written as markers around their text.
#include "nimb/term/testing/buffer_dump.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace nimb::term::testing {
namespace {

// A Reset colour adds nothing, so a default colour leaves no attribute; any other appends
// "name=iN" for an indexed one or "name=#rrggbb", after a space if text came before.
void append_color(std::string& out, std::string_view name, const Color& color) {
  if (color.kind == Color::Kind::Reset) return;
  if (!out.empty()) out += ' ';
  out += name;
  out += '=';
  if (color.kind == Color::Kind::Indexed) {
    out += 'i';
    out += std::to_string(color.index());
    return;
  }
  std::array<char, 8> hex{};
  // "#" and six hex digits plus the terminating NUL fill all eight bytes; r=1, g=2, b=3 gives
  // "#010203".
  std::snprintf(hex.data(), hex.size(), "#%02x%02x%02x", color.r, color.g, color.b);
  out += hex.data();
}

// An empty result stands for the default style, which dump_buffer writes without markers.
std::string attributes(const Cell& cell) {
  static constexpr std::array<std::pair<Modifier, std::string_view>, 6> kModifiers{{
      {Modifier::Bold, "bold"},
      {Modifier::Dim, "dim"},
      {Modifier::Italic, "italic"},
      {Modifier::Underlined, "underlined"},
      {Modifier::Reversed, "reversed"},
      {Modifier::CrossedOut, "crossed"},
  }};
  std::string out;
  append_color(out, "fg", cell.fg);
  append_color(out, "bg", cell.bg);
  append_color(out, "ul", cell.underline_color);
  for (const auto& [modifier, name] : kModifiers) {
    if (!contains(cell.modifiers, modifier)) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

}  // namespace

std::vector<std::string> dump_buffer(const Buffer& buffer) {
  const Rect area = buffer.area();
  std::vector<std::string> rows;
  rows.reserve(area.height);
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    std::string row;
    std::string open;  // attributes of the run being written, empty for the default style
    for (std::uint16_t x = area.x; x < area.right();) {
      const Cell* cell = buffer.cell({x, y});
      if (cell == nullptr) break;
      const std::string attrs = attributes(*cell);
      // A style change closes the open run and opens the new one, so a bold "a" then a plain "b"
      // gives "<bold>a</>b".
      if (attrs != open) {
        if (!open.empty()) row += "</>";
        if (!attrs.empty()) row += "<" + attrs + ">";
        open = attrs;
      }
      row += cell->symbol();
      // Stepping by the cell's width writes a wide cluster's symbol once; the minimum of 1 keeps a
      // zero-width cell from stalling the loop.
      x = saturating_add(x, std::max<std::uint16_t>(cell->width(), 1));
    }
    // Each row ends with its last run closed.
    if (!open.empty()) row += "</>";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace nimb::term::testing
