// The items of the input channel: the terminal events the client acts on, with wheel bursts
// already merged.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "nimb/term/event.hpp"
#include "nimb/term/key.hpp"
#include "runtime/frontend_error.hpp"

namespace nimb::tui {

struct InputEvent {
  // A key press or repeat.
  struct Key {
    nimb::term::KeyEvent key;
    // Typed before the client took the terminal, when no screen showed what the key would do.
    bool typed_ahead = false;
  };
  // A left-button press without modifiers.
  struct Mouse {
    nimb::term::MouseEvent mouse;
  };
  // Wheel steps at one cell: positive down, negative up, magnitude 1 to 12; `mouse` is the last
  // record merged.
  struct Scroll {
    nimb::term::MouseEvent mouse;
    std::int32_t count = 0;
  };
  struct Paste {
    std::string text;
  };
  // The new size is the terminal's to tell at the next draw.
  struct Resize {};
  // A read of an announced event failed.
  struct ReadError {
    IoError error;
  };

  std::variant<Key, Mouse, Scroll, Paste, Resize, ReadError> value;
};

}  // namespace nimb::tui
