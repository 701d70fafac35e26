// The CommonMark parser behind the Markdown renderer: a text becomes one flat list of events (block
// and inline starts and ends, texts, breaks, rules, task boxes), each with the byte range of the
// source it came from, together with the link reference definitions of the whole text. Only tables,
// strikethrough and task lists are parsed beyond CommonMark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui::markdown {

enum class MarkdownTag : std::uint8_t {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Table,
  TableHead,  // holds the header cells directly
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

enum class MarkdownEventKind : std::uint8_t {
  Start,
  End,
  Text,
  Code,        // inline code
  Html,        // one line of an HTML block
  InlineHtml,  // raw HTML inside a paragraph
  SoftBreak,
  HardBreak,
  Rule,
  TaskListMarker,
};

// Column alignments of a table.
enum class Alignment : std::uint8_t { None = 0, Left = 1, Center = 2, Right = 3 };

struct MarkdownEvent {
  MarkdownEventKind kind = MarkdownEventKind::Text;
  MarkdownTag tag = MarkdownTag::Paragraph;  // of starts and ends
  // Texts, inline code and HTML: the literal; a code block's start: its info string.
  std::string text;
  std::size_t start = 0;  // source range, relative to the parsed text
  std::size_t end = 0;
  std::uint8_t heading_level = 0;
  bool fenced = false;                      // code blocks
  bool checked = false;                     // task list markers
  std::optional<std::uint64_t> list_start;  // ordered lists
  std::vector<Alignment> alignments;        // table starts

  bool operator==(const MarkdownEvent&) const = default;
};

// A link reference definition, its label folded as the parser folds labels for matching.
struct LinkDefinition {
  std::string label;
  std::string destination;
  std::string title;  // empty when the definition has none

  bool operator==(const LinkDefinition&) const = default;
};
// In order of definition; the first one of a label is the one that counts.
using LinkDefinitions = std::vector<LinkDefinition>;

struct ParsedMarkdown {
  std::vector<MarkdownEvent> events;
  LinkDefinitions definitions;
};

// Events of the whole text and the definitions it holds.
ParsedMarkdown parse(std::string_view text);

// Receives the events of one top-level block (they start and end at depth 0) and the definitions
// of the whole text; returns whether it wants the next block.
using BlockSink =
    std::function<bool(std::span<const MarkdownEvent> events, const LinkDefinitions& definitions)>;
// The events of the whole text block by block, converted only as far as `sink` asks for them.
void parse_blocks(std::string_view text, const BlockSink& sink);

// Events of a piece of a larger text parsed on its own: a reference the piece cannot resolve is
// resolved through `resolve_broken_link` against the larger text's definitions.
std::vector<MarkdownEvent> parse_piece(std::string_view text, const LinkDefinitions& definitions);

// Parses with the same options and drops the tree: the parser's own cost, for measuring against.
void parse_bare(std::string_view text);

// A label folded as the parser folds it: case folded, white space trimmed and runs of it collapsed
// to one space. Empty for a label of white space only.
std::string normalize_label(std::string_view label);

// The definition that a reference with `label` names among `definitions`, or none.
std::optional<LinkDefinition> resolve_broken_link(const LinkDefinitions& definitions,
                                                  std::string_view label);

}  // namespace nimb::tui::markdown
