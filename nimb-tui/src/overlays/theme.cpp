// The built-in theme catalog: its document, its readers, lookups, the light/dark switch and the
// palette resolution with its monochrome grays.
#include "overlays/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "text/display_safe.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using Error = std::string;
using Read = std::expected<void, Error>;

// Two-space indentation, ": " after each name, members in declaration order, a final line feed.
constexpr std::string_view kCatalogDocument = R"json({
  "default": "nimb",
  "paper": "nimb-light",
  "command": {
    "name": "theme",
    "description": "Preview or choose a Nimb color theme",
    "slash_command": "/theme",
    "slash_aliases": [],
    "order": 58
  },
  "themes": [
    {
      "name": "nimb",
      "slug": "vapor",
      "label": "Vapor",
      "description": "Quiet blue and spectral teal",
      "dark": true,
      "terminal_background": false,
      "colors": {
        "background": "#18181e",
        "foreground": "#d4d4d4",
        "primary": "#81a2be",
        "secondary": "#a7adb3",
        "accent": "#8abeb7",
        "success": "#c5cd78",
        "warning": "#f0c674",
        "error": "#d97979",
        "surface": "#1e1e24",
        "panel": "#2d2d38",
        "muted": "#a0a0a8",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-glass",
      "slug": "glass",
      "label": "Glass",
      "description": "Terminal-backed glass with luminous ice and mint",
      "dark": true,
      "terminal_background": true,
      "colors": {
        "background": "#16181a",
        "foreground": "#f7f8ff",
        "primary": "#b2ccff",
        "secondary": "#e0c2ff",
        "accent": "#a3e6d8",
        "success": "#c8ea90",
        "warning": "#f2da9a",
        "error": "#ffb0a8",
        "surface": "#252a35",
        "panel": "#40434b",
        "muted": "#aab1c2",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-orchid",
      "slug": "orchid",
      "label": "Orchid",
      "description": "Mauve, periwinkle, and soft pink",
      "dark": true,
      "terminal_background": false,
      "colors": {
        "background": "#181926",
        "foreground": "#cad3f5",
        "primary": "#c6a0f6",
        "secondary": "#8aadf4",
        "accent": "#f5bde6",
        "success": "#86bd79",
        "warning": "#eed49f",
        "error": "#ed8796",
        "surface": "#1e2030",
        "panel": "#363a4f",
        "muted": "#a5adcb",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-ember",
      "slug": "ember",
      "label": "Ember",
      "description": "Peach and coral on warm charcoal",
      "dark": true,
      "terminal_background": false,
      "colors": {
        "background": "#100f0f",
        "foreground": "#eeeeee",
        "primary": "#fab283",
        "secondary": "#8bb7d8",
        "accent": "#f58b6b",
        "success": "#8fce9b",
        "warning": "#e5c07b",
        "error": "#e06c75",
        "surface": "#1c1b1a",
        "panel": "#282726",
        "muted": "#a7a29c",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-storm",
      "slug": "storm",
      "label": "Storm",
      "description": "Tokyo Night blues and violet",
      "dark": true,
      "terminal_background": false,
      "colors": {
        "background": "#1a1b26",
        "foreground": "#c0caf5",
        "primary": "#8db0ff",
        "secondary": "#bb9af7",
        "accent": "#7dcfff",
        "success": "#9ece6a",
        "warning": "#e0af68",
        "error": "#f7768e",
        "surface": "#24283b",
        "panel": "#2e3c64",
        "muted": "#a9b1d6",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-grove",
      "slug": "grove",
      "label": "Grove",
      "description": "Forest green and warm parchment",
      "dark": true,
      "terminal_background": false,
      "colors": {
        "background": "#2d353b",
        "foreground": "#d3c6aa",
        "primary": "#8fc9bd",
        "secondary": "#a7c080",
        "accent": "#e3a8c3",
        "success": "#b6d18f",
        "warning": "#ebd4ad",
        "error": "#f5bdbe",
        "surface": "#333c43",
        "panel": "#374149",
        "muted": "#aab3aa",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-wave",
      "slug": "wave",
      "label": "Wave",
      "description": "Ink blue, violet, and sakura",
      "dark": true,
      "terminal_background": false,
      "colors": {
        "background": "#1f1f28",
        "foreground": "#dcd7ba",
        "primary": "#98b4e6",
        "secondary": "#b5a0d2",
        "accent": "#e79ab1",
        "success": "#a9c982",
        "warning": "#e0b56b",
        "error": "#f07575",
        "surface": "#2a2a37",
        "panel": "#363646",
        "muted": "#aaa89c",
        "addition": "#b5bd68",
        "addition_background": "#16241e",
        "deletion": "#cc6666",
        "deletion_background": "#241a1d"
      }
    },
    {
      "name": "nimb-light",
      "slug": "paper",
      "label": "Paper",
      "description": "Warm paper and crisp blue ink",
      "dark": false,
      "terminal_background": false,
      "colors": {
        "background": "#fffcf0",
        "foreground": "#100f0f",
        "primary": "#205ea6",
        "secondary": "#5e409d",
        "accent": "#9f4510",
        "success": "#536b09",
        "warning": "#815f00",
        "error": "#af3029",
        "surface": "#f2f0e5",
        "panel": "#e6e4d9",
        "muted": "#575653",
        "addition": "#4d754d",
        "addition_background": "#f5faf5",
        "deletion": "#aa5555",
        "deletion_background": "#fff8f8"
      }
    },
    {
      "name": "nimb-dawn",
      "slug": "dawn",
      "label": "Dawn",
      "description": "Blush canvas and muted berry",
      "dark": false,
      "terminal_background": false,
      "colors": {
        "background": "#faf4ed",
        "foreground": "#575279",
        "primary": "#286983",
        "secondary": "#6f5b80",
        "accent": "#9d5353",
        "success": "#3f6645",
        "warning": "#815b00",
        "error": "#a95570",
        "surface": "#fffaf3",
        "panel": "#f2e9e1",
        "muted": "#646072",
        "addition": "#4d754d",
        "addition_background": "#f5faf5",
        "deletion": "#aa5555",
        "deletion_background": "#fff8f8"
      }
    }
  ]
}
)json";

// Reads a record given as an object (members in any order, unknown ones skipped, each of its own at
// most once, every one present unless `optional`) or as an array of its fields in order.
// `read_field` takes the field's index and value.
template <std::size_t N, class F>
Read read_record(const Json& value, const std::array<std::string_view, N>& names,
                 const std::array<bool, N>& optional, F&& read_field) {
  // In array form all N fields must be present in order; the optional flags apply only to the
  // object form.
  if (value.is_array()) {
    if (value.size() != N) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto done = read_field(i, value[i]); !done) return done;
    }
    return {};
  }
  if (!value.is_object())
    return std::unexpected(Error("invalid type: expected a map or a sequence"));
  std::array<bool, N> seen{};
  for (const auto& [key, member] : value.items()) {
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      // Names are compared one by one; a member whose name matches none is skipped below.
      if (names[i] == key) index = i;
    }
    if (index == N) continue;
    // A field that appears twice is refused even when it is optional.
    if (seen[index]) return std::unexpected("duplicate field `" + std::string(names[index]) + "`");
    seen[index] = true;
    if (auto done = read_field(index, member); !done) return done;
  }
  // Missing fields are reported only after every present member has been read, so a bad value in
  // an earlier member is reported first.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && !optional[i]) {
      return std::unexpected("missing field `" + std::string(names[i]) + "`");
    }
  }
  return {};
}

Read read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(Error("invalid type: expected a string"));
  out = value.get<std::string>();
  return {};
}

Read read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(Error("invalid type: expected a boolean"));
  out = value.get<bool>();
  return {};
}

// Unsigned values are checked against the i64 maximum before the cast; values that are neither
// unsigned nor signed integers, floats included, are refused.
Read read_i64(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(Error("invalid value: integer out of range for i64"));
    }
    out = static_cast<std::int64_t>(unsigned_value);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  return std::unexpected(Error("invalid type: expected an i64"));
}

Read read_color(const Json& value, term::Color& out) {
  if (!value.is_string()) return std::unexpected(Error("invalid type: expected a string"));
  auto color = theme::parse_hex_color(value.get_ref<const std::string&>());
  // parse_hex_color's error text is passed on unchanged.
  if (!color) return std::unexpected(std::move(color.error()));
  out = *color;
  return {};
}

template <class T, class F>
Read read_list(const Json& value, std::vector<T>& out, F&& read_element) {
  if (!value.is_array()) return std::unexpected(Error("invalid type: expected a sequence"));
  // out is cleared first; when an element fails, it keeps the elements read before that one.
  out.clear();
  out.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto done = read_element(element, item); !done) return done;
    out.push_back(std::move(item));
  }
  return {};
}

// read_palette pairs slot i with name i of theme::kPaletteKeys, so this order and that one must
// match.
std::array<term::Color*, 15> palette_slots(Palette& p) {
  return {&p.background,
          &p.foreground,
          &p.primary,
          &p.secondary,
          &p.accent,
          &p.success,
          &p.warning,
          &p.error,
          &p.surface,
          &p.panel,
          &p.muted,
          &p.addition,
          &p.addition_background,
          &p.deletion,
          &p.deletion_background};
}

Read read_palette(const Json& value, Palette& out) {
  const auto slots = palette_slots(out);
  // The all-false flags make every one of the fifteen colours required.
  return read_record(value, theme::kPaletteKeys, std::array<bool, 15>{},
                     [&](std::size_t i, const Json& v) { return read_color(v, *slots[i]); });
}

Read read_theme(const Json& value, Theme& out) {
  static constexpr std::array<std::string_view, 7> kNames{
      "name", "slug", "label", "description", "dark", "terminal_background", "colors"};
  static constexpr std::array<bool, 7> kOptional{false, false, false, false, false, true, false};
  // terminal_background is optional, so it is reset first; a theme that omits it reads as false
  // rather than keeping an earlier value.
  out.terminal_background = false;
  return read_record(value, kNames, kOptional, [&](std::size_t i, const Json& v) -> Read {
    switch (i) {
      case 0:
        return read_text(v, out.name);
      case 1:
        return read_text(v, out.slug);
      case 2:
        return read_text(v, out.label);
      case 3:
        return read_text(v, out.description);
      case 4:
        return read_bool(v, out.dark);
      case 5:
        return read_bool(v, out.terminal_background);
      default:
        return read_palette(v, out.colors);
    }
  });
}

// The command entry takes the member names of the command record.
Read read_command(const Json& value, protocol::CommandDescriptor& out) {
  // All five command fields are required; the aliases are a list of strings and the order is an
  // i64.
  static constexpr std::array<std::string_view, 5> kNames{"name", "description", "slash_command",
                                                          "slash_aliases", "order"};
  return read_record(value, kNames, std::array<bool, 5>{},
                     [&](std::size_t i, const Json& v) -> Read {
                       switch (i) {
                         case 0:
                           return read_text(v, out.name);
                         case 1:
                           return read_text(v, out.description);
                         case 2:
                           return read_text(v, out.slash_command);
                         case 3:
                           return read_list(v, out.slash_aliases, read_text);
                         default:
                           return read_i64(v, out.order);
                       }
                     });
}

Read read_catalog(const Json& value, Catalog& out) {
  // All four catalog fields are required; "default" and "paper" name themes by their `name`, which
  // default_theme and ThemeSelection::toggle look up.
  static constexpr std::array<std::string_view, 4> kNames{"default", "paper", "command", "themes"};
  return read_record(value, kNames, std::array<bool, 4>{},
                     [&](std::size_t i, const Json& v) -> Read {
                       switch (i) {
                         case 0:
                           return read_text(v, out.default_theme);
                         case 1:
                           return read_text(v, out.paper);
                         case 2:
                           return read_command(v, out.command);
                         default:
                           return read_list(v, out.themes, read_theme);
                       }
                     });
}

// Exact, case-sensitive match on name; the first theme in catalog order wins.
const Theme* named_in(const Catalog& catalog, std::string_view name) noexcept {
  for (const Theme& theme : catalog.themes) {
    if (theme.name == name) return &theme;
  }
  return nullptr;
}

const Theme& default_theme() {
  const Catalog& c = theme::catalog();
  const Theme* theme = named_in(c, c.default_theme);
  // The catalog's default names a theme that must exist; without it the program stops.
  if (theme == nullptr) protocol::fatal(theme::kDefaultMissing);
  return *theme;
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any character outside 0-9, a-f and A-F gives -1, which parse_hex_color refuses.
  return -1;
}

// The sRGB transfer curve turns a 0-255 component into linear light. Example: 10 gives 0.0392,
// under the knee, so 0.0392 / 12.92 ≈ 0.00304; 255 gives 1.0.
double linearised(double component) noexcept {
  const double c = component / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(term::Color color) noexcept {
  // Only RGB colours have a luminance here; any other kind counts as 0, as black does.
  if (color.kind != term::Color::Kind::Rgb) return 0.0;
  return 0.2126 * linearised(color.r) + 0.7152 * linearised(color.g) + 0.0722 * linearised(color.b);
}

// Order-independent contrast ratio between two luminances, from 1 for equal ones to 21 for white
// against black ((1 + 0.05) / (0 + 0.05)).
double contrast_ratio(double l1, double l2) noexcept {
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// Weights the raw 0-255 components, without linearising them, into one gray level. Example:
// #81a2be (129, 162, 190) gives 115.8624 + 27.4254 + 13.718 = 157.0058, which rounds to 157, the
// gray #9d9d9d.
term::Color gray(term::Color color) noexcept {
  if (color.kind != term::Color::Kind::Rgb) return color;
  // The summation order is part of the rounding: halves go away from zero.
  const double level = (0.7152 * color.g + 0.2126 * color.r) + 0.0722 * color.b;
  // clamp keeps the rounded level in byte range before the narrowing cast.
  const long rounded = std::clamp(std::lround(level), 0L, 255L);
  const auto l = static_cast<std::uint8_t>(rounded);
  return term::Color::rgb(l, l, l);
}

}  // namespace

// From a dark theme the switch goes to the catalog's paper theme; from a light theme or none it
// goes back to last_dark, which may be null. Only a dark result updates last_dark. Example: Storm
// goes to Paper and then back to Storm.
void ThemeSelection::toggle() {
  const Theme* next = last_dark;
  if (current != nullptr && current->dark) {
    const Catalog& c = theme::catalog();
    next = named_in(c, c.paper);
    // The catalog's paper theme must exist; without it the program stops.
    if (next == nullptr) protocol::fatal(theme::kPaperMissing);
  }
  current = next;
  if (current != nullptr && current->dark) last_dark = current;
}

namespace theme {

std::string_view catalog_document() noexcept { return kCatalogDocument; }

// The text is read as strict JSON first, then through the record readers; the error text comes
// from whichever step failed.
std::expected<Catalog, std::string> parse_catalog_json(std::string_view text) {
  auto value = protocol::read_strict_json(text);
  if (!value) return std::unexpected(value.error().text());
  Catalog catalog;
  if (auto done = read_catalog(*value, catalog); !done) return std::unexpected(done.error());
  return catalog;
}

const Catalog& catalog() {
  // Parsed once, on the first call, as a function-local static; failing to parse the built-in
  // document is fatal, so later callers always get a full catalog.
  static const Catalog instance = [] {
    auto parsed = parse_catalog_json(kCatalogDocument);
    if (!parsed) protocol::fatal(kCatalogFailure, parsed.error());
    return std::move(*parsed);
  }();
  return instance;
}

std::expected<term::Color, std::string> parse_hex_color(std::string_view text) {
  // Only '#' followed by exactly six hex digits, in either case, is taken; three-digit and named
  // forms are refused. Example: "#18181e" gives (24, 24, 30).
  if (text.size() != 7 || text[0] != '#') return std::unexpected(std::string(kHexColorError));
  std::array<std::uint8_t, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::unexpected(std::string(kHexColorError));
    parts[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return term::Color::rgb(parts[0], parts[1], parts[2]);
}

const Theme* theme_named(std::string_view name) { return named_in(catalog(), name); }

// Matches the typed text, ignoring ASCII case, against each theme's slug, name and label in
// catalog order; the first theme matching any of them wins, so "glass", "Glass" and "NIMB-GLASS"
// all find the same theme.
const Theme* find_theme(std::string_view typed) {
  for (const Theme& theme : catalog().themes) {
    if (equal_ignoring_ascii_case(typed, theme.slug) ||
        equal_ignoring_ascii_case(typed, theme.name) ||
        equal_ignoring_ascii_case(typed, theme.label)) {
      return &theme;
    }
  }
  return nullptr;
}

ThemeSelection default_themes() {
  const Theme& theme = default_theme();
  // The current theme and the remembered dark theme both start as the default.
  return ThemeSelection{&theme, &theme};
}

term::Color contrast_adjusted_gray(term::Color color,
                                   std::span<const term::Color> backgrounds) noexcept {
  // Non-RGB colours come back untouched.
  if (color.kind != term::Color::Kind::Rgb) return color;
  const auto passes = [&](int level) {
    const auto l = static_cast<std::uint8_t>(level);
    const double candidate = luminance(term::Color::rgb(l, l, l));
    for (const term::Color& background : backgrounds) {
      if (contrast_ratio(candidate, luminance(background)) < kMinimumContrast) return false;
    }
    return true;
  };
  // Only the red channel is read, so the input is expected to be a gray; resolve_palette passes in
  // gray() results.
  const int n = color.r;
  // Searches outward from the starting level (n, n, n-1, n+1, n-2, ...) and takes the first level
  // that reaches kMinimumContrast against every background, so the closest passing gray wins and a
  // darker one wins a tie. If no level passes, the colour is returned unchanged.
  for (int i = 0; i <= 255; ++i) {
    for (const int level : {n - i, n + i}) {
      if (level >= 0 && level <= 255 && passes(level)) {
        const auto l = static_cast<std::uint8_t>(level);
        return term::Color::rgb(l, l, l);
      }
    }
  }
  return color;
}

ResolvedPalette resolve_palette(const Theme& theme, bool no_color) noexcept {
  const Palette& c = theme.colors;
  ResolvedPalette out;
  // Copied in both modes, so monochrome keeps the theme's terminal-background choice.
  out.terminal_background = theme.terminal_background;
  if (!no_color) {
    out.background = c.background;
    out.foreground = c.foreground;
    out.primary = c.primary;
    out.secondary = c.secondary;
    out.accent = c.accent;
    out.success = c.success;
    out.warning = c.warning;
    out.error = c.error;
    out.surface = c.surface;
    out.panel = c.panel;
    out.muted = c.muted;
    out.addition = c.addition;
    out.addition_background = c.addition_background;
    out.deletion = c.deletion;
    out.deletion_background = c.deletion_background;
    return out;
  }
  // Background colours are grayed as they are. Text colours are grayed and then moved, if needed,
  // to the nearest gray that contrasts with every background they sit on.
  out.monochrome = true;
  out.background = gray(c.background);
  out.surface = gray(c.surface);
  out.panel = gray(c.panel);
  out.addition_background = gray(c.addition_background);
  out.deletion_background = gray(c.deletion_background);
  // Most text is checked against both the background and the surface. Warning is checked against
  // the background and the panel instead. Addition and deletion are checked only against their own
  // backgrounds.
  const std::array<term::Color, 2> base{*out.background, *out.surface};
  const std::array<term::Color, 2> panel{*out.background, *out.panel};
  const auto on = [](term::Color text, std::span<const term::Color> backgrounds) {
    return contrast_adjusted_gray(gray(text), backgrounds);
  };
  out.foreground = on(c.foreground, base);
  out.primary = on(c.primary, base);
  out.secondary = on(c.secondary, base);
  out.accent = on(c.accent, base);
  out.success = on(c.success, base);
  out.error = on(c.error, base);
  out.muted = on(c.muted, base);
  out.warning = on(c.warning, panel);
  out.addition = on(c.addition, std::span<const term::Color>(&*out.addition_background, 1));
  out.deletion = on(c.deletion, std::span<const term::Color>(&*out.deletion_background, 1));
  return out;
}

}  // namespace theme
}  // namespace nimb::tui
