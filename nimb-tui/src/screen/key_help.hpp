// The key help overlay: a scrollable page of help lines for whatever had the focus when it was
// opened, then the application shortcuts; or the external update instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/text.hpp"
#include "screen/input_owner.hpp"
#include "screen/keybindings.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// What the help describes: the input owner at the moment it opened.
using HelpContext = InputOwner;

struct KeyHelp {
  HelpContext context = InputOwner::Composer{};
  std::uint64_t scroll = 0;      // the first wrapped row shown; clamped by the draw
  std::uint64_t line_count = 0;  // wrapped rows of the last draw; written only by the draw
  bool update_instructions = false;

  bool operator==(const KeyHelp&) const = default;
};

namespace key_help {

inline constexpr std::string_view kKeysTitle = " Keys · Ctrl+G / Esc close ";
inline constexpr std::string_view kUpdateTitle = " Update instructions · Ctrl+G / Esc close ";
inline constexpr std::string_view kCloseLine =
    "Ctrl+G / Esc closes help; Ctrl+C retains cancellation behavior.";
inline constexpr std::string_view kShortcutsHeader =
    "Application shortcuts (focused popup controls take precedence):";

// The fixed lines that describe what had the focus.
std::span<const std::string_view> context_lines(const HelpContext& context) noexcept;
// The eight lines of the update instructions view.
std::span<const std::string_view> update_lines() noexcept;
// The page before wrapping: the update instructions, or the keys view for the context with the
// table's shortcuts and, in the editor context, the backend's version.
std::vector<std::string> logical_lines(const KeyHelp& help, const KeyBindings& bindings,
                                       std::optional<std::string_view> version);
// Rows of at most `width` columns, broken between words (a word wider than the width is cut
// between clusters); an empty line gives one empty row.
std::vector<std::string> wrap_lines(const std::vector<std::string>& lines, std::size_t width);
// "<label> — <description>", one unstyled line per pair.
std::vector<term::Line> binding_rows(std::span<const std::pair<std::string, std::string>> rows);
// Draws the overlay into `area`, counts its wrapped rows into `line_count` and pulls `scroll`
// back onto the last row.
void draw_overlay(KeyHelp& help, term::Buffer& buffer, term::Rect area, const KeyBindings& bindings,
                  const ResolvedPalette& palette, std::optional<std::string_view> version);

}  // namespace key_help
}  // namespace nimb::tui
