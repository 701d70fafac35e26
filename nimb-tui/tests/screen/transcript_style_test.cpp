// Transcript styles: the span style word in colour and in monochrome, the row colours, and the
// status glyph and group marker of card rows.
#include "screen/transcript_style.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Color;
using term::Modifier;
using term::Style;

// Builds a span style from the four fields these cases vary. Every other field keeps its default,
// so a case differs from a plain span only in what it passes here.
SpanStyle word(BlockStyle block, std::uint8_t level = 0,
               HighlightClass highlight = HighlightClass::Plain,
               InlineStyle inline_style = InlineStyle::None) {
  SpanStyle style;
  style.block = block;
  style.heading_level = level;
  style.highlight = highlight;
  style.inline_style = inline_style;
  return style;
}

// The row's spans as the transcript area writes them.
std::vector<term::Span> highlighted(const std::vector<StyledSpan>& spans, Style base,
                                    const ResolvedPalette& palette, RowTone tone, bool selected,
                                    std::optional<std::string_view> spinner) {
  // add_highlighted_spans appends to a RowSpans, so the spans are copied out into a vector that
  // the cases can index one by one, glyph first.
  ui::RowSpans out;
  ui::add_highlighted_spans(out, spans, base, palette, tone, selected, spinner);
  return {out.spans().begin(), out.spans().end()};
}

// With no block style, the expected result comes from the inline style alone.
SpanStyle inline_word(InlineStyle inline_style) {
  return word(BlockStyle::None, 0, HighlightClass::Plain, inline_style);
}

TEST(TranscriptStyle, SpanStyle) {
  const ResolvedPalette p = testing::colour_palette();
  // Keeps the same colours but drops the panel slot. The inline code case then keeps the base
  // background instead of taking a panel colour.
  ResolvedPalette no_panel = p;
  no_panel.panel.reset();
  // Every expected style is built on this base, so each case names only what span_style changes on
  // top of it.
  const Style base = Style{}.with_fg(*p.foreground).with_bg(*p.background);
  // Bold 1 and italic 3 have bit 0 set and strikethrough 2 does not, so the flags case expects
  // Bold and Italic and no strikethrough.
  SpanStyle strong;
  strong.bold = 1;
  strong.italic = 3;
  strong.strikethrough = 2;  // only bit 0 counts

  const struct {
    std::string name;
    SpanStyle word;
    const ResolvedPalette* palette;
    Style expected;
  } cases[] = {
      {"plain", SpanStyle{}, &p, base},
      {"heading 2", word(BlockStyle::Heading, 2), &p,
       base.with_fg(*p.primary).with_modifier(Modifier::Bold)},
      {"heading 3", word(BlockStyle::Heading, 3), &p,
       base.with_fg(*p.secondary).with_modifier(Modifier::Bold)},
      {"code keyword", word(BlockStyle::CodeBlock, 0, HighlightClass::Keyword), &p,
       base.with_fg(*p.accent).with_bg(*p.surface).with_modifier(Modifier::Bold)},
      {"code comment", word(BlockStyle::CodeBlock, 0, HighlightClass::Comment), &p,
       base.with_fg(*p.muted).with_bg(*p.surface).with_modifier(Modifier::Italic)},
      {"code string", word(BlockStyle::CodeBlock, 0, HighlightClass::String), &p,
       base.with_fg(*p.success).with_bg(*p.surface)},
      {"code punctuation", word(BlockStyle::CodeBlock, 0, HighlightClass::Punctuation), &p,
       base.with_fg(*p.foreground).with_bg(*p.surface)},
      {"unknown class", word(BlockStyle::CodeBlock, 0, static_cast<HighlightClass>(12)), &p,
       base.with_fg(*p.warning).with_bg(*p.surface)},
      {"quote", word(BlockStyle::RawHtml), &p, base.with_fg(*p.muted)},
      {"inline code", inline_word(InlineStyle::InlineCode), &p,
       base.with_fg(*p.warning).with_bg(*p.panel)},
      {"inline code without panel", inline_word(InlineStyle::InlineCode), &no_panel,
       base.with_fg(*p.warning)},
      {"link", inline_word(InlineStyle::Link), &p,
       base.with_fg(*p.primary).with_modifier(Modifier::Underlined)},
      {"title", inline_word(InlineStyle::Title), &p,
       base.with_fg(*p.accent).with_modifier(Modifier::Bold)},
      {"path", inline_word(InlineStyle::Path), &p,
       base.with_fg(*p.success).with_modifier(Modifier::Underlined)},
      {"argument", inline_word(InlineStyle::Argument), &p, base.with_fg(*p.secondary)},
      {"changed word", inline_word(InlineStyle::ChangedWord), &p,
       base.with_modifier(Modifier::Bold | Modifier::Underlined)},
      {"flags", strong, &p, base.with_modifier(Modifier::Bold | Modifier::Italic)},
  };
  // The case name is streamed into the failure message, so a mismatch points at its row in the
  // table.
  for (const auto& c : cases) {
    EXPECT_EQ(ui::span_style(base, c.word, *c.palette), c.expected) << c.name;
  }

  // Colours taken unconditionally from an empty slot fall back to the terminal's default; those
  // applied only when set leave the base alone.
  const ResolvedPalette empty;
  // A code block takes foreground and background from its slots whatever they hold, so with an
  // empty palette both become the reset colour.
  EXPECT_EQ(ui::span_style(base, word(BlockStyle::CodeBlock), empty),
            base.with_fg(Color::reset()).with_bg(Color::reset()));
  // A level 1 heading applies a colour only from a set slot. With none set, the base colours stay
  // and only bold is added.
  EXPECT_EQ(ui::span_style(base, word(BlockStyle::Heading, 1), empty),
            base.with_modifier(Modifier::Bold));
}

TEST(TranscriptStyle, Selection) {
  const ResolvedPalette p = testing::colour_palette();
  const ResolvedPalette mono = testing::monochrome_palette();
  const std::vector<StyledSpan> spans{{"text", 0, 4, 0, SpanStyle{}}};

  // The second flag of row_style marks a user row and the third a selected one, as the cases in
  // this test show. A selected colour row draws the background colour on primary, in bold.
  const Style colour_row = ui::row_style(p, false, true);
  EXPECT_EQ(colour_row,
            Style{}.with_bg(*p.primary).with_fg(*p.background).with_modifier(Modifier::Bold));
  // A plain span adds nothing of its own, so it carries the selected row style as it is.
  const auto coloured = highlighted(spans, colour_row, p, RowTone::Plain, true, {});
  EXPECT_EQ(coloured[0].style, colour_row);

  // Monochrome keeps its own foreground and background and marks the selection with the Reversed
  // modifier instead of swapping colours.
  const Style mono_row = ui::row_style(mono, false, true);
  EXPECT_EQ(mono_row, Style{}
                          .with_bg(*mono.background)
                          .with_fg(*mono.foreground)
                          .with_modifier(Modifier::Bold | Modifier::Reversed));
  const auto plain = highlighted(spans, mono_row, mono, RowTone::Plain, true, {});
  EXPECT_EQ(plain[0].style, mono_row);

  // A user row sits on `panel`, or on the theme background when the theme has none.
  ResolvedPalette no_panel = p;
  no_panel.panel.reset();
  EXPECT_EQ(ui::row_style(p, true, false), Style{}.with_bg(*p.panel).with_fg(*p.foreground));
  EXPECT_EQ(ui::row_style(no_panel, true, false), Style{}.with_fg(*p.foreground));
  // A palette that leaves the background to the terminal yields no row background at all.
  EXPECT_EQ(ui::row_style(testing::terminal_background_palette(), false, false).background,
            std::nullopt);
}

TEST(TranscriptStyle, CardGlyphs) {
  const ResolvedPalette p = testing::colour_palette();
  const Style row = ui::row_style(p, false, false);
  // The first span, with the Unchanged inline style, is the status glyph that the row tone
  // colours. The second span is ordinary text.
  const std::vector<StyledSpan> spans{{"✓", 0, 0, 0, inline_word(InlineStyle::Unchanged)},
                                      {" read", 0, 0, 0, SpanStyle{}}};

  // Succeeded colours only the glyph, in success. The text span keeps the row style.
  const auto finished = highlighted(spans, row, p, RowTone::Succeeded, false, {});
  EXPECT_EQ(finished[0].content, "✓");
  EXPECT_EQ(finished[0].style, row.with_fg(*p.success));
  EXPECT_EQ(finished[1].style, row);

  // While running, the spinner frame replaces the glyph's text and is coloured primary.
  const auto running = highlighted(spans, row, p, RowTone::Running, false, "⠙ ");
  EXPECT_EQ(running[0].content, "⠙ ");
  EXPECT_EQ(running[0].style, row.with_fg(*p.primary));

  // Plain tone shows the glyph muted.
  const auto plain = highlighted(spans, row, p, RowTone::Plain, false, {});
  EXPECT_EQ(plain[0].style, row.with_fg(*p.muted));

  const struct {
    RowTone tone;
    std::string marker;
  } markers[] = {{RowTone::Succeeded, "✓ "},
                 {RowTone::Stopped, "⊘ "},
                 {RowTone::Failed, "✗ "},
                 {RowTone::Running, "● "}};
  // Each marker is the tone's glyph followed by one space.
  for (const auto& m : markers) EXPECT_EQ(ui::group_marker(m.tone), m.marker);
  // A failed marker with no spinner frame and the flag clear is coloured error on the row style.
  const term::Span failed = ui::group_marker_span(RowTone::Failed, {}, row, false, p);
  EXPECT_EQ(failed.style, row.with_fg(*p.error));
  // Given a spinner frame, the marker shows that frame instead of the running glyph. With the flag
  // set, it takes background on primary in bold, the same colours as a selected colour row.
  const term::Span spinning = ui::group_marker_span(RowTone::Running, "⠋ ", row, true, p);
  EXPECT_EQ(spinning.content, "⠋ ");
  EXPECT_EQ(spinning.style,
            row.with_fg(*p.background).with_bg(*p.primary).with_modifier(Modifier::Bold));
}

}  // namespace
}  // namespace nimb::tui
