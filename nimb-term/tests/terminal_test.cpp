// Drawing by difference, checked byte for byte on small cases and against a terminal emulator over
// random sequences of frames.
#include "nimb/term/terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <cctype>
#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nimb/term/event_reader.hpp"
#include "nimb/term/unicode.hpp"

namespace nimb::term {
namespace {

struct CapturedOutput {
  std::string bytes;
  bool fail = false;
};

class CaptureOutput final : public Output {
 public:
  explicit CaptureOutput(CapturedOutput& sink) : sink_(sink) {}
  std::expected<void, std::error_code> write(std::string_view bytes) override {
    if (sink_.fail) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    sink_.bytes.append(bytes);
    return {};
  }

 private:
  CapturedOutput& sink_;
};

struct Harness {
  CapturedOutput out;
  Size size{10, 3};
  Terminal terminal{std::make_unique<CaptureOutput>(out),
                    [this] { return std::expected<Size, std::error_code>(size); }};

  // The bytes one draw wrote.
  std::string draw(const std::function<void(Frame&)>& fn) {
    out.bytes.clear();
    EXPECT_TRUE(terminal.draw(fn).has_value());
    return out.bytes;
  }
};

TEST(TermTerminal, WritesOnlyWhatChanged) {
  Harness h;
  const std::string first = h.draw([](Frame& f) { f.buffer().set_string(0, 0, "ab", Style{}); });
  EXPECT_EQ(first, "\x1b[2J\x1b[Hab\x1b[?25l");  // the first frame clears the screen
  EXPECT_EQ(h.draw([](Frame& f) { f.buffer().set_string(0, 0, "ab", Style{}); }), "");

  // One changed cell: one absolute move, the attributes, the symbol, back to default attributes.
  const Style bold = Style{}.with_modifier(Modifier::Bold);
  EXPECT_EQ(h.draw([&](Frame& f) {
    f.buffer().set_string(0, 0, "ab", Style{});
    f.buffer().set_string(5, 2, "x", bold);
  }),
            "\x1b[3;6H\x1b[1mx\x1b[0m");
  // Neighbouring changes share moves; a gap of a few unchanged cells is written over.
  EXPECT_EQ(h.draw([&](Frame& f) {
    f.buffer().set_string(0, 0, "AB", Style{});
    f.buffer().set_string(4, 0, "z", Style{});
    f.buffer().set_string(5, 2, "x", bold);
  }),
            "\x1b[HAB  z");
  // The cursor is placed (by the shortest move from the last cell written) and shown, then left
  // alone while it stays.
  EXPECT_EQ(h.draw([&](Frame& f) {
    f.buffer().set_string(0, 0, "AB", Style{});
    f.buffer().set_string(4, 0, "z", Style{});
    f.buffer().set_string(5, 2, "x", bold);
    f.set_cursor_position({1, 1});
  }),
            "\r\n\x1b[C\x1b[?25h");
  EXPECT_EQ(h.draw([&](Frame& f) {
    f.buffer().set_string(0, 0, "AB", Style{});
    f.buffer().set_string(4, 0, "z", Style{});
    f.buffer().set_string(5, 2, "x", bold);
    f.set_cursor_position({1, 1});
  }),
            "");
  // A frame that draws nothing is blank: the text goes and the cursor is hidden, once.
  EXPECT_EQ(h.draw([](Frame&) {}), "\x1b[H     \x1b[2B \x1b[?25l");
  EXPECT_EQ(h.draw([](Frame&) {}), "");
}

TEST(TermTerminal, AttributeChangesAreMinimal) {
  Harness h;
  h.size = {6, 1};
  h.draw([](Frame&) {});
  const Style bold = Style{}.with_modifier(Modifier::Bold);
  const Style bold_dim = bold.with_modifier(Modifier::Dim);
  const std::string bytes = h.draw([&](Frame& f) {
    Buffer& b = f.buffer();
    b.set_string(0, 0, "a", bold_dim.with_fg(Color::indexed(1)));
    b.set_string(1, 0, "b", Style{}.with_modifier(Modifier::Dim).with_fg(Color::indexed(1)));
    b.set_string(2, 0, "c", Style{}.with_fg(Color::indexed(12)).with_bg(Color::rgb(1, 2, 3)));
    b.set_string(3, 0, "d", Style{}.with_fg(Color::indexed(200)).with_modifier(Modifier::Italic));
  });
  // Bold and dim end together, so dropping bold alone needs dim again.
  EXPECT_EQ(bytes,
            "\x1b[H\x1b[1;2;31ma\x1b[22;2mb\x1b[0;94;48;2;1;2;3mc\x1b[0;3;38;5;200md\x1b[0m");

  // A marker in attributes of its own at the start of each line: once the text's attributes are
  // set, the lines are written in them first, then the markers, rather than changing there and
  // back on each line.
  h.size = {6, 4};
  h.draw([](Frame&) {});
  const Style text = Style{}.with_fg(Color::rgb(4, 5, 6));
  EXPECT_EQ(h.draw([&](Frame& f) {
    f.buffer().set_string(0, 0, "abcde", text);
    for (std::uint16_t y = 1; y < 4; ++y) {
      f.buffer().set_string(0, y, "•", bold.with_fg(Color::rgb(1, 2, 3)));
      f.buffer().set_string(1, y, "abc", text);
    }
  }),
            "\x1b[H\x1b[38;2;4;5;6mabcde\r\n\x1b[Cabc\r\n\x1b[Cabc\r\n\x1b[Cabc\x1b[2H"
            "\x1b[1;38;2;1;2;3m•\r\n•\r\n•\x1b[0m");
}

TEST(TermTerminal, RunsOfBlanksAreErased) {
  Harness h;
  h.size = {20, 2};
  const Style blue = Style{}.with_bg(Color::indexed(4));
  const auto letters = [](Frame& f) {
    f.buffer().set_string(0, 0, "abcdefghijklmnopqrst", Style{});
    f.buffer().set_string(0, 1, "abcdefghijklmnopqrst", Style{});
  };
  h.draw(letters);
  // In the attributes of the blanks; coloured blanks that end the row's content erased but for
  // the last, written so that the line holds them all; within the row by count; the one
  // unchanged cell between two changes written over rather than moved past.
  EXPECT_EQ(h.draw([&](Frame& f) {
    f.buffer().set_style(Rect(0, 0, 20, 1), blue);
    f.buffer().set_string(0, 1, "ab", Style{});
    f.buffer().set_string(18, 1, "st", Style{});
    f.buffer().set_style(Rect(0, 1, 1, 1), blue);
  }),
            "\x1b[H\x1b[44m\x1b[19X\x1b[19C \x1b[2Ha\x1b[0mb\x1b[16X");
  h.draw(letters);
  // Plain blanks to the end of the row: the line may end before them.
  EXPECT_EQ(h.draw([&](Frame& f) {
    letters(f);
    f.buffer().clear(Rect(5, 1, 15, 1));
  }),
            "\x1b[13D\x1b[K");
  h.draw(letters);
  // Coloured blanks between letters are erased in place, not left for after the rows as cells in
  // other attributes than the text around them would be.
  EXPECT_EQ(h.draw([&](Frame& f) {
    letters(f);
    f.buffer().clear(Rect(2, 1, 16, 1));
    f.buffer().set_style(Rect(2, 1, 16, 1), Style{}.with_bg(Color::rgb(24, 24, 30)));
    f.buffer().set_string(18, 1, "S", Style{});
  }),
            "\x1b[2;3H\x1b[48;2;24;24;30m\x1b[16X\x1b[16C\x1b[0mS");
  h.draw(letters);
  // Blanks that show a modifier are not the erase's to paint.
  EXPECT_EQ(h.draw([&](Frame& f) {
               letters(f);
               f.buffer().clear(Rect(0, 0, 20, 1));
               f.buffer().set_style(Rect(0, 0, 20, 1), Style{}.with_modifier(Modifier::Underlined));
             }).find("\x1b[K"),
            std::string::npos);
}

// Rows of text under a fixed header, moved by `offset` lines, with the last column as a scrollbar.
void draw_lines(Frame& f, int offset, std::uint16_t thumb) {
  Buffer& b = f.buffer();
  b.set_string(0, 0, "header", Style{}.with_modifier(Modifier::Bold));
  for (std::uint16_t y = 1; y < b.area().height; ++y) {
    const auto letter = static_cast<char>('a' + (y + offset + 26) % 26);
    b.set_string(0, y, std::string(b.area().width - 2u, letter),
                 Style{}.with_fg(Color::indexed(3)));
    b.set_string(b.area().width - 1, y, y == thumb ? "#" : "|", Style{});
  }
}

TEST(TermTerminal, RowsThatMovedAreScrolled) {
  Harness h;
  h.size = {12, 6};
  h.draw([](Frame& f) { draw_lines(f, 0, 1); });
  // Up one line inside the region under the header: the margins, the scroll, the margins put
  // back; then the scrollbar cell that changed and the new line.
  EXPECT_EQ(h.draw([](Frame& f) { draw_lines(f, 1, 2); }),
            "\x1b[2;6r\x1b[S\x1b[r\x1b[3;12H#\x1b[6H\x1b[33mgggggggggg\x1b[0m |");
  // Down three lines in the same region, the three new lines written at its top, then the
  // scrollbar cells beside them, so that the colour changes once.
  EXPECT_EQ(h.draw([](Frame& f) { draw_lines(f, -2, 2); }),
            "\x1b[2;6r\x1b[3T\x1b[r\r\n\x1b[33mzzzzzzzzzz\r\naaaaaaaaaa\r\nbbbbbbbbbb\x1b[0m "
            "|\x1b[6;12H|\x1b[2;12H|\x1b[3;12H#");
}

TEST(TermTerminal, ResizeAndFailedWritesRepaintInFull) {
  Harness h;
  const auto content = [](Frame& f) { f.buffer().set_string(0, 1, "hi", Style{}); };
  h.draw(content);
  h.size = {4, 2};
  EXPECT_EQ(h.draw(content), "\x1b[2J\x1b[2Hhi");
  EXPECT_EQ(h.terminal.current_buffer().area(), Rect(0, 0, 4, 2));

  h.out.fail = true;
  const auto failed = h.terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "x", Style{}); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::broken_pipe);
  h.out.fail = false;
  EXPECT_EQ(h.draw(content), "\x1b[2J\x1b[2Hhi\x1b[?25l");
}

TEST(TermTerminal, TheSizeIsReadAgainOnlyAfterAResize) {
  int reads = 0;
  const Terminal::SizeQuery query = Terminal::read_on_resize([&reads] {
    ++reads;
    return std::expected<Size, std::error_code>(Size{10, 3});
  });
  // Nothing catches SIGWINCH, so nothing would tell of a resize: every query reads.
  ASSERT_TRUE(query().has_value());
  ASSERT_TRUE(query().has_value());
  EXPECT_EQ(reads, 2);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    auto reader = EventReader::open(fds[0]);
    ASSERT_TRUE(reader.has_value());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(query(), (Size{10, 3}));
    EXPECT_EQ(reads, 3);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(query(), (Size{10, 3}));
    EXPECT_EQ(reads, 4);
    // The reader takes the resize, so that no other reader finds it.
    EXPECT_TRUE(std::holds_alternative<ResizeEvent>(reader->read().value()));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// How far each line holds content, as a multiplexer's grid keeps it: a line reaches to the end of
// the last cell written on it. An erase paints cells in the current background but extends no
// line, and one over the whole width empties it, as do the lines a scroll brings in. Cells past a
// line's end are reported as plain blanks (as `capture-pane` and a copy of the screen show them),
// so a frame must leave no coloured cell there.
class LineExtents {
 public:
  LineExtents(int rows, int cols) : vt_(vterm_new(rows, cols)), cols_(cols), ends_(rows, 0) {
    vterm_set_utf8(vt_, 1);
    VTermState* state = vterm_obtain_state(vt_);
    callbacks_.putglyph = [](VTermGlyphInfo* info, VTermPos pos, void* user) {
      auto& self = *static_cast<LineExtents*>(user);
      int& end = self.ends_[static_cast<std::size_t>(pos.row)];
      end = std::max(end, pos.col + std::max(info->width, 1));
      return 1;
    };
    callbacks_.erase = [](VTermRect rect, int, void* user) {
      auto& self = *static_cast<LineExtents*>(user);
      if (rect.start_col == 0 && rect.end_col >= self.cols_) {
        for (int row = rect.start_row; row < rect.end_row; ++row) {
          self.ends_[static_cast<std::size_t>(row)] = 0;
        }
      }
      return 1;
    };
    callbacks_.scrollrect = [](VTermRect rect, int downward, int rightward, void* user) {
      auto& self = *static_cast<LineExtents*>(user);
      if (rightward != 0 || rect.start_col != 0 || rect.end_col < self.cols_) return 0;
      // The lines move with their extents; the ones brought in are empty.
      scroll_grid_rows(std::span<int>(self.ends_), 1, static_cast<std::size_t>(rect.start_row),
                       static_cast<std::size_t>(rect.end_row - 1), downward, 0);
      return 1;
    };
    callbacks_.moverect = [](VTermRect, VTermRect, void*) { return 1; };
    vterm_state_set_callbacks(state, &callbacks_, this);
    vterm_state_reset(state, 1);
  }
  ~LineExtents() { vterm_free(vt_); }
  LineExtents(const LineExtents&) = delete;
  LineExtents& operator=(const LineExtents&) = delete;

  void resize(int rows, int cols) {
    vterm_set_size(vt_, rows, cols);
    cols_ = cols;
    ends_.resize(static_cast<std::size_t>(rows), 0);
  }
  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  int end(std::uint16_t y) const { return ends_[y]; }

 private:
  VTerm* vt_;
  int cols_;
  std::vector<int> ends_;
  VTermStateCallbacks callbacks_{};
};

// A terminal emulator fed with the bytes, to compare its screen with the buffer drawn.
class Emulator {
 public:
  Emulator(int rows, int cols) : vt_(vterm_new(rows, cols)), extents_(rows, cols) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Emulator*>(user)->cursor_visible_ = value->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void resize(int rows, int cols) {
    vterm_set_size(vt_, rows, cols);
    extents_.resize(rows, cols);
  }
  void feed(const std::string& bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    extents_.feed(bytes);
  }
  int line_end(std::uint16_t y) const { return extents_.end(y); }
  bool cursor_visible() const { return cursor_visible_; }
  Position cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {static_cast<std::uint16_t>(pos.col), static_cast<std::uint16_t>(pos.row)};
  }
  VTermScreenCell cell(std::uint16_t x, std::uint16_t y) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
    return c;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  LineExtents extents_;
};

bool same_color(const Color& ours, const VTermColor& theirs, bool foreground) {
  switch (ours.kind) {
    case Color::Kind::Reset:
      return foreground ? VTERM_COLOR_IS_DEFAULT_FG(&theirs) : VTERM_COLOR_IS_DEFAULT_BG(&theirs);
    case Color::Kind::Indexed:
      return VTERM_COLOR_IS_INDEXED(&theirs) && theirs.indexed.idx == ours.index();
    case Color::Kind::Rgb:
      return VTERM_COLOR_IS_RGB(&theirs) && theirs.rgb.red == ours.r &&
             theirs.rgb.green == ours.g && theirs.rgb.blue == ours.b;
  }
  return false;
}

// A blank that shows nothing but the terminal's own background: what a line shows past its end.
bool shows_as_nothing(const Cell& cell) {
  return (cell.symbol() == " " || cell.symbol().empty()) && cell.bg.kind == Color::Kind::Reset &&
         (cell.modifiers & (Modifier::Underlined | Modifier::Reversed | Modifier::CrossedOut)) ==
             Modifier::None;
}

// Differences between the emulated screen and the buffer, one line each; empty when they agree. The
// emulator has no dim attribute, so dim is not compared.
std::string compare(const Emulator& emulator, const Buffer& buffer) {
  std::string report;
  const Rect area = buffer.area();
  for (std::uint16_t y = 0; y < area.height; ++y) {
    std::size_t covered = 0;
    for (std::uint16_t x = 0; x < area.width; ++x) {
      const Cell& ours = *buffer.cell({x, y});
      if (covered > 0) {
        --covered;
        continue;
      }
      covered = ours.width() > 1 ? ours.width() - 1u : 0u;
      const VTermScreenCell theirs = emulator.cell(x, y);
      std::u32string expected;
      for (std::size_t pos = 0; pos < ours.symbol().size();) {
        const Utf8Char c = decode_utf8(ours.symbol(), pos);
        expected.push_back(c.scalar);
        pos += c.length;
      }
      std::u32string shown;
      for (const uint32_t ch : theirs.chars) {
        if (ch == 0) break;
        shown.push_back(static_cast<char32_t>(ch));
      }
      if (shown.empty()) shown = U" ";
      const bool same =
          expected == shown && same_color(ours.fg, theirs.fg, true) &&
          same_color(ours.bg, theirs.bg, false) &&
          contains(ours.modifiers, Modifier::Bold) == (theirs.attrs.bold != 0) &&
          contains(ours.modifiers, Modifier::Italic) == (theirs.attrs.italic != 0) &&
          contains(ours.modifiers, Modifier::Underlined) == (theirs.attrs.underline != 0) &&
          contains(ours.modifiers, Modifier::Reversed) == (theirs.attrs.reverse != 0) &&
          contains(ours.modifiers, Modifier::CrossedOut) == (theirs.attrs.strike != 0);
      if (!same) {
        report += "cell " + std::to_string(x) + "," + std::to_string(y) + " buffer '" +
                  std::string(ours.symbol()) + "' screen differs\n";
      } else if (x >= emulator.line_end(y) && !shows_as_nothing(ours)) {
        report += "cell " + std::to_string(x) + "," + std::to_string(y) + " buffer '" +
                  std::string(ours.symbol()) + "' lies past the end of its line\n";
      }
    }
  }
  return report;
}

class FrameGenerator {
 public:
  explicit FrameGenerator(std::uint32_t seed) : rng_(seed) {}

  Color color() {
    switch (pick(4)) {
      case 0:
        return Color::reset();
      case 1:
        return Color::indexed(static_cast<std::uint8_t>(pick(16)));
      case 2:
        return Color::indexed(static_cast<std::uint8_t>(16 + pick(240)));
      default:
        return Color::rgb(static_cast<std::uint8_t>(pick(256)),
                          static_cast<std::uint8_t>(pick(256)),
                          static_cast<std::uint8_t>(pick(256)));
    }
  }

  Style style() {
    Style s;
    if (pick(2) != 0) s = s.with_fg(color());
    if (pick(2) != 0) s = s.with_bg(color());
    static constexpr Modifier kAll[] = {Modifier::Bold,     Modifier::Dim,
                                        Modifier::Italic,   Modifier::Underlined,
                                        Modifier::Reversed, Modifier::CrossedOut};
    for (const Modifier m : kAll) {
      const std::size_t roll = pick(6);
      if (roll == 0) s = s.with_modifier(m);
      if (roll == 1) s = s.without_modifier(m);
    }
    return s;
  }

  // Rewrites row y left to right up to column `end`, so no write lands on half of a wide cluster.
  void fill_row(Buffer& b, std::uint16_t y, std::uint16_t end) {
    // The last two are clusters too long to be held in a cell's own bytes.
    static const std::vector<std::string> pieces = {"a",
                                                    "Zq",
                                                    "日",
                                                    "本語",
                                                    "e\u0301",
                                                    "─│",
                                                    "x y",
                                                    "é",
                                                    "ＡＢ",
                                                    "\t",
                                                    "wide日end",
                                                    "o\u0308\u0301\u0323\u0330",
                                                    "日\u0301\u0302\u0303"};
    for (std::uint16_t x = 0; x < end;) {
      if (pick(4) == 0) {
        ++x;
        continue;
      }
      const std::uint16_t after = b.set_string(x, y, pieces[pick(pieces.size())], style());
      x = after > x ? after : static_cast<std::uint16_t>(x + 1);
    }
  }

  // A style that the terminal's erase can paint: colours only.
  Style plain_style() {
    Style s;
    if (pick(2) != 0) s = s.with_fg(color());
    if (pick(3) != 0) s = s.with_bg(color());
    return s.without_modifier(Modifier::Bold | Modifier::Dim | Modifier::Italic |
                              Modifier::Underlined | Modifier::Reversed | Modifier::CrossedOut);
  }

  // Blanks over part of row y, often to its end, in a style the erase can paint or in one it
  // cannot.
  void paint_blanks(Buffer& b, std::uint16_t y) {
    const auto width = b.area().width;
    const auto x = static_cast<std::uint16_t>(pick(width));
    const auto run = static_cast<std::uint16_t>(pick(2) == 0 ? width - x : 1 + pick(width - x));
    const Style style = pick(4) == 0 ? this->style() : plain_style();
    for (std::uint16_t i = x; i < x + run; ++i) b.cell({i, y})->reset();
    // The blanks may cut a wide cluster in two: its other half goes too.
    if (x > 0 && b.cell({static_cast<std::uint16_t>(x - 1), y})->width() > 1)
      b.cell({static_cast<std::uint16_t>(x - 1), y})->reset();
    b.set_style(Rect(x, y, run, 1), style);
  }

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

 private:
  std::mt19937 rng_;
};

// Where the bytes hold their first CSI sequence with one of `finals` as its final byte, or npos.
std::size_t find_csi(std::string_view bytes, std::string_view finals) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 ||
                                  bytes[end] == ';' || bytes[end] == '?')) {
      ++end;
    }
    if (end < bytes.size() && finals.find(bytes[end]) != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

// Random frames, fixed seeds: rows rewritten, restyled and blanked, and, on the scrolling seeds,
// regions of rows moved up or down with new rows in the gap and a column beside them changing as
// a scrollbar does; on every third seed the rows are laid on a coloured page, so that scrolls
// bring in coloured blanks. After every frame the emulated screen equals the buffer.
TEST(TermTerminal, EmulatedScreenMatchesEveryFrame) {
  const Size still_sizes[] = {{20, 6}, {13, 4}, {31, 9}};
  const Size scrolling_sizes[] = {{24, 10}, {40, 16}, {13, 5}};
  int scroll_frames = 0;
  int erase_frames = 0;
  int coloured_scroll_frames = 0;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const bool scrolling = seed > 12;
    const Size* sizes = scrolling ? scrolling_sizes : still_sizes;
    FrameGenerator gen(seed);
    Size size = sizes[gen.pick(3)];
    const Style page = seed % 3 == 0 ? gen.plain_style().with_bg(Color::rgb(24, 24, 30)) : Style{};
    CapturedOutput out;
    Terminal terminal(std::make_unique<CaptureOutput>(out),
                      [&] { return std::expected<Size, std::error_code>(size); });
    Emulator emulator(size.height, size.width);
    Buffer model(Rect(Position{0, 0}, size));
    const auto new_row = [&](std::uint16_t y) {
      for (std::uint16_t x = 0; x < size.width; ++x) model.cell({x, y})->reset();
      model.set_style(Rect(0, y, size.width, 1), page);
      // Text over part of the row, as lines of prose on a page.
      gen.fill_row(model, y,
                   seed % 3 == 0 ? static_cast<std::uint16_t>(gen.pick(size.width)) : size.width);
    };
    for (int frame = 0; frame < 40; ++frame) {
      if (frame > 0 && gen.pick(scrolling ? 16 : 8) == 0) {
        size = sizes[gen.pick(3)];
        emulator.resize(size.height, size.width);
        model.resize(Rect(Position{0, 0}, size));
      }
      if (scrolling && frame > 0 && gen.pick(4) != 0) {
        const auto top = static_cast<std::uint16_t>(gen.pick(size.height / 2u));
        const auto bottom = static_cast<std::uint16_t>(top + 1 + gen.pick(size.height - top - 1u));
        const auto span = static_cast<std::size_t>(bottom - top);
        const auto count = static_cast<std::int32_t>(1 + gen.pick(span));
        const bool up = gen.pick(2) == 0;
        model.scroll_rows(top, bottom, up ? count : -count);
        for (std::int32_t i = 0; i < count; ++i) {
          new_row(static_cast<std::uint16_t>(up ? bottom - i : top + i));
        }
        if (gen.pick(2) == 0) {
          const auto x = static_cast<std::uint16_t>(size.width - 1);
          for (std::uint16_t y = top; y <= bottom; ++y) {
            model.cell({x, y})->reset();
            // Now and then a row without its bar, whose line ends before the last column.
            if (gen.pick(6) == 0) continue;
            model.cell({x, y})->set_symbol(gen.pick(3) == 0 ? "█" : "│");
          }
          // A wide cluster cut by the column loses its other half.
          for (std::uint16_t y = top; y <= bottom; ++y) {
            Cell& before = *model.cell({static_cast<std::uint16_t>(x - 1), y});
            if (before.width() > 1) before.reset();
          }
        }
      }
      for (std::uint16_t y = 0; y < size.height; ++y) {
        if (frame == 0 || gen.pick(scrolling ? 12 : 3) == 0) new_row(y);
        if (gen.pick(scrolling ? 8 : 5) == 0) gen.paint_blanks(model, y);
      }
      for (std::size_t n = gen.pick(3); n > 0; --n) {
        model.set_style(
            Rect(static_cast<std::uint16_t>(gen.pick(size.width)),
                 static_cast<std::uint16_t>(gen.pick(size.height)),
                 static_cast<std::uint16_t>(gen.pick(8)), static_cast<std::uint16_t>(gen.pick(4))),
            gen.style());
      }
      std::optional<Position> cursor;
      if (gen.pick(2) == 0) {
        cursor = Position{static_cast<std::uint16_t>(gen.pick(size.width)),
                          static_cast<std::uint16_t>(gen.pick(size.height))};
      }
      out.bytes.clear();
      // Every cell written, or the frame taken blank or filled with the page first and only the
      // cells that differ from that written: the buffer keeps nothing of the frames before.
      const int start = frame % 3;
      Cell start_blank;
      if (start == 2) start_blank.set_style(page);
      ASSERT_TRUE(terminal
                      .draw([&](Frame& f) {
                        if (start == 2) f.fill(page);
                        for (std::uint16_t y = 0; y < size.height; ++y) {
                          for (std::uint16_t x = 0; x < size.width; ++x) {
                            const Cell& cell = *model.cell({x, y});
                            if (start == 0 || !(cell == start_blank))
                              *f.buffer().cell({x, y}) = cell;
                          }
                        }
                        if (cursor) f.set_cursor_position(*cursor);
                      })
                      .has_value());
      const std::size_t scrolled = find_csi(out.bytes, "ST");
      scroll_frames += scrolled != std::string::npos ? 1 : 0;
      // Attributes set before the scroll: it brought in coloured blanks.
      coloured_scroll_frames +=
          scrolled != std::string::npos &&
                  find_csi(out.bytes.substr(0, scrolled), "m") != std::string::npos
              ? 1
              : 0;
      erase_frames += find_csi(out.bytes, "XK") != std::string::npos ? 1 : 0;
      emulator.feed(out.bytes);
      ASSERT_EQ(compare(emulator, model), "") << "seed " << seed << " frame " << frame;
      ASSERT_EQ(emulator.cursor_visible(), cursor.has_value())
          << "seed " << seed << " frame " << frame;
      if (cursor) {
        ASSERT_EQ(emulator.cursor(), *cursor) << "seed " << seed << " frame " << frame;
      }
    }
  }
  // The frames exercised the terminal's scrolls and erases, not only cell writes.
  EXPECT_GT(scroll_frames, 50);
  EXPECT_GT(erase_frames, 50);
  EXPECT_GT(coloured_scroll_frames, 20);
}

}  // namespace
}  // namespace nimb::term
