// Who owns the screen and who receives typed input: the overlay a frame is drawn for, and the
// receiver of keys that the key help overlay and the input snapshot compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nimb::tui {

// The surface a frame shows on top of the transcript. The numbers are the frame record's; the
// overlays are looked up in the order of the controller's overlay set, which tests the queue
// before the context view.
enum class ActiveSurface : std::uint8_t {
  ThemePicker = 0,
  LogoPicker = 1,
  PromptHistory = 2,
  Discovery = 3,
  Context = 4,
  Queue = 5,
  CommandsOverlay = 6,
  ModelPicker = 7,
  ConnectionPanel = 8,
  SessionTree = 9,
  SessionPicker = 10,
  DetailView = 11,
  None = 12,
  FilePicker = 13,
};

// FilePicker is the last value: a new overlay goes before None.
inline constexpr std::uint8_t kActiveSurfaces =
    static_cast<std::uint8_t>(ActiveSurface::FilePicker) + 1;

// The overlays proper: the values before None.
constexpr bool is_overlay(ActiveSurface surface) noexcept {
  return static_cast<std::uint8_t>(surface) < static_cast<std::uint8_t>(ActiveSurface::None);
}

// The receiver of typed input. Decisions are told apart by their ids, overlays by their surface,
// the rest by kind alone.
class InputOwner {
 public:
  struct Approval {
    std::string call_id;
    bool operator==(const Approval&) const = default;
  };
  struct Trust {
    std::string request_id;
    bool operator==(const Trust&) const = default;
  };
  struct Composer {
    bool operator==(const Composer&) const = default;
  };
  struct Browse {
    bool operator==(const Browse&) const = default;
  };
  struct FilePicker {
    bool operator==(const FilePicker&) const = default;
  };
  struct Completion {
    bool operator==(const Completion&) const = default;
  };
  // One of the overlays ThemePicker to DetailView.
  struct Overlay {
    ActiveSurface surface = ActiveSurface::None;
    bool operator==(const Overlay&) const = default;
  };

  // In kind order: the index is the kind number.
  using Value = std::variant<Approval, Trust, Composer, Browse, FilePicker, Completion, Overlay>;

  template <class K>
  requires std::is_constructible_v<Value, K&&> InputOwner(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  // The kind number, 0 to 6.
  std::size_t kind() const noexcept { return value.index(); }

  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&value);
  }

  bool operator==(const InputOwner&) const = default;

  Value value;
};

}  // namespace nimb::tui
