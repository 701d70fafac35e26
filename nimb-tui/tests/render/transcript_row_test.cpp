// The row records: anchor comparison by kind and payload, the tones the one-span constructor
// picks, and the one-line text of each detail row kind.
#include "render/transcript_row.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "render/transcript_builder.hpp"
#include "transcript/detail_rows.hpp"

namespace nimb::tui {
namespace {

// Each pair is checked in both orders, so `eq` must be symmetric. Header, thinking-header,
// separator, thinking-line and card-row pairs that differ only in entry id compare equal. A
// different kind, offset, card section or either Markdown payload value makes a pair unequal.
TEST(TranscriptRow, AnchorsCompareByKindAndPayloadNotEntry) {
  const struct {
    RowAnchor a;
    RowAnchor b;
    bool equal;
  } cases[] = {
      {RowAnchor::header(1), RowAnchor::header(2), true},
      {RowAnchor::header(1), RowAnchor::separator(1), false},
      {RowAnchor::thinking_header(1), RowAnchor::thinking_header(9), true},
      {RowAnchor::separator(3), RowAnchor::separator(4), true},
      {RowAnchor::thinking_line(1, 5), RowAnchor::thinking_line(2, 5), true},
      {RowAnchor::thinking_line(1, 5), RowAnchor::plain_line(1, 5), false},
      {RowAnchor::plain_line(1, 5), RowAnchor::plain_line(1, 6), false},
      {RowAnchor::markdown_line(1, 10, 20), RowAnchor::markdown_line(1, 10, 20), true},
      {RowAnchor::markdown_line(1, 10, 20), RowAnchor::markdown_line(1, 11, 20), false},
      {RowAnchor::markdown_line(1, 10, 20), RowAnchor::markdown_line(1, 10, 21), false},
      {RowAnchor::card_row(1, CardSection::Body, 4), RowAnchor::card_row(7, CardSection::Body, 4),
       true},
      {RowAnchor::card_row(1, CardSection::Body, 4), RowAnchor::card_row(1, CardSection::Notice, 4),
       false},
      {RowAnchor::card_row(1, CardSection::Body, 4), RowAnchor::card_row(1, CardSection::Body, 0),
       false},
  };
  for (const auto& c : cases) {
    // The table has no case names, so the two kind numbers streamed here identify the failing
    // pair.
    EXPECT_EQ(RowAnchor::eq(c.a, c.b), c.equal)
        << static_cast<int>(c.a.kind) << " vs " << static_cast<int>(c.b.kind);
    EXPECT_EQ(RowAnchor::eq(c.b, c.a), c.equal);
  }
}

// Tone depends on kind and role together. A Header takes the User or Assistant tone and is Plain
// for a tool. A Body is Assistant only for assistant entries. Working and Thinking are Muted,
// GroupSummary is Running for any role, and the card kinds and Separator are Plain.
TEST(TranscriptRow, WithTextTakesItsToneFromKindAndRole) {
  using enum RowKind;
  const struct {
    RowKind kind;
    EntryRole role;
    RowTone tone;
  } cases[] = {
      {Header, EntryRole::User, RowTone::User},
      {Header, EntryRole::Assistant, RowTone::Assistant},
      {Header, EntryRole::Tool, RowTone::Plain},
      {Body, EntryRole::Assistant, RowTone::Assistant},
      {Body, EntryRole::User, RowTone::Plain},
      {Working, EntryRole::Assistant, RowTone::Muted},
      {Thinking, EntryRole::Assistant, RowTone::Muted},
      {CardHeader, EntryRole::Tool, RowTone::Plain},
      {GroupSummary, EntryRole::Tool, RowTone::Running},
      {GroupSummary, EntryRole::User, RowTone::Running},
      {CardBody, EntryRole::Tool, RowTone::Plain},
      {CardNotice, EntryRole::Tool, RowTone::Plain},
      {Separator, EntryRole::Assistant, RowTone::Plain},
  };
  for (const auto& c : cases) {
    const TranscriptRow row =
        TranscriptRow::with_text(RowAnchor::header(1), c.role, c.kind, "x", 0);
    EXPECT_EQ(row.tone, c.tone) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.role);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.role, c.role);
  }
}

TEST(TranscriptRow, WithTextMakesOneUnstyledSpanWithASaturatedSourceRange) {
  // Offset 12 here is both the anchor payload and the source start given to `with_text`.
  const RowAnchor anchor = RowAnchor::plain_line(4, 12);
  const TranscriptRow row =
      TranscriptRow::with_text(anchor, EntryRole::User, RowKind::Body, "hello", 12);
  EXPECT_TRUE(RowAnchor::eq(row.anchor, anchor));
  EXPECT_EQ(row.anchor.entry_id, 4u);
  ASSERT_EQ(row.spans.size(), 1u);
  // The span's source end is start plus byte length: 12 + 5 = 17. Its line offset is 0 and its
  // style is the default.
  EXPECT_EQ(row.spans[0], (StyledSpan{"hello", 12, 17, 0, SpanStyle{}}));

  // Starting at kMax - 1 with three bytes would pass the top of the range. The end saturates at
  // kMax instead of wrapping to a small value.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const TranscriptRow near_end =
      TranscriptRow::with_text(anchor, EntryRole::User, RowKind::Body, "abc", kMax - 1);
  EXPECT_EQ(near_end.spans.at(0).source_end, kMax);

  // Empty text yields a row with no span at all, not one empty span.
  EXPECT_TRUE(
      TranscriptRow::with_text(anchor, EntryRole::User, RowKind::Body, "", 3).spans.empty());
}

// `heading_level` takes part in equality only under a Heading block. Levels 0 and 3 compare equal
// with the default block, unequal once both styles are headings, and equal again once the levels
// match.
TEST(TranscriptRow, HeadingLevelCountsOnlyUnderAHeading) {
  SpanStyle a;
  SpanStyle b;
  b.heading_level = 3;
  EXPECT_EQ(a, b);
  a.block = b.block = BlockStyle::Heading;
  EXPECT_NE(a, b);
  b.heading_level = 0;
  EXPECT_EQ(a, b);
}

// Header and Marker rows, and an unnamed kind 0, show their text unchanged. Context shows the
// second number, falling back to the first, right-aligned in four columns. Addition shows the
// second number with "+", Deletion the first with "-". ReadLine and Match show the first number
// and a bar, and a six-digit number simply widens the column. Plain indents by two columns.
TEST(TranscriptRow, DetailRowDisplayTextPerKind) {
  using enum DetailRowKind;
  using testing::detail_row;
  const struct {
    DetailRow row;
    std::string text;
  } cases[] = {
      {detail_row(Header, 1, 1, "@@ -1,2 +1,2 @@"), "@@ -1,2 +1,2 @@"},
      {detail_row(Marker, {}, {}, "\\ No newline at end of old file"),
       "\\ No newline at end of old file"},
      {detail_row(static_cast<DetailRowKind>(0), 4, 4, "as is"), "as is"},
      {detail_row(Context, 3, 7, "ctx"), "   7   ctx"},
      {detail_row(Context, 3, {}, "ctx"), "   3   ctx"},
      {detail_row(Context, {}, {}, "ctx"), "       ctx"},
      {detail_row(Addition, 9, 12, "add"), "  12 + add"},
      {detail_row(Deletion, 9, 12, "del"), "   9 - del"},
      {detail_row(Addition, {}, {}, "add"), "     + add"},
      {detail_row(ReadLine, 123456, {}, "read"), "123456 │ read"},
      {detail_row(Match, 42, 1, "hit"), "  42 │ hit"},
      {detail_row(Plain, {}, {}, "src/a.cpp"), "  src/a.cpp"},
      {detail_row(Omission, {}, {}, "… 3 rows / 120 bytes omitted …"),
       "⋯ 3 rows / 120 bytes omitted"},
      {detail_row(Omission, {}, {}, "……\u00A0 7 bytes omitted \t…"), "⋯ 7 bytes omitted"},
      {detail_row(Omission, {}, {}, "plain count"), "⋯ plain count"},
  };
  // The raw row text is streamed so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(c.row.display_text(), c.text) << c.row.text;
}

}  // namespace
}  // namespace nimb::tui
