// Text fitting: the one road from any text (backend output, user input, file names) to cells. Each
// text is made display-safe, then cut with "…" to a width or a number of clusters, windowed,
// wrapped into a few rows or laid out as a list row. Clusters are never split; widths are terminal
// columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"
#include "text/palette.hpp"

namespace nimb::tui::display {

// The mark of every cut.
inline constexpr std::string_view kEllipsis = "…";
// Clusters a one-line preview keeps.
inline constexpr std::size_t kPreviewClusters = 160;
inline constexpr std::size_t kTabStop = 4;

// Characters that would move the cursor or reorder the row: the controls U+0000..U+001F and
// U+007F..U+009F and the bidirectional formatting characters.
bool is_unsafe_char(char32_t scalar) noexcept;
// Appends `text` with every unsafe character and every malformed byte replaced by U+FFFD.
void push_display_safe(std::string_view text, std::string& out);

// CR LF, then every lone CR, become LF.
std::string normalize_line_endings(std::string_view text);

// Unicode scalar values; a malformed byte counts as one.
std::size_t char_count(std::string_view text) noexcept;

// Columns from `column` to the next tab stop.
constexpr std::size_t tab_columns(std::size_t column) noexcept {
  return kTabStop - column % kTabStop;
}
// Columns of a cluster that begins at `column`: a tab reaches the next stop, anything else takes
// the display width of its display-safe form (an unsafe character shows as one U+FFFD).
std::size_t cluster_columns(std::string_view cluster, std::size_t column) noexcept;

// The text for a grid of many rows: CR LF and lone CR become LF, tabs become spaces up to the next
// stop, every other unsafe character U+FFFD.
std::string sanitize_text(std::string_view text);
// The first 160 clusters on one line (line breaks and tabs as one space each), "…" after them when
// the text goes on. Looks at no more than 161 clusters.
std::string single_line_preview(std::string_view text);
// The whole text on one line, as single_line_preview makes its first 160 clusters.
std::string one_line(std::string_view text);
// The last 160 clusters as a one-line preview, "…" in front when the text holds more.
std::string single_line_tail_preview(std::string_view text);
// At most `width` columns, cut at the end with "…".
std::string truncate_to_width(std::string_view text, std::size_t width);
// At most `width` columns, cut at the start with "…".
std::string elide_start_to_width(std::string_view text, std::size_t width);
// The one-line preview of the text, cut at the end to at most `width` columns.
std::string preview_to_width(std::string_view text, std::size_t width);

struct ColumnSlice {
  std::string text;
  // Where the first piece of `text` begins; with nothing taken, where the walk stopped.
  std::size_t column = 0;
};
// The columns [start, start + width) of a one-line text. A tab across either edge gives only its
// columns inside; any other cluster that begins before `start` is left out, and one that begins
// before the end is taken whole, so a wide cluster at the right edge can make it a column wider.
ColumnSlice slice_columns(std::string_view text, std::size_t start, std::size_t width);

// The one-line preview wrapped into rows of at most `width` columns; when it needs more than
// `max_rows`, the last row kept ends in "…". No rows for a zero width or maximum.
std::vector<std::string> wrap_preview(std::string_view text, std::size_t width,
                                      std::size_t max_rows);
// A text already on one line (see one_line) wrapped as wrap_preview wraps its preview: whole when
// it takes at most `max_rows` rows.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width, std::size_t max_rows);

// The one style of highlighted rows and selections: bold `background` on `primary`, or bold and
// reverse video under the monochrome palette.
term::Style selection_style(const ResolvedPalette& palette);
// Borders, footers and secondary lines: the `muted` colour when the theme sets one.
term::Style muted_style(const ResolvedPalette& palette);

// A list row: the marker ("› " selected, two spaces otherwise), the name in bold, two spaces and
// the text previewed into the columns left. A selected row is highlighted as a whole.
term::Line row_with_trailing_label(std::string_view name, std::string_view text, bool selected,
                                   std::size_t width, const ResolvedPalette& palette);

}  // namespace nimb::tui::display
