// Presentation of each detail source against a result, as golden rows; the summary counts; the
// shapes of output that give no detail.
#include "transcript/tool_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui::tool_detail {
namespace {

using Source = ToolDetailSource;

// One line a row: kind, old and new line numbers ("-" when absent), the text.
std::string dump(const std::vector<DetailRow>& rows) {
  // The kind is written as its number. In the goldens below 1 heads a hunk, 2 is context, 3 added,
  // 4 removed, 5 a read line, 6 a grep match, 7 a find entry, 8 an omission and 9 a
  // missing-newline note.
  std::string out;
  for (const DetailRow& row : rows) {
    out += std::to_string(static_cast<int>(row.kind));
    out += ' ';
    out += row.old_line ? std::to_string(*row.old_line) : "-";
    out += ' ';
    out += row.new_line ? std::to_string(*row.new_line) : "-";
    out += ' ';
    out += row.text;
    out += '\n';
  }
  return out;
}

// When the outcome is not a ToolDetail, a non-fatal failure is recorded and an empty ToolDetail is
// returned, so the expectations that follow fail instead of crashing.
ToolDetail detail_of(const DetailOutcome& outcome) {
  const ToolDetail* detail = std::get_if<ToolDetail>(&outcome);
  EXPECT_NE(detail, nullptr) << "no detail";
  return detail != nullptr ? *detail : ToolDetail{};
}

DetailResultContext with_summary(std::string summary, std::string output) {
  DetailResultContext context;
  context.summary = std::move(summary);
  context.output = std::move(output);
  return context;
}

Source write_of(std::string path, std::string content) {
  const std::uint64_t bytes = content.size();
  // bytes is taken before content is moved into the source. The last field is left at 0.
  return {Source::Write{std::move(path), std::move(content), bytes, 0}};
}

// A created file shows every line as added under a "-0,0 +1,3" hunk, with an "A" header and
// new-side line numbers only.
TEST(ToolDetail, WriteOfANewFile) {
  DetailResultContext context;
  context.created = true;
  const ToolDetail& detail = detail_of(present(write_of("src/a.txt", "x\ny\nz\n"), context));
  EXPECT_EQ(detail.header, "A src/a.txt");
  EXPECT_EQ(detail.stats, "+3 -0");
  EXPECT_EQ(detail.kind, ToolDetailKind::CreatedFile);
  EXPECT_EQ(detail.added, 3u);
  EXPECT_FALSE(detail.output_truncated);
  EXPECT_EQ(dump(detail.rows),
            "1 - - @@ -0,0 +1,3 @@\n"
            "3 - 1 x\n"
            "3 - 2 y\n"
            "3 - 3 z\n");
  // Ordinals count the hunk header too: header 0, x 1, y 2, z 3.
  EXPECT_EQ(detail.rows[3].ordinal, 3u);
}

// CRLF in the old text compares equal to LF, so "a" is context. Only the missing final newline
// makes "b" a removal and an addition, and an empty path shows as "(unnamed file)".
TEST(ToolDetail, WriteOverAFileWithoutFinalLineFeed) {
  DetailResultContext context;
  context.previous_content = "a\r\nb";
  const ToolDetail& detail = detail_of(present(write_of("", "a\nb\n"), context));
  EXPECT_EQ(detail.header, "M (unnamed file)");
  EXPECT_EQ(detail.stats, "+1 -1");
  EXPECT_EQ(detail.kind, ToolDetailKind::ModifiedFile);
  EXPECT_EQ(dump(detail.rows),
            "1 - - @@ -1,2 +1,2 @@\n"
            "2 1 1 a\n"
            "4 2 - b\n"
            "9 - - \\ No newline at end of old file\n"
            "3 - 2 b\n");
}

TEST(ToolDetail, WriteOutcomesWithoutRows) {
  DetailResultContext context;
  // Without previous content or created, there is nothing to diff against.
  EXPECT_EQ(present(write_of("f", "x\n"), context),
            DetailOutcome{DetailUnavailableReason::PreviousContentNotRetained});
  // A previous content of 65537 bytes is expected to exceed the retained limits.
  context.previous_content = std::string(65537, 'x');
  EXPECT_EQ(present(write_of("f", "x\n"), context),
            DetailOutcome{DetailUnavailableReason::ExceedsRetainedLimits});
  // The texts differ only in CRLF against LF, so there are no changes and the outcome is empty.
  // The same holds for creating an empty file.
  context.previous_content = "x\r\n";
  EXPECT_EQ(present(write_of("f", "x\n"), context), DetailOutcome{});
  context = {};
  context.created = true;
  EXPECT_EQ(present(write_of("f", ""), context), DetailOutcome{});
}

TEST(ToolDetail, EditHunksAndMarkers) {
  std::string old_text;
  std::string new_text;
  for (int i = 1; i <= 12; ++i) {
    old_text += "l" + std::to_string(i) + "\n";
    new_text += (i == 2 || i == 10 ? "L" : "l") + std::to_string(i) + "\n";
  }
  const Source edit{
      Source::Edit{"src/lib.rs", {{"same", "same"}, {old_text, new_text}, {"a\nend", "b\nend"}}}};
  const ToolDetail& detail = detail_of(present(edit, {}));
  EXPECT_EQ(detail.header, "M src/lib.rs");
  EXPECT_EQ(detail.stats, "+3 -3");
  EXPECT_EQ(dump(detail.rows),
            "1 - - @@ edit 2 @@\n"
            "2 - - l1\n"
            "4 - - l2\n"
            "3 - - L2\n"
            "2 - - l3\n"
            "2 - - l4\n"
            "2 - - l5\n"
            "1 - - @@ replacement 2 @@\n"
            "2 - - l7\n"
            "2 - - l8\n"
            "2 - - l9\n"
            "4 - - l10\n"
            "3 - - L10\n"
            "2 - - l11\n"
            "2 - - l12\n"
            "1 - - @@ edit 3 @@\n"
            "4 - - a\n"
            "3 - - b\n"
            "2 - - end\n"
            "9 - - \\ No newline at end of either file\n");

  // Edits that are identical or empty give no detail at all.
  EXPECT_EQ(present(Source{Source::Edit{"f", {{"x", "x"}, {"", ""}}}}, {}), DetailOutcome{});
}

// Rows are numbered from the source's start line, 41. With head_cut, the partial "thr" is dropped.
// The omission row counts 4 + 1 = 5 rows and 100 + 3 = 103 bytes.
TEST(ToolDetail, ReadLines) {
  const Source read{Source::Read{"notes.md", 41}};
  DetailResultContext context = with_summary("Read 3 lines", "one\ntwo\nthr");
  context.head_cut = true;
  context.omitted_bytes = 100;
  context.omitted_lines = 4;
  const ToolDetail& detail = detail_of(present(read, context));
  EXPECT_EQ(detail.header, "notes.md");
  EXPECT_EQ(detail.stats, "Read 3 lines");
  EXPECT_EQ(detail.kind, ToolDetailKind::Read);
  EXPECT_TRUE(detail.output_truncated);
  EXPECT_EQ(dump(detail.rows),
            "5 41 - one\n"
            "5 42 - two\n"
            "8 - - … 5 rows / 103 source bytes omitted before structured presentation …\n");
  EXPECT_EQ(detail.rows[2].omitted_rows, 5u);
  EXPECT_EQ(detail.rows[2].omitted_bytes, 103u);

  // The line starting "[truncat" is dropped with no omission row, yet output_truncated is still
  // set.
  DetailResultContext marked = with_summary("", "a\n\n[truncat\n");
  marked.truncated = true;
  const ToolDetail& kept = detail_of(present(read, marked));
  EXPECT_EQ(dump(kept.rows), "5 41 - a\n5 42 - \n");
  EXPECT_TRUE(kept.output_truncated);

  // Without a summary, or with no rows, the outcome is empty.
  EXPECT_EQ(present(read, DetailResultContext{}), DetailOutcome{});  // no summary
  EXPECT_EQ(present(read, with_summary("s", "")), DetailOutcome{});  // no rows
}

// "path:line:text" becomes a match row with the line number on the old side and the text shown as
// "path: text". A path containing "-" is accepted.
TEST(ToolDetail, GrepMatches) {
  const Source grep{Source::Grep{"src", "fn", false}};
  const ToolDetail& detail = detail_of(present(
      grep, with_summary("grep: 2 matches", "src/a.rs:3:fn main() {\nsrc/b-1.rs:12:  fn x:\n")));
  EXPECT_EQ(detail.header, "src");
  EXPECT_EQ(detail.kind, ToolDetailKind::Grep);
  EXPECT_FALSE(detail.output_truncated);
  EXPECT_EQ(dump(detail.rows), "6 3 - src/a.rs: fn main() {\n6 12 - src/b-1.rs:   fn x:\n");

  // Five counted, three lines of which the last is partial: two rows and what was left out.
  DetailResultContext more = with_summary("grep:  5 matches (+ more)", "a:1:x\nb:2:y\nc:3:z");
  more.truncated = true;
  // Of the five counted matches, only two are complete lines. The partial "c:3:z" is reported as 1
  // row and 5 bytes.
  EXPECT_EQ(dump(detail_of(present(grep, more)).rows),
            "6 1 - a: x\n6 2 - b: y\n8 - - … 1 rows / 5 source bytes omitted before structured "
            "presentation …\n");
  // An empty path shows as ".".
  EXPECT_EQ(detail_of(present(Source{Source::Grep{"", "", true}}, more)).header, ".");

  const struct {
    const char* what;
    std::string summary;
    std::string output;
  } none[] = {
      {"a context line", "grep: 2 matches", "a:1:x\na-2-y\n"},
      {"an empty line", "grep: 2 matches", "a:1:x\n\nb:2:y\n"},
      {"a second group in the text", "grep: 1 match", "a:1:see :12: here\n"},
      {"a group with '-' before", "grep: 1 match", "a-3-b:1:x\n"},
      {"line 0", "grep: 1 match", "a:0:x\n"},
      {"no path", "grep: 1 match", ":1:x\n"},
      {"a line number past 64 bits", "grep: 1 match", "a:18446744073709551616:x\n"},
      {"count differs and nothing was left out", "grep: 5 matches (+ more)",
       "a:1:x\nb:2:y\nc:3:z\n"},
      {"more rows than counted", "grep: 1 match", "a:1:x\nb:2:y\n"},
      {"no matches", "grep: no matches", ""},
      {"summary of another tool", "find: 1 file", "a:1:x\n"},
  };
  // Any line that does not fit the match shape, or a count that differs from the rows when nothing
  // was cut, gives no detail at all rather than partial rows.
  for (const auto& c : none) {
    EXPECT_EQ(present(grep, with_summary(c.summary, c.output)), DetailOutcome{}) << c.what;
  }
}

// The "[trunc" marker and "c.rs" are both left out, and the omission row reports 1 row and 4
// bytes, the length of "c.rs".
TEST(ToolDetail, FindResults) {
  DetailResultContext context = with_summary("find: 3 files", "a.rs\nb.rs\nc.rs\n[trunc");
  context.truncated = true;
  const ToolDetail& detail = detail_of(present(Source{Source::Find{}}, context));
  EXPECT_EQ(detail.header, "find results");
  EXPECT_EQ(detail.kind, ToolDetailKind::Find);
  EXPECT_EQ(dump(detail.rows),
            "7 - - a.rs\n7 - - b.rs\n8 - - … 1 rows / 4 source bytes omitted before structured "
            "presentation …\n");

  DetailResultContext cut = with_summary("find: 3 files", "a.rs\nb.rs\nc.");
  cut.head_cut = true;
  cut.omitted_bytes = 3;
  // With head_cut, the partial "c." (2 bytes) and the 3 omitted bytes make 5.
  EXPECT_EQ(dump(detail_of(present(Source{Source::Find{}}, cut)).rows),
            "7 - - a.rs\n7 - - b.rs\n8 - - … 1 rows / 5 source bytes omitted before structured "
            "presentation …\n");
}

TEST(ToolDetail, SourcesWithoutDetail) {
  // An empty source gives no detail, and an Unavailable source passes its reason through
  // unchanged.
  EXPECT_EQ(present(Source{}, with_summary("s", "x")), DetailOutcome{});
  EXPECT_EQ(
      present(Source{Source::Unavailable{DetailUnavailableReason::ExceedsRetainedLimits}}, {}),
      DetailOutcome{DetailUnavailableReason::ExceedsRetainedLimits});
}

// The count follows the prefix after optional spaces and a plus sign, and "no" means 0. Any
// trailing text, a sign other than plus, a value past 64 bits, the wrong noun or a case difference
// gives the empty result. The noun's plural is not checked against the count.
TEST(ToolDetail, SummaryCount) {
  const struct {
    std::string summary;
    std::string prefix;
    SummaryCount expected;
  } cases[] = {
      {"grep: 3 matches", "grep:", {true, 3}},
      {"grep:1 match", "grep:", {true, 1}},
      {"grep: +7 matches (+ more)", "grep:", {true, 7}},
      {"grep: 7  matches   (+   more)", "grep:", {true, 7}},
      {"grep: no matches", "grep:", {true, 0}},
      {"find: no files", "find:", {true, 0}},
      {"find: 2 file", "find:", {true, 2}},
      {"grep: no matches ", "grep:", {}},
      {"grep: no match", "grep:", {}},
      {"grep: + matches", "grep:", {}},
      {"grep: -1 matches", "grep:", {}},
      {"grep: 18446744073709551616 matches", "grep:", {}},
      {"grep: 3 files", "grep:", {}},
      {"grep: 3 matches found", "grep:", {}},
      {"grep: 3", "grep:", {}},
      {"Grep: 3 matches", "grep:", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(summary_count(c.summary, c.prefix), c.expected) << c.summary;
}

TEST(ToolDetail, LongOutputIsBoundedAndNumbered) {
  std::string output;
  for (int i = 0; i < 1000; ++i) output += "line\n";
  const ToolDetail& detail =
      detail_of(present(Source{Source::Read{"f", 1}}, with_summary("s", output)));
  // 1000 lines are cut to 400 rows: 199 head rows, one omission standing for 601, and 200 tail
  // rows (199 + 601 + 200 = 1000).
  ASSERT_EQ(detail.rows.size(), 400u);
  EXPECT_EQ(detail.rows[199].kind, DetailRowKind::Omission);
  EXPECT_EQ(detail.rows[199].omitted_rows, 601u);
  EXPECT_EQ(detail.rows[200].ordinal, 800u);
  EXPECT_EQ(detail.rows[399].old_line, 1000u);
}

}  // namespace
}  // namespace nimb::tui::tool_detail
