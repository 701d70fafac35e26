// Card presentations built from transcript entries: the status tables, the headers with their
// offsets, the three kinds of tool card body, the process tail and the omission notices.
#include "render/card_presentation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "render/transcript_builder.hpp"

namespace nimb::tui::transcript_view {
namespace {

using testing::detail_card;
using testing::detail_row;
using testing::finished_card;
using testing::numbered_lines;
using testing::process_card;
using testing::retained_output;
using testing::tool_card;
using testing::tool_detail_of;

// The largest offset, used to check that offsets and byte counts saturate at the top instead of
// wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Wraps the body in a Tool-role entry and returns a copy of its presentation. If none is built, it
// records a failure and returns a default presentation so the caller's remaining expectations
// still run.
CardPresentation present(EntryBody body) {
  TranscriptEntry entry;
  entry.role = EntryRole::Tool;
  entry.body = std::move(body);
  const std::shared_ptr<const CardPresentation> built = build_card_presentation(entry);
  if (built == nullptr) {
    ADD_FAILURE() << "no presentation";
    return {};
  }
  return *built;
}

// One expected presentation. arguments_start and preview_start are byte offsets into the header
// and into the whole output. tail_preview says whether the end of the output is kept rather than
// its start.
struct BodyCase {
  std::string name;
  ToolCard card;
  std::string header;
  std::string body;
  std::optional<std::string> notice;
  RowTone tone;
  std::optional<std::uint64_t> arguments_start;
  bool tail_preview;
  std::uint64_t preview_start;
};

ToolCard with_message(ToolCard card, std::string message) {
  card.result_text = std::move(message);
  return card;
}

// Sets the tool's own truncation flag. This is separate from the bytes the presentation itself
// leaves out, and the notice reports the two separately.
ToolCard reported_truncated(ToolCard card) {
  card.truncated = true;
  return card;
}

// A failed card that keeps the last 151 bytes of a 1151-byte output.
ToolCard failed_with_dropped_head() {
  // The retained 151 bytes begin at offset 1000 of the 1151. Its eight-line tail starts 87 bytes
  // in, so it sits at offset 1087, and all 1087 earlier bytes are counted as omitted.
  ToolCard card = tool_card("grep", ToolCardState::Failed, "TODO");
  card.output = retained_output(numbered_lines(20), 1151);
  card.result_text = "exit status 2";
  return card;
}

TEST(CardPresentation, OutputPreviewCases) {
  const std::string twenty = numbered_lines(20);  // 151 bytes
  const std::string eight = numbered_lines(8);    // 56 bytes
  // A head ends at the last kept line's break, without it.
  const std::string head = eight.substr(0, eight.size() - 1);
  // Offsets count bytes, and each glyph here is three bytes plus a space. "✓ Ran  " is 4 + 3 + 2 =
  // 9 and "✓ Read  " is 10. Of the 151-byte output, the bash tail keeps the last eight lines,
  // which start at byte 87. The read head keeps the first eight lines without their final break,
  // which is 55 bytes and leaves 96 after them.
  const std::vector<BodyCase> cases = {
      {"completed bash keeps the tail",
       finished_card("bash", ToolCardState::Completed, "seq 20", twenty), "✓ Ran  seq 20",
       numbered_lines(20).substr(87),
       "⋯ 87 input or presentation bytes omitted before this preview", RowTone::Succeeded, 9, true,
       87},
      {"completed read keeps the head",
       finished_card("read", ToolCardState::Completed, "notes.txt", twenty), "✓ Read  notes.txt",
       head, "⋯ 96 input or presentation bytes omitted after this preview", RowTone::Succeeded, 10,
       false, 0},
      {"a failed card of another tool keeps the tail after its message", failed_with_dropped_head(),
       "✗ Failed to search  TODO", "exit status 2\n" + numbered_lines(20).substr(87),
       "⋯ 1087 input or presentation bytes omitted before this preview", RowTone::Failed, 22, true,
       1087},
      {"eight lines within the budget need no notice",
       finished_card("read", ToolCardState::Completed, "a", eight), "✓ Read  a", eight,
       std::nullopt, RowTone::Succeeded, 10, false, 0},
      {"eight lines with tool-reported truncation",
       reported_truncated(finished_card("bash", ToolCardState::Completed, "a", eight)), "✓ Ran  a",
       eight, "⋯ tool reported truncated output", RowTone::Succeeded, 9, true, 0},
      {"cut output with tool-reported truncation names both",
       reported_truncated(finished_card("read", ToolCardState::Completed, "a", twenty)),
       "✓ Read  a", head,
       "⋯ 96 input or presentation bytes omitted after this preview; tool also reported "
       "truncation",
       RowTone::Succeeded, 10, false, 0},
      {"a message equal to the preview is shown once",
       finished_card("ls", ToolCardState::Completed, "src", "a.cpp\nb.cpp\n", "a.cpp\nb.cpp\n"),
       "✓ Listed  src", "a.cpp\nb.cpp\n", std::nullopt, RowTone::Succeeded, 12, false, 0},
      {"a message without output stands alone",
       with_message(tool_card("write", ToolCardState::Completed, "x"), "wrote 3 bytes"),
       "✓ Wrote  x", "wrote 3 bytes", std::nullopt, RowTone::Succeeded, 11, false, 0},
      {"awaiting approval", tool_card("bash", ToolCardState::AwaitingApproval, "rm -rf build"),
       "? Awaiting approval to run  rm -rf build", "", std::nullopt, RowTone::Running, 28, false,
       0},
      {"denied", with_message(tool_card("read", ToolCardState::Denied, "/etc/shadow"), "no"),
       "⊘ Denied reading  /etc/shadow", "no", std::nullopt, RowTone::Stopped, 20, false, 0},
      {"cancelled", tool_card("mcp_fetch", ToolCardState::Cancelled, "url"),
       "⊘ Cancelled calling mcp_fetch  url", "", std::nullopt, RowTone::Stopped, 33, false, 0},
      {"an empty argument summary has no argument offset",
       tool_card("find", ToolCardState::Running), "● Searching", "", std::nullopt, RowTone::Running,
       std::nullopt, false, 0},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CardPresentation p = present(c.card);
    EXPECT_EQ(p.header, c.header);
    EXPECT_EQ(p.body, c.body);
    EXPECT_EQ(p.notice, c.notice);
    EXPECT_EQ(p.tone, c.tone);
    EXPECT_EQ(p.arguments_start, c.arguments_start);
    // When there is an argument offset, the summary runs from it to the end of the header, and two
    // spaces separate it from the title.
    if (c.arguments_start) {
      EXPECT_EQ(p.header.substr(*c.arguments_start), c.card.summary);
      EXPECT_EQ(p.header.substr(p.title_end, 2), "  ");
    }
    EXPECT_EQ(p.tail_preview, c.tail_preview);
    EXPECT_EQ(p.preview_start, c.preview_start);
    // Plain output bodies carry no spans, word ranges, diff or header suffix.
    EXPECT_TRUE(p.body_spans.empty());
    EXPECT_TRUE(p.word_ranges.empty());
    EXPECT_FALSE(p.has_diff);
    EXPECT_FALSE(p.suffix_start);
  }
}

// Cards settled by the transcript model keep a copy of the preview as their message, with the
// reason after it when the structured detail is unavailable; the body shows the preview once, for
// a tail and for a head alike.
TEST(CardPresentation, ModelSettledCardShowsItsPreviewOnce) {
  struct Case {
    std::string name;
    std::optional<DetailUnavailableReason> unavailable;
  };
  const Case cases[] = {
      {"bash", std::nullopt},
      {"read", std::nullopt},
      {"read", DetailUnavailableReason::MalformedMetadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.unavailable ? ", detail unavailable" : ""));
    ToolCallRequest request;
    request.call_key = "call-1";
    request.name = c.name;
    // The card is settled by the model's apply_result, and its body must equal bounded_text of the
    // output under the same preview budgets. When the detail is unavailable, " · " and the reason
    // text are appended.
    ToolCard card = tool_cards::card_from_call(request, ToolCardState::Running);
    if (c.unavailable) {
      card.detail_source = ToolDetailSource{ToolDetailSource::Unavailable{*c.unavailable}};
    }
    ToolResult result;
    result.call_key = "call-1";
    result.name = c.name;
    result.output = numbered_lines(20);
    result.output_bytes = result.output.size();
    result.output_lines = 20;
    ASSERT_TRUE(tool_cards::apply_result(card, result));
    ASSERT_EQ(card.state, ToolCardState::Completed);

    const CardPresentation p = present(card);
    // Of these tools only bash keeps the tail, which starts at byte 87 as in the cases above.
    const bool tail = c.name == "bash";
    const BoundedText kept =
        tool_cards::bounded_text(result.output, kPreviewBytes, kPreviewLines, tail);
    EXPECT_EQ(p.body, c.unavailable ? kept.text + " · " +
                                          std::string(tool_detail::reason_text(*c.unavailable))
                                    : kept.text);
    EXPECT_EQ(p.tail_preview, tail);
    EXPECT_EQ(p.preview_start, tail ? 87u : 0u);
  }
}

TEST(CardPresentation, TailOffsetsSaturate) {
  ToolCard card = tool_card("bash", ToolCardState::Failed);
  // The output's start offset plus the 87-byte tail position would pass the maximum, so
  // preview_start stops at kMax. The omitted count is the kMax total less the 64 bytes shown.
  card.output = retained_output(numbered_lines(20), kMax);
  card.output.start_offset = kMax - 10;
  const CardPresentation p = present(card);
  EXPECT_EQ(p.preview_start, kMax);
  EXPECT_EQ(p.notice, "⋯ " + std::to_string(kMax - 64) +
                          " input or presentation bytes omitted before this preview");

  ProcessCard process = process_card(ProcessCardState::Running);
  // The log starts at kMax - 161, so its tail is at kMax - 74. The omitted count, kMax - 74 plus
  // 100 dropped bytes, would overflow, so the notice shows kMax.
  process.log = retained_output(numbered_lines(20), kMax - 10);
  process.dropped_bytes = 100;
  const CardPresentation q = present(process);
  EXPECT_EQ(q.preview_start, kMax - 74);
  EXPECT_EQ(q.notice, "⋯ " + std::to_string(kMax) +
                          " input or presentation bytes omitted before this preview");
}

TEST(CardPresentation, StatusOfEveryToolState) {
  struct Row {
    ToolCardState state;
    std::string glyph;
    std::uint64_t glyph_len;
    RowTone tone;
    std::uint64_t title_end;
  };
  // "bash" titles: Running, Awaiting approval to run, Running, Ran, Failed to run, ...
  const std::vector<Row> rows = {
      {ToolCardState::Pending, "● ", 4, RowTone::Running, 11},
      {ToolCardState::AwaitingApproval, "? ", 2, RowTone::Running, 26},
      {ToolCardState::Running, "● ", 4, RowTone::Running, 11},
      {ToolCardState::Completed, "✓ ", 4, RowTone::Succeeded, 7},
      {ToolCardState::Failed, "✗ ", 4, RowTone::Failed, 17},
      {ToolCardState::Denied, "⊘ ", 4, RowTone::Stopped, 18},
      {ToolCardState::Cancelled, "⊘ ", 4, RowTone::Stopped, 21},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.state));
    const CardPresentation p = present(tool_card("bash", row.state, "make"));
    EXPECT_EQ(p.header.substr(0, row.glyph.size()), row.glyph);
    EXPECT_EQ(p.glyph_len, row.glyph_len);
    EXPECT_EQ(p.tone, row.tone);
    EXPECT_EQ(p.title_end, row.title_end);
    EXPECT_EQ(p.header.substr(p.glyph_len, p.title_end - p.glyph_len),
              tool_cards::card_title(tool_card("bash", row.state)));
  }
}

TEST(CardPresentation, StatusOfEveryProcessState) {
  struct Row {
    ProcessCardState state;
    std::string glyph;
    std::uint64_t glyph_len;
    RowTone tone;
    std::uint64_t title_end;
  };
  const std::vector<Row> rows = {
      {ProcessCardState::PollAwaitingApproval, "? ", 2, RowTone::Running, 32},
      {ProcessCardState::CancellationAwaitingApproval, "? ", 2, RowTone::Running, 40},
      {ProcessCardState::Polling, "● ", 4, RowTone::Running, 19},
      {ProcessCardState::Cancelling, "● ", 4, RowTone::Running, 22},
      {ProcessCardState::Running, "● ", 4, RowTone::Running, 19},
      {ProcessCardState::Completed, "✓ ", 4, RowTone::Succeeded, 21},
      {ProcessCardState::Failed, "✗ ", 4, RowTone::Failed, 18},
      {ProcessCardState::TimedOut, "✗ ", 4, RowTone::Failed, 21},
      {ProcessCardState::Cancelled, "⊘ ", 4, RowTone::Stopped, 21},
      {ProcessCardState::PollDenied, "⊘ ", 4, RowTone::Stopped, 23},
      {ProcessCardState::CancellationDenied, "⊘ ", 4, RowTone::Stopped, 31},
      {ProcessCardState::PollInterrupted, "⊘ ", 4, RowTone::Stopped, 28},
      {ProcessCardState::CancellationInterrupted, "⊘ ", 4, RowTone::Stopped, 36},
      {ProcessCardState::PollFailed, "✗ ", 4, RowTone::Failed, 23},
      {ProcessCardState::CancellationFailed, "✗ ", 4, RowTone::Failed, 31},
      {ProcessCardState::Observed, "● ", 4, RowTone::Running, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.state));
    const CardPresentation p = present(process_card(row.state));
    EXPECT_EQ(p.header.substr(0, row.glyph.size()), row.glyph);
    EXPECT_EQ(p.glyph_len, row.glyph_len);
    EXPECT_EQ(p.tone, row.tone);
    EXPECT_EQ(p.title_end, row.title_end);
    // The counts after the title use "call" for one and "polls" for zero. Process cards carry
    // neither an argument style nor an argument offset.
    EXPECT_EQ(p.header.substr(p.title_end), "  proc-1 · 1 call · 0 polls");
    EXPECT_EQ(p.argument_style, InlineStyle::None);
    EXPECT_FALSE(p.arguments_start);
  }
}

// The header text comes from the transcript model and the title length from this layer's table;
// a title changed in one place only shows here.
TEST(CardPresentation, ProcessTitlesAgreeWithTheModel) {
  // The codes 0 to 15 are cast straight to ProcessCardState, covering the sixteen states listed
  // above. The model's title must begin with this layer's title followed by two spaces.
  for (std::uint8_t code = 0; code < 16; ++code) {
    const auto state = static_cast<ProcessCardState>(code);
    SCOPED_TRACE(static_cast<int>(code));
    const std::string model = tool_cards::process_title(process_card(state));
    const std::string title(process_card_status(state).title);
    EXPECT_EQ(model.substr(0, title.size() + 2), title + "  ");
  }
}

TEST(CardPresentation, ProcessCardShowsTheTailOfItsLog) {
  ProcessCard card = process_card(ProcessCardState::Completed, "build");
  card.calls = 2;
  card.polls = 1;
  // The 131 retained bytes start at offset 1369, and the tail starts 75 bytes in, at 1444. The
  // dropped 40 bytes are added to that, giving 1484 omitted before the preview.
  card.log = retained_output(numbered_lines(20, "out "), 1500);  // 20 lines of 131 bytes kept
  card.dropped_bytes = 40;
  card.truncated = true;
  const CardPresentation p = present(card);
  EXPECT_EQ(p.header, "✓ Process completed  build · 2 calls · 1 poll");
  EXPECT_EQ(p.body, numbered_lines(20, "out ").substr(75));
  EXPECT_EQ(p.preview_start, 1369 + 75);
  EXPECT_EQ(p.notice,
            "⋯ 1484 input or presentation bytes omitted before this preview; tool also reported "
            "truncation");
  EXPECT_TRUE(p.tail_preview);

  // A process card with an empty log still counts as a tail, at offset 0, with no notice.
  const CardPresentation quiet = present(process_card(ProcessCardState::Running));
  EXPECT_EQ(quiet.body, "");
  EXPECT_EQ(quiet.preview_start, 0u);
  EXPECT_EQ(quiet.notice, std::nullopt);
  EXPECT_TRUE(quiet.tail_preview);
}

// The style is chosen by exact, case-sensitive name, so "Bash" and "read " fall back to Argument,
// as any unlisted tool does.
TEST(CardPresentation, ArgumentStyleByExactToolName) {
  const std::vector<std::pair<std::string, InlineStyle>> cases = {
      {"bash", InlineStyle::Command},   {"read", InlineStyle::Path},
      {"edit", InlineStyle::Path},      {"write", InlineStyle::Path},
      {"ls", InlineStyle::Path},        {"grep", InlineStyle::Argument},
      {"find", InlineStyle::Argument},  {"Bash", InlineStyle::Argument},
      {"read ", InlineStyle::Argument}, {"mcp_search", InlineStyle::Argument},
  };
  for (const auto& [name, style] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(present(tool_card(name, ToolCardState::Running, "x")).argument_style, style);
  }
}

TEST(CardPresentation, DetailRowsBody) {
  std::vector<DetailRow> rows;
  for (std::uint64_t line = 1; line <= 12; ++line) {
    rows.push_back(
        detail_row(DetailRowKind::ReadLine, line, std::nullopt, "text " + std::to_string(line)));
  }
  // Of the twelve rows, the first three and the last four are shown. The five in between, "text 4"
  // to "text 8" at 6 bytes each, are summarised as 30 bytes. Line numbers are right-aligned to
  // four columns.
  const CardPresentation p = present(detail_card(
      "read", "a.txt", tool_detail_of(ToolDetailKind::Read, "a.txt", "12 lines", rows, true)));
  EXPECT_EQ(p.header, "✓ Read  a.txt");
  EXPECT_EQ(p.body,
            "a.txt  12 lines\n"
            "   1 │ text 1\n"
            "   2 │ text 2\n"
            "   3 │ text 3\n"
            "⋯ 5 rows / 30 bytes omitted\n"
            "   9 │ text 9\n"
            "  10 │ text 10\n"
            "  11 │ text 11\n"
            "  12 │ text 12\n"
            "⋯ retained detail is incomplete");
  // The incomplete-detail line is the last line of the body, and only it gets a span, in the
  // Stopped tone, running from just after the final break to the end.
  const std::size_t incomplete = p.body.rfind('\n') + 1;
  EXPECT_EQ(p.body_spans,
            (std::vector<diff_card::BodySpan>{{incomplete, p.body.size(), RowTone::Stopped}}));
  EXPECT_EQ(p.notice, std::nullopt);
  EXPECT_FALSE(p.tail_preview);
  EXPECT_FALSE(p.has_diff);
  EXPECT_EQ(p.preview_start, 0u);

  // Without a title the first row opens the body.
  const CardPresentation bare = present(detail_card(
      "find", "*.md",
      tool_detail_of(ToolDetailKind::Find, "", "",
                     {detail_row(DetailRowKind::Plain, std::nullopt, std::nullopt, "a.md")})));
  EXPECT_EQ(bare.body, "  a.md");
  EXPECT_TRUE(bare.body_spans.empty());
}

TEST(CardPresentation, DiffBodyAndHeaderSuffix) {
  const std::vector<DetailRow> added = {
      detail_row(DetailRowKind::Header, std::nullopt, 1, "@@ -0,0 +1,2 @@"),
      detail_row(DetailRowKind::Addition, std::nullopt, 1, "one"),
      detail_row(DetailRowKind::Addition, std::nullopt, 2, "two"),
  };
  const std::vector<DetailRow> changed = {
      detail_row(DetailRowKind::Header, 1, 1, "@@ -1,1 +1,1 @@"),
      detail_row(DetailRowKind::Deletion, 1, std::nullopt, "int x = 1;"),
      detail_row(DetailRowKind::Addition, std::nullopt, 1, "int x = 2;"),
  };
  struct Case {
    std::string name;
    ToolDetail detail;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"new file", tool_detail_of(ToolDetailKind::CreatedFile, "A out.txt", "", added),
       "✓ Wrote  out.txt  new file"},
      {"new file with subtitle",
       tool_detail_of(ToolDetailKind::CreatedFile, "A out.txt", "+2 -0", added),
       "✓ Wrote  out.txt  new file  +2 -0"},
      {"changed file with subtitle",
       tool_detail_of(ToolDetailKind::ModifiedFile, "M out.txt", "+1 -1", changed, true),
       "✓ Wrote  out.txt  +1 -1"},
      {"changed file without subtitle",
       tool_detail_of(ToolDetailKind::ModifiedFile, "M out.txt", "", changed), "✓ Wrote  out.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardPresentation p = present(detail_card("write", "out.txt", c.detail));
    EXPECT_EQ(p.header, c.header);
    // suffix_start always falls just after "✓ Wrote  out.txt". A created file adds "  new file",
    // and a non-empty subtitle follows after two more spaces.
    EXPECT_EQ(p.suffix_start, std::string_view("✓ Wrote  out.txt").size());
    EXPECT_EQ(p.arguments_start, 11u);
    EXPECT_TRUE(p.has_diff);
    // A diff card's body, spans and word ranges are taken unchanged from diff_card::layout_rows.
    const diff_card::DiffCardLayout layout = diff_card::layout_rows(c.detail);
    EXPECT_EQ(p.body, layout.body);
    EXPECT_EQ(p.body_spans, layout.body_spans);
    EXPECT_EQ(p.word_ranges, layout.word_ranges);
    EXPECT_EQ(p.notice, std::nullopt);
    EXPECT_FALSE(p.tail_preview);
  }
  // The same modified-file rows shown through edit render as numbered deletion and addition lines,
  // and the changed pair gets word ranges.
  const CardPresentation p = present(detail_card("edit", "x.c", cases[2].detail));
  EXPECT_EQ(p.body,
            "   1 │ - int x = 1;\n"
            "   1 │ + int x = 2;\n"
            "⋯ retained detail is incomplete");
  EXPECT_FALSE(p.word_ranges.empty());
}

// Only card entries get a presentation; an assistant text entry yields null.
TEST(CardPresentation, EntriesWithoutCardsHaveNone) {
  TranscriptEntry entry;
  entry.role = EntryRole::Assistant;
  entry.text = "hello";
  EXPECT_EQ(build_card_presentation(entry), nullptr);
}

TEST(CardPresentation, TruncationNotice) {
  // The arguments are the omitted bytes, the tool's own truncation flag and whether the bytes
  // precede the preview. Zero bytes with no flag give no notice, and the largest count prints in
  // full.
  EXPECT_EQ(truncation_notice(0, false, true), std::nullopt);
  EXPECT_EQ(truncation_notice(0, true, false), "⋯ tool reported truncated output");
  EXPECT_EQ(truncation_notice(1, false, false),
            "⋯ 1 input or presentation bytes omitted after this preview");
  EXPECT_EQ(truncation_notice(kMax, true, true),
            "⋯ 18446744073709551615 input or presentation bytes omitted before this preview; tool "
            "also reported truncation");
}

}  // namespace
}  // namespace nimb::tui::transcript_view
