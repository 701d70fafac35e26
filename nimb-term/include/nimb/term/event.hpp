// Terminal input events: keys, mouse reports, bracketed pastes, focus changes and resizes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "nimb/term/key.hpp"

namespace nimb::term {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

enum class MouseEventKind : std::uint8_t {
  Down,  // a button pressed
  Up,    // a button released
  Drag,  // moved with a button held
  Moved,
  ScrollDown,
  ScrollUp,
  ScrollLeft,
  ScrollRight,
};

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Moved;
  MouseButton button = MouseButton::Left;  // meaningful for Down, Up and Drag
  std::uint16_t column = 0;                // 0-based
  std::uint16_t row = 0;                   // 0-based
  KeyModifiers modifiers = KeyModifiers::None;

  friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) noexcept = default;
};

struct PasteEvent {
  std::string text;  // valid UTF-8
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct FocusGained {
  friend constexpr bool operator==(FocusGained, FocusGained) noexcept = default;
};
struct FocusLost {
  friend constexpr bool operator==(FocusLost, FocusLost) noexcept = default;
};
struct ResizeEvent {
  friend constexpr bool operator==(ResizeEvent, ResizeEvent) noexcept = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, FocusGained, FocusLost, ResizeEvent>;

}  // namespace nimb::term
