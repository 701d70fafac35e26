// The overlays open over the transcript, one value of one closed set. Several can be open at once
// (an answer that opens the model picker may arrive while the queue view is open); the one that
// is shown and takes the input is always the first open one in the set's order, whichever was
// opened last, so that a request's answer never hides the overlay the user is working in.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/key.hpp"
#include "overlays/connection_panel.hpp"
#include "overlays/detail_view.hpp"
#include "overlays/discovery_view.hpp"
#include "overlays/logo_picker.hpp"
#include "overlays/model_picker.hpp"
#include "overlays/queue_view.hpp"
#include "overlays/scroll_window.hpp"
#include "overlays/session_picker.hpp"
#include "overlays/session_tree_picker.hpp"
#include "overlays/theme_picker.hpp"
#include "screen/input_owner.hpp"
#include "screen/key_help.hpp"
#include "screen/prompt_history.hpp"

namespace nimb::tui {

// The "/context" view; it opens at its top.
struct ContextOverlay {
  ScrollWindow scroll;
};

// The "/help" overlay.
struct CommandsOverlay {
  std::uint64_t selected = 0;

  // Moves `selected` for a key over `count` lines, capped at the last; also the key help's scroll.
  static void move_selection(std::uint64_t& selected, const term::KeyCode& key,
                             std::uint64_t count);

  bool operator==(const CommandsOverlay&) const = default;
};

// In the order of precedence. The key help comes first: it is drawn alone, over a pending
// question too, and takes every key until it closes. The detail view comes last: any overlay a
// reply opens while it is open shows over it.
using Overlay = std::variant<KeyHelp, ThemePicker, LogoPicker, PromptHistorySearch, DiscoveryView,
                             QueueView, ContextOverlay, CommandsOverlay, ModelPicker,
                             ConnectionPanel, SessionTreePicker, SessionPicker, DetailView>;

// The surface each kind of overlay is drawn as, given by kind rather than by place: a kind added to
// `Overlay` without its surface here does not compile. The key help has none of its own (None).
// The surfaces' own numbers follow the frame record, not the order of `Overlay`.
template <class T>
struct OverlaySurface;
template <>
struct OverlaySurface<KeyHelp> : std::integral_constant<ActiveSurface, ActiveSurface::None> {};
template <>
struct OverlaySurface<ThemePicker>
    : std::integral_constant<ActiveSurface, ActiveSurface::ThemePicker> {};
template <>
struct OverlaySurface<LogoPicker>
    : std::integral_constant<ActiveSurface, ActiveSurface::LogoPicker> {};
template <>
struct OverlaySurface<PromptHistorySearch>
    : std::integral_constant<ActiveSurface, ActiveSurface::PromptHistory> {};
template <>
struct OverlaySurface<DiscoveryView>
    : std::integral_constant<ActiveSurface, ActiveSurface::Discovery> {};
template <>
struct OverlaySurface<QueueView> : std::integral_constant<ActiveSurface, ActiveSurface::Queue> {};
template <>
struct OverlaySurface<ContextOverlay>
    : std::integral_constant<ActiveSurface, ActiveSurface::Context> {};
template <>
struct OverlaySurface<CommandsOverlay>
    : std::integral_constant<ActiveSurface, ActiveSurface::CommandsOverlay> {};
template <>
struct OverlaySurface<ModelPicker>
    : std::integral_constant<ActiveSurface, ActiveSurface::ModelPicker> {};
template <>
struct OverlaySurface<ConnectionPanel>
    : std::integral_constant<ActiveSurface, ActiveSurface::ConnectionPanel> {};
template <>
struct OverlaySurface<SessionTreePicker>
    : std::integral_constant<ActiveSurface, ActiveSurface::SessionTree> {};
template <>
struct OverlaySurface<SessionPicker>
    : std::integral_constant<ActiveSurface, ActiveSurface::SessionPicker> {};
template <>
struct OverlaySurface<DetailView>
    : std::integral_constant<ActiveSurface, ActiveSurface::DetailView> {};

template <class... Ts>
constexpr std::array<ActiveSurface, sizeof...(Ts)> overlay_surfaces(std::variant<Ts...>*) {
  return {OverlaySurface<Ts>::value...};
}

// By the position of each kind in `Overlay`.
inline constexpr auto kOverlaySurfaces = overlay_surfaces(static_cast<Overlay*>(nullptr));

// No two kinds share a surface, and each but the key help's is an overlay's.
static_assert([] {
  for (std::size_t i = 0; i < kOverlaySurfaces.size(); ++i) {
    if ((i == 0) != (kOverlaySurfaces[i] == ActiveSurface::None)) return false;
    if (i > 0 && !is_overlay(kOverlaySurfaces[i])) return false;
    for (std::size_t j = i + 1; j < kOverlaySurfaces.size(); ++j) {
      if (kOverlaySurfaces[i] == kOverlaySurfaces[j]) return false;
    }
  }
  return true;
}());

inline ActiveSurface surface_of(const Overlay& overlay) noexcept {
  return kOverlaySurfaces[overlay.index()];
}

class OverlayStack {
  template <class T, class... Ts>
  static constexpr std::size_t index_in(std::variant<Ts...>*, std::type_identity<T>) {
    constexpr std::array<bool, sizeof...(Ts)> same = {std::is_same_v<T, Ts>...};
    const auto at = static_cast<std::size_t>(std::ranges::find(same, true) - same.begin());
    return at < same.size() ? at : throw "not an overlay";
  }

 public:
  // The position of kind T in the set.
  template <class T>
  static constexpr std::size_t kIndex = index_in(static_cast<Overlay*>(nullptr),
                                                 std::type_identity<T>{});

  // The open overlay of kind T, or null.
  template <class T>
  T* find() noexcept {
    Overlay* open = slot(kIndex<T>);
    return open == nullptr ? nullptr : &std::get<T>(*open);
  }
  template <class T>
  const T* find() const noexcept {
    const Overlay* open = slot(kIndex<T>);
    return open == nullptr ? nullptr : &std::get<T>(*open);
  }
  // The open overlay of kind T, which the caller knows is open; none open is a fault.
  template <class T>
  T& get() {
    T* open = find<T>();
    if (open == nullptr) protocol::fatal("the overlay asked for is open");
    return *open;
  }
  template <class T>
  const T& get() const {
    const T* open = find<T>();
    if (open == nullptr) protocol::fatal("the overlay asked for is open");
    return *open;
  }
  template <class T>
  bool contains() const noexcept {
    return slot(kIndex<T>) != nullptr;
  }

  // Opens an overlay of kind T, in place of one of that kind already open.
  template <class T, class... Args>
  T& open(Args&&... args) {
    constexpr std::size_t index = kIndex<T>;
    auto at = std::ranges::find_if(open_, [](const Overlay& o) { return o.index() >= index; });
    if (at != open_.end() && at->index() == index) {
      return at->template emplace<T>(std::forward<Args>(args)...);
    }
    return std::get<T>(*open_.emplace(at, std::in_place_type<T>, std::forward<Args>(args)...));
  }

  template <class T>
  void close() noexcept {
    std::erase_if(open_, [](const Overlay& o) { return o.index() == kIndex<T>; });
  }

  // The open overlay drawn as `surface`, or null.
  Overlay* find(ActiveSurface surface) noexcept;

  // The first open overlay, the key help included.
  Overlay* top() noexcept { return open_.empty() ? nullptr : &open_.front(); }
  const Overlay* top() const noexcept { return open_.empty() ? nullptr : &open_.front(); }

  // Forgets what the last frame showed of every open overlay: each one's `drawn` mark, or for the
  // discovery view, whose pages keep their own, its page's.
  void forget_drawn() noexcept;

  // The first open overlay that gives way to a pending question: the key help aside.
  Overlay* first_below_help() noexcept;
  const Overlay* first_below_help() const noexcept;

 private:
  Overlay* slot(std::size_t index) noexcept;
  const Overlay* slot(std::size_t index) const noexcept;

  // Sorted by alternative; at most one of each.
  std::vector<Overlay> open_;
};

}  // namespace nimb::tui
