// The styled text unit of every transcript row, card line and table line, with the one-byte style
// codes the frame draw turns into palette colours.
#pragma once

#include <cstdint>
#include <string>

namespace nimb::tui {

enum class BlockStyle : std::uint8_t { None = 0, Heading = 1, CodeBlock = 2, RawHtml = 3 };

enum class InlineStyle : std::uint8_t {
  None = 0,
  InlineCode = 1,
  Link = 2,  // links and images
  QuoteBar = 3,
  Marker = 4,      // list markers, rules, task boxes, table rules, the truncation notice
  TableFrame = 5,  // borders, separators and padding of laid-out tables
  Title = 6,
  Command = 7,
  Path = 8,
  Argument = 9,
  Unchanged = 10,   // keeps the row's colours
  ChangedWord = 11  // bold and underlined over the row's colours
};

enum class HighlightClass : std::uint8_t {
  Plain = 0,
  Comment = 1,
  Keyword = 2,
  String = 3,
  Number = 4,
  Type = 5,
  Function = 6,
  Constant = 7,
  Variable = 8,
  Operator = 9,
  Punctuation = 10,
};

struct SpanStyle {
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t strikethrough = 0;
  BlockStyle block = BlockStyle::None;
  std::uint8_t heading_level = 0;  // 1 to 6, meaningful only under a heading block
  HighlightClass highlight = HighlightClass::Plain;
  InlineStyle inline_style = InlineStyle::None;

  friend bool operator==(const SpanStyle& a, const SpanStyle& b) noexcept {
    return a.bold == b.bold && a.italic == b.italic && a.strikethrough == b.strikethrough &&
           a.block == b.block && a.highlight == b.highlight && a.inline_style == b.inline_style &&
           (a.block != BlockStyle::Heading || a.heading_level == b.heading_level);
  }
};

struct StyledSpan {
  std::string text;  // may hold line feeds
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;   // equal to the start for inserted decoration
  std::uint32_t line_offset = 0;  // of `text` in its line, the u32 maximum when larger
  SpanStyle style;

  bool operator==(const StyledSpan&) const = default;
};

}  // namespace nimb::tui
