// The block renderer and the whole render: golden span dumps (text, source range, line offset,
// style) of each kind of block, the position fixes of the adapter, the highlight budget and the
// line and render budgets with their notice.
#include "render/markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/markdown_dump.hpp"

namespace nimb::tui::testing {
namespace {

// One golden case: a name reported on failure, the input, and the expected dump. A dump lists each
// rendered line as "line start-end", marked "table" when it is one. Under it, each span appears as
// its quoted text, its source range, its "@" byte offset within the line's text, and its style
// names.
struct GoldenCase {
  const char* name;
  std::string_view markdown;
  std::string_view dump;
};

// Decoration the renderer adds has an empty source range at the place where it stands: bullets,
// bars, rules, cell separators and padding. A soft break is a zero-width "\n" span. Offsets count
// bytes, so the three-byte bullet plus a space moves the next span to @4. Indents grow two spaces
// per level up to sixteen, so items 9 and 10 share one. Nine nested quotes draw eight bars. A
// fence left open, or one with a two-word info string, stays plain.
const GoldenCase kGolden[] = {
    {"headings one to six", "# One\n## Two\n### Three\n#### Four\n##### Five\n###### Six",
     R"dump(line 0-5
  "One" 2-5 @0 h1
line 6-12
  "Two" 9-12 @0 h2
line 13-22
  "Three" 17-22 @0 h3
line 23-32
  "Four" 28-32 @0 h4
line 33-43
  "Five" 39-43 @0 h5
line 44-54
  "Six" 51-54 @0 h6
)dump"},
    {"inline styles, raw HTML and breaks",
     "*em* **strong** ~~gone~~ `code` [link](http://x \"t\") ![alt *text*](i.png) "
     "<span>raw</span>\nsoft\\\nhard",
     R"dump(line 0-101
  "em" 1-3 @0 italic
  " " 4-5 @2
  "strong" 7-13 @3 bold
  " " 15-16 @9
  "gone" 18-22 @10 strike
  " " 24-25 @14
  "code" 26-30 @15 inline-code
  " " 31-32 @19
  "link" 33-37 @20 link
  " " 52-53 @24
  "alt " 55-59 @25 link
  "text" 60-64 @29 italic link
  " " 73-74 @33
  "<span>" 74-80 @34 html
  "raw" 80-83 @40
  "</span>" 83-90 @43 html
  "\n" 90-90 @50
  "soft" 91-95 @51
  "\n" 95-95 @55
  "hard" 97-101 @56
)dump"},
    {"rule", "a\n\n***",
     R"dump(line 0-1
  "a" 0-1 @0
line 3-6
  "───" 3-3 @0 mark
)dump"},
    {"ordered list from 3", "3. three\n4. four",
     R"dump(line 0-16
  "3. " 0-0 @0 mark
  "three" 3-8 @3
  "\n" 9-9 @8
  "4. " 9-9 @9 mark
  "four" 12-16 @12
)dump"},
    {"nesting indents at most sixteen spaces",
     "- 1\n  - 2\n    - 3\n      - 4\n        - 5\n          - 6\n            - 7\n              - "
     "8\n                - 9\n                  - 10",
     R"dump(line 0-130
  "• " 0-0 @0 mark
  "1" 2-3 @4
  "\n" 6-6 @5
  "  • " 6-6 @6 mark
  "2" 8-9 @12
  "\n" 14-14 @13
  "    • " 14-14 @14 mark
  "3" 16-17 @22
  "\n" 24-24 @23
  "      • " 24-24 @24 mark
  "4" 26-27 @34
  "\n" 36-36 @35
  "        • " 36-36 @36 mark
  "5" 38-39 @48
  "\n" 50-50 @49
  "          • " 50-50 @50 mark
  "6" 52-53 @64
  "\n" 66-66 @65
  "            • " 66-66 @66 mark
  "7" 68-69 @82
  "\n" 84-84 @83
  "              • " 84-84 @84 mark
  "8" 86-87 @102
  "\n" 104-104 @103
  "                • " 104-104 @104 mark
  "9" 106-107 @124
  "\n" 126-126 @125
  "                • " 126-126 @126 mark
  "10" 128-130 @146
)dump"},
    {"tight and loose lists", "- tight\n- list\n\n- loose\n\n- list",
     R"dump(line 0-31
  "• " 0-0 @0 mark
  "tight" 2-7 @4
  "\n" 8-8 @9
  "• " 8-8 @10 mark
  "list" 10-14 @14
  "\n" 16-16 @18
  "• " 16-16 @19 mark
  "loose" 18-23 @23
  "\n" 25-25 @28
  "• " 25-25 @29 mark
  "list" 27-31 @33
)dump"},
    {"task items", "- [x] done\n- [ ] open",
     R"dump(line 0-21
  "• " 0-0 @0 mark
  "☑ " 2-2 @4 mark
  "done" 6-10 @8
  "\n" 11-11 @12
  "• " 11-11 @13 mark
  "☐ " 13-13 @17 mark
  "open" 17-21 @21
)dump"},
    {"quote of two paragraphs", "> first\n>\n> second",
     R"dump(line 0-18
  "│ " 0-0 @0 bar
  "first" 2-7 @4
  "\n" 12-12 @9
  "│ " 12-12 @10 bar
  "second" 12-18 @14
)dump"},
    {"nine nested quotes give eight bars", "> > > > > > > > > nine\n> > > > > > > > > deep",
     R"dump(line 0-45
  "│ " 0-0 @0 bar
  "│ " 2-2 @4 bar
  "│ " 4-4 @8 bar
  "│ " 6-6 @12 bar
  "│ " 8-8 @16 bar
  "│ " 10-10 @20 bar
  "│ " 12-12 @24 bar
  "│ " 14-14 @28 bar
  "nine" 18-22 @32
  "\n" 22-22 @36
  "│ │ │ │ │ │ │ │ " 22-22 @37 bar
  "deep" 41-45 @69
)dump"},
    {"closed fence with a known token is highlighted", "```rust\nfn main() {}\n```",
     R"dump(line 0-24
  "fn" 8-10 @0 code hl2
  " " 10-11 @2 code
  "main" 11-15 @3 code hl6
  "()" 15-17 @7 code hl10
  " " 17-18 @9 code
  "{}" 18-20 @10 code hl10
  "\n" 20-21 @12 code
)dump"},
    {"unclosed fence is plain", "```rust\nfn main() {}",
     R"dump(line 0-20
  "fn main() {}\n" 8-20 @0 code
)dump"},
    {"two-word info string is plain", "```rust ignore\nfn main() {}\n```",
     R"dump(line 0-31
  "fn main() {}\n" 15-28 @0 code
)dump"},
    {"indented code", "    indented\n    code",
     R"dump(line 4-21
  "indented\n" 4-13 @0 code
  "code\n" 17-21 @9 code
)dump"},
    {"table with alignments",
     "| left | centre | right | none |\n|:-----|:------:|------:|------|\n| a | b | c | d |",
     R"dump(line 0-83 table
  "left" 2-6 @0 bold
  " │ " 7-7 @4 bold mark
  "centre" 9-15 @9 bold
  " │ " 16-16 @15 bold mark
  "right" 18-23 @20 bold
  " │ " 24-24 @25 bold mark
  "none" 26-30 @30 bold
  "\n" 32-32 @34
  "────" 32-32 @35 mark
  "─┼───────" 32-32 @47 mark
  "─┼──────" 32-32 @74 mark
  "─┼─────" 32-32 @98 mark
  "\n" 66-66 @119
  "a" 68-69 @120
  "   " 70-70 @121
  " │ " 70-70 @124 mark
  "  " 71-71 @129
  "b" 72-73 @131
  "   " 74-74 @132
  " │ " 74-74 @135 mark
  "    " 75-75 @140
  "c" 76-77 @144
  " │ " 78-78 @145 mark
  "d" 80-81 @150
  "   " 82-82 @151
)dump"},
    {"pipe rows without a delimiter row", "|a|b|\n|c|d|",
     R"dump(line 0-11 table
  "a" 1-2 @0
  " │ " 2-2 @1 mark
  "b" 3-4 @6
  "\n" 6-6 @7
  "c" 7-8 @8
  " │ " 8-8 @9 mark
  "d" 9-10 @14
)dump"},
    {"pipe rows with a delimiter row", "|a|b|\n|-|-|\n|c|d|",
     R"dump(line 0-17 table
  "a" 1-2 @0 bold
  " │ " 2-2 @1 bold mark
  "b" 3-4 @6 bold
  "\n" 5-5 @7
  "─" 5-5 @8 mark
  "─┼──" 5-5 @11 mark
  "\n" 12-12 @23
  "c" 13-14 @24
  " │ " 14-14 @25 mark
  "d" 15-16 @30
)dump"},
    {"pipe-table repair resolves references defined elsewhere",
     "|[x]|[Y]|\n|[z]|b|\ntail [x]\n\n[X]: /u\n[y]: /v",
     R"dump(line 0-26 table
  "x" 2-3 @0 link
  "  " 4-4 @1
  " │ " 4-4 @3 mark
  "Y" 6-7 @8 link
  "\n" 10-10 @9
  "[z]" 11-14 @10
  " │ " 14-14 @13 mark
  "b" 15-16 @18
  "\n" 18-18 @19
  "tail " 18-23 @20
  "x" 24-25 @25 link
)dump"},
    {"two repaired pipe tables in one item, with a paragraph between and after",
     "- |a|b|\n  |c|d|\n\n  between\n\n  |e|f|g|\n  |h|i|j|\n  rest\n- last\n",
     R"dump(line 0-61 table
  "• " 0-0 @0 mark
  "a" 3-4 @4
  " │ " 4-4 @5 mark
  "b" 5-6 @10
  "\n" 8-8 @11
  "c" 9-10 @12
  " │ " 10-10 @13 mark
  "d" 11-12 @18
  "\n" 19-19 @19
  "between" 19-26 @20
  "\n" 30-30 @27
  "e" 31-32 @28
  " │ " 32-32 @29 mark
  "f" 33-34 @34
  " │ " 34-34 @35 mark
  "g" 35-36 @40
  "\n" 38-38 @41
  "h" 39-40 @42
  " │ " 40-40 @43 mark
  "i" 41-42 @48
  " │ " 42-42 @49 mark
  "j" 43-44 @54
  "\n" 48-48 @55
  "rest" 50-54 @56
  "\n" 55-55 @60
  "• " 55-55 @61 mark
  "last" 57-61 @65
)dump"},
    {"fence in a tight item starts its own line", "- item\n  ```sh\n  ls\n  ```",
     R"dump(line 0-25
  "• " 0-0 @0 mark
  "item" 2-6 @4
  "\n" 9-9 @8
  "ls\n" 17-20 @9 code
)dump"},
    {"heading inside a quote breaks with the bars", "> quote\n> # heading",
     R"dump(line 0-19
  "│ " 0-0 @0 bar
  "quote" 2-7 @4
  "\n" 10-10 @9
  "│ " 10-10 @10 bar
  "heading" 12-19 @14 h1
)dump"},
    {"list inside a quote", "> - one\n> - two",
     R"dump(line 0-15
  "│ " 0-0 @0 bar
  "• " 2-2 @4 mark
  "one" 4-7 @8
  "\n" 10-10 @11
  "│ " 10-10 @12 bar
  "• " 10-10 @16 mark
  "two" 12-15 @20
)dump"},
    {"quote inside an item adds its bar after the marker", "- > quoted item",
     R"dump(line 0-15
  "• " 0-0 @0 mark
  "│ " 2-2 @4 bar
  "quoted item" 4-15 @8
)dump"},
    {"quote in a quote on an open line", "> outer\n> > inner\n",
     R"dump(line 0-17
  "│ " 0-0 @0 bar
  "outer" 2-7 @4
  "\n" 10-10 @9
  "│ │ " 10-10 @10 bar
  "inner" 12-17 @18
)dump"},
    {"quoted code then a paragraph keep their bars on every row",
     "> intro\n>\n> ```\n> a = 1\n> b = 2\n> ```\n>\n> after",
     R"dump(line 0-47
  "│ " 0-0 @0 bar
  "intro" 2-7 @4
  "\n" 12-12 @9
  "│ " 12-12 @10 bar
  "a = 1\n" 18-24 @14 code
  "│ " 26-26 @20 bar
  "b = 2\n" 26-32 @24 code
  "│ " 42-42 @30 bar
  "after" 42-47 @34
)dump"},
};

TEST(MarkdownRender, GoldenDumps) {
  // Runs every case and names any that fails; EXPECT_EQ lets the remaining cases run after a
  // failure.
  for (const GoldenCase& c : kGolden) {
    EXPECT_EQ(rendered(c.markdown), c.dump) << c.name;
  }
}

// Every span that stands for source text (not inserted decoration) covers exactly that text,
// where cmark's own positions would be off.
TEST(MarkdownRender, InlineRangesHoldTheirTextWhereCmarkPositionsDrift) {
  // Covers a lazy line inside emphasis in a quote, a backslash break, a table cell with an escaped
  // pipe, and a NUL byte. The string is built in pieces because a string literal read as a C
  // string would end at the NUL.
  const std::string text =
      std::string("> a *b\nlazy* c\n\nx\\\ny *z*\n\n| h |\n|---|\n| a \\| b | \n\nn") + '\0' +
      "m *o* p";
  const auto lines = markdown::render(text, 0, HighlightBudget{}).lines;
  std::vector<std::string> placed;
  for (const SharedMarkdownLine& line : lines) {
    for (const StyledSpan& span : line->spans) {
      // Zero-width spans are inserted decoration or breaks and have no source text to check.
      if (span.source_end == span.source_start) continue;
      placed.push_back(span.text + "=" +
                       text.substr(span.source_start, span.source_end - span.source_start));
    }
  }
  // The cell's text drops the escaping backslash while its range keeps it. The NUL appears in the
  // text as U+FFFD, three bytes, over its one source byte.
  const std::vector<std::string> expected = {
      "a =a ", "b=b",  "lazy=lazy", " c= c",         "x=x",
      "y =y ", "z=z",  "h=h",       "a | b=a \\| b", "n\uFFFDm =n" + std::string(1, '\0') + "m ",
      "o=o",   " p= p"};
  EXPECT_EQ(placed, expected);
}

TEST(MarkdownRender, ClosedFenceOverTheByteBudgetStaysPlain) {
  // Adds 64-byte lines (a two-character comment marker and a space, sixty c's, a line feed) until
  // the code reaches at least 70000 bytes. That gives 1094 lines, 70016 bytes, more than a closed
  // fence may highlight.
  std::string code;
  while (code.size() < 70000) code += "// " + std::string(60, 'c') + "\n";
  const std::string text = "```rust\n" + code + "```\n";
  HighlightBudget budget;
  const markdown::WholeRender result = markdown::render(text, 0, budget);
  ASSERT_EQ(result.lines.size(), 1U);
  const MarkdownLine& line = *result.lines.front();
  // From the 64-byte lines: 70016 / 64 = 1094 plain spans.
  EXPECT_EQ(line.spans.size(), code.size() / 64);  // one plain span per source line
  for (const StyledSpan& span : line.spans) EXPECT_EQ(span.style.highlight, HighlightClass::Plain);
  EXPECT_EQ(result.code, (CodeStats{1, 0, 1, 0, 0, 0}));
  // Nothing was highlighted, so the budget this line records as used stays the default value.
  EXPECT_EQ(line.highlight_budget_used, HighlightBudget{});
}

TEST(MarkdownRender, HighlightBudgetIsSharedByTheBlocksOfAText) {
  std::string code;
  while (code.size() < 30000) code += "// " + std::string(60, 'c') + "\n";
  // Each block holds 469 lines of 64 bytes, 30016 bytes in all, and the three blocks draw on one
  // budget.
  const std::string block = "```c\n" + code + "```\n\n";
  const markdown::WholeRender result = markdown::render(block + block + block, 0, {});
  ASSERT_EQ(result.lines.size(), 3U);
  // Two blocks fit into the 65536 highlighted bytes; the third is not even attempted.
  EXPECT_EQ(result.code.fenced_blocks, 3U);
  // Two blocks come to 60032 bytes and fit; a third would bring the total to 90048, so it stays
  // plain.
  EXPECT_EQ(result.code.highlighted_blocks, 2U);
  EXPECT_EQ(result.code.plain_blocks, 1U);
  // code_bytes counts only the bytes of the two highlighted blocks.
  EXPECT_EQ(result.code.code_bytes, 2 * code.size());
  const std::uint64_t spans = result.lines[0]->spans.size();
  // The first block's record holds its own byte count and span count, each twice. The plain third
  // block leaves its record at the default.
  EXPECT_EQ(result.lines[0]->highlight_budget_used,
            (HighlightBudget{code.size(), spans, code.size(), spans}));
  EXPECT_EQ(result.lines[2]->highlight_budget_used, HighlightBudget{});
}

TEST(MarkdownRender, StartingCountersLimitTheFirstBlock) {
  const std::string text = "```c\nint x;\n```\n";
  const markdown::WholeRender fresh = markdown::render(text, 0, {});
  EXPECT_EQ(fresh.code.highlighted_blocks, 1U);
  // The counters a render starts with are charged before its first block, so a budget whose fourth
  // counter already equals kHighlightMaxSpans leaves even this one-line block plain.
  const markdown::WholeRender spent =
      markdown::render(text, 0, HighlightBudget{0, 0, 0, markdown::kHighlightMaxSpans});
  EXPECT_EQ(spent.code.highlighted_blocks, 0U);
  EXPECT_EQ(spent.code.plain_blocks, 1U);
}

TEST(MarkdownRender, BaseOffsetShiftsEveryRange) {
  const auto at_zero = markdown::render("# a\n\nb *c*", 0, {}).lines;
  // A base of 100 must add 100 to each line's range and each span's start, with the line count
  // unchanged.
  const auto shifted = markdown::render("# a\n\nb *c*", 100, {}).lines;
  ASSERT_EQ(at_zero.size(), shifted.size());
  for (std::size_t i = 0; i < at_zero.size(); ++i) {
    EXPECT_EQ(shifted[i]->source_start, at_zero[i]->source_start + 100);
    EXPECT_EQ(shifted[i]->source_end, at_zero[i]->source_end + 100);
    for (std::size_t j = 0; j < at_zero[i]->spans.size(); ++j) {
      EXPECT_EQ(shifted[i]->spans[j].source_start, at_zero[i]->spans[j].source_start + 100);
    }
  }
}

TEST(MarkdownRender, OverlongParagraphEndsInsideItsLineAndLaterBlocksRender) {
  // A 300000-byte paragraph is far above the per-line text limit. The blank line and "next" check
  // that rendering goes on after it.
  const std::string text = std::string(300000, 'a') + "\n\nnext";
  const auto lines = markdown::render(text, 0, {}).lines;
  ASSERT_EQ(lines.size(), 2U);
  const MarkdownLine& first = *lines[0];
  // The one text span does not fit the line's bytes, so the notice stands alone in its line.
  ASSERT_EQ(first.spans.size(), 1U);
  // The notice takes the marker style and starts where the dropped text began, while the line's
  // range still reaches the paragraph's last byte.
  EXPECT_EQ(first.spans[0].text, markdown::kTruncationNotice);
  EXPECT_EQ(first.spans[0].style.inline_style, InlineStyle::Marker);
  EXPECT_EQ(first.spans[0].source_start, 0U);
  EXPECT_EQ(first.source_end, 300000U);
  // truncation_notice marks a render-wide notice line, as in the next test, not a notice placed
  // inside a line.
  EXPECT_FALSE(first.truncation_notice);
  EXPECT_EQ(line_text(*lines[1]), "next");
}

TEST(MarkdownRender, ThreeThousandParagraphsKeep2047LinesAndANotice) {
  std::string text;
  std::vector<std::size_t> starts;
  for (int i = 0; i < 3000; ++i) {
    starts.push_back(text.size());
    text += "p" + std::to_string(i) + "\n\n";
  }
  const auto lines = markdown::render(text, 0, {}).lines;
  // The render keeps 2048 lines: the paragraphs p0 to p2046, then one notice line.
  ASSERT_EQ(lines.size(), 2048U);
  EXPECT_EQ(line_text(*lines[2046]), "p2046");
  const MarkdownLine& notice = *lines.back();
  EXPECT_TRUE(notice.truncation_notice);
  // The notice line runs from the first dropped paragraph, p2047, to the end of the text.
  EXPECT_EQ(notice.source_start, starts[2047]);
  EXPECT_EQ(notice.source_end, text.size());
  ASSERT_EQ(notice.spans.size(), 1U);
  EXPECT_EQ(notice.spans[0].text, markdown::kTruncationNotice);
  EXPECT_EQ(notice.spans[0].source_start, starts[2047]);
  EXPECT_EQ(notice.spans[0].source_end, text.size());
}

TEST(MarkdownPushSpan, SpanBudgetKeeps4095SpansAndTheNotice) {
  MarkdownLine line;
  // Fills the line with kLineMaxSpans one-byte spans at sources 0-1, 2-3 and so on, which the line
  // still holds without being full.
  for (std::uint64_t i = 0; i < markdown::kLineMaxSpans; ++i) {
    markdown::push_span(line, "x", i * 2, i * 2 + 1, {});
  }
  EXPECT_FALSE(line.full);
  // With one span more, the last "x" is replaced by the notice and the line is marked full. The
  // refused "y" is not added.
  markdown::push_span(line, "y", 9000, 9001, {});
  EXPECT_TRUE(line.full);
  ASSERT_EQ(line.spans.size(), markdown::kLineMaxSpans);
  const StyledSpan& notice = line.spans.back();
  EXPECT_EQ(notice.text, markdown::kTruncationNotice);
  // From the dropped span's source start up to where the refused one began.
  EXPECT_EQ(notice.source_start, (markdown::kLineMaxSpans - 1) * 2);
  EXPECT_EQ(notice.source_end, 9000U);
  // Each "x" took one byte, so the notice starts at byte kLineMaxSpans − 1 of the line's text.
  EXPECT_EQ(notice.line_offset, markdown::kLineMaxSpans - 1);
  // Once the line is full it takes no more spans.
  markdown::push_span(line, "z", 9002, 9003, {});
  EXPECT_EQ(line.spans.size(), markdown::kLineMaxSpans);
}

TEST(MarkdownPushSpan, ByteBudgetCutsTheLastSpanOnACharacterBoundary) {
  MarkdownLine line;
  // Adds two-byte "é"s until the text is within ten bytes of the line's limit, so the 12-byte span
  // that follows cannot fit.
  std::string big;
  while (big.size() < markdown::kLineMaxTextBytes - 10) big += "é";
  markdown::push_span(line, big, 0, big.size(), {});
  markdown::push_span(line, "0123456789ab", 1000000, 1000012, {});
  ASSERT_EQ(line.spans.size(), 2U);
  EXPECT_TRUE(line.full);
  const std::string& kept = line.spans[0].text;
  // The first span is cut back so that it and the notice fit within the limit, and only at whole
  // characters.
  EXPECT_LE(kept.size() + markdown::kTruncationNotice.size(), markdown::kLineMaxTextBytes);
  EXPECT_EQ(kept.size() % 2, 0U);  // whole "é"s only
  EXPECT_EQ(line.spans[1].text, markdown::kTruncationNotice);
  // The big span's source starts at 0 and maps byte for byte, so the notice starts where the kept
  // text ends. It runs to where the refused span began.
  EXPECT_EQ(line.spans[1].source_start, kept.size());
  EXPECT_EQ(line.spans[1].source_end, 1000000U);
  // text_bytes counts what the line now holds: the kept bytes plus the notice.
  EXPECT_EQ(line.text_bytes, kept.size() + markdown::kTruncationNotice.size());
}

TEST(MarkdownPushSpan, OpenFlagFollowsTheLastLineFeed) {
  MarkdownLine line;
  // An empty push adds no span.
  markdown::push_span(line, "", 0, 0, {});
  EXPECT_TRUE(line.spans.empty());
  markdown::push_span(line, "a", 0, 1, {});
  // open holds while the line's text does not end in a line feed. "a" leaves it open and "b\n"
  // closes it. "\nc" opens it again because text follows its line feed.
  EXPECT_TRUE(line.open);
  markdown::push_span(line, "b\n", 1, 3, {});
  EXPECT_FALSE(line.open);
  markdown::push_span(line, "\nc", 3, 5, {});
  EXPECT_TRUE(line.open);
}

}  // namespace
}  // namespace nimb::tui::testing
