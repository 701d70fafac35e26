// Transcript rows in theme colours: each row's background and base style from its kind, role and
// tone, and each span's style from its style word.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nimb/term/style.hpp"
#include "nimb/term/text.hpp"
#include "render/transcript_row.hpp"
#include "text/palette.hpp"

namespace nimb::tui::ui {

// Thinking, tool card and exploration group rows.
bool is_card_row(RowKind kind);
// The whole row's colours: `panel` behind user rows (`panel` set), else the theme background; the
// selected row in the selection colours.
term::Style row_style(const ResolvedPalette& palette, bool panel, bool selected);
// The colours of the row's text rectangle when it differs from the row: code blocks on `surface`,
// added and deleted lines in their diff colours. None for a selected row.
std::optional<term::Style> row_text_style(const TranscriptRow& row, term::Style whole,
                                          bool selected, const ResolvedPalette& palette);
// The style every span of the row starts from.
term::Style row_base_style(const TranscriptRow& row, term::Style row_style, bool panel,
                           const ResolvedPalette& palette);
// The leading marker of an exploration group row.
std::string_view group_marker(RowTone tone);
// The group row's marker, or the running spinner in its place, in the tone's colour.
term::Span group_marker_span(RowTone tone, std::optional<std::string_view> spinner,
                             term::Style row_style, bool selected, const ResolvedPalette& palette);

term::Style span_style(term::Style base, const SpanStyle& word, const ResolvedPalette& palette);

// The spans of one row at a time, each span's storage kept for the rows that follow.
class RowSpans {
 public:
  void clear() noexcept { count_ = 0; }
  void add(std::string_view text, term::Style style);
  std::span<const term::Span> spans() const noexcept { return {spans_.data(), count_}; }

 private:
  std::vector<term::Span> spans_;
  std::size_t count_ = 0;
};

// Adds the row's spans in display order; a card's status glyph takes the tone's colour, or becomes
// the running spinner when `spinner` is given.
void add_highlighted_spans(RowSpans& out, const std::vector<StyledSpan>& spans, term::Style base,
                           const ResolvedPalette& palette, RowTone tone, bool selected,
                           std::optional<std::string_view> spinner);

}  // namespace nimb::tui::ui
