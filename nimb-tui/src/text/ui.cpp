// Text fitting helpers: sanitizing, previews, width cuts, column windows, wrapping and list rows.
#include "text/ui.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "nimb/term/style.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/saturating.hpp"

namespace nimb::tui::display {
namespace {

// Each unsafe character or malformed byte is replaced by this one mark, and cluster_columns counts
// it as one column. The width of the shown form therefore matches the measured width.
constexpr std::string_view kReplacement = "\uFFFD";
// Both markers are two columns wide, so names line up whether or not a row is selected.
// row_with_trailing_label counts these two columns, plus two for kLabelGap, when it sizes the text
// budget.
constexpr std::string_view kSelectedMarker = "› ";
constexpr std::string_view kMarker = "  ";
constexpr std::string_view kLabelGap = "  ";

// Grapheme segmentation keeps CR LF as a single cluster, so listing "\r\n" here turns a CR LF pair
// into one space rather than two.
bool is_line_break_or_tab(std::string_view cluster) noexcept {
  return cluster == "\n" || cluster == "\r" || cluster == "\r\n" || cluster == "\t";
}

// A palette colour that is not set becomes Color::reset().
term::Color or_default(const std::optional<term::Color>& color) noexcept {
  return color.value_or(term::Color::reset());
}

}  // namespace

// Each CR becomes LF, and an LF right after it is skipped, so "a\r\nb\rc" becomes "a\nb\nc". The
// output is never longer than the input, which is why reserving text.size() is enough.
std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  // Each step advances by the decoded length, so a count is kept per scalar or per malformed byte.
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += term::decode_utf8(text, pos).length;
  return count;
}

bool is_unsafe_char(char32_t scalar) noexcept {
  return term::is_control(scalar) || term::is_bidi_formatting(scalar);
}

void push_display_safe(std::string_view text, std::string& out) {
  // Printable ASCII is skipped without decoding, and runs of unchanged bytes are copied with one
  // append each. For "a\x1bb" the run "a" is flushed, then U+FFFD, and finally "b" by the append
  // after the loop.
  std::size_t plain = 0;  // start of the run not yet appended
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
      continue;
    }
    const term::Utf8Char c = term::decode_utf8(text, pos);
    if (c.valid && !is_unsafe_char(c.scalar)) {
      pos += c.length;
      continue;
    }
    // Only the bytes that decode_utf8 reports for the bad character are replaced, so the rest of
    // the text keeps its alignment.
    out.append(text.substr(plain, pos - plain));
    out.append(kReplacement);
    pos += c.length;
    plain = pos;
  }
  out.append(text.substr(plain));
}

// A tab's width depends on where it starts: at column 5 it takes 4 - 5 % 4 = 3 columns.
std::size_t cluster_columns(std::string_view cluster, std::size_t column) noexcept {
  if (cluster == "\t") return tab_columns(column);
  // Measured as shown: an unsafe character takes the one column of its U+FFFD.
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < cluster.size();) {
    const term::Utf8Char c = term::decode_utf8(cluster, pos);
    width += c.valid && !is_unsafe_char(c.scalar)
                 ? static_cast<std::size_t>(term::char_width(c.scalar))
                 : 1;
    // The max with 1 makes the walk advance even if a decode reports zero length.
    pos += std::max<std::size_t>(c.length, 1);
  }
  return width;
}

// Line endings are normalized first, so the only break cluster left is "\n", which resets the
// column used for tab stops. For "ab\tc" the tab starts at column 2 and becomes 2 spaces, which
// puts c at column 4.
std::string sanitize_text(std::string_view text) {
  const std::string lines = normalize_line_endings(text);
  std::string out;
  out.reserve(lines.size());
  std::size_t column = 0;
  std::string safe;
  for (const std::string_view cluster : term::graphemes(lines)) {
    if (cluster == "\n") {
      out += '\n';
      column = 0;
    } else if (cluster == "\t") {
      const std::size_t spaces = tab_columns(column);
      out.append(spaces, ' ');
      column = saturating_add(column, spaces);
    } else {
      // The buffer is reused across clusters; clearing it makes display_width measure only this
      // cluster's safe form.
      safe.clear();
      push_display_safe(cluster, safe);
      out += safe;
      column = saturating_add(column, term::display_width(safe));
    }
  }
  return out;
}

namespace {

// The first `limit` clusters on one line, "…" after them when the text goes on.
std::string one_line_clusters(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t taken = 0;
  for (const std::string_view cluster : term::graphemes(text)) {
    // The limit is checked before a cluster is taken. With 160 as the limit, the 161st cluster is
    // read only to learn that the text goes on. With the maximum size_t as the limit, the count
    // never gets there, so no "…" is added.
    if (taken == limit) {
      out += kEllipsis;
      break;
    }
    ++taken;
    if (is_line_break_or_tab(cluster)) {
      out += ' ';
    } else {
      push_display_safe(cluster, out);
    }
  }
  return out;
}

}  // namespace

std::string single_line_preview(std::string_view text) {
  return one_line_clusters(text, kPreviewClusters);
}

std::string one_line(std::string_view text) {
  return one_line_clusters(text, std::numeric_limits<std::size_t>::max());
}

std::string single_line_tail_preview(std::string_view text) {
  std::size_t start = text.size();
  // The walk goes back at most 160 cluster starts. Because the suffix holds no more than 160
  // clusters, single_line_preview adds no trailing "…".
  for (std::size_t taken = 0; taken < kPreviewClusters && start > 0; ++taken) {
    start = term::grapheme_start_before(text, start);
  }
  std::string preview = single_line_preview(text.substr(start));
  // If start reached 0, the whole text fitted, so no leading "…" is added.
  if (start == 0) return preview;
  return std::string(kEllipsis) + preview;
}

std::string truncate_to_width(std::string_view text, std::size_t width) {
  if (term::display_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  if (width == 1) return std::string(kEllipsis);
  // One column is kept for the "…". With width 5 and "abcdefg", the budget is 4, so the result is
  // "abcd…". A wide cluster that would cross the budget ends the walk, so the result can be
  // narrower than width.
  const std::size_t budget = width - 1;
  std::size_t used = 0;
  std::size_t end = 0;
  for (auto it = term::graphemes(text).begin(); it != term::graphemes(text).end(); ++it) {
    const std::size_t next = saturating_add(used, term::display_width(*it));
    if (next > budget) break;
    used = next;
    // end is the byte offset just past the last cluster that fits.
    end = it.offset() + (*it).size();
  }
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

std::string elide_start_to_width(std::string_view text, std::size_t width) {
  const std::size_t total = term::display_width(text);
  if (total <= width) return std::string(text);
  if (width == 0) return {};
  if (width == 1) return std::string(kEllipsis);
  std::string out(kEllipsis);
  // The window starts at total - (width - 1). With total 10 and width 4, that is columns 7 to 9
  // behind the "…". slice_columns drops a cluster that begins before column 7.
  out += slice_columns(text, total - (width - 1), width - 1).text;
  return out;
}

std::string preview_to_width(std::string_view text, std::size_t width) {
  // The preview holds no tab, so a cut at its end is a window from column 0, except that the
  // cluster crossing the cut is left out: a result wider than `width` would break every caller.
  return truncate_to_width(single_line_preview(text), width);
}

ColumnSlice slice_columns(std::string_view text, std::size_t start, std::size_t width) {
  ColumnSlice slice{{}, start};
  if (width == 0) return slice;
  // Each cluster's width comes from cluster_columns at its own start column, so tabs expand to
  // real stops. For "ab\tc" with start 3 and width 2, the tab covering columns 2 to 3 gives one
  // space at column 3, then c is added, giving " c" at column 3.
  const std::size_t end = saturating_add(start, width);
  bool taken = false;
  std::size_t column = 0;
  for (const std::string_view cluster : term::graphemes(text)) {
    if (column >= end) break;
    const bool tab = cluster == "\t";
    const std::size_t next = saturating_add(column, cluster_columns(cluster, column));
    if (next > start) {
      if (tab) {
        const std::size_t from = std::max(column, start);
        const std::size_t spaces = saturating_sub(std::min(next, end), from);
        if (spaces > 0) {
          slice.text.append(spaces, ' ');
          // std::exchange records the start column only for the first piece taken.
          if (!std::exchange(taken, true)) slice.column = from;
        }
      } else if (column >= start) {
        slice.text += cluster;
        if (!std::exchange(taken, true)) slice.column = column;
      }
    }
    column = next;
  }
  // If nothing was taken, column is where the walk stopped. For a text narrower than start, that
  // is its full width.
  if (!taken) slice.column = column;
  return slice;
}

std::vector<std::string> wrap_preview(std::string_view text, std::size_t width,
                                      std::size_t max_rows) {
  return wrap_line(single_line_preview(text), width, max_rows);
}

std::vector<std::string> wrap_line(std::string_view line, std::size_t width, std::size_t max_rows) {
  std::vector<std::string> rows;
  if (width == 0 || max_rows == 0) return rows;
  rows.emplace_back();
  std::size_t row_width = 0;
  for (const std::string_view cluster : term::graphemes(line)) {
    const std::size_t w = term::display_width(cluster);
    // A cluster wider than the whole row goes on a row of its own, not after an empty one.
    if (saturating_add(row_width, w) > width && row_width > 0) {
      if (rows.size() == max_rows) {
        // The "…" is added to the last row and cut back to width, so "def" becomes "de…".
        rows.back() = preview_to_width(rows.back() + std::string(kEllipsis), width);
        return rows;
      }
      rows.emplace_back();
      row_width = 0;
    }
    rows.back() += cluster;
    row_width = saturating_add(row_width, w);
  }
  return rows;
}

term::Style selection_style(const ResolvedPalette& palette) {
  if (palette.monochrome) {
    // Monochrome uses reverse video because there are no palette colours to swap.
    return term::Style{}.with_modifier(term::Modifier::Bold | term::Modifier::Reversed);
  }
  return term::Style{}
      .with_fg(or_default(palette.background))
      .with_bg(or_default(palette.primary))
      .with_modifier(term::Modifier::Bold);
}

term::Style muted_style(const ResolvedPalette& palette) {
  // With no muted colour, the style leaves the foreground to whatever it is drawn on.
  return palette.muted ? term::Style{}.with_fg(*palette.muted) : term::Style{};
}

term::Line row_with_trailing_label(std::string_view name, std::string_view text, bool selected,
                                   std::size_t width, const ResolvedPalette& palette) {
  term::Style name_style = term::Style{}.with_modifier(term::Modifier::Bold);
  // A selected name gets no primary foreground, so the line-wide selection style colours it.
  if (!selected) name_style = name_style.with_fg(or_default(palette.primary));
  // The budget is width minus the name and four columns of marker and gap, floored at 0. With
  // width 30 and the name "main", the text gets 22 columns.
  const std::size_t budget = saturating_sub(width, saturating_add(term::display_width(name), 4));
  std::vector<term::Span> spans;
  spans.emplace_back(selected ? kSelectedMarker : kMarker);
  spans.emplace_back(std::string(name), name_style);
  spans.emplace_back(kLabelGap);
  spans.emplace_back(preview_to_width(text, budget));
  return term::Line(std::move(spans), selected ? selection_style(palette) : term::Style{});
}

}  // namespace nimb::tui::display
