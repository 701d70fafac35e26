// Scrolling: following the tail, paging, history boundaries and shortfall, the probes, the
// scrollbar thumb, re-anchoring, and a property check that walking up retraces walking down.
#include "render/transcript_scroll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nimb/term/unicode.hpp"
#include "property_rounds.hpp"
#include "render/row_dump.hpp"
#include "render/transcript_builder.hpp"
#include "render/transcript_rows.hpp"
#include "text/ui.hpp"

namespace nimb::tui::transcript_view {
namespace {

using testing::dump_row;
using testing::finished_card;
using testing::numbered_lines;
using testing::same_anchor;
using testing::TranscriptBuilder;
using testing::walk_down;

// Every row of the transcript from the top, at `width`.
std::vector<RowAnchor> all_anchors(TranscriptLayoutCache& cache, const Transcript& t,
                                   std::uint64_t width) {
  std::vector<RowAnchor> out;
  // An empty transcript has no first entry to start the walk from.
  if (t.entries().empty()) return out;
  for (const CachedRow& row :
       walk_down(cache, t, RowAnchor::header(t.entries().front().id), width)) {
    out.push_back(row.row.anchor);
  }
  return out;
}

// Rows above the top row, counted by walking down from the top.
std::size_t index_of(TranscriptLayoutCache& cache, const Transcript& t, const TranscriptScroll& s) {
  const std::vector<RowAnchor> anchors = all_anchors(cache, t, s.width);
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (same_anchor(anchors[i], *s.anchor)) return i;
  }
  // An anchor missing from the walk fails the test and reports position 0.
  ADD_FAILURE() << "anchor not in the transcript";
  return 0;
}

// A default scroll state sized to `width` by `height`; the remaining fields keep their defaults.
TranscriptScroll sized(std::uint64_t width, std::uint64_t height) {
  TranscriptScroll s;
  s.width = width;
  s.height = height;
  return s;
}

// A stale anchor on an empty transcript is cleared by `visible_rows`. Home then moves nothing.
// RevalidateOrTop, with no row to land on, turns following back on.
TEST(TranscriptScroll, EmptyTranscript) {
  const Transcript t;
  TranscriptLayoutCache cache;
  TranscriptScroll s = sized(20, 5);
  s.anchor = RowAnchor::header(3);
  EXPECT_TRUE(visible_rows(s, t, cache).empty());
  EXPECT_FALSE(s.anchor);
  s.follow_tail = false;
  EXPECT_EQ(scroll(s, ScrollKind::Home, 0, t, cache, false).moved, 0U);
  EXPECT_FALSE(s.anchor);
  scroll(s, ScrollKind::RevalidateOrTop, 0, t, cache, false);
  EXPECT_TRUE(s.follow_tail);
  // With no rows there is no thumb, and `reaches_top` is false.
  EXPECT_FALSE(scrollbar_thumb(s, t, cache, {}));
  EXPECT_FALSE(reaches_top(s, t, cache));
}

TEST(TranscriptScroll, PagesByHeight) {
  TranscriptBuilder b;
  b.user(numbered_lines(40));  // header and 41 body rows
  const Transcript& t = b.transcript();
  struct Case {
    std::uint64_t height;
    std::uint64_t page;
  };
  // A page is one row less than the height, but at least one: heights 0 and 1 page by 1, height 10
  // by 9.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{10, 9}}) {
    SCOPED_TRACE(c.height);
    TranscriptLayoutCache cache;
    TranscriptScroll s = sized(20, c.height);
    (void)visible_rows(s, t, cache);
    const std::size_t tail = index_of(cache, t, s);
    ScrollOutcome up = scroll(s, ScrollKind::PageUp, 0, t, cache, false);
    EXPECT_EQ(up.requested, c.page);
    EXPECT_EQ(up.moved, c.page);
    // Each scroll bumps the generation: 1 after the page up, 2 after the page down.
    EXPECT_EQ(up.generation, 1U);
    EXPECT_FALSE(s.follow_tail);
    EXPECT_EQ(index_of(cache, t, s), tail - c.page);
    const ScrollOutcome down = scroll(s, ScrollKind::PageDown, 0, t, cache, false);
    EXPECT_EQ(down.requested, c.page);
    EXPECT_EQ(down.generation, 2U);
    // Back at the tail position: following again.
    EXPECT_TRUE(s.follow_tail);
    EXPECT_FALSE(s.anchor);
  }
}

TEST(TranscriptScroll, LinesZeroAndRevalidationGenerations) {
  TranscriptBuilder b;
  b.user(numbered_lines(10));
  TranscriptLayoutCache cache;
  TranscriptScroll s = sized(20, 3);
  // A zero-line scroll requests and moves nothing but still bumps the generation to 1.
  EXPECT_EQ(scroll(s, ScrollKind::Lines, 0, b.transcript(), cache, false),
            (ScrollOutcome{0, 0, 1}));
  // Revalidate leaves the generation where it was.
  EXPECT_EQ(scroll(s, ScrollKind::Revalidate, 0, b.transcript(), cache, false).generation, 1U);
  // Moving up two lines from the tail of 12 rows at height 3 requests and moves 2, and the
  // generation becomes 2.
  EXPECT_EQ(scroll(s, ScrollKind::Lines, -2, b.transcript(), cache, false),
            (ScrollOutcome{2, 2, 2}));
  // The generation wraps from the maximum to 0 instead of saturating.
  s.generation = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(scroll(s, ScrollKind::Tail, 0, b.transcript(), cache, false).generation, 0U);
}

TEST(TranscriptScroll, PageUpWhenEverythingFits) {
  TranscriptBuilder b;
  b.user("hi").assistant("there");
  TranscriptLayoutCache cache;
  TranscriptScroll s = sized(20, 10);
  // Header and body for each of the two entries, plus one separator between them, make 5 rows.
  EXPECT_EQ(visible_rows(s, b.transcript(), cache).size(), 5U);
  const ScrollOutcome out = scroll(s, ScrollKind::PageUp, 0, b.transcript(), cache, false);
  EXPECT_EQ(out.moved, 0U);
  EXPECT_TRUE(s.follow_tail);
  // Home on a view whose whole transcript fits keeps following.
  scroll(s, ScrollKind::Home, 0, b.transcript(), cache, false);
  EXPECT_TRUE(s.follow_tail);
  // No thumb is drawn while the whole transcript fits the view.
  EXPECT_FALSE(scrollbar_thumb(s, b.transcript(), cache, visible_rows(s, b.transcript(), cache)));
}

TEST(TranscriptScroll, HistoryBoundaryStopsUpwardMoves) {
  // Entry 1 (the five-line prompt) is flagged as the history boundary, and the test runs with and
  // without projection.
  for (const bool projection : {false, true}) {
    SCOPED_TRACE(projection);
    TranscriptBuilder b;
    b.user("old");
    b.user(numbered_lines(5)).boundary();
    b.user(numbered_lines(10));
    b.projection(projection);
    TranscriptLayoutCache cache;
    TranscriptScroll s = sized(20, 3);
    // A 100-line upward request asks for more than the 26 rows above the tail view, so it ends
    // where upward moves stop.
    const ScrollOutcome out = scroll(s, ScrollKind::Lines, -100, b.transcript(), cache, false);
    // With projection the view stops on the flagged entry's separator and further upward moves
    // report 0. Without it, the view reaches the first entry's header and no boundary is reported.
    if (projection) {
      // Stops on the flagged entry's last row, its separator, and moves no further.
      EXPECT_TRUE(same_anchor(*s.anchor, RowAnchor::separator(1)));
      EXPECT_EQ(scroll(s, ScrollKind::Lines, -5, b.transcript(), cache, false).moved, 0U);
      EXPECT_TRUE(history_boundary_in_view(s, b.transcript(), cache));
    } else {
      EXPECT_TRUE(same_anchor(*s.anchor, RowAnchor::header(0)));
      EXPECT_FALSE(history_boundary_in_view(s, b.transcript(), cache));
    }
    EXPECT_GT(out.moved, 0U);
  }
}

TEST(TranscriptScroll, ShortfallWithNewerHistoryPending) {
  TranscriptBuilder b;
  b.user(numbered_lines(20));
  const Transcript& t = b.transcript();
  TranscriptLayoutCache counting;
  const std::size_t rows = all_anchors(counting, t, 20).size();
  {
    TranscriptLayoutCache cache;
    TranscriptScroll s = sized(20, 5);
    // The last argument set to true lets a downward move run past the tail position, until the
    // last row is at the top.
    scroll(s, ScrollKind::Home, 0, t, cache, true);
    const ScrollOutcome out = scroll(s, ScrollKind::Lines, 100, t, cache, true);
    // Moved is rows - 1, and the shortfall is what remains of the 100 requested. Following stays
    // off.
    EXPECT_EQ(out.moved, rows - 1);
    EXPECT_EQ(out.shortfall(), 100 - (rows - 1));
    EXPECT_FALSE(s.follow_tail);
    EXPECT_EQ(index_of(cache, t, s), rows - 1);  // the very last row at the top
  }
  {
    TranscriptLayoutCache cache;
    TranscriptScroll s = sized(20, 5);
    scroll(s, ScrollKind::Home, 0, t, cache, false);
    const ScrollOutcome out = scroll(s, ScrollKind::Lines, 100, t, cache, false);
    // With the last argument false, the move stops at the tail position, rows - height below the
    // top, and following resumes.
    EXPECT_EQ(out.moved, rows - 5);  // up to the tail position, then following
    EXPECT_TRUE(s.follow_tail);
  }
}

TEST(TranscriptScroll, ReachesTopCountsRowsAbove) {
  TranscriptBuilder b;
  b.user(numbered_lines(20));
  TranscriptLayoutCache cache;
  TranscriptScroll s = sized(20, 4);
  scroll(s, ScrollKind::Home, 0, b.transcript(), cache, false);
  // Height 4. Each pass scrolls down one more row, so `reaches_top` holds while 0 to 3 rows lie
  // above the top row and fails from 4 on.
  for (std::size_t above = 0; above <= 6; ++above) {
    SCOPED_TRACE(above);
    EXPECT_EQ(reaches_top(s, b.transcript(), cache), above < 4);
    scroll(s, ScrollKind::Lines, 1, b.transcript(), cache, false);
  }
}

TEST(TranscriptScroll, ReanchoringKeepsTheTopRow) {
  {
    SCOPED_TRACE("Markdown without tables keeps its rendered offset, with tables its source");
    TranscriptBuilder b;
    b.assistant("alpha beta gamma delta\n\n| k | v |\n|---|---|\n| epsilon | zeta |\n");
    TranscriptLayoutCache cache;
    // At width 8, the first Markdown row with a nonzero rendered offset is some row after the
    // first one.
    const std::vector<RowAnchor> anchors = all_anchors(cache, b.transcript(), 8);
    const auto second = std::ranges::find_if(anchors, [](const RowAnchor& a) {
      return a.kind == RowAnchorKind::MarkdownLine && a.rendered_offset > 0;
    });
    ASSERT_NE(second, anchors.end());
    for (const std::uint64_t width : {6U, 30U}) {
      // Reanchoring at a narrower and a wider width moves the anchor to the row containing its
      // text. That row starts at or before the old source offset.
      const std::optional<RowAnchor> moved = reanchor(b.transcript(), cache, *second, width, false);
      ASSERT_TRUE(moved);
      const std::optional<CachedRow> row = layout_row(cache, b.transcript(), *moved, width);
      ASSERT_TRUE(row);
      // The source text at the old top is inside the new top row.
      EXPECT_LE(row->row.spans.front().source_start, second->offset);
      EXPECT_LE(moved->offset, second->offset);
    }
  }
  {
    SCOPED_TRACE("a plain anchor beyond a shortened text lands on its last row");
    TranscriptBuilder b;
    b.user(numbered_lines(10)).user("next");
    TranscriptLayoutCache cache;
    // Offset 60 lies inside the ten-line text. After the text shrinks, offset 60 lies past its
    // end.
    const RowAnchor deep = RowAnchor::plain_line(0, 60);
    b.set_text(0, "short\ntext");
    const std::optional<RowAnchor> moved = reanchor(b.transcript(), cache, deep, 20, true);
    ASSERT_TRUE(moved);
    // The anchor lands on offset 6, the start of "text" after "short\n", which is the last row.
    EXPECT_TRUE(same_anchor(*moved, RowAnchor::plain_line(0, 6)));
  }
  {
    SCOPED_TRACE("a card row folded into a group lands on the summary");
    TranscriptBuilder b;
    b.tool(finished_card("read", ToolCardState::Completed, "a", numbered_lines(3)));
    b.tool(finished_card("bash", ToolCardState::Completed, "b", numbered_lines(3)));
    TranscriptLayoutCache cache;
    // A read followed by a bash does not form a group. With entry 0 expanded, body row 7 exists
    // and reanchors to itself.
    cache.folds().expand_entry(0);
    const RowAnchor body = RowAnchor::card_row(0, CardSection::Body, 7);
    ASSERT_TRUE(layout_row(cache, b.transcript(), body, 20));
    EXPECT_TRUE(same_anchor(*reanchor(b.transcript(), cache, body, 20, true), body));
    TranscriptBuilder grouped;
    grouped.tool(finished_card("read", ToolCardState::Completed, "a", numbered_lines(3)));
    grouped.tool(finished_card("read", ToolCardState::Completed, "b", numbered_lines(3)));
    grouped.tool(finished_card("read", ToolCardState::Completed, "c", numbered_lines(3)));
    TranscriptLayoutCache grouped_cache;
    // Three reads collapse into one group. A body row of the middle card then reanchors to the
    // summary at the first card's header.
    EXPECT_TRUE(same_anchor(*reanchor(grouped.transcript(), grouped_cache,
                                      RowAnchor::card_row(1, CardSection::Body, 7), 20, true),
                            RowAnchor::header(0)));
  }
  {
    SCOPED_TRACE("a lost anchor follows the tail on Revalidate");
    TranscriptBuilder b;
    b.user("x");
    TranscriptLayoutCache cache;
    TranscriptScroll s = sized(20, 2);
    s.follow_tail = false;
    // Entry 42 does not exist. Revalidate then falls back to following the tail, while
    // RevalidateOrTop lands on the first header without following.
    s.anchor = RowAnchor::header(42);
    scroll(s, ScrollKind::Revalidate, 0, b.transcript(), cache, false);
    EXPECT_TRUE(s.follow_tail);
    s.follow_tail = false;
    s.anchor = RowAnchor::header(42);
    scroll(s, ScrollKind::RevalidateOrTop, 0, b.transcript(), cache, false);
    EXPECT_FALSE(s.follow_tail);
    EXPECT_TRUE(same_anchor(*s.anchor, RowAnchor::header(0)));
  }
}

// "new ↓" is for content that arrives below the view's last row: what changes above that row was
// seen or scrolled past.
TEST(TranscriptScroll, NewContentBelowOnlyForChangesBelowTheLastRow) {
  struct Case {
    const char* name;
    std::string last_row;  // the text of the view's last row; empty: the transcript ends in view
    std::function<void(Transcript&)> change;
    bool flag;
  };
  constexpr std::int64_t kTurn = 1;
  // Each call names the card later settled by `settle` with the same id.
  const auto make_call = [](std::string_view id) {
    return testing::live_call(id, "bash", {{"command", "make"}});
  };
  const auto settle = [](std::string_view id) {
    return [id](Transcript& t) { t.apply_tool_result(testing::live_result(id, "bash", "ok\n")); };
  };
  const auto stream = [](Transcript& t) { t.append_assistant_text(kTurn, "more\n"); };
  const Case cases[] = {
      {"a card above the view settles", "c3", settle("above"), false},
      {"a card in the view settles", "c3", settle("inside"), false},
      {"a card below the view settles", "c3", settle("below"), true},
      {"the answer below the view streams on", "c3", stream, true},
      {"a prompt arrives below the view", "c3", [](Transcript& t) { t.push_user_prompt("next"); },
       true},
      {"the answer that ends the view streams on past it", "d3", stream, true},
      {"a card above settles while the answer ends the view", "d3", settle("above"), false},
      {"the answer grows within a view that shows the end", "", stream, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    // Layout from the top: prompt a, card "above", prompt b (the view's top), card "inside",
    // six-line prompt c, card "below", and a six-line answer d.
    t.push_user_prompt(numbered_lines(3, "a"));
    t.start_tool_call(make_call("above"));
    const std::uint64_t top = t.push_user_prompt(numbered_lines(3, "b"));
    t.start_tool_call(make_call("inside"));
    t.push_user_prompt(numbered_lines(6, "c"));
    t.start_tool_call(make_call("below"));
    t.append_assistant_text(kTurn, numbered_lines(6, "d"));

    TranscriptLayoutCache cache;
    // Height stays 100 when no last row is named, so the view reaches the end of the transcript.
    std::uint64_t height = 100;
    const std::vector<CachedRow> rows = walk_down(cache, t, RowAnchor::header(top), 40);
    // The height is chosen so the named row is the view's last one.
    for (std::size_t i = 0; i < rows.size() && !c.last_row.empty(); ++i) {
      if (testing::row_text(rows[i].row) == c.last_row) height = i + 1;
    }
    // The assert requires rows below the view, so the change can land below it.
    ASSERT_TRUE(c.last_row.empty() || height < rows.size());
    TranscriptScroll s = sized(40, height);
    s.follow_tail = false;
    s.anchor = RowAnchor::header(top);
    (void)visible_rows(s, t, cache);

    c.change(t);
    // Revalidating after the change must keep the anchor, not follow the tail. It reports new
    // content only when something changed below the view's last row.
    scroll(s, ScrollKind::Revalidate, 0, t, cache, false);
    EXPECT_FALSE(s.follow_tail);
    EXPECT_EQ(s.new_content_below, c.flag);
    if (!c.flag) continue;
    // Told once, it stays until the view follows the tail again.
    t.apply_tool_result(testing::live_result("above", "bash", "ok\n"));
    scroll(s, ScrollKind::Revalidate, 0, t, cache, false);
    EXPECT_TRUE(s.new_content_below);
    scroll(s, ScrollKind::Tail, 0, t, cache, false);
    EXPECT_FALSE(s.new_content_below);
  }
}

TEST(TranscriptScroll, ScrollbarThumb) {
  TranscriptBuilder b;
  // Four prompts of ten body rows, each with a header and all but the last with a separator, make
  // 47 rows.
  for (int i = 0; i < 4; ++i) b.user(numbered_lines(9));
  const Transcript& t = b.transcript();
  TranscriptLayoutCache cache;
  TranscriptScroll s = sized(20, 5);
  std::vector<TranscriptRow> rows = visible_rows(s, t, cache);
  std::optional<std::pair<double, double>> thumb = scrollbar_thumb(s, t, cache, rows);
  ASSERT_TRUE(thumb);
  EXPECT_LT(thumb->first, 1.0);
  // While following, the thumb's end is exactly 1.0.
  EXPECT_EQ(thumb->second, 1.0);  // following: the bottom is the end

  scroll(s, ScrollKind::Home, 0, t, cache, false);
  rows = visible_rows(s, t, cache);
  thumb = scrollbar_thumb(s, t, cache, rows);
  ASSERT_TRUE(thumb);
  // At Home the thumb starts at 0. Its end lies below 0.25, since 5 of 47 rows show.
  EXPECT_EQ(thumb->first, 0.0);
  EXPECT_GT(thumb->second, 0.0);
  EXPECT_LT(thumb->second, 0.25);
  // Paging down with the last argument true can run past the tail position, but the thumb stays
  // ordered and within 1.
  for (int i = 0; i < 8; ++i) {
    scroll(s, ScrollKind::PageDown, 0, t, cache, true);
    rows = visible_rows(s, t, cache);
    thumb = scrollbar_thumb(s, t, cache, rows);
    ASSERT_TRUE(thumb);
    EXPECT_LE(thumb->first, thumb->second);
    EXPECT_LE(thumb->second, 1.0);
  }
  // The separator of entry 2 gives 3.0, and an unknown entry gives no fraction.
  EXPECT_EQ(anchor_fraction(t, cache, RowAnchor::separator(2)), 3.0);
  EXPECT_EQ(anchor_fraction(t, cache, RowAnchor::header(9)), std::nullopt);
}

// ---- property: walking up retraces walking down; rows keep the text ----

std::string describe(const RowAnchor& a) {
  // Joins kind, entry id, both offsets and section into a key for failure traces.
  return std::to_string(static_cast<int>(a.kind)) + ":" + std::to_string(a.entry_id) + ":" +
         std::to_string(a.offset) + ":" + std::to_string(a.rendered_offset) + ":" +
         std::to_string(static_cast<int>(a.section));
}

std::string random_text(std::mt19937& rng, std::size_t length) {
  // Whole pieces are appended until the length is reached, so a text can overrun `length` by up to
  // one piece. The pieces mix words, white space, each line ending, multibyte sequences, a control
  // byte and Markdown markers.
  static const std::vector<std::string> pieces = {
      "a",   "b",        "word",         " ",         "  ",   "\n",           "\r\n",
      "\t",  "\xC3\xA9", "\xE3\x81\x82", "e\xCC\x81", "\x01", "\xE2\x80\xAE", "**b**",
      "`c`", "- ",       "# ",           "\n\n",      "/",    "x\r"};
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  while (text.size() < length) text += pieces[pick(rng)];
  return text;
}

// The non-white-space characters of `text`, unsafe ones as U+FFFD.
std::string kept_characters(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    // An undecodable byte is stepped over as length 1, so the loop always advances.
    const std::size_t length = std::max<std::size_t>(c.length, 1);
    // White space is skipped because wrapping drops or expands it. Unsafe characters are kept as
    // U+FFFD, as the rows show them.
    if (!term::is_white_space(c.scalar)) {
      if (display::is_unsafe_char(c.scalar)) {
        out += "\xEF\xBF\xBD";
      } else {
        out += text.substr(pos, length);
      }
    }
    pos += length;
  }
  return out;
}

// Six entries of random kinds and texts of up to `max_length` bytes.
void add_random_entries(TranscriptBuilder& b, std::mt19937& rng, std::size_t max_length) {
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  for (int i = 0; i < 6; ++i) {
    // Kinds 0 to 5: a prompt, an answer with thinking a third as long, a prompt with raw text, a
    // read card, a failed bash card, and an empty streaming answer.
    switch (kind(rng)) {
      case 0:
        b.user(random_text(rng, length(rng)));
        break;
      case 1:
        b.assistant(random_text(rng, length(rng))).thinking(random_text(rng, length(rng) / 3));
        break;
      case 2:
        b.user_as("raw", random_text(rng, length(rng)));
        break;
      case 3:
        b.tool(finished_card("read", ToolCardState::Completed, "f", random_text(rng, 80)));
        break;
      case 4:
        b.tool(finished_card("bash", ToolCardState::Failed, "cmd", random_text(rng, 200)));
        break;
      default:
        b.streaming("");
        break;
    }
  }
}

TEST(TranscriptScroll, PropertyWalkUpRetracesWalkDownAndRowsKeepText) {
  // A fixed seed makes each failing round reproducible.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 24; ++round) {
    TranscriptBuilder b;
    add_random_entries(b, rng, 300);
    const Transcript& t = b.transcript();
    TranscriptLayoutCache cache;
    for (const std::uint64_t id : b.ids()) {
      // Even rounds expand the even ids, so the walk sees both folded and unfolded thinking and
      // cards.
      if (round % 2 == 0 && id % 2 == 0) cache.folds().expand_entry(id);
    }
    // The widths are 1 to 12, then 29, 46, 63, 80, 97 and 114.
    for (std::uint64_t width = 1; width <= 120; width += (width < 12 ? 1 : 17)) {
      SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(width));
      const std::vector<CachedRow> down =
          walk_down(cache, t, RowAnchor::header(t.entries().front().id), width);
      ASSERT_FALSE(down.empty());
      // The walk must run to the last row, which has no `next`.
      ASSERT_FALSE(down.back().next);
      std::vector<RowAnchor> up{down.back().row.anchor};
      // Collecting up to one row more than the walk down lets the size check catch an upward walk
      // that overshoots the top.
      while (up.size() <= down.size()) {
        const std::optional<RowAnchor> above = previous_row(cache, t, up.back(), width);
        if (!above) break;
        up.push_back(*above);
      }
      // The trace is built before the checks, so any failure prints both walks.
      std::string trace;
      for (std::size_t i = 0; i < down.size(); ++i) {
        trace += std::to_string(i) + " " + describe(down[i].row.anchor) + " " +
                 dump_row(down[i].row) + "\n";
      }
      for (const RowAnchor& anchor : up) trace += "up " + describe(anchor) + "\n";
      ASSERT_EQ(up.size(), down.size()) << trace;
      // Walking up from the last row must visit exactly the rows of the walk down, in reverse
      // order.
      for (std::size_t i = 0; i < up.size(); ++i) {
        ASSERT_TRUE(same_anchor(up[i], down[down.size() - 1 - i].row.anchor))
            << "row " << down.size() - 1 - i << ": " << dump_row(down[down.size() - 1 - i].row);
      }

      // Tool entries are skipped. For each other entry, the body rows must keep every
      // non-white-space character of its text.
      for (const TranscriptEntry& entry : t.entries()) {
        if (entry.role == EntryRole::Tool) continue;
        std::string shown;
        std::string thought;
        for (const CachedRow& row : down) {
          if (row.row.anchor.entry_id != entry.id) continue;
          if (row.row.kind == RowKind::Body) shown += testing::row_text(row.row);
          if (row.row.anchor.kind == RowAnchorKind::ThinkingLine) {
            thought += testing::row_text(row.row);
          }
        }
        std::string source(display_text(entry));
        // For Markdown entries the source is the text of the presentation's spans, since markup is
        // not shown. Each line's length must equal its span bytes.
        if (markdown_eligible(entry)) {
          source.clear();
          const SharedMarkdownPresentation p = markdown_presentation(cache, entry, width);
          for (std::size_t l = 0; l < p->line_count(); ++l) {
            std::string line;
            for (const StyledSpan& span : p->line(l)->spans) line += span.text;
            EXPECT_EQ(p->line_length(l), line.size());
            source += line;
          }
        }
        EXPECT_EQ(kept_characters(shown), kept_characters(source)) << entry.id;
        // Thinking text is shown only for expanded entries.
        if (cache.folds().expanded_entries().contains(entry.id)) {
          EXPECT_EQ(kept_characters(thought), kept_characters(entry.thinking)) << entry.id;
        }
      }
    }
  }
}

// ---- property: rows shown while an answer streams are those of its text laid out afresh ----

std::string random_answer(std::mt19937& rng, std::size_t length) {
  // Pieces cover a heading, emphasis, a link, nested and ordered lists, a quote, fenced code, a
  // table, a rule, a tab, multibyte text and an unclosed emphasis.
  static const std::vector<std::string> pieces = {
      "## Step\n\n",
      "The *parser* reads **each** block and keeps `offsets` before it moves on. ",
      "a [link](https://example.com/docs) here ",
      "word ",
      "\n\n",
      "- first item with some words\n- second item\n  - nested item\n\n",
      "> A quoted remark that runs over\n> two lines.\n\n",
      "```rust\nfn main() {\n    let x = 42; // answer\n}\n```\n\n",
      "```\nplain code line that is somewhat long\n```\n",
      "| name | value |\n|:-----|------:|\n| a | 1 |\n| b | 22 |\n\n",
      "1. one\n2. two\n\n",
      "\xC3\xA9t\xC3\xA9 \xE3\x81\x82\xE3\x81\x84 ",
      "*open ",
      "\t",
      "---\n"};
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  while (text.size() < length) text += pieces[pick(rng)];
  return text;
}

std::string describe_row(const TranscriptRow& row) {
  // Each span's source range and line offset are appended, so a mismatch shows where the rows
  // part.
  std::string out = describe(row.anchor) + " " + dump_row(row);
  for (const StyledSpan& span : row.spans) {
    out += " [" + std::to_string(span.source_start) + "," + std::to_string(span.source_end) + "@" +
           std::to_string(span.line_offset) + "]";
  }
  return out;
}

std::string described(const std::vector<TranscriptRow>& rows) {
  std::string out;
  for (const TranscriptRow& row : rows) out += describe_row(row) + "\n";
  return out;
}

// The reference rows are cut afresh from the presentation the stream built: a cache that has
// rendered every revision and laid out no row.
// The view that follows the tail shows the last rows of the walk down from the top, whether the
// rows above its last one are found by a scan that starts from nothing, over rows already held,
// or over some of them; the walk down lays out in a cache of its own.
TEST(TranscriptScroll, PropertyFollowedViewShowsTheLastRowsOfTheWalkDown) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 16; ++round) {
    TranscriptBuilder b;
    add_random_entries(b, rng, 1200);
    const Transcript& t = b.transcript();
    // The walk down lays out in its own cache. Its rows are the reference for every height at this
    // width.
    for (const std::uint64_t width : {1, 7, 30, 80}) {
      TranscriptLayoutCache walked;
      std::vector<std::string> down;
      for (const CachedRow& row :
           walk_down(walked, t, RowAnchor::header(t.entries().front().id), width)) {
        down.push_back(dump_row(row.row));
      }
      TranscriptLayoutCache cache;
      for (const std::uint64_t height : {1, 5, 23, 90, 400}) {
        SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(width) +
                     " height " + std::to_string(height));
        // Heights 1 to 23 share one cache holding rows from the earlier heights. Height 90 starts
        // from an empty cache, and 400 reuses what 90 laid out.
        if (height == 90) cache = TranscriptLayoutCache();
        TranscriptScroll s = sized(width, height);
        std::vector<std::string> shown;
        for (const TranscriptRow& row : visible_rows(s, t, cache)) shown.push_back(dump_row(row));
        // A view taller than the transcript shows all of it.
        const std::size_t count = std::min<std::size_t>(height, down.size());
        EXPECT_EQ(shown, std::vector<std::string>(down.end() - static_cast<std::ptrdiff_t>(count),
                                                  down.end()));
      }
    }
  }
}

TEST(TranscriptScroll, PropertyStreamedRowsMatchFreshLayout) {
  std::mt19937 rng(20261215);
  // Each round streams a longer answer and compares every delta: the sanitized build stops after
  // the first three.
  const int rounds = testing::property_rounds(8, 3);
  for (int round = 0; round < rounds; ++round) {
    const std::string answer = random_answer(rng, 1200 + static_cast<std::size_t>(round) * 200);
    // Each append adds 1 to 48 bytes, clamped to what remains of the answer.
    std::uniform_int_distribution<std::size_t> delta(1, 48);
    for (const std::uint64_t width : {9, 31, 80}) {
      SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(width));
      TranscriptBuilder b;
      b.user("question").streaming("");
      const std::uint64_t id = b.last_id();
      const Transcript& t = b.transcript();
      const RowAnchor top = RowAnchor::header(t.entries().front().id);
      TranscriptLayoutCache cache;
      TranscriptLayoutCache presenter;
      TranscriptScroll scroll = sized(width, 12);
      const auto walk = [&](TranscriptLayoutCache& walked) {
        std::string out;
        for (const CachedRow& row : walk_down(walked, t, top, width)) {
          out += describe_row(row.row) + "\n";
        }
        return out;
      };
      const auto compare = [&](std::size_t length, bool whole_entry) {
        (void)markdown_presentation(presenter, *t.entry(id), width);
        const std::vector<TranscriptRow> shown = visible_rows(scroll, t, cache);
        // A copy keeps the presenter free of rows, so each comparison cuts rows afresh from the
        // same presentation.
        TranscriptLayoutCache fresh_cache = presenter;
        TranscriptScroll fresh = sized(width, 12);
        ASSERT_EQ(described(shown), described(visible_rows(fresh, t, fresh_cache)))
            << "after " << length << " bytes";
        if (!whole_entry) return;
        // A copy walks the whole entry, so the rows above the view are checked as well without
        // warming the cache the view streams into.
        TranscriptLayoutCache probe = cache;
        TranscriptLayoutCache fresh_probe = presenter;
        ASSERT_EQ(walk(probe), walk(fresh_probe)) << "after " << length << " bytes";
      };
      std::size_t deltas = 0;
      for (std::size_t length = 0; length < answer.size();) {
        const std::size_t step = std::min(delta(rng), answer.size() - length);
        b.append_text(id, std::string_view(answer).substr(length, step));
        length += step;
        // Every third delta also compares the whole entry.
        compare(length, ++deltas % 3 == 0);
        // An ASSERT inside `compare` returns only from the lambda, so this check stops the test
        // after the first mismatch.
        if (HasFatalFailure()) return;
      }
      // Settling the answer must give the same rows as a fresh layout, checked over the whole
      // entry.
      b.settle(id);
      compare(answer.size(), true);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace nimb::tui::transcript_view
