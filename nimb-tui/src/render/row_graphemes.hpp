// Grapheme tests shared by every row cutter of the transcript view.
#pragma once

#include <string_view>

#include "nimb/term/unicode.hpp"

namespace nimb::tui::transcript_view {

// LF, CR or the pair CR LF: a cluster that ends a row.
inline bool is_line_break(std::string_view grapheme) noexcept {
  return grapheme == "\n" || grapheme == "\r" || grapheme == "\r\n";
}

// Every character White_Space; a tab counts only when `tab_counts`.
inline bool is_white_space_grapheme(std::string_view grapheme, bool tab_counts) noexcept {
  if (grapheme == "\t") return tab_counts;
  return term::is_white_space_text(grapheme);
}

}  // namespace nimb::tui::transcript_view
