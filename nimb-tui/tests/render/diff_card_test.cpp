// Diff cards as annotated bodies: each line shows its tone and its changed words in brackets, so a
// case pins the body text, the line spans and the word ranges at once.
#include "render/diff_card.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "render/transcript_builder.hpp"

namespace nimb::tui::diff_card {
namespace {

using Lines = std::vector<std::string>;

using testing::detail_row;

// Builds a hunk header row with both line numbers. Its text never shows in the layouts below,
// where each later hunk becomes a muted "⋯" row.
DetailRow hunk(std::uint64_t old_line, std::uint64_t new_line) {
  return detail_row(DetailRowKind::Header, old_line, new_line, "@@ hunk @@");
}
DetailRow ctx(std::uint64_t old_line, std::uint64_t new_line, std::string text) {
  return detail_row(DetailRowKind::Context, old_line, new_line, std::move(text));
}
// Deletion and addition rows carry only their own side's line number, or none.
DetailRow del(std::optional<std::uint64_t> old_line, std::string text) {
  return detail_row(DetailRowKind::Deletion, old_line, std::nullopt, std::move(text));
}
DetailRow add(std::optional<std::uint64_t> new_line, std::string text) {
  return detail_row(DetailRowKind::Addition, std::nullopt, new_line, std::move(text));
}
// Builds a marker row whose no-newline text ends with the side it names.
DetailRow marker(std::string_view side) {
  return detail_row(DetailRowKind::Marker, std::nullopt, std::nullopt,
                    "\\ No newline at end of " + std::string(side));
}

// One letter per tone for the annotated lines. Any other tone shows as '?', so an unexpected tone
// fails the comparison visibly.
char tone_letter(RowTone tone) {
  switch (tone) {
    case RowTone::Muted:
      return 'm';
    case RowTone::Addition:
      return '+';
    case RowTone::Deletion:
      return '-';
    case RowTone::Stopped:
      return 's';
    default:
      return '?';
  }
}

// Each body line as "<tone>|<text>", the tone a space when no span covers it, and "[" "]" around
// the word ranges. Checks on the way that spans cover whole lines and ranges lie inside a line.
Lines annotate(const DiffCardLayout& layout) {
  Lines lines;
  std::size_t start = 0;
  std::size_t span = 0;
  std::size_t word = 0;
  // The loop runs while start <= size so the text after the last line feed is read as a line too.
  // An empty body gives one line, and start = end + 1 moves past the end to stop the loop.
  while (start <= layout.body.size()) {
    std::size_t end = layout.body.find('\n', start);
    if (end == std::string::npos) end = layout.body.size();
    std::string line(1, ' ');
    // A span counts only if it starts exactly at this line's start, and it must then end at the
    // line's end. A span starting anywhere else is never consumed, so the count check after the
    // loop fails.
    if (span < layout.body_spans.size() && layout.body_spans[span].start == start) {
      EXPECT_EQ(layout.body_spans[span].end, end);
      line[0] = tone_letter(layout.body_spans[span++].tone);
    }
    line += '|';
    std::size_t pos = start;
    // Word ranges are body byte offsets taken in order. Each one starting before this line's end
    // belongs to this line and must not run past it.
    while (word < layout.word_ranges.size() && layout.word_ranges[word].start < end) {
      const WordRange r = layout.word_ranges[word++];
      EXPECT_LE(r.end, end);
      line += layout.body.substr(pos, r.start - pos) + "[" +
              layout.body.substr(r.start, r.end - r.start) + "]";
      pos = r.end;
    }
    line += layout.body.substr(pos, end - pos);
    lines.push_back(line);
    start = end + 1;
  }
  // Both indexes reaching their ends shows that no span or range was skipped or misplaced.
  EXPECT_EQ(span, layout.body_spans.size());
  EXPECT_EQ(word, layout.word_ranges.size());
  return lines;
}

// One layout expectation: the detail rows, whether the detail is marked truncated, and the
// annotated lines.
struct Case {
  const char* name;
  std::vector<DetailRow> rows;
  bool incomplete;
  Lines lines;
};

TEST(DiffCard, LaysOutRowsWithGuttersNoticesAndChangedWords) {
  const std::string long_text(600, 'x');
  std::vector<DetailRow> thirty;
  thirty.push_back(hunk(1, 1));
  for (std::uint64_t i = 1; i <= 30; ++i) thirty.push_back(add(i, "line " + std::to_string(i)));

  const Case cases[] = {
      {"two hunks",
       {hunk(1, 1), ctx(1, 1, "a"), del(2, "b"), add(2, "B"), hunk(20, 20), ctx(20, 20, "t")},
       false,
       {" |   1 │   a", "-|   2 │ - b", "+|   2 │ + B", "m|⋯", " |  20 │   t"}},
      {"trailing newline added",
       {hunk(1, 1), ctx(1, 1, "a"), del(2, "end"), marker("old file"), add(2, "end")},
       false,
       {" |   1 │   a", "-|   2 │ - end", "+|   2 │ + end", "m|⏎ trailing newline added"}},
      {"trailing newline removed",
       {hunk(1, 1), ctx(1, 1, "a"), del(2, "end"), add(2, "end"), marker("new file")},
       false,
       {" |   1 │   a", "-|   2 │ - end", "+|   2 │ + end", "m|⏎ trailing newline removed"}},
      {"new file without final newline",
       {hunk(0, 1), add(1, "x"), add(2, "y"), marker("new file")},
       false,
       {"+|   1 │ + x", "+|   2 │ + y"}},
      {"neither version ends in a newline",
       {hunk(1, 1), del(1, "a"), add(1, "b"), marker("either file")},
       false,
       {"-|   1 │ - a", "+|   1 │ + b"}},
      {"one changed word",
       {hunk(1, 1), del(4, "let x = 1;"), add(4, "let y = 1;")},
       false,
       {"-|   4 │ - let [x] = 1;", "+|   4 │ + let [y] = 1;"}},
      {"neighbouring changed words join across spaces",
       {hunk(1, 1), del(4, "a b c d"), add(4, "a x  y d")},
       false,
       {"-|   4 │ - a [b c] d", "+|   4 │ + a [x  y] d"}},
      {"no word in common",
       {hunk(1, 1), del(4, "alpha beta"), add(4, "gamma delta")},
       false,
       {"-|   4 │ - alpha beta", "+|   4 │ + gamma delta"}},
      {"a long line has no word ranges",
       {hunk(1, 1), del(4, long_text + " a"), add(4, long_text + " b")},
       false,
       {"-|   4 │ - " + long_text + " a", "+|   4 │ + " + long_text + " b"}},
      {"three deletions pair only the first with the addition",
       {hunk(1, 1), del(1, "one x"), del(2, "two x"), del(3, "three x"), add(1, "one y")},
       false,
       {"-|   1 │ - one [x]", "-|   2 │ - two x", "-|   3 │ - three x", "+|   1 │ + one [y]"}},
      {"rows without numbers",
       {detail_row(DetailRowKind::Header, {}, {}, "@@ replacement 1 @@"),
        detail_row(DetailRowKind::Context, {}, {}, "same"), del({}, "old"), add({}, "new")},
       false,
       {" |  same", "-|- old", "+|+ new"}},
      {"wide numbers are not cut", {ctx(123456, 123457, "c")}, false, {" |123457 │   c"}},
      {"incomplete detail",
       {hunk(1, 1), add(1, "a")},
       true,
       {"+|   1 │ + a", "s|⋯ retained detail is incomplete"}},
      {"incomplete and empty", {}, true, {"s|⋯ retained detail is incomplete"}},
      {"thirty changed lines",
       thirty,
       false,
       {"+|   1 │ + line 1", "+|   2 │ + line 2", "+|   3 │ + line 3",
        "s|⋯ 23 rows / 155 bytes omitted", "+|  27 │ + line 27", "+|  28 │ + line 28",
        "+|  29 │ + line 29", "+|  30 │ + line 30"}},
  };
  for (const Case& c : cases) {
    ToolDetail detail;
    detail.rows = c.rows;
    // output_truncated carries the incomplete flag. It adds a stopped notice after the rows, or on
    // its own when there are no rows.
    detail.output_truncated = c.incomplete;
    EXPECT_EQ(annotate(layout_rows(detail)), c.lines) << c.name;
  }
}

TEST(DiffCard, EmptyDetailGivesAnEmptyBody) {
  // A default detail has no rows and no truncation, so nothing is laid out at all.
  const DiffCardLayout layout = layout_rows(ToolDetail{});
  EXPECT_EQ(layout.body, "");
  EXPECT_TRUE(layout.body_spans.empty());
  EXPECT_TRUE(layout.word_ranges.empty());
}

TEST(DiffCard, NewlineNoticeTakesTheFirstMarkersPlace) {
  std::vector<DetailRow> pending = {ctx(1, 1, "a"), marker("old file"), del(2, "b")};
  // The first marker's ordinal and old line are set so the notice can be seen to take them over.
  pending[1].ordinal = 7;
  pending[1].old_line = 2;
  std::vector<DetailRow> output = {ctx(0, 0, "before")};
  // The pending rows move to output in order without the marker, and the added-newline notice goes
  // last with the marker's ordinal and old line.
  newline_notice(pending, output, true);
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(output.size(), 4u);
  EXPECT_EQ(output[1].text, "a");
  EXPECT_EQ(output[2].text, "b");
  EXPECT_EQ(output[3].kind, DetailRowKind::Marker);
  EXPECT_EQ(output[3].text, kNewlineAdded);
  EXPECT_EQ(output[3].ordinal, 7u);
  EXPECT_EQ(output[3].old_line, 2u);

  // With a marker for each side, both are dropped and no notice is made.
  std::vector<DetailRow> both = {marker("old file"), marker("new file")};
  std::vector<DetailRow> none;
  newline_notice(both, none, true);
  EXPECT_TRUE(none.empty());
}

TEST(DiffCard, PushWordRangeShrinksAndJoins) {
  // Byte offsets: spaces at 2 and 3, the two-byte no-break space at 6 and 7, and "|" at 10.
  const std::string_view line = "ab  cd\u00A0ef|gh";
  std::vector<WordRange> ranges;
  push_word_range(ranges, line, 2, 4);  // only white space
  EXPECT_TRUE(ranges.empty());
  // The trailing space at 2 is trimmed, so 1..3 shrinks to 1..2.
  push_word_range(ranges, line, 1, 3);
  EXPECT_EQ(ranges, (std::vector<WordRange>{{1, 2}}));
  push_word_range(ranges, line, 4, 6);  // spaces between: joined
  EXPECT_EQ(ranges, (std::vector<WordRange>{{1, 6}}));
  push_word_range(ranges, line, 6, 10);  // no-break space at the start is skipped, then joined
  EXPECT_EQ(ranges, (std::vector<WordRange>{{1, 10}}));
  push_word_range(ranges, line, 11, 13);  // "|" lies between: a new range
  EXPECT_EQ(ranges, (std::vector<WordRange>{{1, 10}, {11, 13}}));
}

}  // namespace
}  // namespace nimb::tui::diff_card
