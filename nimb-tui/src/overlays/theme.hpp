// The built-in theme catalog, the theme in use with the dark theme the light/dark switch returns
// to, and the resolution of a theme into the palette a frame is drawn with (grays under NO_COLOR).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/reports/command_descriptor.hpp"
#include "nimb/term/style.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// The 15 colours of a theme, in the order of their keys in the catalog document.
struct Palette {
  term::Color background;
  term::Color foreground;
  term::Color primary;
  term::Color secondary;
  term::Color accent;
  term::Color success;
  term::Color warning;
  term::Color error;
  term::Color surface;
  term::Color panel;
  term::Color muted;
  term::Color addition;
  term::Color addition_background;
  term::Color deletion;
  term::Color deletion_background;

  // The colours in key order.
  std::array<term::Color, 15> in_order() const noexcept {
    return {background,
            foreground,
            primary,
            secondary,
            accent,
            success,
            warning,
            error,
            surface,
            panel,
            muted,
            addition,
            addition_background,
            deletion,
            deletion_background};
  }

  friend bool operator==(const Palette&, const Palette&) = default;
};

struct Theme {
  // The key the preferences file stores and every exact lookup compares.
  std::string name;
  std::string slug;
  std::string label;
  std::string description;
  bool dark = false;
  // The frame leaves the terminal's own background showing instead of painting `background`.
  bool terminal_background = false;
  Palette colors;

  friend bool operator==(const Theme&, const Theme&) = default;
};

struct Catalog {
  // Names of the theme used when nothing else is chosen and of the light theme the switch goes to.
  std::string default_theme;
  std::string paper;
  // The descriptor of "/theme".
  protocol::CommandDescriptor command;
  // In display order.
  std::vector<Theme> themes;

  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// Both refer to themes of the process-wide catalog, which lives as long as the process.
struct ThemeSelection {
  const Theme* current = nullptr;
  // The dark theme the switch returns to; every change to a dark theme updates it.
  const Theme* last_dark = nullptr;

  // The light/dark switch: a dark theme goes to the catalog's paper theme, a light one back to
  // `last_dark`.
  void toggle();
};

namespace theme {

// The palette's member names in the catalog document, in key order.
inline constexpr std::array<std::string_view, 15> kPaletteKeys{"background",
                                                               "foreground",
                                                               "primary",
                                                               "secondary",
                                                               "accent",
                                                               "success",
                                                               "warning",
                                                               "error",
                                                               "surface",
                                                               "panel",
                                                               "muted",
                                                               "addition",
                                                               "addition_background",
                                                               "deletion",
                                                               "deletion_background"};

inline constexpr std::string_view kCatalogFailure = "checked-in Nimb theme catalog";
inline constexpr std::string_view kDefaultMissing = "catalog default exists";
inline constexpr std::string_view kPaperMissing = "catalog paper theme exists";
inline constexpr std::string_view kHexColorError = "expected #rrggbb";

// The minimum contrast ratio of a text gray against the backgrounds it is drawn on.
inline constexpr double kMinimumContrast = 4.5;

// The catalog document carried in the program.
std::string_view catalog_document() noexcept;

// Reads a catalog document: one JSON value with only JSON whitespace after it. The error is the
// reader's message.
std::expected<Catalog, std::string> parse_catalog_json(std::string_view text);

// The process-wide catalog, read from the carried document on the first call (once, whichever
// thread calls first); a document that does not read stops the program.
const Catalog& catalog();

// "#rrggbb" in either case, nothing else.
std::expected<term::Color, std::string> parse_hex_color(std::string_view text);

// The theme whose name is `name` byte for byte; null when none is.
const Theme* theme_named(std::string_view name);

// The first theme, in catalog order, whose slug, name or label equals `typed` with ASCII letters
// folded to lower case; null when none does.
const Theme* find_theme(std::string_view typed);

// The catalog's default theme as both the current and the last dark theme.
ThemeSelection default_themes();

// The theme's colours, or under NO_COLOR their grays with every text gray moved until it reads
// against the backgrounds it is drawn on. Allocates nothing.
ResolvedPalette resolve_palette(const Theme& theme, bool no_color) noexcept;

// The gray nearest to `color`'s level (the darker one on a tie) whose contrast ratio against every
// background is at least 4.5; `color` itself when it is not RGB or no level passes.
term::Color contrast_adjusted_gray(term::Color color,
                                   std::span<const term::Color> backgrounds) noexcept;

}  // namespace theme
}  // namespace nimb::tui
