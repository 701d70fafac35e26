// Scrolling a pane by keys: every key's move, the clamp that keeps the last page full, and the
// edges.
#include "overlays/scroll_window.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;

TEST(ScrollWindow, MovesAndClamps) {
  // The kMax cases check that stepping and paging at the top of the range stop at kMax rather than
  // wrapping.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Each case gives the window's three values, a key and the expected pair, whose second member is
  // the clamped offset. The offset never passes the second value minus the third, 30 − 10 = 20. So
  // Down from 20 moves to 21 but clamps to 20, and PageDown from 15 reaches 25 before the clamp.
  const struct {
    ScrollWindow window;
    KeyCode key;
    ScrollWindow::Moved moved;
  } cases[] = {
      {{5, 30, 10}, KeyCode::of(Key::Up), {4, 4}},
      {{0, 30, 10}, KeyCode::of(Key::Up), {0, 0}},
      {{5, 30, 10}, KeyCode::of(Key::Down), {6, 6}},
      {{20, 30, 10}, KeyCode::of(Key::Down), {21, 20}},
      {{kMax, kMax, 0}, KeyCode::of(Key::Down), {kMax, kMax}},
      {{5, 30, 10}, KeyCode::of(Key::Home), {0, 0}},
      {{5, 30, 10}, KeyCode::of(Key::End), {20, 20}},
      {{5, 30, 10}, KeyCode::of(Key::PageUp), {0, 0}},
      {{15, 30, 10}, KeyCode::of(Key::PageUp), {5, 5}},
      {{5, 30, 10}, KeyCode::of(Key::PageDown), {15, 15}},
      {{15, 30, 10}, KeyCode::of(Key::PageDown), {25, 20}},
      // An empty viewport still pages by one row.
      {{3, 30, 0}, KeyCode::of(Key::PageDown), {4, 4}},
      {{kMax - 1, kMax, 0}, KeyCode::of(Key::PageDown), {kMax, kMax}},
      {{5, 30, 10}, KeyCode::character(U'x'), {5, 5}},
      {{25, 30, 10}, KeyCode::of(Key::Left), {25, 20}},
  };
  for (const auto& c : cases) {
    ScrollWindow window = c.window;
    EXPECT_EQ(window.apply_key(c.key), c.moved);
    // The window keeps the clamped offset, not the raw move; even an unhandled key such as Left
    // clamps 25 down to 20.
    EXPECT_EQ(window.offset, c.moved.clamped);
  }
}

TEST(ScrollWindow, ShortContentNeverScrolls) {
  for (const Key key : {Key::Up, Key::Down, Key::Home, Key::End, Key::PageUp, Key::PageDown}) {
    // Three rows in a ten-row window leave no room to scroll, so every key keeps offset 0.
    ScrollWindow window{0, 3, 10};
    window.apply_key(KeyCode::of(key));
    EXPECT_EQ(window.offset, 0U);
  }
  ScrollWindow window{0, 30, 10};
  window.apply_key(KeyCode::of(Key::End));
  window.apply_key(KeyCode::of(Key::Up));
  // End goes to 20, and Up then steps back one to 19.
  EXPECT_EQ(window.offset, 19U);
}

}  // namespace
}  // namespace nimb::tui
