/*
 * Keeps the open overlays in `open_`, a vector sorted by their alternative index in `Overlay` with
 * at most one of each kind. Because of that order, the lookups here can stop early, and the first
 * element is the overlay that is shown and takes input. `first_below_help` skips the key help,
 * which as alternative 0 can only be first. `forget_drawn` visits every open overlay and calls
 * whichever forget hook its type has. `CommandsOverlay::move_selection` is the shared clamped
 * cursor move.
 */
#include "controller/overlay_stack.hpp"

#include "runtime/saturating.hpp"

namespace nimb::tui {

Overlay* OverlayStack::find(ActiveSurface surface) noexcept {
  // The key help's surface is None, so without this guard a lookup by None would return the key
  // help.
  if (surface == ActiveSurface::None) return nullptr;
  const auto at =
      std::ranges::find_if(open_, [&](const Overlay& open) { return surface_of(open) == surface; });
  return at == open_.end() ? nullptr : &*at;
}

Overlay* OverlayStack::first_below_help() noexcept {
  // Delegates to the const overload and drops const from its result, so both overloads share one
  // walk.
  return const_cast<Overlay*>(std::as_const(*this).first_below_help());
}

const Overlay* OverlayStack::first_below_help() const noexcept {
  for (const Overlay& open : open_) {
    if (!std::holds_alternative<KeyHelp>(open)) return &open;
  }
  return nullptr;
}

Overlay* OverlayStack::slot(std::size_t index) noexcept {
  return const_cast<Overlay*>(std::as_const(*this).slot(index));
}

const Overlay* OverlayStack::slot(std::size_t index) const noexcept {
  for (const Overlay& open : open_) {
    // Since `open_` is sorted, an index past the wanted one ends the search. For example, with
    // open indices {1, 5, 9} and a wanted index of 6, the walk reaches 9, breaks and returns null.
    if (open.index() == index) return &open;
    if (open.index() > index) break;
  }
  return nullptr;
}

void CommandsOverlay::move_selection(std::uint64_t& selected, const term::KeyCode& key,
                                     std::uint64_t count) {
  constexpr std::uint64_t kPage = 5;
  // With a count of 0, last is 0 rather than wrapping, so `selected` ends at 0.
  const std::uint64_t last = count > 0 ? count - 1 : 0;
  std::uint64_t next = selected;
  switch (key.key) {
    case term::Key::Up:
      next = saturating_sub(selected, 1);
      break;
    case term::Key::Down:
      next = saturating_add(selected, 1);
      break;
    case term::Key::Home:
      next = 0;
      break;
    case term::Key::End:
      next = last;
      break;
    case term::Key::PageUp:
      next = saturating_sub(selected, kPage);
      break;
    case term::Key::PageDown:
      next = saturating_add(selected, kPage);
      break;
    default:
      break;
  }
  // Down and PageDown may overshoot; the clamp fixes it. For example, selected 8 with count 10
  // gives PageDown 13, and min(13, 9) is 9. Any other key still clamps, so a shrunk list pulls
  // `selected` back.
  selected = std::min(next, last);
}

void OverlayStack::forget_drawn() noexcept {
  for (Overlay& open : open_) {
    std::visit(
        [](auto& overlay) {
          // The hook is chosen at compile time; an overlay with neither member is left as it is.
          if constexpr (requires { overlay.drawn.forget(); }) {
            overlay.drawn.forget();
          } else if constexpr (requires { overlay.forget_drawn(); }) {
            overlay.forget_drawn();
          }
        },
        open);
  }
}

}  // namespace nimb::tui
