// `Paragraph`: text drawn line by line into an area, optionally inside a block, either clipped at
// the right edge or word-wrapped, and left-aligned or centred.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"

namespace nimb::term {

enum class Alignment : std::uint8_t { Left, Center };

struct Paragraph {
  Text text;
  // Patched over the whole area first; the block and the text are drawn over it.
  Style style;
  std::optional<Block> block;
  Alignment alignment = Alignment::Left;
  // Greedy word wrap: a row takes words while they fit, and the blanks where a line breaks, like
  // those that start a line, are dropped. A word wider than the row is cut at the cluster that no
  // longer fits. Without wrapping each line is one row, cut at the right edge.
  bool wrap = false;

  Paragraph() = default;
  explicit Paragraph(Text t) : text(std::move(t)) {}
  Paragraph& with_style(const Style& s) {
    style = s;
    return *this;
  }
  Paragraph& with_block(Block b) {
    block = std::move(b);
    return *this;
  }
  Paragraph& with_alignment(Alignment a) {
    alignment = a;
    return *this;
  }
  Paragraph& wrapped() {
    wrap = true;
    return *this;
  }

  void render(Rect area, Buffer& buffer) const;
};

// The rows that a wrapped paragraph makes of `line` at `width` columns, each cluster keeping its
// style (the line's patched by the span's); one empty row for a line with nothing to draw.
std::vector<Line> wrap_line(const Line& line, std::size_t width);

}  // namespace nimb::term
