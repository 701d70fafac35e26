// Transcript rows in theme colours.
#include "screen/transcript_style.hpp"

#include <string>

namespace nimb::tui::ui {
namespace {

using term::Modifier;
using Slot = std::optional<term::Color>;

// A colour taken whatever the slot holds: an empty slot means the terminal's default.
term::Color unconditional(const Slot& slot) { return slot.value_or(term::Color::reset()); }

// Leaves the style unchanged when the slot is empty; bg_if below does the same for the background.
term::Style fg_if(term::Style style, const Slot& slot) {
  return slot ? style.with_fg(*slot) : style;
}

term::Style bg_if(term::Style style, const Slot& slot) {
  return slot ? style.with_bg(*slot) : style;
}

// The selection over a style: `background` on `primary` and bold, or bold and reversed under the
// monochrome palette with the colours kept.
term::Style select(term::Style style, const ResolvedPalette& palette) {
  if (palette.monochrome) return style.with_modifier(Modifier::Bold | Modifier::Reversed);
  return bg_if(fg_if(style, palette.background), palette.primary).with_modifier(Modifier::Bold);
}

// The colour a tone gives its row's text; none for tones without one.
std::optional<term::Style> tone_style(RowTone tone, term::Style style,
                                      const ResolvedPalette& palette) {
  // Addition and deletion set both text and background; Plain, User and Assistant give nothing, so
  // callers keep their own colour.
  switch (tone) {
    case RowTone::Muted:
      return fg_if(style, palette.muted);
    case RowTone::Running:
      return fg_if(style, palette.primary);
    case RowTone::Succeeded:
      return fg_if(style, palette.success);
    case RowTone::Stopped:
      return fg_if(style, palette.warning);
    case RowTone::Failed:
      return fg_if(style, palette.error);
    case RowTone::Addition:
      return bg_if(fg_if(style, palette.addition), palette.addition_background);
    case RowTone::Deletion:
      return bg_if(fg_if(style, palette.deletion), palette.deletion_background);
    case RowTone::Plain:
    case RowTone::User:
    case RowTone::Assistant:
      break;
  }
  return std::nullopt;
}

// Status glyphs and group markers: the tone's colour, `muted` for tones without one.
term::Style glyph_style(RowTone tone, term::Style style, const ResolvedPalette& palette) {
  if (tone == RowTone::Muted) return fg_if(style, palette.muted);
  // Tones with no colour of their own, such as Plain, fall back to muted.
  return tone_style(tone, style, palette).value_or(fg_if(style, palette.muted));
}

term::Style highlight_style(term::Style style, HighlightClass highlight,
                            const ResolvedPalette& palette) {
  // Unlike fg_if, an empty slot resets the colour to the terminal default instead of keeping the
  // base colour, so a token never inherits a tone's colour.
  switch (highlight) {
    case HighlightClass::Plain:
      return style;
    case HighlightClass::Comment:
      return style.with_fg(unconditional(palette.muted)).with_modifier(Modifier::Italic);
    case HighlightClass::Keyword:
      return style.with_fg(unconditional(palette.accent)).with_modifier(Modifier::Bold);
    case HighlightClass::String:
      return style.with_fg(unconditional(palette.success));
    case HighlightClass::Number:
    case HighlightClass::Constant:
    case HighlightClass::Operator:
      return style.with_fg(unconditional(palette.warning));
    case HighlightClass::Type:
      return style.with_fg(unconditional(palette.secondary));
    case HighlightClass::Function:
      return style.with_fg(unconditional(palette.primary));
    case HighlightClass::Variable:
    case HighlightClass::Punctuation:
      return style.with_fg(unconditional(palette.foreground));
  }
  // Classes past the known ones come from a newer highlighter; they draw as warnings.
  return style.with_fg(unconditional(palette.warning));
}

}  // namespace

// Thinking rows, card headers and group summaries: all drawn muted, and the rows browse selection
// prefers.
bool is_card_row(RowKind kind) {
  return kind == RowKind::Thinking || kind == RowKind::CardHeader || kind == RowKind::GroupSummary;
}

// Panel rows take the panel background; other rows take the palette background only when the
// terminal's own background is not in use. A selection turns the colours over to background on
// primary, or uses bold and reversed under the monochrome palette.
term::Style row_style(const ResolvedPalette& palette, bool panel, bool selected) {
  term::Style style;
  if (panel) {
    style = bg_if(style, palette.panel);
  } else if (!palette.terminal_background) {
    style = bg_if(style, palette.background);
  }
  style = fg_if(style, palette.foreground);
  if (!selected) return style;
  if (!palette.monochrome) {
    style = fg_if(bg_if(style, palette.primary), palette.background);
  }
  return style.with_modifier(palette.monochrome ? Modifier::Bold | Modifier::Reversed
                                                : Modifier::Bold);
}

std::optional<term::Style> row_text_style(const TranscriptRow& row, term::Style whole,
                                          bool selected, const ResolvedPalette& palette) {
  // Nothing for a selected row, so the selection style stays across the whole text. One code-block
  // span colours the whole text width with the surface colour, and addition and deletion tones
  // colour it with theirs.
  if (selected) return std::nullopt;
  for (const StyledSpan& span : row.spans) {
    if (span.style.block == BlockStyle::CodeBlock) {
      return whole.with_fg(unconditional(palette.foreground))
          .with_bg(unconditional(palette.surface));
    }
  }
  if (row.tone == RowTone::Addition || row.tone == RowTone::Deletion) {
    return tone_style(row.tone, whole, palette);
  }
  return std::nullopt;
}

term::Style row_base_style(const TranscriptRow& row, term::Style row_style, bool panel,
                           const ResolvedPalette& palette) {
  // Order matters: card rows are muted before any header check, role headers are bold primary, and
  // panel rows ignore their tone.
  if (is_card_row(row.kind)) return fg_if(row_style, palette.muted);
  if (row.kind == RowKind::Header &&
      (row.role == EntryRole::User || row.role == EntryRole::Assistant)) {
    return fg_if(row_style, palette.primary).with_modifier(Modifier::Bold);
  }
  if (panel) return row_style;
  return tone_style(row.tone, row_style, palette).value_or(row_style);
}

// Running, Muted and every other tone without a result mark get the dot.
std::string_view group_marker(RowTone tone) {
  switch (tone) {
    case RowTone::Succeeded:
      return "✓ ";
    case RowTone::Stopped:
      return "⊘ ";
    case RowTone::Failed:
      return "✗ ";
    default:
      return "● ";
  }
}

term::Span group_marker_span(RowTone tone, std::optional<std::string_view> spinner,
                             term::Style row_style, bool selected, const ResolvedPalette& palette) {
  term::Style style = glyph_style(tone, row_style, palette);
  if (selected) style = select(style, palette);
  // A spinner, when given, replaces the tone's marker but keeps its style.
  return term::Span(spinner ? *spinner : group_marker(tone), style);
}

// Applied in layers: block style, then inline style, then syntax highlight, then the bold, italic
// and strikethrough flags, each later layer overriding the colour of the one before. Headings of
// level 1 and 2 take primary, deeper ones secondary.
term::Style span_style(term::Style base, const SpanStyle& word, const ResolvedPalette& palette) {
  term::Style style = base;
  switch (word.block) {
    case BlockStyle::None:
      break;
    case BlockStyle::Heading:
      style = fg_if(style, word.heading_level < 3 ? palette.primary : palette.secondary)
                  .with_modifier(Modifier::Bold);
      break;
    case BlockStyle::CodeBlock:
      style =
          style.with_fg(unconditional(palette.foreground)).with_bg(unconditional(palette.surface));
      break;
    case BlockStyle::RawHtml:
      style = style.with_fg(unconditional(palette.muted));
      break;
  }
  switch (word.inline_style) {
    case InlineStyle::None:
    case InlineStyle::Unchanged:
      break;
    case InlineStyle::InlineCode:
      style = bg_if(fg_if(style, palette.warning), palette.panel);
      break;
    case InlineStyle::Link:
      style = style.with_fg(unconditional(palette.primary)).with_modifier(Modifier::Underlined);
      break;
    case InlineStyle::QuoteBar:
    case InlineStyle::TableFrame:
      style = style.with_fg(unconditional(palette.muted));
      break;
    case InlineStyle::Marker:
    case InlineStyle::Command:
      style = fg_if(style, palette.primary).with_modifier(Modifier::Bold);
      break;
    case InlineStyle::Title:
      style = fg_if(style, palette.accent).with_modifier(Modifier::Bold);
      break;
    case InlineStyle::Path:
      style = fg_if(style, palette.success).with_modifier(Modifier::Underlined);
      break;
    case InlineStyle::Argument:
      style = fg_if(style, palette.secondary);
      break;
    case InlineStyle::ChangedWord:
      style = style.with_modifier(Modifier::Bold | Modifier::Underlined);
      break;
  }
  style = highlight_style(style, word.highlight, palette);
  // Only the lowest bit of each flag is tested: a value of 1 or 3 turns bold on, while 2 does not.
  if ((word.bold & 1) != 0) style = style.with_modifier(Modifier::Bold);
  if ((word.italic & 1) != 0) style = style.with_modifier(Modifier::Italic);
  if ((word.strikethrough & 1) != 0) style = style.with_modifier(Modifier::CrossedOut);
  return style;
}

// Slots are reused between rows: the vector grows only when every slot holds a span, and each
// reused string is overwritten in place.
void RowSpans::add(std::string_view text, term::Style style) {
  if (count_ == spans_.size()) spans_.emplace_back();
  term::Span& span = spans_[count_++];
  span.content.assign(text);
  span.style = style;
}

// Spans styled Unchanged are status glyphs: they take the tone's glyph style, and a spinner
// replaces their text. Selection is applied last, so it wins over every other colour.
void add_highlighted_spans(RowSpans& out, const std::vector<StyledSpan>& spans, term::Style base,
                           const ResolvedPalette& palette, RowTone tone, bool selected,
                           std::optional<std::string_view> spinner) {
  for (const StyledSpan& span : spans) {
    term::Style style = span_style(base, span.style, palette);
    const bool glyph = span.style.inline_style == InlineStyle::Unchanged;
    if (glyph) style = glyph_style(tone, style, palette);
    if (selected) style = select(style, palette);
    out.add(glyph && spinner ? *spinner : std::string_view(span.text), style);
  }
}

}  // namespace nimb::tui::ui
