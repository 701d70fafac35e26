// The cmark-gfm adapter: the flat event list and its source ranges, code blocks as one event per
// source line, the definitions of the whole text and their use by re-parsed pieces.
#include "render/markdown_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nimb::tui::markdown {
namespace {

// Builds the short label the expectations compare against. Start events give the tag's name and
// End events give "/" plus it, so the End of a heading reads "/heading". Every other kind gives
// only its kind's name. Both tables are indexed by the enumerators' numeric values, so their
// entries must follow the declaration order of MarkdownEventKind and MarkdownTag.
std::string name_of(const MarkdownEvent& event) {
  constexpr std::string_view kTags[] = {"para",   "heading", "quote", "code", "html", "list",
                                        "item",   "table",   "head",  "row",  "cell", "em",
                                        "strong", "strike",  "link",  "image"};
  // The first two entries are prefixes: the expectations need Start to map to the empty one and
  // End to "/". The rest are whole labels, such as "soft" and "hard" for the two kinds of line
  // break.
  constexpr std::string_view kKinds[] = {"",     "/",    "text", "code", "html", "inline-html",
                                         "soft", "hard", "rule", "task"};
  const auto kind = static_cast<std::size_t>(event.kind);
  if (event.kind == MarkdownEventKind::Start || event.kind == MarkdownEventKind::End) {
    return std::string(kKinds[kind]) + std::string(kTags[static_cast<std::size_t>(event.tag)]);
  }
  // For the other kinds the tag is not consulted.
  return std::string(kKinds[kind]);
}

// "name text [start,end) = source" per event.
std::vector<std::string> listed(std::string_view text) {
  // Gives one row per event of a whole-text parse, such as "text 'T' =T". A row holds the label,
  // then the literal in quotes when it is not empty, then the source bytes the event's range
  // covers.
  std::vector<std::string> out;
  for (const MarkdownEvent& event : parse(text).events) {
    std::string row = name_of(event);
    if (!event.text.empty()) row += " '" + event.text + "'";
    // Slices [start, end) out of the input itself, so a wrong offset shows up as wrong source text
    // rather than as a bare number.
    row += " =" + std::string(text.substr(event.start, event.end - event.start));
    out.push_back(row);
  }
  return out;
}

// The heading's range stops before its line feed. The quote's range starts at its first ">" and
// takes in the lazy line "c", while the paragraph inside starts at "a", after the marker. A soft
// break covers only its line feed and a hard break covers the backslash and the line feed. Each
// End repeats the range of its Start.
TEST(MarkdownParser, EventsCarryExactRanges) {
  EXPECT_EQ(listed("# T\n\n> a\n> b\\\nc\n"),
            (std::vector<std::string>{"heading =# T", "text 'T' =T", "/heading =# T",
                                      "quote => a\n> b\\\nc", "para =a\n> b\\\nc", "text 'a' =a",
                                      "soft =\n", "text 'b' =b", "hard =\\\n", "text 'c' =c",
                                      "/para =a\n> b\\\nc", "/quote => a\n> b\\\nc"}));
}

TEST(MarkdownParser, TableHeadHoldsItsCellsAndAlignments) {
  const ParsedMarkdown parsed = parse("| a | b |\n|:-|-:|\n| c | d |\n");
  std::vector<std::string> names;
  names.reserve(parsed.events.size());
  for (const MarkdownEvent& event : parsed.events) names.push_back(name_of(event));
  // The header row is wrapped in head events and each body row in row events; the delimiter row
  // yields no event of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"table", "head", "cell", "text", "/cell", "cell",
                                             "text", "/cell", "/head", "row", "cell", "text",
                                             "/cell", "cell", "text", "/cell", "/row", "/table"}));
  // The alignments ride on the table's Start event, the first in the list, one per column: ":-"
  // gives Left and "-:" gives Right.
  EXPECT_EQ(parsed.events.front().alignments,
            (std::vector<Alignment>{Alignment::Left, Alignment::Right}));
}

TEST(MarkdownParser, CodeBlockLinesKeepTheirBytesInsideQuotesAndLists) {
  // Inside a quote, the info string "py x" is the code event's text, and each content line is its
  // own Text event ending in its line feed. The quote marker and one space are stripped, so ">  b"
  // keeps a leading space. Each line's range covers only those bytes.
  EXPECT_EQ(listed("> ```py x\n> a\n>  b\n> ```\n"),
            (std::vector<std::string>{"quote => ```py x\n> a\n>  b\n> ```",
                                      "code 'py x' =```py x\n> a\n>  b\n> ```", "text 'a\n' =a\n",
                                      "text ' b\n' = b\n", "/code =```py x\n> a\n>  b\n> ```",
                                      "/quote => ```py x\n> a\n>  b\n> ```"}));
  // The item's content starts two columns in, so six spaces are four past it. That makes an
  // indented, not fenced, code block inside the item.
  const ParsedMarkdown listed_code = parse("- x\n\n      indented\n");
  std::vector<std::string> texts;
  for (const MarkdownEvent& event : listed_code.events) {
    if (event.kind == MarkdownEventKind::Text) texts.push_back(event.text);
    if (event.kind == MarkdownEventKind::Start && event.tag == MarkdownTag::CodeBlock) {
      EXPECT_FALSE(event.fenced);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "indented\n"}));
}

TEST(MarkdownParser, RangesStayInsideTheTextOnCharacterBoundariesInOrder) {
  const std::string text =
      "> é *ü\nlazy* ö\n\n- [x] ✓ `ç`\n  > ‖ q\n\n| á | \\| |\n|-|-|\n| ñ\\|ñ | ø |\n\n"
      "a\\\nb  \nc\n\n<div>\nx\n</div>\n\n```\nunclosed é\n";
  const std::vector<MarkdownEvent> events = parse(text).events;
  std::size_t last_start = 0;
  for (const MarkdownEvent& event : events) {
    ASSERT_LE(event.start, event.end);
    ASSERT_LE(event.end, text.size());
    // A position is a character boundary when it is the end of the text or when its byte is not a
    // UTF-8 continuation byte (top two bits 10). The position of the second byte of "é" fails.
    const auto boundary = [&](std::size_t pos) {
      return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
    };
    EXPECT_TRUE(boundary(event.start) && boundary(event.end)) << event.text;
    // End events are left out of the order check because they repeat their Start's range and so
    // begin before events already seen.
    if (event.kind != MarkdownEventKind::End) {
      EXPECT_GE(event.start, last_start) << event.text;
      last_start = event.start;
    }
  }
}

// Blocks closed by an end marker (kinds 1-5) as well as those closed by a blank line: the block's
// range is its whole source, and every source line that is not blank lies in a top-level block.
TEST(MarkdownParser, HtmlBlocksCoverTheirWholeSource) {
  const std::string_view blocks[] = {
      "<!-- a one-line comment -->",
      "<!--\nmulti-line\ncomment\n-->",
      "<pre>\nline one\n  line two\n</pre>",
      "<script>run();</script>",
      "<style>\np { color: red }\n</style>",
      "<textarea>\nx\n</textarea>",
      "<?php echo 1; ?>",
      "<!DOCTYPE html>",
      "<![CDATA[\nraw\n]]>",
      "<div>\nx\n</div>",
      "<!-- quoted\n> comment -->",
  };
  for (const std::string_view html : blocks) {
    SCOPED_TRACE(html);
    // A block with "\n> " in it is written inside a quote: the text gets "> " in front, and its
    // second line already carries its own marker.
    const bool quoted = html.find("\n> ") != std::string_view::npos;
    const std::string text =
        "before\n\n" + std::string(quoted ? "> " : "") + std::string(html) + "\n\nafter\n";
    const std::vector<MarkdownEvent> events = parse(text).events;
    const auto start = std::ranges::find_if(events, [](const MarkdownEvent& event) {
      return event.kind == MarkdownEventKind::Start && event.tag == MarkdownTag::HtmlBlock;
    });
    ASSERT_NE(start, events.end());
    // The HTML block's range must be the whole block as written, including the quote marker of a
    // later line, with no trailing line feed.
    EXPECT_EQ(text.substr(start->start, start->end - start->start), html);

    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    parse_blocks(text, [&](std::span<const MarkdownEvent> block, const LinkDefinitions&) {
      ranges.emplace_back(block.front().start, block.back().end);
      return true;
    });
    // The text always ends in a line feed, so each find succeeds and the walk stops at the text's
    // size. Empty lines are skipped. Each other line must lie within one block's range, so a range
    // that stopped short of its block's last line fails.
    for (std::size_t line = 0; line < text.size();) {
      const std::size_t end = text.find('\n', line);
      if (end > line) {
        EXPECT_TRUE(std::ranges::any_of(ranges, [&](const auto& range) {
          return range.first <= line && end <= range.second;
        })) << text.substr(line, end - line);
      }
      line = end + 1;
    }
  }
}

TEST(MarkdownParser, DefinitionsAreFoldedAndTheFirstOneCounts) {
  const ParsedMarkdown parsed =
      parse("[Foo  BAR]: /first 'Title'\n[foo bar]: /second\n[ẞ]: </ss>\n\n> [q]: /quoted\n");
  // Labels are stored folded and in source order. The second "foo bar" is dropped because the
  // first one counts, "ẞ" folds to "ss", the angle brackets are removed, and a definition inside a
  // quote is kept.
  EXPECT_EQ(
      parsed.definitions,
      (LinkDefinitions{{"foo bar", "/first", "Title"}, {"ss", "/ss", ""}, {"q", "/quoted", ""}}));
  // The looked-up label is folded the same way: " FOO\tbar " is trimmed, its tab becomes a space
  // and its case is lowered, giving "foo bar".
  EXPECT_EQ(resolve_broken_link(parsed.definitions, " FOO\tbar ")->destination, "/first");
  EXPECT_EQ(resolve_broken_link(parsed.definitions, "SS")->destination, "/ss");
  EXPECT_FALSE(resolve_broken_link(parsed.definitions, "none").has_value());
  EXPECT_FALSE(resolve_broken_link(parsed.definitions, "  ").has_value());
  EXPECT_EQ(normalize_label("  A\n\t b "), "a b");
}

TEST(MarkdownParser, PiecesResolveReferencesAgainstTheWholeText) {
  const LinkDefinitions definitions = {{"x y", "/u", ""}};
  std::vector<std::string> names;
  // "[X  y]" folds to "x y" and becomes a link whose text keeps its own case and double space.
  // "[z]" has no definition and stays literal text, joined to " and ".
  for (const MarkdownEvent& event : parse_piece("[X  y] and [z]", definitions)) {
    names.push_back(name_of(event) + (event.text.empty() ? "" : " " + event.text));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"para", "link", "text X  y", "/link", "text  and [z]",
                                             "/para"}));
  EXPECT_EQ(parse_piece("[x y]", {}).size(), 3U);  // a paragraph of plain text
}

// A parse whose tree needs many times the parser's first block of memory, with a second parse
// started while each of its blocks is handed over: every literal of both is what the source says.
TEST(MarkdownParser, LiteralsHoldThroughALargeParseAndOnesNestedInIt) {
  std::string text;
  std::vector<std::string> expected;
  // Two hundred paragraphs of ten lines each. Every line gives "wordN " and the emphasised
  // "stressN"; the soft breaks between lines are not Text events.
  for (int block = 0; block < 200; ++block) {
    for (int line = 0; line < 10; ++line) {
      const std::string n = std::to_string(block * 10 + line);
      text += "word" + n + " *stress" + n + "*\n";
      expected.push_back("word" + n + " ");
      expected.push_back("stress" + n);
    }
    text += "\n";
  }
  const std::string piece = "| a | b |\n|---|---|\n| c | d |\n\ntail *x*\n";
  std::vector<std::string> texts;
  std::size_t blocks = 0;
  parse_blocks(text, [&](std::span<const MarkdownEvent> events, const LinkDefinitions&) {
    std::vector<std::string> nested;
    // Parses a table and a paragraph while the outer parse is still handing out its blocks; the
    // nested result must be the same every time.
    for (const MarkdownEvent& event : parse_piece(piece, {})) {
      if (event.kind == MarkdownEventKind::Text) nested.push_back(event.text);
    }
    EXPECT_EQ(nested, (std::vector<std::string>{"a", "b", "c", "d", "tail ", "x"}));
    for (const MarkdownEvent& event : events) {
      if (event.kind != MarkdownEventKind::Text) continue;
      texts.push_back(event.text);
      // These lines hold no escapes or entities, so each outer literal must equal its source bytes
      // even after the nested parse ran.
      EXPECT_EQ(text.substr(event.start, event.end - event.start), event.text);
    }
    ++blocks;
    return true;
  });
  EXPECT_EQ(blocks, 200U);
  EXPECT_EQ(texts, expected);
}

// A thread keeps what its parses gather events in: a parse after a large one with every kind of
// event and field gives what the same parse gives on a thread that never parsed before.
TEST(MarkdownParser, EventsDoNotDependOnTheParsesBefore) {
  std::string big = "[x]: /big 'Big'\n\n";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    big += "### Heading " + n + " with a longer title than fits inline\n\n";
    // Covers every field across 300 rounds: ordered task items, emphasis, code spans,
    // strikethrough, titled links, aligned tables with inline HTML, and fences with multi-word
    // info strings.
    big += "7. [x] *done* item " + n + " with `code " + n + "` and ~~gone~~ [link](/u \"t\")\n";
    big += "| left | centre | right |\n|:-|:-:|-:|\n| a" + n + " | <b>b</b> | c |\n\n";
    big +=
        "```python extra info\nprint(" + n + ")  # a line long enough to leave the buffer\n```\n\n";
  }
  // One block of many events, past what a thread keeps.
  for (int i = 0; i < 3000; ++i) big += "*w* ";
  big += "\n";
  const std::string_view smalls[] = {
      "- a\n\n# b\n\n| x |\n|---|\n\n```\nc\n```\n\n[x] and [y]\n",
      "plain words\n",
      "",
  };
  for (const std::string_view small : smalls) {
    SCOPED_TRACE(small);
    ParsedMarkdown fresh;
    std::vector<MarkdownEvent> fresh_piece;
    // The reference results come from a new thread that has parsed nothing before. join waits for
    // them before they are compared.
    std::thread([&] {
      fresh = parse(small);
      fresh_piece = parse_piece(small, {});
    }).join();
    (void)parse(big);
    const ParsedMarkdown after = parse(small);
    EXPECT_EQ(after.events, fresh.events);
    EXPECT_EQ(after.definitions, fresh.definitions);
    (void)parse(big);
    EXPECT_EQ(parse_piece(small, {}), fresh_piece);
  }
}

}  // namespace
}  // namespace nimb::tui::markdown
