// Drawing a paragraph: clipped or greedily word-wrapped rows, aligned left or centred.
#include "nimb/term/paragraph.hpp"

#include <string_view>
#include <vector>

#include "nimb/term/unicode.hpp"

namespace nimb::term {

namespace {

// A piece is one grapheme cluster with its resolved style and display width; it is blank when
// every character in it is white space.
struct Piece {
  std::string_view text;
  Style style;
  std::size_t width = 0;
  bool blank = false;
};

// The drawable clusters of a line in order, each with its own style.
std::vector<Piece> pieces_of(const Line& line, const Style& text_style) {
  std::vector<Piece> pieces;
  const Style line_style = text_style.patch(line.style);
  for (const Span& span : line.spans) {
    const Style style = line_style.patch(span.style);
    for (const std::string_view cluster : graphemes(span.content)) {
      bool control = false;
      bool blank = true;
      std::size_t width = 0;
      for (std::size_t pos = 0; pos < cluster.size();) {
        const Utf8Char c = decode_utf8(cluster, pos);
        control = control || is_control(c.scalar);
        blank = blank && is_white_space(c.scalar);
        width += static_cast<std::size_t>(char_width(c.scalar));
        pos += c.length;
      }
      // Clusters holding a control character, or of zero width, are dropped, so a tab or newline
      // inside a span is never drawn.
      if (control || width == 0) continue;
      pieces.push_back({cluster, style, width, blank});
    }
  }
  return pieces;
}

struct Row {
  std::vector<Piece> pieces;
  std::size_t width = 0;
};

// Greedy wrap over words, which are runs of non-blank pieces. Leading and trailing blanks are
// dropped, and with width 0 each cluster lands on its own row.
void wrap_pieces(const std::vector<Piece>& pieces, std::size_t width, std::vector<Row>& rows) {
  Row row;
  std::vector<Piece> blanks;
  std::size_t blanks_width = 0;
  const auto emit = [&] {
    rows.push_back(std::move(row));
    row = Row{};
  };
  std::size_t i = 0;
  while (i < pieces.size()) {
    if (pieces[i].blank) {
      // Only the blanks just before a word are kept pending; they are added to a row only together
      // with that word.
      blanks.clear();
      blanks_width = 0;
      for (; i < pieces.size() && pieces[i].blank; ++i) {
        blanks.push_back(pieces[i]);
        blanks_width += pieces[i].width;
      }
      continue;
    }
    const std::size_t word_start = i;
    std::size_t word_width = 0;
    for (; i < pieces.size() && !pieces[i].blank; ++i) word_width += pieces[i].width;

    if (!row.pieces.empty()) {
      // If the blanks and the whole word do not fit, the row is closed and the blanks are dropped,
      // so no row starts with blanks.
      if (row.width + blanks_width + word_width <= width) {
        row.pieces.insert(row.pieces.end(), blanks.begin(), blanks.end());
        row.width += blanks_width;
      } else {
        emit();
      }
    }
    blanks.clear();
    blanks_width = 0;
    for (std::size_t k = word_start; k < i; ++k) {
      // Only a word wider than a whole row gets here with a full row: it is cut cluster by cluster.
      if (!row.pieces.empty() && row.width + pieces[k].width > width) emit();
      row.pieces.push_back(pieces[k]);
      row.width += pieces[k].width;
    }
  }
  // This runs even when there are no pieces, so an empty line still yields one empty row.
  emit();
}

void draw_row(const Row& row, Rect area, std::uint16_t y, Alignment alignment, Buffer& buffer) {
  std::uint16_t x = area.x;
  // For example, width 10 and a row of width 4 start at x + 3. A row as wide as the area or wider
  // stays left-aligned and is clipped.
  if (alignment == Alignment::Center && row.width < area.width) {
    x = static_cast<std::uint16_t>(x + (area.width - row.width) / 2);
  }
  std::size_t remaining = static_cast<std::size_t>(area.right() - x);
  for (const Piece& p : row.pieces) {
    // Drawing stops at the first piece that does not fit whole, so a wide cluster is never split
    // at the edge.
    if (p.width > remaining) break;
    x = buffer.set_stringn(x, y, p.text, p.width, p.style);
    remaining -= p.width;
  }
}

}  // namespace

// The pieces start from a default style. Adjacent pieces with equal styles merge into one span,
// and dropped control clusters do not come back.
std::vector<Line> wrap_line(const Line& line, std::size_t width) {
  std::vector<Row> rows;
  wrap_pieces(pieces_of(line, Style{}), width, rows);
  std::vector<Line> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    Line wrapped;
    for (const Piece& p : row.pieces) {
      if (!wrapped.spans.empty() && wrapped.spans.back().style == p.style) {
        wrapped.spans.back().content += p.text;
      } else {
        wrapped.spans.emplace_back(p.text, p.style);
      }
    }
    out.push_back(std::move(wrapped));
  }
  return out;
}

void Paragraph::render(Rect area, Buffer& buffer) const {
  area = area.intersection(buffer.area());
  if (area.is_empty()) return;
  buffer.set_style(area, style);
  Rect inner = area;
  if (block) {
    // The block is drawn over the full area, and the text goes only into its inner rect.
    block->render(area, buffer);
    inner = block->inner(area);
  }
  if (inner.is_empty()) return;

  std::uint16_t y = inner.y;
  for (const Line& line : text.lines) {
    if (y >= inner.bottom()) return;
    std::vector<Row> rows;
    if (wrap) {
      wrap_pieces(pieces_of(line, text.style), inner.width, rows);
    } else {
      // Without wrapping, each line is a single row, clipped at the right edge by draw_row.
      Row row;
      row.pieces = pieces_of(line, text.style);
      for (const Piece& p : row.pieces) row.width += p.width;
      rows.push_back(std::move(row));
    }
    for (const Row& row : rows) {
      // Lines and their wrapped rows stop at the bottom; the rest of the text is not drawn.
      if (y >= inner.bottom()) return;
      draw_row(row, inner, y, alignment, buffer);
      ++y;
    }
  }
}

}  // namespace nimb::term
