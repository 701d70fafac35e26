// Layout caches: row budgets and insertion-order eviction, row validity while an entry streams or
// grows, Markdown identity renewal and eviction, and pruning.
#include "render/layout_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/markdown.hpp"
#include "render/row_dump.hpp"
#include "render/table_layout.hpp"
#include "render/transcript_builder.hpp"
#include "render/transcript_rows.hpp"

namespace nimb::tui::transcript_view {
namespace {

using testing::TranscriptBuilder;
using testing::walk_down;

RowKey plain_key(std::uint64_t id, std::uint64_t offset, std::uint64_t width) {
  return RowKey{RowAnchor::plain_line(id, offset), 0, width, 0, false};
}

// A user entry of 5000 one-character lines; its id.
std::uint64_t one_line_per_row(TranscriptBuilder& b) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "a\n";
  b.user(text);
  return b.last_id();
}

// The rows at the first `kMaxRows` lines, oldest first: a full row budget.
void fill_rows(TranscriptLayoutCache& cache, const Transcript& transcript, std::uint64_t id) {
  for (std::uint64_t i = 0; i < kMaxRows; ++i) {
    ASSERT_TRUE(layout_row(cache, transcript, RowAnchor::plain_line(id, 2 * i), 10));
  }
}

TEST(LayoutCache, HitsDoNotReorderAndTheOldestRowGoesFirst) {
  TranscriptBuilder b;
  const std::uint64_t id = one_line_per_row(b);
  TranscriptLayoutCache cache;
  ASSERT_NO_FATAL_FAILURE(fill_rows(cache, b.transcript(), id));
  EXPECT_EQ(cache.row_count(), kMaxRows);
  EXPECT_EQ(cache.row_bytes(), kMaxRows * (1 + 56));
  const std::uint64_t hits = cache.row_hits();
  ASSERT_TRUE(layout_row(cache, b.transcript(), RowAnchor::plain_line(id, 0), 10));
  EXPECT_EQ(cache.row_hits(), hits + 1);

  ASSERT_TRUE(layout_row(cache, b.transcript(), RowAnchor::plain_line(id, 2 * kMaxRows), 10));
  EXPECT_EQ(cache.row_count(), kMaxRows);
  EXPECT_FALSE(cache.has_row(plain_key(id, 0, 10)));
  EXPECT_TRUE(cache.has_row(plain_key(id, 2, 10)));
  EXPECT_TRUE(cache.has_row(plain_key(id, 2 * kMaxRows, 10)));
}

TEST(LayoutCache, ACopyKeepsItsOwnEvictionOrder) {
  TranscriptBuilder b;
  const std::uint64_t id = one_line_per_row(b);
  TranscriptLayoutCache cache;
  ASSERT_NO_FATAL_FAILURE(fill_rows(cache, b.transcript(), id));
  {
    // Emptying a copy leaves the original's order alone.
    TranscriptLayoutCache copy = cache;
    prune_caches(copy, TranscriptBuilder().transcript());
    EXPECT_EQ(copy.row_count(), 0U);
  }
  ASSERT_TRUE(layout_row(cache, b.transcript(), RowAnchor::plain_line(id, 2 * kMaxRows), 10));
  EXPECT_EQ(cache.row_count(), kMaxRows);
  EXPECT_FALSE(cache.has_row(plain_key(id, 0, 10)));
  EXPECT_TRUE(cache.has_row(plain_key(id, 2, 10)));
  EXPECT_TRUE(cache.has_row(plain_key(id, 2 * kMaxRows, 10)));
}

TEST(LayoutCache, AnOversizedRowIsReturnedAndEvicted) {
  TranscriptBuilder b;
  b.user(std::string(kMaxRowBytes, 'x'));
  TranscriptLayoutCache cache;
  const std::optional<CachedRow> row =
      layout_row(cache, b.transcript(), RowAnchor::plain_line(b.last_id(), 0), kMaxRowBytes);
  ASSERT_TRUE(row);
  EXPECT_EQ(testing::row_text(row->row).size(), kMaxRowBytes);
  EXPECT_EQ(cache.row_count(), 0U);
  EXPECT_EQ(cache.row_bytes(), 0U);
}

TEST(LayoutCache, StreamedRowsInsideTheStablePrefixAreReused) {
  TranscriptBuilder b;
  b.streaming("First paragraph here.\n\nSecond paragraph.\n\nThird");
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  const Transcript& t = b.transcript();
  const std::vector<CachedRow> before = walk_down(cache, t, RowAnchor::header(id), 12);
  const SharedMarkdownPresentation first = markdown_presentation(cache, *t.entry(id), 12);
  ASSERT_GT(first->stable_len, 0U);

  b.append_text(id, " grows");
  const SharedMarkdownPresentation second = markdown_presentation(cache, *t.entry(id), 12);
  EXPECT_EQ(second->identity, first->identity);
  std::uint64_t reused = 0;
  for (const CachedRow& row : before) {
    const std::uint64_t hits = cache.row_hits();
    const std::optional<CachedRow> again = layout_row(cache, t, row.row.anchor, 12);
    ASSERT_TRUE(again);
    const bool hit = cache.row_hits() == hits + 1;
    const std::optional<std::uint64_t> offset = text_offset(row.row.anchor);
    // The row below must start before the stable end too: one starting there takes its source
    // offset from the line still streaming. Rows beyond are reused only where the streamed text
    // they were cut from is unchanged, and then read as a fresh layout does.
    const bool stable = row.row.kind == RowKind::Body && offset && *offset < first->stable_len &&
                        row.next && text_offset(*row.next) &&
                        *text_offset(*row.next) < first->stable_len;
    if (stable) {
      EXPECT_TRUE(hit) << testing::dump_row(row.row);
    }
    if (hit) {
      TranscriptLayoutCache fresh;
      const std::optional<CachedRow> expected = layout_row(fresh, t, row.row.anchor, 12);
      ASSERT_TRUE(expected);
      EXPECT_EQ(again->row.spans, expected->row.spans) << testing::dump_row(row.row);
      EXPECT_TRUE(again->next && expected->next &&
                  testing::same_anchor(*again->next, *expected->next));
      ++reused;
    }
  }
  EXPECT_GE(reused, 2U);
  // The row that reaches the streamed end is laid out anew and shows the appended text.
  const std::vector<std::string> rows = testing::dump_entry(cache, t, id, 12);
  EXPECT_EQ(rows.back(), "body|assistant|Third grows");
}

// While an answer streams, each presentation must be the lines a render of the same calls gives,
// laid out afresh for the width, with the same offsets and stable end, whichever part of it was
// carried over from the presentation before; the record's byte estimate must match those lines.
TEST(LayoutCache, StreamedPresentationsMatchAFreshLayout) {
  std::string pieces;
  for (int i = 0; i < 12; ++i) {
    pieces += "## Step\n\nThe *parser* reads **each** block and keeps `offsets`.\n\n";
    pieces += "```rust\nfn main() {\n    let x = 42; // answer\n}\n```\n\n";
    pieces += "| name | value |\n|:-----|------:|\n| a | 1 |\n| b | 22 |\n\n";
    pieces += "- item\n  - nested\n\n> quoted\n\n";
  }
  std::string endless_code = "Intro.\n\n```\n";
  while (endless_code.size() < 12000) endless_code += "code line that goes on\n";
  std::string many_paragraphs;
  while (many_paragraphs.size() < 9000) many_paragraphs += "p\n\n";
  // Laid out for a narrow width, each table row costs more spans than the line it came from:
  // the laid-out lines run out of budget before the rendered ones do.
  std::string tables;
  while (tables.size() < 8000) {
    tables += "| a | b | c | d |\n|---|---|---|---|\n";
    tables +=
        "| one two three | four five six | seven | eight nine ten eleven |\n| x | y | z | w |\n\n";
    tables += "Text between.\n\n";
  }
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t width = 80;
  };
  const Case cases[] = {
      {"blocks, code and tables", pieces},
      {"a fence left open past the raw freeze", endless_code},
      {"a reference definition", "Intro [x].\n\n" + pieces.substr(0, 600) + "\n[x]: /docs\n"},
      {"past the line budget", many_paragraphs},
      {"tables past the span budget once laid out", tables, 40},
  };
  for (const Case& c : cases) {
    for (const bool width_changes : {false, true}) {
      SCOPED_TRACE(c.name + (width_changes ? ", width changing" : ""));
      TranscriptBuilder b;
      b.user("question").streaming("");
      const std::uint64_t id = b.last_id();
      TranscriptLayoutCache cache;
      MarkdownRenderState reference;
      std::uint64_t deltas = 0;
      std::uint64_t carried_over = 0;  // presentations that share lines laid out before
      const auto compare = [&](std::size_t length, bool settled) {
        const TranscriptEntry& entry = *b.transcript().entry(id);
        const std::uint64_t width = width_changes && deltas % 7 >= 5 ? 12 : c.width;
        const SharedMarkdownPresentation shown = markdown_presentation(cache, entry, width);
        if (shown->shared_count > 0) ++carried_over;
        const MarkdownRender render = markdown::render_cached(
            reference, std::string_view(c.text).substr(0, length), 0, entry.layout_epoch, settled);
        const std::vector<SharedMarkdownLine> expected =
            table_layout::layout_table(render.lines, width);
        const MarkdownPresentation fresh =
            MarkdownPresentation::build(expected, render.stable_line_count, shown->identity);
        ASSERT_EQ(shown->line_count(), expected.size()) << "after " << length << " bytes";
        for (std::size_t l = 0; l < expected.size(); ++l) {
          ASSERT_EQ(*shown->line(l), *expected[l]) << "line " << l << " after " << length;
          ASSERT_EQ(shown->line_start(l), fresh.line_start(l)) << "line " << l;
          ASSERT_EQ(shown->line_length(l), fresh.line_length(l)) << "line " << l;
        }
        ASSERT_EQ(shown->total_len, fresh.total_len);
        ASSERT_EQ(shown->stable_len, fresh.stable_len);
        ASSERT_EQ(shown->has_table, fresh.has_table);
        ASSERT_EQ(cache.markdown_bytes(),
                  lines_retained_bytes(expected) + lines_retained_bytes(render.lines));
      };
      for (std::size_t length = 0; length < c.text.size();) {
        const std::size_t step =
            std::min<std::size_t>(1 + (deltas * 17) % 47, c.text.size() - length);
        b.append_text(id, std::string_view(c.text).substr(length, step));
        length += step;
        ++deltas;
        compare(length, false);
        if (HasFatalFailure()) return;
      }
      b.settle(id);
      compare(c.text.size(), true);
      if (HasFatalFailure()) return;
      if (&c == &cases[0]) {
        EXPECT_GT(carried_over, deltas / 2);
      }
    }
  }
}

// The same request made again, after requests for other entries and widths, after appends, a new
// text, a settle and pruning: each presentation shows what a cache that never saw the requests
// before it shows.
TEST(LayoutCache, RepeatedPresentationRequestsMatchAFreshCache) {
  TranscriptBuilder b;
  b.assistant("| name | value |\n|------|------:|\n| a | 1 |\n| b | 22 |\n");
  const std::uint64_t table = b.last_id();
  b.assistant("plain *words* only");
  const std::uint64_t plain = b.last_id();
  b.user("question").streaming("Intro\n\n- one");
  const std::uint64_t streamed = b.last_id();
  b.assistant("gone soon");
  const std::uint64_t gone = b.last_id();
  TranscriptBuilder shorter;  // the ids of every entry but the last
  while (shorter.transcript().entries().size() + 1 < b.transcript().entries().size()) {
    shorter.user("kept");
  }

  TranscriptLayoutCache cache;
  const auto request = [&](std::uint64_t id, std::uint64_t width) {
    SCOPED_TRACE("entry " + std::to_string(id) + " at width " + std::to_string(width));
    const TranscriptEntry& entry = *b.transcript().entry(id);
    const SharedMarkdownPresentation shown = markdown_presentation(cache, entry, width);
    TranscriptLayoutCache fresh_cache;
    const SharedMarkdownPresentation fresh = markdown_presentation(fresh_cache, entry, width);
    ASSERT_EQ(shown->line_count(), fresh->line_count());
    for (std::size_t l = 0; l < fresh->line_count(); ++l) {
      EXPECT_EQ(*shown->line(l), *fresh->line(l)) << "line " << l;
      EXPECT_EQ(shown->line_start(l), fresh->line_start(l)) << "line " << l;
      EXPECT_EQ(shown->line_length(l), fresh->line_length(l)) << "line " << l;
    }
    EXPECT_EQ(shown->total_len, fresh->total_len);
    EXPECT_EQ(shown->stable_len, fresh->stable_len);
    EXPECT_EQ(shown->has_table, fresh->has_table);
  };
  for (const std::uint64_t width : {40, 40, 12, 12, 40}) {
    request(table, width);
    request(table, width);
    request(plain, width);
    request(plain, width);
    request(table, width);
  }
  request(streamed, 40);
  for (const std::string_view delta : {"\n- two", "\n\n| x |\n|---|\n| y |", " and *more*"}) {
    b.append_text(streamed, delta);
    request(streamed, 40);
    request(streamed, 40);
    request(streamed, 12);
    request(table, 12);
    request(streamed, 12);
  }
  b.settle(streamed);
  request(streamed, 12);
  b.set_text(plain, "now a `new` text");
  request(plain, 12);
  request(plain, 12);
  request(gone, 12);
  prune_caches(cache, shorter.transcript());
  EXPECT_FALSE(cache.has_markdown(gone, 0));
  request(plain, 12);
  request(streamed, 12);
  request(table, 40);
}

TEST(LayoutCache, PlainRowsSurviveAnAppend) {
  TranscriptBuilder b;
  b.streaming(std::string(kMarkdownMaxSource, 'a') + "\n" + std::string(30, 'b'));
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  const Transcript& t = b.transcript();
  (void)walk_down(cache, t, RowAnchor::header(id), 1000);
  b.append_text(id, "ccc");

  struct Case {
    RowAnchor anchor;
    bool hit;
  };
  const Case cases[] = {
      {RowAnchor::plain_line(id, 0), true},       // ends inside the old text
      {RowAnchor::plain_line(id, 65000), true},   // its successor is the line break's row
      {RowAnchor::plain_line(id, 65537), false},  // ended the old text
      {RowAnchor::header(id), false},             // an assistant's header is redone
  };
  for (const Case& c : cases) {
    const std::uint64_t hits = cache.row_hits();
    const std::optional<CachedRow> row = layout_row(cache, t, c.anchor, 1000);
    ASSERT_TRUE(row);
    EXPECT_EQ(cache.row_hits() == hits + 1, c.hit) << c.anchor.offset;
  }
  EXPECT_EQ(testing::row_text(layout_row(cache, t, RowAnchor::plain_line(id, 65537), 1000)->row),
            std::string(30, 'b') + "ccc");
}

TEST(LayoutCache, WidthChangeRenewsIdentityOnlyWithTables) {
  TranscriptBuilder b;
  b.assistant("plain words only");
  b.assistant("| a | b |\n|---|---|\n| 1 | 2 |\n");
  TranscriptLayoutCache cache;
  const TranscriptEntry& plain = *b.transcript().entry(0);
  const TranscriptEntry& table = *b.transcript().entry(1);
  const std::uint64_t plain_identity = markdown_presentation(cache, plain, 40)->identity;
  const std::uint64_t table_identity = markdown_presentation(cache, table, 40)->identity;
  EXPECT_EQ(markdown_presentation(cache, plain, 30)->identity, plain_identity);
  EXPECT_NE(markdown_presentation(cache, table, 30)->identity, table_identity);
  // The width is part of every row key: rows are laid out again all the same.
  ASSERT_TRUE(layout_row(cache, b.transcript(), RowAnchor::header(0), 40));
  const std::uint64_t misses = cache.row_misses();
  ASSERT_TRUE(layout_row(cache, b.transcript(), RowAnchor::header(0), 30));
  EXPECT_EQ(cache.row_misses(), misses + 1);
}

TEST(LayoutCache, MarkdownEvictionKeepsTheCurrentRecord) {
  TranscriptBuilder b;
  for (std::size_t i = 0; i <= kMaxMarkdownRecords; ++i) b.assistant("answer " + std::to_string(i));
  TranscriptLayoutCache cache;
  for (const TranscriptEntry& entry : b.transcript().entries()) {
    (void)markdown_presentation(cache, entry, 20);
    EXPECT_TRUE(cache.has_markdown(entry.id, entry.layout_epoch));
  }
  EXPECT_EQ(cache.markdown_count(), kMaxMarkdownRecords);
  EXPECT_FALSE(cache.has_markdown(0, 0));
  EXPECT_TRUE(cache.has_markdown(1, 0));
  // A hit moves the record to the back: the next eviction takes entry 2, not entry 1.
  (void)markdown_presentation(cache, *b.transcript().entry(1), 20);
  (void)markdown_presentation(cache, *b.transcript().entry(0), 20);
  EXPECT_TRUE(cache.has_markdown(1, 0));
  EXPECT_FALSE(cache.has_markdown(2, 0));
}

TEST(LayoutCache, PruningForgetsGoneEntriesAndEntryEnds) {
  TranscriptBuilder full;
  full.user("one two three").assistant("answer").user("gone");
  TranscriptBuilder shorter;
  shorter.user("one two three").assistant("answer");
  TranscriptLayoutCache cache;
  (void)testing::dump_transcript(cache, full.transcript(), 4);
  ASSERT_GT(cache.row_count(), 0U);
  (void)card_presentation(cache, *full.transcript().entry(0));

  prune_caches(cache, shorter.transcript());
  std::uint64_t bytes = 0;
  std::size_t rows = 0;
  cache.for_each_row([&](const RowKey& key, const CachedRow& row) {
    ++rows;
    bytes += row_retained_bytes(row.row);
    EXPECT_NE(key.anchor.entry_id, 2U);
    ASSERT_TRUE(row.next);
    EXPECT_EQ(row.next->entry_id, key.anchor.entry_id);
    EXPECT_NE(row.next->kind, RowAnchorKind::Separator);
  });
  EXPECT_EQ(rows, cache.row_count());
  EXPECT_EQ(bytes, cache.row_bytes());
  EXPECT_GT(rows, 0U);
  EXPECT_FALSE(cache.has_markdown(2, 0));
  EXPECT_TRUE(cache.has_markdown(1, 0));
  // The rows are still the same after laying out what pruning dropped again.
  TranscriptLayoutCache fresh;
  EXPECT_EQ(testing::dump_transcript(cache, shorter.transcript(), 4),
            testing::dump_transcript(fresh, shorter.transcript(), 4));
}

TEST(LayoutCache, CardRecordsAreSharedUntilEvicted) {
  TranscriptBuilder b;
  for (std::size_t i = 0; i <= kMaxCardRecords; ++i) b.tool("bash");
  TranscriptLayoutCache cache;
  const auto first = card_presentation(cache, *b.transcript().entry(0));
  EXPECT_EQ(card_presentation(cache, *b.transcript().entry(0)), first);
  for (const TranscriptEntry& entry : b.transcript().entries()) {
    (void)card_presentation(cache, entry);
  }
  EXPECT_EQ(cache.card_count(), kMaxCardRecords);
  EXPECT_FALSE(cache.has_card(0, 0));
  EXPECT_EQ(cache.card_bytes(), kMaxCardRecords * card_byte_cost(*first));
  TranscriptBuilder text;
  text.user("no card");
  EXPECT_EQ(card_presentation(cache, *text.transcript().entry(0)), nullptr);
}

}  // namespace
}  // namespace nimb::tui::transcript_view
