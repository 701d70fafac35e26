// What a handler did with one input, backend event or draw, as the front door reads it: whether
// the session ends, and whether the screen may show something new. The front door asks for a frame
// after every handler unless it answers `Unchanged`, so no branch can forget to ask for one.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "runtime/frontend_error.hpp"

namespace nimb::tui {

// `Unchanged` is a handler's promise that it took what it was given and nothing shown differs (a
// key an overlay ignores, an input kept for later). A handler that cannot promise it says nothing,
// and the extra frame costs a diff that writes nothing.
enum class Screen : std::uint8_t { Changed = 0, Unchanged = 1 };

// Changed when either is.
constexpr Screen operator|(Screen a, Screen b) noexcept {
  return a == Screen::Changed || b == Screen::Changed ? Screen::Changed : Screen::Unchanged;
}

struct Handled {
  // The session ends: the user quit, or the backend stream was reported closed.
  bool quit = false;
  Screen screen = Screen::Changed;

  static constexpr Handled unchanged() { return Handled{false, Screen::Unchanged}; }
  bool operator==(const Handled&) const = default;
};

using Outcome = std::expected<Handled, FrontendError>;

// A handler that only says whether the session ends: the screen may have changed.
inline Outcome shown(std::expected<bool, FrontendError> quit) {
  if (!quit) return std::unexpected(std::move(quit.error()));
  return Handled{*quit};
}

// Whether the session ends, for callers that draw no frames of their own.
inline std::expected<bool, FrontendError> quits(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->quit;
}

}  // namespace nimb::tui
