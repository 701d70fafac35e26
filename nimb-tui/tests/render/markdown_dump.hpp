// Golden dumps of rendered Markdown lines: one row per span with its text, source range, line
// offset and the style fields that are set.
#pragma once

#include <span>
#include <string>

#include "render/markdown.hpp"

namespace nimb::tui::testing {

// Only newlines become the two characters backslash and n, so each span stays on one dump line.
// Every other byte, tabs included, passes through unchanged.
inline std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string style_dump(const SpanStyle& style) {
  std::string out;
  // Flags are tested against zero, so any nonzero value prints the word.
  if (style.bold != 0) out += " bold";
  if (style.italic != 0) out += " italic";
  if (style.strikethrough != 0) out += " strike";
  // Only these three block styles print. A heading adds its level: level 2 gives " h2".
  if (style.block == BlockStyle::Heading) {
    out += " h" + std::to_string(style.heading_level);
  } else if (style.block == BlockStyle::CodeBlock) {
    out += " code";
  } else if (style.block == BlockStyle::RawHtml) {
    out += " html";
  }
  if (style.highlight != HighlightClass::Plain) {
    // The highlight class prints as its numeric enum value, and Plain prints nothing.
    out += " hl" + std::to_string(static_cast<int>(style.highlight));
  }
  // The table is indexed by the `inline_style` enum value, and value 0 prints nothing. A value
  // past the table prints as " inline" followed by its number, so it still shows in a dump.
  constexpr std::string_view kInline[] = {"", " inline-code", " link", " bar", " mark", " frame"};
  const auto inline_index = static_cast<std::size_t>(style.inline_style);
  if (inline_index < std::size(kInline)) {
    out += kInline[inline_index];
  } else {
    out += " inline" + std::to_string(inline_index);
  }
  return out;
}

inline std::string span_dump(const StyledSpan& span) {
  // Example: a span "a\nb" covering source 3 to 6 at line offset 0 in bold dumps as "a\nb"
  // (quoted, newline escaped) 3-6 @0 bold.
  return "\"" + escaped(span.text) + "\" " + std::to_string(span.source_start) + "-" +
         std::to_string(span.source_end) + " @" + std::to_string(span.line_offset) +
         style_dump(span.style) + "\n";
}

inline std::string dump(std::span<const SharedMarkdownLine> lines) {
  std::string out;
  for (const SharedMarkdownLine& line : lines) {
    // One header per line, giving its source range and the table and notice flags, with its spans
    // indented two spaces below.
    out += "line " + std::to_string(line->source_start) + "-" + std::to_string(line->source_end);
    if (line->has_table) out += " table";
    if (line->truncation_notice) out += " notice";
    out += "\n";
    for (const StyledSpan& span : line->spans) out += "  " + span_dump(span);
  }
  return out;
}

inline std::string rendered(std::string_view text) {
  // Renders the text with a default `HighlightBudget` and dumps every resulting line.
  return dump(markdown::render(text, 0, HighlightBudget{}).lines);
}

// The line's span texts joined.
inline std::string line_text(const MarkdownLine& line) {
  std::string out;
  for (const StyledSpan& span : line.spans) out += span.text;
  return out;
}

}  // namespace nimb::tui::testing
