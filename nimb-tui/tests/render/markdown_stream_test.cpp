// The incremental render of a streamed text: stable lines shared between calls, the tail parsed
// again, the full renders after "]:", the raw freeze of an endless block, settling, resets, the
// truncation freeze, and the epoch that tells consumers when lines they hold may have changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/markdown.hpp"
#include "render/markdown_dump.hpp"

namespace nimb::tui::testing {
namespace {

using markdown::render_cached;

std::vector<std::string> texts(const MarkdownRender& render) {
  std::vector<std::string> out;
  out.reserve(render.lines.size());
  for (const SharedMarkdownLine& line : render.lines) out.push_back(line_text(*line));
  return out;
}

TEST(MarkdownStream, EmptyTextGivesNoLines) {
  MarkdownRenderState state;
  const MarkdownRender render = render_cached(state, "", 0, 1, false);
  EXPECT_TRUE(render.lines.empty());
  EXPECT_EQ(render.stable_line_count, 0U);
  EXPECT_EQ(render.epoch, 0U);
}

TEST(MarkdownStream, GrowingParagraphStaysUnstableUntilSettled) {
  MarkdownRenderState state;
  const std::string text = "one growing paragraph";
  for (std::size_t n = 1; n <= text.size(); n += 5) {
    const MarkdownRender render = render_cached(state, text.substr(0, n), 0, 1, false);
    ASSERT_EQ(render.lines.size(), 1U);
    EXPECT_EQ(render.stable_line_count, 0U);
    EXPECT_EQ(line_text(*render.lines[0]), text.substr(0, n));
  }
  const MarkdownRender settled = render_cached(state, text, 0, 1, true);
  EXPECT_EQ(texts(settled), std::vector<std::string>{text});
  EXPECT_EQ(settled.stable_line_count, 1U);
  EXPECT_EQ(settled.epoch, 0U);
  EXPECT_EQ(state.stable_prefix, text.size());
}

TEST(MarkdownStream, CompleteBlocksStayTheSameObjectsAsTheTextGrows) {
  MarkdownRenderState state;
  const std::string text = "# Title\n\nfirst paragraph\n\n- a list\n- of items\n\nlast words here";
  std::vector<SharedMarkdownLine> previous;
  std::uint64_t previous_stable = 0;
  for (std::size_t n = 1; n <= text.size(); ++n) {
    const MarkdownRender render = render_cached(state, text.substr(0, n), 0, 7, false);
    ASSERT_GE(render.stable_line_count, previous_stable) << n;
    for (std::size_t i = 0; i < previous_stable; ++i) {
      EXPECT_EQ(render.lines[i].get(), previous[i].get()) << "line " << i << " at " << n;
    }
    // Only the text after the stable blocks is parsed again.
    EXPECT_EQ(render.source_bytes, n - render.parse_start);
    EXPECT_EQ(render.incremental_renders, 1U);
    previous = render.lines;
    previous_stable = render.stable_line_count;
  }
  // The list stays open while the line after it is unfinished: that line could still turn out
  // to be its next item.
  EXPECT_EQ(previous_stable, 2U);
  const std::size_t open_from = text.find("\n\n- a list");
  EXPECT_EQ(state.stable_prefix, open_from);
  const MarkdownRender settled = render_cached(state, text, 0, 7, true);
  EXPECT_EQ(settled.stable_line_count, 4U);
  EXPECT_EQ(settled.parse_start, open_from);
  EXPECT_EQ(settled.source_bytes, text.size() - open_from);
  EXPECT_EQ(settled.epoch, 0U);
  // The whole render gives the same lines.
  const auto whole = markdown::render(text, 0, {}).lines;
  EXPECT_EQ(dump(settled.lines), dump(whole));
}

TEST(MarkdownStream, ReferenceMarkRendersFromTheStartUntilSettled) {
  for (const std::string& text : {std::string("para\n\n[x]: /url\n\nsee [x] here"),
                                  std::string("para\n\ncode `a]:b` here\n\nmore")}) {
    MarkdownRenderState state;
    const std::size_t mark = text.find("]:");
    render_cached(state, text.substr(0, mark), 0, 1, false);
    EXPECT_EQ(state.epoch, 0U);
    MarkdownRender render = render_cached(state, text.substr(0, mark + 2), 0, 1, false);
    EXPECT_EQ(render.epoch, 1U) << text;
    for (std::size_t n = mark + 2; n <= text.size(); ++n) {
      render = render_cached(state, text.substr(0, n), 0, 1, false);
      EXPECT_EQ(render.stable_line_count, 0U);
      EXPECT_EQ(render.full_renders, 1U);
      EXPECT_EQ(render.parse_start, 0U);
    }
    EXPECT_EQ(render.epoch, 1U);
    const MarkdownRender settled = render_cached(state, text, 0, 1, true);
    EXPECT_EQ(settled.stable_line_count, settled.lines.size());
    EXPECT_FALSE(state.reference_definitions_seen);
    EXPECT_EQ(dump(settled.lines), rendered(text));
    // Settled and complete: another call only hands the stored lines back.
    const MarkdownRender again = render_cached(state, text, 0, 1, true);
    EXPECT_EQ(again.lines, settled.lines);
    EXPECT_EQ(again.lines_rendered, 0U);
  }
}

std::string comment_lines(std::size_t bytes) {
  std::string code;
  while (code.size() < bytes) code += "// " + std::string(45, 'c') + "\n";
  return code;
}

TEST(MarkdownStream, EndlessFenceIsFrozenAsRawSourceUntilSettled) {
  MarkdownRenderState state;
  const std::string open = "```c\n" + comment_lines(20000);
  const MarkdownRender streaming = render_cached(state, open, 0, 1, false);
  ASSERT_EQ(streaming.lines.size(), 2U);
  EXPECT_EQ(streaming.epoch, 1U);
  EXPECT_TRUE(state.raw_chunk_present);
  // The raw chunk ends after the first line feed at or after 8192 bytes before the end.
  const std::size_t window = open.size() - markdown::kRawFreezeTail;
  const std::size_t cut = open.find('\n', window) + 1;
  const MarkdownLine& raw = *streaming.lines[0];
  ASSERT_EQ(raw.spans.size(), 1U);
  EXPECT_EQ(raw.spans[0].text, open.substr(0, cut));
  EXPECT_EQ(raw.spans[0].style, SpanStyle{});
  EXPECT_EQ(raw.source_start, 0U);
  EXPECT_EQ(raw.source_end, cut);
  EXPECT_EQ(streaming.stable_line_count, 1U);
  EXPECT_EQ(streaming.parse_start, cut);
  // The rest is parsed on its own from the cut: without its fence it is a paragraph.
  EXPECT_EQ(line_text(*streaming.lines[1]), open.substr(cut, open.size() - cut - 1));

  const std::string closed = open + "```\n";
  const MarkdownRender settled = render_cached(state, closed, 0, 1, true);
  // Once for dropping the raw chunk, once for highlighted code where the tail showed none.
  EXPECT_EQ(settled.epoch, 3U);
  EXPECT_FALSE(state.raw_chunk_present);
  ASSERT_EQ(settled.lines.size(), 1U);
  EXPECT_EQ(settled.code.highlighted_blocks, 1U);
  EXPECT_EQ(settled.lines[0]->spans.front().style.highlight, HighlightClass::Comment);
}

// A paragraph without line breaks streamed in small deltas is frozen at every render once past
// 8 KiB. The frozen source is one raw line, as when the same text is rendered at once: the lines
// match a single render of the text so far, and the render budget's line count is not spent on a
// line per delta.
TEST(MarkdownStream, SourceFrozenOverManyRendersIsOneRawLine) {
  std::string text;
  for (int i = 0; text.size() < 9500; ++i) text += "word" + std::to_string(i % 97) + " *em* ";
  MarkdownRenderState streamed;
  std::uint64_t epoch = 0;
  for (std::size_t n = 8000; n <= text.size(); n += 5) {
    const std::string so_far = text.substr(0, n);
    const MarkdownRender render = render_cached(streamed, so_far, 0, 1, false);
    if (n % 250 != 0 && n + 5 <= text.size()) {
      if (n > markdown::kRawFreezeTail) {
        EXPECT_EQ(render.epoch, ++epoch) << n;
      }
      continue;
    }
    MarkdownRenderState fresh;
    const MarkdownRender once = render_cached(fresh, so_far, 0, 1, false);
    ASSERT_EQ(render.lines.size(), once.lines.size()) << n;
    for (std::size_t i = 0; i < once.lines.size(); ++i) {
      EXPECT_EQ(*render.lines[i], *once.lines[i]) << n << ", line " << i;
    }
    EXPECT_EQ(render.stable_line_count, once.stable_line_count) << n;
    if (n > markdown::kRawFreezeTail) epoch = render.epoch;
  }
}

// A block kept open only because the line after it is unfinished is complete: however long that
// line grows, and whether the text came in pieces or whole, the raw freeze leaves the block alone.
// Below the limit the streamed lines are those of the whole text rendered at once; had the freeze
// cut into the block, its closing fence would open a fence of its own and the prose after it would
// show as code.
TEST(MarkdownStream, BlockBeforeAnUnfinishedLineIsNeverFrozen) {
  std::string prose;
  while (prose.size() < 3000) prose += "plain words of *prose* here ";
  for (const std::string& before : {"```c\n" + comment_lines(7000) + "```\n\n",
                                    std::string("intro with **bold**\n\n- a list\n- item\n\n")}) {
    MarkdownRenderState state;
    for (std::size_t n = 0; n <= prose.size(); n += 50) {
      const std::string text = before + prose.substr(0, n);
      const MarkdownRender render = render_cached(state, text, 0, 1, false);
      if (text.size() - before.size() <= markdown::kRawFreezeTail) {
        ASSERT_TRUE(dump(render.lines) == dump(markdown::render(text, 0, {}).lines))
            << "the streamed lines differ from the whole render after " << n << " bytes of prose";
      }
    }
    // Past the limit the long line is frozen, and only it: the blocks before it render as they
    // do at once, and the raw chunk starts where the line does. So it is for a state that meets
    // the text whole, as one rebuilt in mid-stream does.
    std::string text = before + prose;
    while (text.size() - before.size() <= markdown::kRawFreezeTail + 100) text += prose;
    const auto whole = markdown::render(before, 0, {}).lines;
    MarkdownRenderState fresh;
    for (MarkdownRenderState* const at : {&state, &fresh}) {
      const MarkdownRender render = render_cached(*at, text, 0, 1, false);
      ASSERT_TRUE(at->raw_chunk_present);
      ASSERT_GT(render.lines.size(), whole.size());
      EXPECT_EQ(dump(std::span(render.lines).first(whole.size())), dump(whole))
          << (at == &fresh ? "fresh" : "streamed");
      const MarkdownLine& raw = *render.lines[whole.size()];
      EXPECT_TRUE(raw.raw_chunk);
      EXPECT_GE(raw.source_start, before.size() - 2);
    }
  }
}

TEST(MarkdownStream, EpochRisesWhenNewlyStableCodeIsHighlightedUnseen) {
  // Closed while still the tail: the same highlighted line becomes stable, nothing to redo.
  MarkdownRenderState seen;
  render_cached(seen, "```c\nint x;\n```", 0, 1, false);
  const MarkdownRender kept = render_cached(seen, "```c\nint x;\n```\n\nmore\n", 0, 1, false);
  EXPECT_EQ(kept.stable_line_count, 1U);
  EXPECT_EQ(kept.epoch, 0U);
  // Plain while open, highlighted once stable: lines a consumer holds changed.
  MarkdownRenderState unseen;
  render_cached(unseen, "```c\nint x;\n", 0, 1, false);
  const MarkdownRender changed = render_cached(unseen, "```c\nint x;\n```\n\nmore\n", 0, 1, false);
  EXPECT_EQ(changed.stable_line_count, 1U);
  EXPECT_EQ(changed.epoch, 1U);
}

TEST(MarkdownStream, NewlyStableTableRaisesTheEpoch) {
  MarkdownRenderState state;
  render_cached(state, "|a|b|\n|-|-|\n|c|d|", 0, 1, false);
  const MarkdownRender render = render_cached(state, "|a|b|\n|-|-|\n|c|d|\n\nnext\n", 0, 1, false);
  EXPECT_EQ(render.stable_line_count, 1U);
  EXPECT_EQ(render.epoch, 1U);
}

TEST(MarkdownStream, NewIdentityOrShorterTextStartsOver) {
  MarkdownRenderState state;
  render_cached(state, "a\n\nb\n\nc", 0, 1, false);
  render_cached(state, "a\n\nb\n\nc]:", 0, 1, false);  // raises the epoch
  ASSERT_EQ(state.epoch, 1U);
  const MarkdownRender renewed = render_cached(state, "a\n\nb\n\nc", 0, 2, false);
  EXPECT_EQ(renewed.epoch, 0U);
  EXPECT_EQ(renewed.parse_start, 0U);
  EXPECT_EQ(texts(renewed), (std::vector<std::string>{"a", "b", "c"}));

  render_cached(state, "a\n\nb\n\nc\n\n```c\n" + comment_lines(9000), 0, 2, false);
  ASSERT_EQ(state.epoch, 1U);
  ASSERT_GT(state.stable_prefix, 4U);
  const MarkdownRender shorter = render_cached(state, "x\n\ny", 0, 2, false);
  EXPECT_EQ(shorter.epoch, 0U);
  EXPECT_EQ(texts(shorter), (std::vector<std::string>{"x", "y"}));
}

TEST(MarkdownStream, TruncatedRenderStaysTheSameUntilReset) {
  std::string text;
  std::vector<std::size_t> starts;
  for (int i = 0; i < 3000; ++i) {
    starts.push_back(text.size());
    text += "p" + std::to_string(i) + "\n\n";
  }
  MarkdownRenderState state;
  MarkdownRender render;
  std::size_t cut_at = 0;  // the first length whose render is truncated
  for (std::size_t n = 512; n <= text.size(); n += 512) {
    render = render_cached(state, text.substr(0, n), 0, 1, false);
    if (cut_at == 0 && render.lines.back()->truncation_notice) {
      cut_at = n;
      EXPECT_EQ(render.epoch, 1U);
    }
  }
  ASSERT_NE(cut_at, 0U);
  ASSERT_EQ(render.lines.size(), 2048U);
  const MarkdownLine& notice = *render.lines.back();
  EXPECT_TRUE(notice.truncation_notice);
  EXPECT_EQ(notice.source_start, starts[2047]);
  EXPECT_EQ(notice.source_end, cut_at);
  EXPECT_EQ(render.epoch, 1U);
  EXPECT_EQ(render.stable_line_count, 2048U);

  const MarkdownRender later = render_cached(state, text + "more text", 0, 1, true);
  EXPECT_EQ(later.epoch, 1U);
  EXPECT_EQ(later.lines, render.lines);
}

}  // namespace
}  // namespace nimb::tui::testing
