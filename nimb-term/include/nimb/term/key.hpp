// The key model shared by the input decoder and everything that matches keys: a key code, a set of
// modifier bits and the kind of key event.
#pragma once

#include <cstdint>

namespace nimb::term {

enum class Key : std::uint8_t {
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,
  Delete,
  Insert,
  Function,  // with its number
  Char,      // with its Unicode scalar value
  Null,
  Esc,
};

struct KeyCode {
  Key key = Key::Null;
  char32_t ch = 0;          // for Key::Char
  std::uint8_t number = 0;  // for Key::Function

  static constexpr KeyCode of(Key k) noexcept { return {k, 0, 0}; }
  static constexpr KeyCode character(char32_t c) noexcept { return {Key::Char, c, 0}; }
  static constexpr KeyCode function(std::uint8_t n) noexcept { return {Key::Function, 0, n}; }

  friend constexpr bool operator==(const KeyCode&, const KeyCode&) noexcept = default;
};

// Bit values as key chords store them: Shift 1, Ctrl 2, Alt 4, then the further bits terminals
// report.
enum class KeyModifiers : std::uint8_t {
  None = 0,
  Shift = 1,
  Ctrl = 2,
  Alt = 4,
  Super = 8,
  Hyper = 16,
  Meta = 32,
};

constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) noexcept {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) noexcept {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr KeyModifiers operator~(KeyModifiers a) noexcept {
  return static_cast<KeyModifiers>(~static_cast<std::uint8_t>(a) & 0x3Fu);
}
constexpr KeyModifiers& operator|=(KeyModifiers& a, KeyModifiers b) noexcept { return a = a | b; }
constexpr bool contains(KeyModifiers set, KeyModifiers m) noexcept { return (set & m) == m; }

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code;
  KeyModifiers modifiers = KeyModifiers::None;
  KeyKind kind = KeyKind::Press;

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) noexcept = default;
};

}  // namespace nimb::term
