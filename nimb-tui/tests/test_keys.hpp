// Key presses for tests of key handlers: a named key or a character, with optional modifiers.
#pragma once

#include "nimb/term/key.hpp"

namespace nimb::tui::testing {

inline term::KeyEvent key(term::Key k, term::KeyModifiers modifiers = term::KeyModifiers::None) {
  return {term::KeyCode::of(k), modifiers, term::KeyKind::Press};
}

inline term::KeyEvent character(char32_t c,
                                term::KeyModifiers modifiers = term::KeyModifiers::None) {
  return {term::KeyCode::character(c), modifiers, term::KeyKind::Press};
}

}  // namespace nimb::tui::testing
