// The offset of a scrolled pane and the keys that move it: the offset stays where the last page
// is full, and moves saturate instead of wrapping.
#pragma once

#include <cstdint>

#include "nimb/term/key.hpp"

namespace nimb::tui {

// A scrolled pane: the first row shown, the rows there are and the rows that fit.
struct ScrollWindow {
  std::uint64_t offset = 0;
  std::uint64_t content_rows = 0;
  std::uint64_t viewport_rows = 0;

  struct Moved {
    std::uint64_t requested = 0;
    std::uint64_t clamped = 0;

    bool operator==(const Moved&) const = default;
  };

  // Moves by the key (Up, Down, Home, End, PageUp, PageDown; any other stays) and clamps the
  // offset so that the last page is full.
  Moved apply_key(const term::KeyCode& key);
  // The largest offset: content rows minus viewport rows, not below 0.
  std::uint64_t max_offset() const noexcept {
    return content_rows > viewport_rows ? content_rows - viewport_rows : 0;
  }

  bool operator==(const ScrollWindow&) const = default;
};

}  // namespace nimb::tui
