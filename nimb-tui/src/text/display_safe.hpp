// The views' shared text filters: one grapheme in its display form, and any text fitted into one
// line of a given number of columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/ui.hpp"

namespace nimb::tui {

using display::push_display_safe;

namespace display {

// The display form of one cluster that begins at `column`: a lone tab becomes the spaces up to the
// next tab stop, anything else its display-safe form (so CR LF becomes two U+FFFD; callers end
// lines before they get here).
std::string expand_grapheme(std::string_view grapheme, std::size_t column);

}  // namespace display

// `text` without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// The words of a text, split at runs of Unicode white space.
std::vector<std::string_view> white_space_words(std::string_view text);

// The text with its ASCII letters A to Z folded to lower case.
std::string ascii_lowercase(std::string_view text);

// Equal byte for byte once the ASCII letters A to Z of both are folded to lower case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// One line of at most `width` columns: sanitized, every line break a space, cut with "…".
std::string fit_to_width(std::string_view text, std::size_t width);

}  // namespace nimb::tui
