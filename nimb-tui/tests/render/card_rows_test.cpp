// Card rows: which sections a folded, expanded or diff card shows and in what order, the folded
// header's one-row cut, and the wrapping of section texts.
#include "render/card_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "render/row_dump.hpp"
#include "render/transcript_builder.hpp"
#include "render/transcript_rows.hpp"
#include "transcript/history_messages.hpp"

namespace nimb::tui::transcript_view {
namespace {

using testing::detail_card;
using testing::detail_row;
using testing::dump_entry;
using testing::finished_card;
using testing::live_call;
using testing::live_result;
using testing::numbered_lines;
using testing::tool_detail_of;
using testing::TranscriptBuilder;
using Lines = std::vector<std::string>;

ToolCard new_file_card(std::string path) {
  return detail_card(
      "write", std::move(path),
      tool_detail_of(ToolDetailKind::CreatedFile, "A x", "",
                     {detail_row(DetailRowKind::Header, std::nullopt, 1, "@@ -0,0 +1,1 @@"),
                      detail_row(DetailRowKind::Addition, std::nullopt, 1, "one")}));
}

struct FoldCase {
  const char* name;
  ToolCard card;
  std::uint64_t width;
  std::string header_row;
};

// Each case gets its own builder and layout cache, so fold state from one case cannot reach the
// next.
TEST(CardRows, FoldedHeaderStaysOnOneRow) {
  const std::string path = "src/very/long/path/to/the/file.txt";
  // The prefix "✓ Ran  " or "✓ Wrote  " takes 7 or 9 columns. At width 30 the row is 9 + 9 for
  // "src/very/" + 1 for "…" + 10 for "  new file" = 29, and taking "long/" as well would need 34.
  // At width 11 only 9 + "s" + "…" fit, so the suffix goes. In the two 41-wide cases, one column
  // is the ellipsis and 40 are text. The slash at column 25 ends the cut. The slash at column 15
  // is passed over, and the cut fills all 40 with 7 + 8 + 25 columns.
  const FoldCase cases[] = {
      {"fits whole", finished_card("bash", ToolCardState::Completed, "make", ""), 40,
       "✓ Ran  make"},
      {"cut at a separator, suffix kept", new_file_card(path), 30, "✓ Wrote  src/very/…  new file"},
      {"suffix that does not fit is dropped", new_file_card(path), 11, "✓ Wrote  s…"},
      {"separator at 25 of 40 keeps the cut after it",
       finished_card("bash", ToolCardState::Completed,
                     std::string(17, 'a') + "/" + std::string(40, 'b'), ""),
       41, "✓ Ran  " + std::string(17, 'a') + "/…"},
      {"separator at 15 of 40 is too early",
       finished_card("bash", ToolCardState::Completed,
                     std::string(7, 'a') + "/" + std::string(40, 'b'), ""),
       41, "✓ Ran  " + std::string(7, 'a') + "/" + std::string(25, 'b') + "…"},
      {"a header with a line break never fits",
       finished_card("bash", ToolCardState::Completed, "a\nb", ""), 40, "✓ Ran  a…"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptBuilder b;
    b.tool(c.card);
    TranscriptLayoutCache cache;
    // dump_entry renders every row of the entry at the given width as "kind|tone|text" strings,
    // the form every expectation here compares against.
    const Lines rows = dump_entry(cache, b.transcript(), b.last_id(), c.width);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "card_header|succeeded|" + c.header_row);
    // A diff card shows its body folded too; other folded cards are one row.
    EXPECT_EQ(rows.size() > 1, std::holds_alternative<ToolDetail>(c.card.detail));
  }
}

TEST(CardRows, FoldedHeaderSpansKeepTheirStyles) {
  TranscriptBuilder b;
  b.tool(new_file_card("src/very/long/path/to/the/file.txt"));
  TranscriptLayoutCache cache;
  // RowAnchor::header names the card's header row, and layout_row lays out that single row at
  // width 30.
  const std::optional<CachedRow> row =
      layout_row(cache, b.transcript(), RowAnchor::header(b.last_id()), 30);
  ASSERT_TRUE(row);
  const std::vector<StyledSpan>& spans = row->row.spans;
  ASSERT_EQ(spans.size(), 6U);
  // The first span keeps the row's style unchanged, while the title, path and suffix spans keep
  // their own styles after the cut.
  EXPECT_EQ(spans[0].style.inline_style, InlineStyle::Unchanged);
  EXPECT_EQ(spans[1].text, "Wrote");
  EXPECT_EQ(spans[1].style.inline_style, InlineStyle::Title);
  EXPECT_EQ(spans[2].text, "  ");
  EXPECT_EQ(spans[3].text, "src/very/");
  EXPECT_EQ(spans[3].style.inline_style, InlineStyle::Path);
  // Source offsets are bytes of the header text. "✓" takes three bytes, so the cut falls at 3 + 1
  // + 5 + 2 + 9 = 20. The 25 path bytes of "long/path/to/the/file.txt" that the ellipsis stands
  // for end at 45.
  EXPECT_EQ(spans[4].text, "…");
  EXPECT_EQ(spans[4].source_start, 20U);  // the cut
  EXPECT_EQ(spans[4].source_end, 45U);    // the split before the suffix
  EXPECT_EQ(spans[5].text, "  new file");
  EXPECT_EQ(spans[5].style.inline_style, InlineStyle::None);
}

TEST(CardRows, SectionsByFoldAndPreviewKind) {
  const std::string twenty = numbered_lines(20);
  {
    SCOPED_TRACE("tail preview: notice before body");
    TranscriptBuilder b;
    b.tool(finished_card("bash", ToolCardState::Completed, "seq", twenty));
    TranscriptLayoutCache cache;
    // Folded, the tail-preview card is its header row alone.
    EXPECT_EQ(dump_entry(cache, b.transcript(), b.last_id(), 80).size(), 1U);
    cache.folds().expand_entry(b.last_id());
    const Lines rows = dump_entry(cache, b.transcript(), b.last_id(), 80);
    ASSERT_EQ(rows.size(), 11U);
    EXPECT_EQ(rows[0], "card_header|succeeded|✓ Ran  seq");
    EXPECT_EQ(rows[1],
              "card_notice|stopped|⋯ 87 input or presentation bytes omitted before this preview");
    EXPECT_EQ(rows[2], "card_body|plain|line 13");
    EXPECT_EQ(rows[9], "card_body|plain|line 20");
    EXPECT_EQ(rows[10], "card_body|plain|");  // the body ends with a line feed
  }
  {
    SCOPED_TRACE("head preview: notice after body");
    TranscriptBuilder b;
    b.tool(finished_card("read", ToolCardState::Completed, "n", twenty));
    TranscriptLayoutCache cache;
    cache.folds().expand_entry(b.last_id());
    const Lines rows = dump_entry(cache, b.transcript(), b.last_id(), 80);
    ASSERT_EQ(rows.size(), 10U);
    EXPECT_EQ(rows[1], "card_body|plain|line 1");
    EXPECT_EQ(rows[8], "card_body|plain|line 8");
    EXPECT_EQ(rows[9],
              "card_notice|stopped|⋯ 96 input or presentation bytes omitted after this preview");
  }
  {
    SCOPED_TRACE("a diff shows its body folded");
    TranscriptBuilder b;
    b.tool(new_file_card("x"));
    TranscriptLayoutCache cache;
    const Lines rows = dump_entry(cache, b.transcript(), b.last_id(), 80);
    // Unlike other cards, a diff card shows body rows while folded, so there is a header and at
    // least one body row.
    ASSERT_GE(rows.size(), 2U);
    EXPECT_EQ(rows[0], "card_header|succeeded|✓ Wrote  x  new file");
    EXPECT_EQ(rows[1].substr(0, 10), "card_body|");
  }
  {
    SCOPED_TRACE("expanded without body or notice: header rows only, wrapped");
    TranscriptBuilder b;
    b.tool(testing::tool_card("bash", ToolCardState::Running, "echo hello"));
    TranscriptLayoutCache cache;
    cache.folds().expand_entry(b.last_id());
    // At width 8 the header wraps by columns: "● Runnin" fills all eight, and the space after
    // "echo" stays at the end of the second row.
    EXPECT_EQ(dump_entry(cache, b.transcript(), b.last_id(), 8),
              (Lines{"card_header|running|● Runnin", "card_header|running|g  echo ",
                     "card_header|running|hello"}));
  }
}

TEST(CardRows, BodyWrapping) {
  struct Case {
    const char* name;
    std::string output;
    std::uint64_t width;
    Lines body;
  };
  // At width 5, "b.cpp" fills its row exactly, so the final line feed ends that row instead of
  // adding an empty one. Each wide character takes two columns yet still gets a row to itself at
  // width 1. The tab moves "b" to column 4, as display_width shows below.
  const Case cases[] = {
      {"final line feed gives an empty row", "a.cpp\nb.cpp\n", 20, {"a.cpp", "b.cpp", ""}},
      {"a full last row takes the final line feed", "a.cpp\nb.cpp\n", 5, {"a.cpp", "b.cpp"}},
      {"a wide grapheme alone at width 1",
       "\xE3\x81\x82\xE3\x81\x84",
       1,
       {"\xE3\x81\x82", "\xE3\x81\x84"}},
      {"tabs to the row's stops", "a\tb", 20, {"a   b"}},
      {"cut at the width", "abcdefg", 3, {"abc", "def", "g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptBuilder b;
    b.tool(finished_card("ls", ToolCardState::Completed, "", c.output));
    TranscriptLayoutCache cache;
    cache.folds().expand_entry(b.last_id());
    Lines rows;
    // Only body rows are compared, since an expanded card also yields a header row.
    for (const std::string& row : dump_entry(cache, b.transcript(), b.last_id(), c.width)) {
      if (row.starts_with("card_body|")) rows.push_back(row);
    }
    Lines expected;
    for (const std::string& line : c.body) expected.push_back("card_body|plain|" + line);
    EXPECT_EQ(rows, expected);
  }
}

TEST(CardRows, AnchorInsideACharacterStartsAtItsBoundary) {
  TranscriptBuilder b;
  b.tool(finished_card("ls", ToolCardState::Completed, "", "\xC3\xA9t\xC3\xA9"));
  TranscriptLayoutCache cache;
  cache.folds().expand_entry(b.last_id());
  const std::optional<CachedRow> row =
      layout_row(cache, b.transcript(), RowAnchor::card_row(b.last_id(), CardSection::Body, 1), 20);
  ASSERT_TRUE(row);
  EXPECT_EQ(testing::row_text(row->row), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(row->row.spans.front().source_start, 0U);
}

// A card's header row when the transcript holds the call's arguments and when it does not: a
// result that came alone, and persisted calls whose arguments were cut or could not be parsed.
// The card is the transcript's first entry.
TEST(CardRows, HeaderNamesArgumentsThatAreUnavailable) {
  using namespace history_messages;
  using protocol::Json;
  const Json path = {{"path", "notes.txt"}};
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Transcript>()> build;
    std::string header_row;
  };
  const Case cases[] = {
      {"a live call and its result",
       [&] {
         auto t = Transcript::new_shared();
         t->start_tool_call(live_call("c1", "read", path));
         t->apply_tool_result(live_result("c1", "read", "done"));
         return t;
       },
       "card_header|succeeded|✓ Read  notes.txt"},
      {"a live result without its call",
       [] {
         auto t = Transcript::new_shared();
         // With no call seen, the card still takes its verb from the result's tool name ("ls"
         // gives "Listed") and says the arguments are unavailable.
         t->apply_tool_result(live_result("c1", "ls", "done"));
         return t;
       },
       "card_header|succeeded|✓ Listed  (arguments unavailable)"},
      {"a live call after its result leaves the result's card as it was",
       [&] {
         auto t = Transcript::new_shared();
         // The result creates the card first, and the later call with the same id does not fill in
         // its arguments.
         t->apply_tool_result(live_result("c1", "read", "done"));
         t->start_tool_call(live_call("c1", "read", path));
         return t;
       },
       "card_header|succeeded|✓ Read  (arguments unavailable)"},
      {"a persisted call and its result",
       [&] {
         return project({assistant("a", "", Json::array({tool_call("c1", "read", path)})),
                         tool("r", "c1", "done", "read")})
             .transcript;
       },
       "card_header|succeeded|✓ Read  notes.txt"},
      {"persisted arguments that were cut",
       [] {
         // Arguments flagged as truncated give no summary, just as a parse error does in the next
         // case.
         return project({assistant("a", "",
                                   Json::array({with(tool_call("c1", "read"), "arguments_truncated",
                                                     true)})),
                         tool("r", "c1", "done", "read")})
             .transcript;
       },
       "card_header|succeeded|✓ Read  (arguments unavailable)"},
      {"persisted arguments that could not be parsed",
       [] {
         return project({assistant("a", "",
                                   Json::array({with(tool_call("c1", "grep"), "parse_error",
                                                     "expected value at line 1")})),
                         tool("r", "c1", "done", "grep")})
             .transcript;
       },
       "card_header|succeeded|✓ Searched  (arguments unavailable)"},
      {"a persisted parse error of null is none",
       [&] {
         // A parse_error field holding null counts as no error, so the parsed path is shown.
         return project({assistant("a", "",
                                   Json::array({with(tool_call("c1", "read", path), "parse_error",
                                                     nullptr)})),
                         tool("r", "c1", "done", "read")})
             .transcript;
       },
       "card_header|succeeded|✓ Read  notes.txt"},
      {"a persisted denial whose call is not on the page",
       [] {
         // A denied result gets the stopped tone and a "Denied writing" header even though no call
         // for it is on this page.
         return project(
                    {with(tool("r", "c1", "no", "write"), "tool_result", {{"status", "denied"}})})
             .transcript;
       },
       "card_header|stopped|⊘ Denied writing  (arguments unavailable)"},
      {"a persisted result whose call is on an older page not yet loaded",
       [] { return project({tool("r", "c1", "done", "read")}).transcript; },
       "card_header|succeeded|✓ Read  (arguments unavailable)"},
      {"the older page with the call joins the two",
       [&] {
         auto t = Transcript::new_shared();
         // The result's page is appended first, and the call's older page is inserted before it at
         // index 0; the call then supplies the card's arguments.
         EXPECT_TRUE(
             t->append_history_entries(*project({tool("r", "c1", "done", "read")}).transcript));
         EXPECT_TRUE(t->insert_history_entries(
             *project({assistant("a", "", Json::array({tool_call("c1", "read", path)}))})
                  .transcript,
             0));
         return t;
       },
       "card_header|succeeded|✓ Read  notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<Transcript> t = c.build();
    ASSERT_FALSE(t->entries().empty());
    const std::uint64_t id = t->entries().front().id;
    TranscriptLayoutCache cache;
    cache.folds().expand_group(id);  // two read cards in a row would fold into one summary
    const Lines rows = dump_entry(cache, *t, id, 60);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], c.header_row);

    // Only a summary takes the argument style; the notice keeps the row's tone.
    const std::shared_ptr<const CardPresentation> card = card_presentation(cache, *t->entry(id));
    ASSERT_TRUE(card);
    const bool summary = !c.header_row.ends_with("(arguments unavailable)");
    // arguments_start is set exactly when the header carries a summary.
    EXPECT_EQ(card->arguments_start.has_value(), summary);
    const std::optional<CachedRow> row = layout_row(cache, *t, RowAnchor::header(id), 60);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->row.spans.back().style.inline_style,
              summary ? InlineStyle::Path : InlineStyle::None);
  }
}

// Columns as card rows count them: a tab runs to the next stop of four, the hiragana character
// takes two, and a control byte takes one. Any line break gives the largest uint64 value, so a
// text holding one never fits a row, as in the folded-header cases.
TEST(CardRows, DisplayWidth) {
  EXPECT_EQ(display_width("ab"), 2U);
  EXPECT_EQ(display_width("a\tb"), 5U);
  EXPECT_EQ(display_width("\xE3\x81\x82"), 2U);
  EXPECT_EQ(display_width("a\x01"), 2U);
  EXPECT_EQ(display_width("a\nb"), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace nimb::tui::transcript_view
