// Prompt highlighting: the Markdown line rules with the fence carried across lines, slash commands
// and "@" references against a context, the merge into spans, and the budgets.
#include "screen/prompt_highlighting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui {
namespace {

using prompt_highlighting::highlight;

// Short tags keep the expected span strings compact. The return after the switch covers values
// outside the listed enumerators.
std::string kind_name(HighlightKind kind) {
  switch (kind) {
    case HighlightKind::SlashCommand:
      return "cmd";
    case HighlightKind::Reference:
      return "ref";
    case HighlightKind::UnresolvedReference:
      return "unref";
    case HighlightKind::Heading:
      return "h";
    case HighlightKind::ListMarker:
      return "li";
    case HighlightKind::CodeDelimiter:
      return "delim";
    case HighlightKind::InlineCode:
      return "code";
    case HighlightKind::FenceMarker:
      return "fence";
    case HighlightKind::FenceInfo:
      return "info";
    case HighlightKind::CodeBlock:
      return "block";
  }
  return "?";
}

// "start-end:kind" for each span, joined by spaces.
std::string show(const std::vector<HighlightSegment>& spans) {
  std::string out;
  for (const HighlightSegment& s : spans) {
    if (!out.empty()) out += ' ';
    out += std::to_string(s.start) + "-" + std::to_string(s.end) + ":" + kind_name(s.kind);
  }
  return out;
}

// Every text becomes a line with its cut flag false. Without a context, only the Markdown rules
// apply.
std::vector<std::string> show_all(const std::vector<std::string>& texts,
                                  const HighlightContext* context = nullptr) {
  std::vector<HighlightLine> lines;
  lines.reserve(texts.size());
  for (const std::string& text : texts) lines.push_back({text, false});
  std::vector<std::string> out;
  for (const auto& spans : highlight(lines, context)) out.push_back(show(spans));
  return out;
}

// Only help and model count as having usage, so /deploy gets no span even though it has a
// descriptor.
bool knows_usage(std::string_view name) { return name == "help" || name == "model"; }

struct Fixture {
  std::vector<protocol::CommandDescriptor> descriptors;
  HighlightContext context;

  // `context.commands` holds pointers into `descriptors`, taken only after the last push_back,
  // since a later push_back could reallocate and leave them dangling. For the same reason a copied
  // Fixture would point into the original object.
  explicit Fixture(bool complete) {
    descriptors.push_back({"help", "Show help", "/help", {"/h", ":?"}, 0});
    descriptors.push_back({"model", "Pick a model", "/model", {}, 1});
    descriptors.push_back({"deploy", "Backend only", "/deploy", {}, 2});
    for (const auto& d : descriptors) context.commands.push_back(&d);
    context.has_usage = knows_usage;
    // The space and the quotes in these names make them reachable only through the quoted
    // reference form.
    context.files = {"src/main.cpp", "notes with space.md", "say \"hi\".txt"};
    context.directories = {"src"};
    // With `complete` false, an unknown plain reference gets no span instead of being marked
    // unresolved.
    context.complete = complete;
  }
};

TEST(PromptHighlighting, MarkdownLines) {
  const struct {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"fence with info, body, closing run of four",
       {"```rust extra", "let x = 1;", "", "````  ", "after"},
       {"0-3:fence 3-7:info", "0-10:block", "", "0-4:fence", ""}},
      {"a shorter run does not close; tildes keep their own kind",
       {"~~~", "``", "~~", "~~~"},
       {"0-3:fence", "0-2:block", "0-2:block", "0-3:fence"}},
      {"closing run followed by text stays code",
       {"```", "``` x", "```"},
       {"0-3:fence", "0-5:block", "0-3:fence"}},
      {"backtick fence with a backtick after it is inline code",
       {"```a`b`"},
       {"4-5:delim 5-6:code 6-7:delim"}},
      {"indent of three counts, four does not", {"   # Title", "    # Title"}, {"3-10:h", ""}},
      {"heading levels",
       {"# a", "###### b", "####### c", "#x", "#"},
       {"0-3:h", "0-8:h", "", "", "0-1:h"}},
      {"inline code inside a heading wins",
       {"## see `x` now"},
       {"0-7:h 7-8:delim 8-9:code 9-10:delim 10-14:h"}},
      {"list markers",
       {"- a", "* b", "+", "-x", "12. c", "1) d", "1234567890. e", "3.x"},
       {"0-1:li", "0-1:li", "0-1:li", "", "0-3:li", "0-2:li", "", ""}},
      {"inline code pairs runs of equal length",
       {"a `b` c ``d`e`` `f"},
       {"2-3:delim 3-4:code 4-5:delim 8-10:delim 10-13:code 13-15:delim"}},
      {"empty code and tabs move columns",
       {"\t``x``", "a\t`b`"},
       {"4-6:delim 6-7:code 7-9:delim", "4-5:delim 5-6:code 6-7:delim"}},
  };
  // The cases show the Markdown line rules. A fence is three or more backticks or tildes. It
  // closes only on a run of the same character that is at least as long and is followed only by
  // spaces; the info text after an opening fence gets its own span. Up to three spaces of indent
  // are allowed. Headings use one to six '#' followed by a space or the line end. Ordered markers
  // allow at most nine digits. Spans are columns, and a tab advances to the next multiple of 4:
  // "\t``x``" starts at 4.
  for (const auto& c : cases) EXPECT_EQ(show_all(c.lines), c.expected) << c.name;
}

TEST(PromptHighlighting, CommandsAndReferences) {
  const Fixture complete(true);
  const Fixture partial(false);
  const struct {
    std::string name;
    const Fixture* fixture;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"slash command", &complete, {"/help me"}, {"0-5:cmd"}},
      {"capitals and leading spaces", &complete, {"  /HeLp"}, {"2-7:cmd"}},
      {"alias", &complete, {":?"}, {""}},
      {"alias with slash", &complete, {"/h"}, {"0-2:cmd"}},
      {"command the client has no usage for", &complete, {"/deploy"}, {""}},
      {"first of two lines", &complete, {"/help", "more"}, {"", ""}},
      {"file reference", &complete, {"see @src/main.cpp now"}, {"4-17:ref"}},
      {"directory needs its slash", &complete, {"@src/ @src"}, {"0-5:ref 6-10:unref"}},
      {"inside a word or bare at sign", &complete, {"a@src/ @ x @"}, {""}},
      {"unknown with an incomplete list", &partial, {"@nope @src/"}, {"6-11:ref"}},
      {"quoted with spaces", &complete, {"@\"notes with space.md\" ok"}, {"0-22:ref"}},
      {"escaped quote", &complete, {R"(@"say \"hi\".txt")"}, {"0-17:ref"}},
      {"letters after the quote", &partial, {"@\"src\"x/y z"}, {"0-9:unref"}},
      {"bad escape", &partial, {R"(@"a\q")"}, {"0-6:unref"}},
      {"unclosed quote runs to the end", &partial, {"@\"abc def"}, {"0-9:unref"}},
      {"reference in a code span wins",
       &complete,
       {"`x @src/ y`"},
       {"0-1:delim 1-3:code 3-8:ref 8-10:code 10-11:delim"}},
      {"reference wins over a heading", &complete, {"# @src/ x"}, {"0-2:h 2-7:ref 7-9:h"}},
  };
  for (const auto& c : cases) {
    // Commands are recognized only when the prompt is a single line, matched case-insensitively
    // after leading spaces. Aliases count only when they start with '/'. A reference must begin a
    // word, and a directory needs its trailing slash. A malformed quoted reference is unresolved
    // even when the list is incomplete. Reference spans split the heading and code spans they fall
    // inside.
    EXPECT_EQ(show_all(c.lines, &c.fixture->context), c.expected) << c.name;
  }
}

// A cut line may continue past its end, so a token or reference that reaches the cut is left
// alone; one that ends before it is not.
TEST(PromptHighlighting, CutLines) {
  const Fixture complete(true);
  const HighlightContext& context = complete.context;
  // "/help" runs up to the cut, so it might continue; with " x" after it, the token ends before
  // the cut and is marked.
  EXPECT_EQ(show(prompt_highlighting::analyze("/help", true, 0, 1, context)), "");
  EXPECT_EQ(show(prompt_highlighting::analyze("/help x", true, 0, 1, context)), "0-5:cmd");
  EXPECT_EQ(show(prompt_highlighting::analyze("@src/ @zz", true, 0, 1, context)), "0-5:ref");
  EXPECT_EQ(show(prompt_highlighting::analyze("@src/ @\"a b", true, 0, 1, context)), "0-5:ref");
  // Without the cut, the unclosed quote runs to the end of the line and is marked unresolved.
  EXPECT_EQ(show(prompt_highlighting::analyze("@src/ @\"a b", false, 0, 1, context)),
            "0-5:ref 6-11:unref");
  // An unclosed quoted reference on a cut line is skipped, and the scan goes on past it.
  EXPECT_EQ(show(prompt_highlighting::analyze("@\"a b @src/ x", true, 0, 1, context)), "6-11:ref");

  // A closing fence on a cut line does not close.
  std::vector<HighlightLine> lines = {{"```", false}, {"```", true}, {"x", false}};
  // The second "```" sits on a cut line, so it cannot close the fence and the third line is still
  // code.
  const auto spans = highlight(lines, nullptr);
  EXPECT_EQ(show(spans[1]), "0-3:block");
  EXPECT_EQ(show(spans[2]), "0-1:block");

  // Past 32768 bytes a line is analysed only in its head.
  std::string long_line = "@src/ " + std::string(40000, 'a');
  // The 40000-byte tail is not analysed, but the reference in the head is still found.
  EXPECT_EQ(show(prompt_highlighting::analyze(long_line, false, 0, 1, context)), "0-5:ref");
}

TEST(PromptHighlighting, Budgets) {
  // 4096 lines at most.
  std::vector<std::string> many(4100, "# h");
  // Lines past 4096 still get an entry, but it is empty.
  auto spans = show_all(many);
  EXPECT_EQ(spans[4095], "0-3:h");
  EXPECT_EQ(spans[4096], "");

  // 131072 bytes of prefixes of at most 32768 bytes, each counted with its line feed.
  std::vector<std::string> wide(5, "# " + std::string(39998, 'x'));
  spans = show_all(wide);
  // Each of the first three lines spends 32768 bytes plus its line feed, 98307 in all, leaving
  // 131072 - 98307 = 32765 for the fourth line.
  EXPECT_EQ(spans[2], "0-32768:h");
  EXPECT_EQ(spans[3], "0-32765:h");  // what is left of the byte budget
  EXPECT_EQ(spans[4], "");

  // 256 spans per line, 4096 in all.
  std::string pairs;
  for (int i = 0; i < 200; ++i) pairs += "`a` ";
  std::vector<std::string> busy(40, pairs);
  std::vector<HighlightLine> lines;
  lines.reserve(busy.size());
  for (const auto& text : busy) lines.push_back({text, false});
  std::size_t total = 0;
  const auto result = highlight(lines, nullptr);
  EXPECT_EQ(result[0].size(), 256u);
  for (const auto& line : result) total += line.size();
  EXPECT_EQ(total, 4096u);
  EXPECT_TRUE(result[16].empty());

  // More than 2048 backtick runs: no inline code at all.
  std::string runs;
  // 2049 runs is one over the limit, so no run pairs up at all.
  for (int i = 0; i < 2049; ++i) runs += "` ";
  EXPECT_EQ(show_all({runs})[0], "");
}

TEST(PromptHighlighting, MergeTies) {
  using prompt_highlighting::segments_to_spans;
  const std::vector<HighlightSegment> base = {{0, 10, HighlightKind::Heading},
                                              {2, 4, HighlightKind::InlineCode},
                                              {4, 6, HighlightKind::InlineCode}};
  const std::vector<HighlightSegment> further = {{3, 5, HighlightKind::Reference},
                                                 {3, 5, HighlightKind::UnresolvedReference}};
  // Further segments override base ones. Between equal further segments the later one wins, and
  // the heading resumes around the override.
  EXPECT_EQ(show(segments_to_spans(base, further, 256)),
            "0-2:h 2-3:code 3-5:unref 5-6:code 6-10:h");
  // Adjacent segments of the same kind are joined: 2-4 and 4-6 become 2-6.
  EXPECT_EQ(show(segments_to_spans(base, {}, 256)), "0-2:h 2-6:code 6-10:h");
  // The last argument caps the number of spans kept, counted from the left.
  EXPECT_EQ(show(segments_to_spans(base, {}, 2)), "0-2:h 2-6:code");
  EXPECT_EQ(show(segments_to_spans({}, {}, 2)), "");
}

TEST(PromptHighlighting, ColumnOf) {
  // The offset is in bytes. A tab advances to column 4, two wide CJK characters of three bytes
  // each give column 4, and an offset past the end stops at the text's width.
  EXPECT_EQ(prompt_highlighting::column_of("a\tb", 2), 4u);
  EXPECT_EQ(prompt_highlighting::column_of("漢字x", 6), 4u);
  EXPECT_EQ(prompt_highlighting::column_of("ab", 99), 2u);
}

}  // namespace
}  // namespace nimb::tui
