// The buffer diff and its encoding as cursor moves, SGR changes and cell symbols.
#include "nimb/term/frame_writer.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace nimb::term {

void diff_buffers(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& out) {
  const Rect area = next.area();
  const auto prev_cells = previous.content();
  const auto next_cells = next.content();
  std::size_t i = 0;
  for (std::uint16_t row = 0; row < area.height; ++row) {
    std::size_t skip = 0;         // cells still covered by a wide cluster of `next`
    std::size_t invalidated = 0;  // cells still under a wide cluster of either frame
    for (std::uint16_t col = 0; col < area.width; ++col, ++i) {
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

namespace {

struct Attributes {
  Color fg;
  Color bg;
  Color underline;
  Modifier modifiers = Modifier::None;
  friend bool operator==(const Attributes&, const Attributes&) noexcept = default;
};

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
    std::string relative;
    if (from->y == to.y) {
      if (to.x == 0) {
        relative = "\r";
      } else if (to.x > from->x) {
        append_csi(relative, static_cast<unsigned>(to.x - from->x), 'C');
      } else {
        append_csi(relative, static_cast<unsigned>(from->x - to.x), 'D');
      }
    } else if (to.x == 0 && to.y == from->y + 1) {
      relative = "\r\n";
    } else if (to.x == from->x) {
      if (to.y > from->y) {
        append_csi(relative, static_cast<unsigned>(to.y - from->y), 'B');
      } else {
        append_csi(relative, static_cast<unsigned>(from->y - to.y), 'A');
      }
    }
    if (!relative.empty() && relative.size() < best.size()) best = std::move(relative);
  }
  out.append(best);
}

}  // namespace

void FrameWriter::encode(std::span<const CellUpdate> updates, Size screen,
                         std::optional<Position> cursor, std::string& out) {
  const Attributes defaults{};
  Attributes current = defaults;
  for (const CellUpdate& u : updates) {
    const Position target{u.x, u.y};
    if (cursor_at_ != target) append_move(out, cursor_at_, target);
    const Attributes wanted = attributes_of(*u.cell);
    if (!(wanted == current)) {
      append_sgr(out, current, wanted);
      current = wanted;
    }
    const std::string_view symbol = u.cell->symbol();
    out.append(symbol.empty() ? std::string_view(" ") : symbol);
    const unsigned width = std::max<unsigned>(u.cell->width(), 1);
    const unsigned next_x = u.x + width;
    // Terminals draw no cluster wider than two columns as wide as its text measures, and after the
    // last column the cursor waits to wrap: in both cases its place is no longer certain.
    if (width > 2 || next_x >= screen.width) {
      cursor_at_.reset();
    } else {
      cursor_at_ = Position{static_cast<std::uint16_t>(next_x), u.y};
    }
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
