// Colours, text modifiers and `Style`, a patch of them: the parts a style sets replace those
// beneath it, the parts it leaves unset let them show through.
#pragma once

#include <cstdint>
#include <optional>

namespace nimb::term {

struct Color {
  enum class Kind : std::uint8_t { Reset, Indexed, Rgb };

  Kind kind = Kind::Reset;
  // The palette index for Indexed; the three components for Rgb.
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Color reset() noexcept { return {}; }
  static constexpr Color indexed(std::uint8_t index) noexcept {
    return {Kind::Indexed, index, 0, 0};
  }
  static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept {
    return {Kind::Rgb, red, green, blue};
  }
  constexpr std::uint8_t index() const noexcept { return r; }

  friend constexpr bool operator==(const Color&, const Color&) noexcept = default;
};

enum class Modifier : std::uint8_t {
  None = 0,
  Bold = 1,
  Dim = 2,
  Italic = 4,
  Underlined = 8,
  Reversed = 16,
  CrossedOut = 32,
};

constexpr Modifier operator|(Modifier a, Modifier b) noexcept {
  return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) noexcept {
  return static_cast<Modifier>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Modifier operator~(Modifier a) noexcept {
  return static_cast<Modifier>(~static_cast<std::uint8_t>(a) & 0x3Fu);
}
constexpr Modifier& operator|=(Modifier& a, Modifier b) noexcept { return a = a | b; }
constexpr Modifier& operator&=(Modifier& a, Modifier b) noexcept { return a = a & b; }
constexpr bool contains(Modifier set, Modifier m) noexcept { return (set & m) == m; }

struct Style {
  std::optional<Color> foreground;
  std::optional<Color> background;
  std::optional<Color> underline_color;
  Modifier add_modifiers = Modifier::None;
  Modifier sub_modifiers = Modifier::None;

  constexpr Style with_fg(Color c) const noexcept {
    Style s = *this;
    s.foreground = c;
    return s;
  }
  constexpr Style with_bg(Color c) const noexcept {
    Style s = *this;
    s.background = c;
    return s;
  }
  constexpr Style with_underline_color(Color c) const noexcept {
    Style s = *this;
    s.underline_color = c;
    return s;
  }
  // Adding a modifier also takes it out of the set to remove, and removing one out of the set to
  // add.
  constexpr Style with_modifier(Modifier m) const noexcept {
    Style s = *this;
    s.sub_modifiers &= ~m;
    s.add_modifiers |= m;
    return s;
  }
  constexpr Style without_modifier(Modifier m) const noexcept {
    Style s = *this;
    s.add_modifiers &= ~m;
    s.sub_modifiers |= m;
    return s;
  }

  // This style with `other` laid over it.
  constexpr Style patch(const Style& other) const noexcept {
    Style s = *this;
    if (other.foreground) s.foreground = other.foreground;
    if (other.background) s.background = other.background;
    if (other.underline_color) s.underline_color = other.underline_color;
    s.add_modifiers = (s.add_modifiers & ~other.sub_modifiers) | other.add_modifiers;
    s.sub_modifiers = (s.sub_modifiers & ~other.add_modifiers) | other.sub_modifiers;
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) noexcept = default;
};

}  // namespace nimb::term
