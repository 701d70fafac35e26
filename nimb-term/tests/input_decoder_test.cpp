// The input decoder: a table of byte sequences and their events, each fed whole and one byte at a
// time; quiet-spell resolution; bracketed pastes across pieces.
#include "nimb/term/input_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::term {
namespace {

using Events = std::vector<Event>;
using M = KeyModifiers;

Event key(Key k, M m = M::None) { return KeyEvent{KeyCode::of(k), m, KeyKind::Press}; }
Event ch(char32_t c, M m = M::None) { return KeyEvent{KeyCode::character(c), m, KeyKind::Press}; }
Event fn(std::uint8_t n, M m = M::None) {
  return KeyEvent{KeyCode::function(n), m, KeyKind::Press};
}
Event mouse(MouseEventKind kind, MouseButton button, std::uint16_t column, std::uint16_t row,
            M m = M::None) {
  return MouseEvent{kind, button, column, row, m};
}

Events decode(const std::string& bytes, bool byte_by_byte) {
  InputDecoder decoder;
  Events events;
  if (byte_by_byte) {
    for (const char c : bytes) decoder.feed(std::string_view(&c, 1), events);
  } else {
    decoder.feed(bytes, events);
  }
  decoder.flush(events);
  return events;
}

TEST(TermInputDecoder, SequencesToEvents) {
  const M shift = M::Shift, ctrl = M::Ctrl, alt = M::Alt;
  const struct {
    std::string bytes;
    Events events;
  } cases[] = {
      // Printable text, UTF-8 included; upper case carries Shift.
      {"aZ~", {ch(U'a'), ch(U'Z', shift), ch(U'~')}},
      {"é€\U0001F600", {ch(U'é'), ch(U'€'), ch(U'\U0001F600')}},
      {"É", {ch(U'É', shift)}},
      // Enter, Tab, Backspace, control letters, LF as Ctrl+J.
      {"\r\t\x7f", {key(Key::Enter), key(Key::Tab), key(Key::Backspace)}},
      {"\n", {ch(U'j', ctrl)}},
      {"\x01\x08\x12\x1a", {ch(U'a', ctrl), ch(U'h', ctrl), ch(U'r', ctrl), ch(U'z', ctrl)}},
      {std::string(1, '\0') + "\x1c\x1f", {ch(U' ', ctrl), ch(U'4', ctrl), ch(U'7', ctrl)}},
      // Esc alone, Alt as an ESC prefix.
      {"\x1b", {key(Key::Esc)}},
      {"\x1b\x1b", {key(Key::Esc), key(Key::Esc)}},
      {"\x1b"
       "a\x1b"
       "A",
       {ch(U'a', alt), ch(U'A', alt | shift)}},
      {"\x1b\r\x1b\x7f\x1b\x02",
       {key(Key::Enter, alt), key(Key::Backspace, alt), ch(U'b', ctrl | alt)}},
      {"\x1b"
       "é",
       {ch(U'é', alt)}},
      {"\x1b[", {ch(U'[', alt)}},
      {"\x1bO", {ch(U'O', alt | shift)}},
      // Cursor keys, Home and End in CSI and SS3 forms, with the modifier parameter.
      {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F",
       {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left), key(Key::Home),
        key(Key::End)}},
      {"\x1bOA\x1bOD\x1bOH\x1bOF", {key(Key::Up), key(Key::Left), key(Key::Home), key(Key::End)}},
      {"\x1b[1;5A\x1b[1;2D\x1b[1;3H\x1b[1;6F",
       {key(Key::Up, ctrl), key(Key::Left, shift), key(Key::Home, alt),
        key(Key::End, ctrl | shift)}},
      {"\x1b[1;9A\x1b[1;17B\x1b[1;33C",
       {key(Key::Up, M::Super), key(Key::Down, M::Hyper), key(Key::Right, M::Meta)}},
      {"\x1bO5C", {key(Key::Right, ctrl)}},
      {"\x1b[Z\x1b[1;5Z", {key(Key::BackTab, shift), key(Key::BackTab, shift | ctrl)}},
      // Tilde keys.
      {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
       {key(Key::Home), key(Key::Insert), key(Key::Delete), key(Key::End), key(Key::PageUp),
        key(Key::PageDown), key(Key::Home), key(Key::End)}},
      {"\x1b[3;5~\x1b[5;3~", {key(Key::Delete, ctrl), key(Key::PageUp, alt)}},
      // Function keys.
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {fn(1), fn(2), fn(3), fn(4)}},
      {"\x1b[1;2P\x1b[1;5S", {fn(1, shift), fn(4, ctrl)}},
      {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~\x1b[25~\x1b[34~",
       {fn(5), fn(6), fn(10), fn(11), fn(12), fn(13), fn(20)}},
      {"\x1b[17;2~", {fn(6, shift)}},
      // Keys reported with their modifiers, as CSI code;mods u and as CSI 27;mods;code ~.
      {"\x1b[13;2u\x1b[27;2;13~\x1b[13;5u\x1b[27;3;13~\x1b[13u",
       {key(Key::Enter, shift), key(Key::Enter, shift), key(Key::Enter, ctrl), key(Key::Enter, alt),
        key(Key::Enter)}},
      {"\x1b[9;5u\x1b[9;2u\x1b[27;2;9~\x1b[127;3u\x1b[27;5;8~\x1b[27;2u\x1b[27;5;27~",
       {key(Key::Tab, ctrl), key(Key::BackTab, shift), key(Key::BackTab, shift),
        key(Key::Backspace, alt), key(Key::Backspace, ctrl), key(Key::Esc, shift),
        key(Key::Esc, ctrl)}},
      {"\x1b[97;5u\x1b[27;5;105~\x1b[27;6;65~\x1b[32;5u\x1b[233;3u\x1b[33;2u",
       {ch(U'a', ctrl), ch(U'i', ctrl), ch(U'A', ctrl | shift), ch(U' ', ctrl), ch(U'é', alt),
        ch(U'!', shift)}},
      // Codes that name no key: a control, a surrogate, a saturated number, no code at all.
      {"\x1b[1;5u\x1b[55296;2u\x1b[99999;2u\x1b[u\x1b[27;5~\x1b[27;5;1~"
       "a",
       {ch(U'a')}},
      // SGR mouse: buttons, releases, drags, wheel, modifiers; positions become 0-based.
      {"\x1b[<0;1;1M\x1b[<0;10;5m",
       {mouse(MouseEventKind::Down, MouseButton::Left, 0, 0),
        mouse(MouseEventKind::Up, MouseButton::Left, 9, 4)}},
      {"\x1b[<1;3;4M\x1b[<2;3;4M",
       {mouse(MouseEventKind::Down, MouseButton::Middle, 2, 3),
        mouse(MouseEventKind::Down, MouseButton::Right, 2, 3)}},
      {"\x1b[<32;5;6M\x1b[<35;5;6M",
       {mouse(MouseEventKind::Drag, MouseButton::Left, 4, 5),
        mouse(MouseEventKind::Moved, MouseButton::Left, 4, 5)}},
      {"\x1b[<64;2;2M\x1b[<65;2;2M\x1b[<66;2;2M\x1b[<67;2;2M",
       {mouse(MouseEventKind::ScrollUp, MouseButton::Left, 1, 1),
        mouse(MouseEventKind::ScrollDown, MouseButton::Left, 1, 1),
        mouse(MouseEventKind::ScrollLeft, MouseButton::Left, 1, 1),
        mouse(MouseEventKind::ScrollRight, MouseButton::Left, 1, 1)}},
      {"\x1b[<69;2;2M\x1b[<16;300;70000M",
       {mouse(MouseEventKind::ScrollDown, MouseButton::Left, 1, 1, shift),
        mouse(MouseEventKind::Down, MouseButton::Left, 299, 65534, ctrl)}},
      // Focus and bracketed paste.
      {"\x1b[I\x1b[O", {FocusGained{}, FocusLost{}}},
      {"\x1b[200~hi\r\n\x1b[A\x1b[201~x", {PasteEvent{"hi\r\n\x1b[A"}, ch(U'x')}},
      {"\x1b[200~\x1b[201\x1b[201~", {PasteEvent{"\x1b[201"}}},
      {"\x1b[200~bad\xff\x1b[201~", {PasteEvent{"bad\uFFFD"}}},
      // Unknown, broken and malformed input is dropped without disturbing what follows.
      {"\x1b[?1;2c\x1b[99~\x1b[<1;2M\x1b[1;5x"
       "a",
       {ch(U'a')}},
      {"\xff\x80"
       "a\xe2\x82"
       "b",
       {ch(U'a'), ch(U'b')}},
      {"\x1b[12\x03", {ch(U'c', ctrl)}},
      {"\x1b[1\x1b[B", {key(Key::Down)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes, false), c.events) << "whole: " << testing::PrintToString(c.bytes);
    EXPECT_EQ(decode(c.bytes, true), c.events) << "bytewise: " << testing::PrintToString(c.bytes);
  }
}

TEST(TermInputDecoder, IncompleteSequencesWaitForAQuietSpell) {
  InputDecoder decoder;
  Events events;
  decoder.feed("\x1b", events);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.feed("[1;5", events);
  EXPECT_TRUE(events.empty());
  decoder.feed("C", events);
  EXPECT_EQ(events, Events{key(Key::Right, M::Ctrl)});
  EXPECT_FALSE(decoder.pending());

  events.clear();
  decoder.feed("\x1b[1;5", events);
  decoder.flush(events);  // a sequence cut short is dropped
  decoder.feed("x", events);
  EXPECT_EQ(events, Events{ch(U'x')});
}

TEST(TermInputDecoder, PasteSpansPiecesAndStaysOpenOverQuietSpells) {
  InputDecoder decoder;
  Events events;
  decoder.feed("\x1b[200~first ", events);
  decoder.flush(events);
  EXPECT_FALSE(decoder.pending());
  decoder.feed("second\x1b[2", events);
  decoder.flush(events);
  decoder.feed("01~", events);
  EXPECT_EQ(events, Events{PasteEvent{"first second"}});
}

// A paste that reaches its limit is delivered at once, whether or not its end ever comes; the
// rest up to the end is dropped, never typed.
TEST(TermInputDecoder, OversizedPasteIsDeliveredAtItsLimit) {
  InputDecoder decoder;
  Events events;
  decoder.feed("\x1b[200~", events);
  const std::string chunk(1 << 20, 'x');
  for (std::size_t fed = 0; fed < InputDecoder::kMaxPasteBytes - 1; fed += chunk.size()) {
    decoder.feed(std::string_view(chunk).substr(
                     0, std::min(chunk.size(), InputDecoder::kMaxPasteBytes - 1 - fed)),
                 events);
  }
  EXPECT_TRUE(events.empty());
  decoder.feed("\xc3\xa9 and\rmore", events);  // the limit falls inside the two bytes of é
  ASSERT_EQ(events.size(), 1u);
  const auto& paste = std::get<PasteEvent>(events[0]).text;
  EXPECT_EQ(paste.size(), InputDecoder::kMaxPasteBytes - 1);
  EXPECT_EQ(paste.back(), 'x');
  EXPECT_TRUE(decoder.pasting());
  decoder.feed("\x1b[201~z", events);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], ch(U'z'));
}

// A paste whose end is given up for lost is delivered as it stands, a terminator's start
// included and a character the cut divided left out, and the bytes after it are keys again.
TEST(TermInputDecoder, APasteWhoseEndIsLostIsDeliveredAsItStands) {
  const struct {
    std::string before;
    Events events;
  } cases[] = {
      {"\x1b[200~", {PasteEvent{""}, ch(U'c', M::Ctrl)}},
      {"\x1b[200~half a pas", {PasteEvent{"half a pas"}, ch(U'c', M::Ctrl)}},
      {"\x1b[200~ab\x1b[20", {PasteEvent{"ab\x1b[20"}, ch(U'c', M::Ctrl)}},
      {"\x1b[200~cut \xe2\x82", {PasteEvent{"cut "}, ch(U'c', M::Ctrl)}},
      // Nothing open: nothing to deliver.
      {"a", {ch(U'a'), ch(U'c', M::Ctrl)}},
  };
  for (const auto& c : cases) {
    InputDecoder decoder;
    Events events;
    decoder.feed(c.before, events);
    decoder.flush(events);
    decoder.end_paste(events);
    EXPECT_FALSE(decoder.pasting());
    decoder.feed("\x03", events);
    EXPECT_EQ(events, c.events) << testing::PrintToString(c.before);
  }
}

}  // namespace
}  // namespace nimb::term
