// Transcript rows: a golden dump of a mixed transcript, the wrapping rules of plain text, thinking
// and Markdown rows, the anchors that name no row, and the presentation offset functions.
#include "render/transcript_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "render/row_dump.hpp"
#include "render/transcript_builder.hpp"

namespace nimb::tui::transcript_view {
namespace {

using testing::dump_entry;
using testing::dump_transcript;
using testing::finished_card;
using testing::TranscriptBuilder;
using Lines = std::vector<std::string>;

// At width 40 the user entry shows its own text, not the expanded prompt, and the tab becomes one
// space. The folded thinking becomes a counted label row. List items get bullets and the code
// fence lines drop out. The read and the failed grep fold into one summary row in the failed tone.
// Every entry but the last ends with a separator, and the empty streaming answer shows its working
// row.
TEST(TranscriptRows, GoldenDumpOfAMixedTranscript) {
  TranscriptBuilder b;
  b.user_as("expanded prompt text", "fix the\tbug");
  b.assistant("Let me look.\n\n- one\n- two\n\n```\nint x;\n```").thinking("plan\n\nact\n");
  b.tool(finished_card("read", ToolCardState::Completed, "src/a.cpp", "a"));
  b.tool(finished_card("grep", ToolCardState::Failed, "needle", "", "no match"));
  b.tool(finished_card("bash", ToolCardState::Completed, "make", "ok\n"));
  b.process(testing::process_card(ProcessCardState::Completed));
  b.streaming("");
  TranscriptLayoutCache cache;
  EXPECT_EQ(dump_transcript(cache, b.transcript(), 40),
            (Lines{
                "header|user|you",
                "body|plain|fix the bug",
                "separator|plain|",
                "header|assistant|nimb",
                "thinking|muted|thought · 2 lines",
                "body|assistant|Let me look.",
                "body|assistant|• one",
                "body|assistant|• two",
                "body|assistant|int x;",
                "body|assistant|",  // the code block ends with a line feed
                "separator|plain|",
                "summary|failed|explored 2 files",
                "separator|plain|",
                "card_header|succeeded|✓ Ran  make",
                "separator|plain|",
                "card_header|succeeded|✓ Process completed  proc-1 · 1 call · …",
                "separator|plain|",
                "header|assistant|nimb",
                "working|muted|working…",
            }));
}

// One wrapping case: an entry of `role` holding `text`, laid out at `width`.
struct WrapCase {
  const char* name;
  EntryRole role;
  std::string text;
  std::uint64_t width;
  Lines body;  // the entry's rows after its header
};

TEST(TranscriptRows, PlainWrapping) {
  // The long answer is about 64 KiB. It is expected to be cut mid-word at the width ("abc d"),
  // while the user text "abc def" breaks at its space.
  const std::string long_answer = "abc def " + std::string(65536, 'x');
  const WrapCase cases[] = {
      {"user breaks at words", EntryRole::User, "abc def", 5, {"abc", "def"}},
      {"long answer breaks anywhere", EntryRole::Assistant, long_answer, 5, {"abc d", "ef xx"}},
      {"no spaces", EntryRole::User, "abcdefgh", 3, {"abc", "def", "gh"}},
      {"leading space kept", EntryRole::User, " abcdef", 3, {" ab", "cde", "f"}},
      {"wide grapheme alone",
       EntryRole::User,
       "\xE3\x81\x82"
       "b",
       1,
       {"\xE3\x81\x82", "b"}},
      {"final LF", EntryRole::User, "ab\n", 10, {"ab", ""}},
      {"CR LF and CR", EntryRole::User, "a\r\nb\rc", 10, {"a", "b", "c"}},
      {"tab at column 1", EntryRole::User, "a\tb", 10, {"a   b"}},
      {"tab at column 4", EntryRole::User, "abcd\tx", 10, {"abcd    x"}},
      {"unsafe characters",
       EntryRole::User,
       "a\x1b[1mb\xe2\x80\xae"
       "c",
       20,
       {"a\xEF\xBF\xBD[1mb\xEF\xBF\xBD"
        "c"}},
      {"space run dropped at the break", EntryRole::User, "ab   cd", 4, {"ab", "cd"}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptBuilder b;
    if (c.role == EntryRole::User) {
      b.user(c.text);
    } else {
      b.assistant(c.text);
    }
    TranscriptLayoutCache cache;
    Lines rows = dump_entry(cache, b.transcript(), b.last_id(), c.width);
    ASSERT_GE(rows.size(), 1U);
    // The header row is dropped and any rows past the expected ones are cut off. The long answer
    // therefore checks only its first two rows.
    rows.erase(rows.begin());
    if (rows.size() > c.body.size()) rows.resize(c.body.size());
    Lines expected;
    // User body rows are plain-toned and assistant rows assistant-toned, as in the golden dump.
    const char* tone = c.role == EntryRole::User ? "plain" : "assistant";
    for (const std::string& line : c.body)
      expected.push_back(std::string("body|") + tone + "|" + line);
    EXPECT_EQ(rows, expected);
  }
}

// Width 0 must lay out exactly as width 1 for plain, Markdown, code and thinking rows alike.
TEST(TranscriptRows, WidthZeroIsWidthOne) {
  TranscriptBuilder b;
  b.user("ab cd").assistant("**x** y\n\n```\nzz\n```").thinking("t");
  TranscriptLayoutCache zero;
  TranscriptLayoutCache one;
  EXPECT_EQ(dump_transcript(zero, b.transcript(), 0), dump_transcript(one, b.transcript(), 1));
}

TEST(TranscriptRows, ThinkingLabelsAndRows) {
  // The count appears only above one line and skips empty lines; CR LF is one break. "a\n\nb"
  // gives 2 lines, and "a\r\n \nb\n" gives 3 because a line holding only a space counts.
  EXPECT_EQ(thinking_label("x"), "thought");
  EXPECT_EQ(thinking_label("\n\n"), "thought");
  EXPECT_EQ(thinking_label("a\n\nb"), "thought · 2 lines");
  EXPECT_EQ(thinking_label("a\r\n \nb\n"), "thought · 3 lines");

  TranscriptBuilder b;
  b.assistant("").thinking("ab\tc\nd\n");
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  // Folded, settled, empty and last: the transcript ends with the thinking row.
  EXPECT_EQ(dump_entry(cache, b.transcript(), id, 3),
            (Lines{"header|assistant|nimb", "thinking|muted|thought · 2 lines"}));
  // Expanding the entry unfolds the thinking under its label. At width 3 the tab row still pads to
  // column four. The final LF gives an empty thinking row, and the empty answer an empty body row.
  cache.folds().expand_entry(id);
  EXPECT_EQ(dump_entry(cache, b.transcript(), id, 3),
            (Lines{"header|assistant|nimb", "thinking|muted|thought · 2 lines", "thinking|muted|ab",
                   // A tab that opens a row still reaches the next stop.
                   "thinking|muted|    ", "thinking|muted|c", "thinking|muted|d", "thinking|muted|",
                   "body|assistant|"}));
}

// While streaming, an empty answer shows the working row. Once settled, it shows a single empty
// body row instead.
TEST(TranscriptRows, EmptyAnswersWorkThenSettle) {
  TranscriptBuilder b;
  b.streaming("");
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  EXPECT_EQ(dump_entry(cache, b.transcript(), id, 20),
            (Lines{"header|assistant|nimb", "working|muted|working…"}));
  b.settle(id);
  EXPECT_EQ(dump_entry(cache, b.transcript(), id, 20),
            (Lines{"header|assistant|nimb", "body|assistant|"}));
}

// Three consecutive read cards, one failed and one running, collapse into a summary at the first
// card's header anchor, in the failed tone. Its `next` skips the folded cards to the last card's
// separator.
TEST(TranscriptRows, CollapsedExplorationGroup) {
  TranscriptBuilder b;
  b.user("go");
  b.tool("read").tool("read", ToolCardState::Failed).tool("read", ToolCardState::Running);
  const std::vector<std::uint64_t> ids = b.ids();
  b.user("next");
  TranscriptLayoutCache cache;
  const std::optional<CachedRow> summary =
      layout_row(cache, b.transcript(), RowAnchor::header(ids[1]), 30);
  ASSERT_TRUE(summary);
  EXPECT_EQ(testing::dump_row(summary->row), "summary|failed|explored 3 files");
  ASSERT_TRUE(summary->next);
  EXPECT_TRUE(testing::same_anchor(*summary->next, RowAnchor::separator(ids[3])));

  // Once the group is expanded, each card has its own header and separator. Rows 3, 5 and 7 are
  // the three card headers in order, and the final user entry has no separator.
  EXPECT_TRUE(cache.folds().expand_group(ids[1]));
  const Lines rows = dump_transcript(cache, b.transcript(), 30);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "separator|plain|"), 4);
  EXPECT_EQ(rows[3], "card_header|succeeded|✓ Read");
  EXPECT_EQ(rows[5], "card_header|failed|✗ Failed to read");
  EXPECT_EQ(rows[7], "card_header|running|● Reading");
}

TEST(TranscriptRows, AnchorsThatNameNoRow) {
  TranscriptBuilder b;
  // The user text is five bytes: a two-byte character, a letter, and another two-byte character.
  b.user("\xC3\xA9t\xC3\xA9").assistant("").thinking("t");
  const std::uint64_t user = b.ids()[0];
  const std::uint64_t answer = b.last_id();
  TranscriptLayoutCache cache;
  const Transcript& t = b.transcript();
  // The last entry has no separator, and its thinking is folded, so no thinking line exists.
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::separator(answer), 10));
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::thinking_line(answer, 0), 10));
  // Offset 1 falls inside the first two-byte character and 99 is past the text. Offset 2, checked
  // last, is a character boundary and lays out.
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::plain_line(user, 1), 10));
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::plain_line(user, 99), 10));
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::header(77), 10));
  // A user entry has no thinking header, no Markdown rows and no card rows.
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::thinking_header(user), 10));
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::markdown_line(user, 0, 0), 10));
  EXPECT_FALSE(layout_row(cache, t, RowAnchor::card_row(user, CardSection::Body, 0), 10));
  // Failed lookups leave the cache empty.
  EXPECT_EQ(cache.row_count(), 0U);
  EXPECT_TRUE(layout_row(cache, t, RowAnchor::plain_line(user, 2), 10));
}

// A Tool entry pushed without a card makes layout abort with the quoted message, instead of
// returning no row.
TEST(TranscriptRowsDeathTest, ToolRoleWithoutCardStops) {
  TranscriptBuilder b;
  b.mut().push_entry(EntryRole::Tool, "x", std::nullopt, SettleState::Settled);
  TranscriptLayoutCache cache;
  EXPECT_DEATH(layout_row(cache, b.transcript(), RowAnchor::header(0), 10),
               "cards use card action rows");
}

// At width 10 the paragraph fits on one row. Code lines are cut at the width even mid-word: "01234
// 6789012" gives "01234 6789" then "012". The final empty row comes from the code block's closing
// line feed.
TEST(TranscriptRows, MarkdownRowsCutAtWordsAndCodeAtTheWidth) {
  TranscriptBuilder b;
  b.assistant("aaa **bb** cc\n\n```\n0123456789\n01234 6789012\n```");
  TranscriptLayoutCache cache;
  EXPECT_EQ(dump_entry(cache, b.transcript(), b.last_id(), 10),
            (Lines{"header|assistant|nimb", "body|assistant|aaa bb cc", "body|assistant|0123456789",
                   "body|assistant|01234 6789", "body|assistant|012", "body|assistant|"}));
  // Cut back to the last space: the bold word stays a span of its own.
  const TranscriptEntry& entry = *b.transcript().entry(0);
  // At width 8, "aaa bb cc" (9 columns) breaks after "bb". The row keeps the plain "aaa " and the
  // bold "bb" as two spans.
  const std::optional<CachedRow> first =
      layout_row(cache, b.transcript(), text_start_anchor(cache, entry, 8), 8);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->row.spans.size(), 2U);
  EXPECT_EQ(first->row.spans[0].text, "aaa ");
  EXPECT_EQ(first->row.spans[1].text, "bb");
  EXPECT_EQ(first->row.spans[1].style.bold, 1);
  // The row records the identity of the Markdown presentation it was cut from at this width.
  EXPECT_EQ(first->presentation_identity, markdown_presentation(cache, entry, 8)->identity);
  ASSERT_TRUE(first->next);
  const std::optional<CachedRow> second = layout_row(cache, b.transcript(), *first->next, 8);
  ASSERT_TRUE(second);
  EXPECT_EQ(testing::row_text(second->row), "cc");
}

// Rows of ASCII text break after the last space that fits. An ASCII character that a later
// character joins (a combining mark) is one cluster with it: a space so joined is no place to
// break, and the mark never starts a row of its own.
TEST(TranscriptRows, MarkdownRowsOfASCIIBreakAtSpacesAndKeepTheMarksThatJoinThem) {
  const struct {
    std::string text;
    std::uint64_t width;
    Lines body;
  } cases[] = {
      {"one two three four", 9, {"one two", "three", "four"}},
      {"abc \u0301defgh", 6, {"abc \u0301de", "fgh"}},
      {"ab cde\u0301 fg", 6, {"ab cde\u0301", "fg"}},
      {"abcde\u0301\u0301f", 5, {"abcde\u0301\u0301", "f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TranscriptBuilder b;
    b.assistant(c.text);
    TranscriptLayoutCache cache;
    Lines expected{"header|assistant|nimb"};
    for (const std::string& line : c.body) expected.push_back("body|assistant|" + line);
    EXPECT_EQ(dump_entry(cache, b.transcript(), b.last_id(), c.width), expected);
  }
}

// A paragraph of plain words wraps as a user prompt of the same text does: the same break rule,
// taken over runs of ASCII in Markdown rows and grapheme by grapheme in plain ones. Words and
// runs of spaces of random lengths, some longer than the row, at widths from 1 on.
TEST(TranscriptRows, MarkdownRowsOfPlainWordsWrapAsAPromptDoes) {
  std::mt19937 random(29);
  // Keeps each row's text after the last '|', skipping the header row. The generated texts hold
  // only letters and spaces, so no '|' appears in the text itself.
  const auto texts_of = [](const Lines& rows) {
    Lines out;
    for (std::size_t i = 1; i < rows.size(); ++i)
      out.push_back(rows[i].substr(rows[i].rfind('|') + 1));
    return out;
  };
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const int words = std::uniform_int_distribution<int>(1, 40)(random);
    for (int w = 0; w < words; ++w) {
      if (w > 0) {
        // About one gap in ten is a run of 4 to 30 spaces; the rest are 1 to 3 spaces.
        const int spaces = std::uniform_int_distribution<int>(0, 9)(random) == 0
                               ? std::uniform_int_distribution<int>(4, 30)(random)
                               : std::uniform_int_distribution<int>(1, 3)(random);
        text += std::string(static_cast<std::size_t>(spaces), ' ');
      }
      const int letters = std::uniform_int_distribution<int>(1, 14)(random);
      for (int l = 0; l < letters; ++l) {
        text += static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random));
      }
    }
    // Widths run from 1, below the 14-letter maximum word, so words longer than a row occur.
    const std::uint64_t width = std::uniform_int_distribution<std::uint64_t>(1, 30)(random);
    SCOPED_TRACE(text + " at width " + std::to_string(width));
    TranscriptBuilder answer;
    answer.assistant(text);
    TranscriptBuilder prompt;
    prompt.user(text);
    TranscriptLayoutCache answer_cache;
    TranscriptLayoutCache prompt_cache;
    EXPECT_EQ(texts_of(dump_entry(answer_cache, answer.transcript(), answer.last_id(), width)),
              texts_of(dump_entry(prompt_cache, prompt.transcript(), prompt.last_id(), width)));
  }
}

TEST(TranscriptRows, PresentationOffsets) {
  TranscriptBuilder b;
  // The source is six bytes of text ("h", a two-byte character, "llo"), two line feeds, then "ab".
  b.assistant("h\xC3\xA9llo\n\nab");
  TranscriptLayoutCache cache;
  const SharedMarkdownPresentation p = markdown_presentation(cache, *b.transcript().entry(0), 40);
  ASSERT_EQ(p->line_count(), 2U);  // one line per block
  ASSERT_EQ(p->line_start(0), 0U);
  ASSERT_EQ(p->line_start(1), 7U);
  EXPECT_EQ(p->total_len, 9U);
  EXPECT_EQ(p->floor_char_offset(2), 1U);  // inside "é"
  EXPECT_EQ(p->floor_char_offset(6), 6U);  // the position after the line
  EXPECT_EQ(p->floor_char_offset(99), 9U);
  // The pair's first value is the source offset. Rendered 7 maps to source 8, because the source
  // has two line feeds where the presentation has one gap.
  EXPECT_EQ(p->source_offset_at(3), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
  EXPECT_EQ(p->source_offset_at(7), (std::pair<std::uint64_t, std::uint64_t>{8, 7}));
  EXPECT_EQ(p->source_offset_at(9).second, 9U);
  // Offset 1 starts the two-byte character, so the next grapheme starts at 3. At 6 the next step
  // crosses the line gap to 7.
  EXPECT_EQ(p->next_grapheme_offset(1), 3U);
  EXPECT_EQ(p->next_grapheme_offset(6), 7U);
  EXPECT_EQ(p->next_grapheme_offset(8), 9U);
}

}  // namespace
}  // namespace nimb::tui::transcript_view
