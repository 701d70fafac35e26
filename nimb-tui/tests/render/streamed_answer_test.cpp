// What streams is what settles: an answer fed to the transcript view delta by delta, with its rows
// walked after every delta as a frame does, shows once settled exactly the rows of the same final
// text laid out by a cache that never saw it stream; and the view that follows the tail shows after
// every delta the rows a cache that never saw the stream shows for the text so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "render/layout_cache.hpp"
#include "render/row_dump.hpp"
#include "render/transcript_builder.hpp"
#include "render/transcript_scroll.hpp"

namespace nimb::tui::testing {
namespace {

struct Answer {
  std::string_view name;
  std::string_view text;
};

constexpr Answer kAnswers[] = {
    {"a table with body rows",
     "Here are the values:\n\n| key | value |\n|-----|------:|\n| alpha | 1 |\n| beta | 22 |\n"
     "| gamma | 333 |\n\nThat is all.\n"},
    {"HTML comments",
     "Before.\n\n<!-- a one-line comment -->\n\nMiddle.\n\n<!--\nmulti-line\ncomment\n-->\n\n"
     "After.\n"},
    {"a pre block", "Output:\n\n<pre>\nline one\n  line two\n</pre>\n\nDone.\n"},
    {"two ordered lists", "Steps:\n\n1. first\n2. second\n\n1. third\n2. fourth\n\nEnd.\n"},
    {"a quote holding code",
     "> intro\n>\n> ```python\n> a = 1\n> b = 2\n> ```\n>\n> after the code\n\nend\n"},
    {"lazy continuations",
     "> a quoted line\n#hashtag continues it lazily\n\n- an item\n--- whose text goes on lazily\n- "
     "another\n"},
};

// The rows of the entry after the text was appended in pieces of the given lengths, the rows
// being walked after each piece, and then settled.
std::vector<std::string> streamed_rows(std::string_view text, const std::vector<std::size_t>& cuts,
                                       std::uint64_t width) {
  TranscriptBuilder b;
  b.user("question").streaming("");
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  std::size_t at = 0;
  for (const std::size_t length : cuts) {
    b.append_text(id, text.substr(at, length));
    at += length;
    (void)dump_entry(cache, b.transcript(), id, width);
  }
  b.settle(id);
  return dump_entry(cache, b.transcript(), id, width);
}

std::vector<std::string> fresh_rows(std::string_view text, std::uint64_t width) {
  TranscriptBuilder b;
  b.user("question").assistant(std::string(text));
  TranscriptLayoutCache cache;
  return dump_entry(cache, b.transcript(), b.last_id(), width);
}

TEST(StreamedAnswer, SettledRowsEqualAFreshRenderOfTheFinalText) {
  std::mt19937 random(61);
  for (const Answer& answer : kAnswers) {
    const std::vector<std::size_t> bytes(answer.text.size(), 1);
    std::vector<std::size_t> chunks;
    for (std::size_t left = answer.text.size(); left > 0;) {
      const std::size_t length =
          std::min<std::size_t>(left, std::uniform_int_distribution<std::size_t>(1, 9)(random));
      chunks.push_back(length);
      left -= length;
    }
    for (const std::uint64_t width : {80U, 14U}) {
      const std::vector<std::string> expected = fresh_rows(answer.text, width);
      EXPECT_EQ(streamed_rows(answer.text, bytes, width), expected)
          << answer.name << ", byte by byte, width " << width;
      EXPECT_EQ(streamed_rows(answer.text, chunks, width), expected)
          << answer.name << ", random chunks, width " << width;
    }
  }
}

// A row as the screen shows it, every span's text and style, and where in the text it starts. The
// rendered offset is left out: it counts the lines of a presentation, which a streamed answer may
// cut differently from a fresh render of the same text without showing anything different.
std::string shown_row(const TranscriptRow& row) {
  std::string out = dump_row(row) + "|" + std::to_string(static_cast<int>(row.anchor.kind)) + ":" +
                    std::to_string(row.anchor.offset);
  for (const StyledSpan& span : row.spans) {
    const SpanStyle& st = span.style;
    out += "|" + span.text + "@" + std::to_string(st.bold) + std::to_string(st.italic) +
           std::to_string(st.strikethrough) + std::to_string(static_cast<int>(st.block)) +
           std::to_string(st.heading_level) + std::to_string(static_cast<int>(st.highlight)) + "." +
           std::to_string(static_cast<int>(st.inline_style));
  }
  return out;
}

std::vector<std::string> shown_rows(const std::vector<TranscriptRow>& rows) {
  std::vector<std::string> out;
  for (const TranscriptRow& row : rows) out.push_back(shown_row(row));
  return out;
}

constexpr std::uint64_t kTailHeight = 12;

// The followed view of a question and the streaming answer `text`, laid out by a new cache.
std::vector<std::string> fresh_tail(std::string_view text, std::uint64_t width) {
  TranscriptBuilder b;
  b.user("question").streaming(std::string(text));
  TranscriptLayoutCache cache;
  TranscriptScroll scroll;
  scroll.width = width;
  scroll.height = kTailHeight;
  return shown_rows(transcript_view::visible_rows(scroll, b.transcript(), cache));
}

// Words of varied length in one paragraph of `bytes` bytes, some of them emphasised or code.
std::string long_paragraph(std::size_t bytes) {
  std::mt19937 random(7);
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 11)(random);
    std::string word(length, static_cast<char>('a' + i % 26));
    if (i % 37 == 5) word = "*" + word + "*";
    if (i % 53 == 9) word = "`" + word + "`";
    if (i % 41 == 3) word += ",";
    text += word + " ";
  }
  text.resize(bytes);
  return text;
}

std::string short_paragraphs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "Paragraph " + std::to_string(i) + " says a little, then **a bit more** to wrap.\n\n";
  }
  return text;
}

constexpr std::string_view kMixed =
    "Intro with `code` and a [link](https://example.com).\n\n"
    "| name | size |\n|------|-----:|\n| one | 1 |\n| two and more | 22 |\n\n"
    "```cpp\nint main() {\n  // a comment that runs on for quite a while past the width\n"
    "  return 0;\n}\n```\n\n"
    "- first item that goes on long enough to wrap at a narrow width\n- second\n"
    "  - nested item\n1. one\n2. two\n\n> quoted text that wraps as well\n\nThe end.\n";

// Lengths of pieces of `total` bytes: seeded random ones of 1 to `largest` bytes.
std::vector<std::size_t> random_cuts(std::size_t total, std::size_t largest, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::size_t> cuts;
  for (std::size_t left = total; left > 0;) {
    const std::size_t length =
        std::min<std::size_t>(left, std::uniform_int_distribution<std::size_t>(1, largest)(random));
    cuts.push_back(length);
    left -= length;
  }
  return cuts;
}

// Random pieces of up to `largest` bytes, then the last `bytes` bytes one by one.
std::vector<std::size_t> pieces_then_bytes(std::size_t total, std::size_t bytes,
                                           std::size_t largest, unsigned seed) {
  std::vector<std::size_t> cuts = random_cuts(total - bytes, largest, seed);
  cuts.insert(cuts.end(), bytes, 1);
  return cuts;
}

struct TailCheck {
  std::size_t compared = 0;
  std::uint64_t most_laid_out = 0;         // rows laid out by one frame after a delta of one byte
  std::uint64_t most_laid_out_by_any = 0;  // rows laid out by one frame after any delta
};

// Streams `text` in pieces of `cuts` into a followed view, drawing after every piece, and hands
// `frame` the piece's index, the length so far, the transcript, the entry, the cache and the rows
// drawn. Stops at the first failure.
template <typename Frame>
TailCheck stream_frames(std::string_view text, const std::vector<std::size_t>& cuts,
                        std::uint64_t width, Frame&& frame) {
  TranscriptBuilder b;
  b.user("question").streaming("");
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  TranscriptScroll scroll;
  scroll.width = width;
  scroll.height = kTailHeight;
  TailCheck out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    b.append_text(id, text.substr(at, cuts[i]));
    at += cuts[i];
    const std::uint64_t misses = cache.row_misses();
    const std::vector<TranscriptRow> rows =
        transcript_view::visible_rows(scroll, b.transcript(), cache);
    const std::uint64_t laid_out = cache.row_misses() - misses;
    if (cuts[i] == 1) out.most_laid_out = std::max(out.most_laid_out, laid_out);
    out.most_laid_out_by_any = std::max(out.most_laid_out_by_any, laid_out);
    if (frame(i, at, b.transcript(), id, cache, rows)) ++out.compared;
    if (::testing::Test::HasFailure()) return out;
  }
  return out;
}

// Compares the rows shown after the pieces `check` accepts with a fresh layout of the text so far.
template <typename Check>
TailCheck stream_tail(std::string_view text, const std::vector<std::size_t>& cuts,
                      std::uint64_t width, Check&& check) {
  return stream_frames(text, cuts, width,
                       [&](std::size_t i, std::size_t at, const Transcript&, std::uint64_t,
                           TranscriptLayoutCache&, const std::vector<TranscriptRow>& rows) {
                         if (!check(i, at)) return false;
                         EXPECT_EQ(shown_rows(rows), fresh_tail(text.substr(0, at), width))
                             << "after " << at << " bytes, width " << width;
                         return true;
                       });
}

TEST(StreamedAnswer, FollowedTailShowsAFreshLayoutsLastRowsAfterEveryDelta) {
  const std::string mixed(kMixed);
  const std::string paragraphs = short_paragraphs(40);
  const std::string tables = std::string(kAnswers[0].text) + std::string(kAnswers[4].text);
  for (const std::uint64_t width : {80U, 23U}) {
    for (const std::string* text : {&mixed, &paragraphs, &tables}) {
      SCOPED_TRACE(text->substr(0, 20));
      const auto every = [](std::size_t, std::size_t) { return true; };
      stream_tail(*text, std::vector<std::size_t>(text->size(), 1), width, every);
      stream_tail(*text, random_cuts(text->size(), 9, 11), width, every);
    }
  }
}

// The rows a frame shows after every delta against the rows a cache that never laid out a row
// cuts from the same presentation. The oracle's cache renders every delta as the view's does, so
// both hold the same lines however often the stream froze raw text, renewed its presentation for
// code or a table, or made blocks stable; only the view reuses rows it cut before.
void expect_rows_of_the_same_presentation(std::string_view text,
                                          const std::vector<std::size_t>& cuts,
                                          std::uint64_t width) {
  TranscriptBuilder b;
  b.user("question").streaming("");
  const std::uint64_t id = b.last_id();
  TranscriptLayoutCache cache;
  TranscriptLayoutCache renders;  // never asked for a row
  TranscriptScroll scroll;
  scroll.width = width;
  scroll.height = kTailHeight;
  std::size_t at = 0;
  for (const std::size_t length : cuts) {
    b.append_text(id, text.substr(at, length));
    at += length;
    const std::vector<TranscriptRow> rows =
        transcript_view::visible_rows(scroll, b.transcript(), cache);
    (void)transcript_view::markdown_presentation(renders, *b.transcript().entry(id), width);
    TranscriptLayoutCache fresh = renders;
    TranscriptScroll fresh_scroll;
    fresh_scroll.width = width;
    fresh_scroll.height = kTailHeight;
    ASSERT_EQ(shown_rows(rows),
              shown_rows(transcript_view::visible_rows(fresh_scroll, b.transcript(), fresh)))
        << "after " << at << " bytes, width " << width;
  }
}

TEST(StreamedAnswer, FollowedTailShowsTheRowsAFreshCacheCutsFromTheSamePresentation) {
  const std::string mixed(kMixed);
  // Two long paragraphs: the second freezes the end of the first as raw text on every delta.
  const std::string paragraphs = long_paragraph(6000) + "\n\n" + long_paragraph(3000);
  const std::string one = long_paragraph(10000);
  for (const std::uint64_t width : {80U, 23U}) {
    SCOPED_TRACE(width);
    expect_rows_of_the_same_presentation(mixed, std::vector<std::size_t>(mixed.size(), 1), width);
    expect_rows_of_the_same_presentation(mixed, random_cuts(mixed.size(), 9, 3), width);
    for (const std::string* text : {&paragraphs, &one}) {
      SCOPED_TRACE(text->size());
      expect_rows_of_the_same_presentation(*text, pieces_then_bytes(text->size(), 150, 400, 13),
                                           width);
      expect_rows_of_the_same_presentation(*text, random_cuts(text->size(), 97, 17), width);
    }
  }
}

// One long paragraph, in random pieces and then byte by byte: the rows shown match a fresh
// layout. Past 8 KiB the renderer freezes the start of an open paragraph as raw text, so a fresh
// render of 64 KiB and the stream cut it into lines differently; the last rows still agree.
TEST(StreamedAnswer, FollowedTailOfALongParagraphShowsAFreshLayoutsLastRows) {
  const std::string text = long_paragraph(65536);
  for (const std::uint64_t width : {80U, 23U}) {
    SCOPED_TRACE(width);
    const std::vector<std::size_t> cuts = pieces_then_bytes(text.size(), 100, 900, 5);
    const TailCheck check = stream_tail(text, cuts, width, [&](std::size_t i, std::size_t at) {
      return i % 5 == 0 || (cuts[i] == 1 && at % 10 == 0) || at == text.size();
    });
    EXPECT_GT(check.compared, 30U);
  }
}

// Every row of the entry, as shown.
std::vector<std::string> shown_entry(TranscriptLayoutCache& cache, const Transcript& transcript,
                                     std::uint64_t id, std::uint64_t width) {
  std::vector<TranscriptRow> rows;
  for (CachedRow& row : walk_down(cache, transcript, RowAnchor::header(id), width)) {
    if (row.row.anchor.entry_id != id || row.row.kind == RowKind::Separator) break;
    rows.push_back(std::move(row.row));
  }
  return shown_rows(rows);
}

// A paragraph without line breaks, streamed in small deltas with a frame after each: past 8 KiB
// every render freezes more of its start as raw source. The source frozen over many frames wraps
// as one run, cell for cell as in a cache that froze the same text at once, not in a row per delta.
TEST(StreamedAnswer, SourceFrozenOverManyFramesWrapsAsOneRun) {
  const std::string text = long_paragraph(20000);
  for (const std::uint64_t width : {80U, 23U}) {
    SCOPED_TRACE(width);
    const std::vector<std::size_t> cuts = random_cuts(text.size(), 97, 23);
    const TailCheck check = stream_frames(
        text, cuts, width,
        [&](std::size_t i, std::size_t at, const Transcript& transcript, std::uint64_t id,
            TranscriptLayoutCache& cache, const std::vector<TranscriptRow>&) {
          if (i % 40 != 39 && i + 1 != cuts.size()) return false;
          TranscriptLayoutCache walked = cache;
          TranscriptLayoutCache fresh;
          EXPECT_EQ(shown_entry(walked, transcript, id, width),
                    shown_entry(fresh, transcript, id, width))
              << "after " << at << " bytes";
          return true;
        });
    EXPECT_GT(check.compared, 5U);
  }
}

// While the open paragraph stays below the renderer's raw freeze, a frame after a delta of one
// byte lays out a handful of rows, however long the paragraph has grown.
TEST(StreamedAnswer, FollowedTailLaysOutOnlyTheRowsADeltaChanges) {
  const std::string text = long_paragraph(7000);
  for (const std::uint64_t width : {80U, 23U}) {
    SCOPED_TRACE(width);
    const std::vector<std::size_t> cuts = pieces_then_bytes(text.size(), 300, 64, 9);
    const TailCheck check = stream_tail(text, cuts, width, [&](std::size_t i, std::size_t) {
      return i % 25 == 0 || i + 1 == cuts.size() || (cuts[i] == 1 && i % 7 == 0);
    });
    EXPECT_GT(check.compared, 20U);
    EXPECT_LE(check.most_laid_out, 8U);
  }
}

// Lines of plain text past the Markdown limit: short and long ones (a long one wraps), blank ones,
// tabs, and line ends of every kind.
std::string plain_lines(std::size_t bytes) {
  std::mt19937 random(3);
  constexpr std::string_view kEnds[] = {"\n", "\n", "\n", "\r\n", "\r"};
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::size_t words = std::uniform_int_distribution<std::size_t>(0, 40)(random);
    for (std::size_t w = 0; w < words; ++w) {
      text += std::string(std::uniform_int_distribution<std::size_t>(1, 9)(random),
                          static_cast<char>('a' + (i + w) % 26));
      text += i % 17 == 4 && w == 2 ? "\t" : " ";
    }
    text += kEnds[i % std::size(kEnds)];
  }
  text.resize(bytes);
  return text;
}

// An answer past the Markdown limit is plain text: streamed in deltas of up to 16 KiB, each ending
// anywhere (within a line end too), its followed tail shows after every delta the rows a fresh
// layout of the text so far shows, and a frame lays out the rows near the end, never every row of
// the text that came since the last frame.
TEST(StreamedAnswer, FollowedTailOfAPlainAnswerLaysOutOnlyTheRowsNearTheEnd) {
  const std::string text = plain_lines(transcript_view::kMarkdownMaxSource * 6);
  for (const std::uint64_t width : {80U, 23U}) {
    SCOPED_TRACE(width);
    // The first delta takes the answer past the limit; the rest come in random sizes.
    constexpr std::size_t kFirst = transcript_view::kMarkdownMaxSource + 1;
    std::vector<std::size_t> cuts = random_cuts(text.size() - kFirst, 16384, 17);
    cuts.insert(cuts.begin(), kFirst);
    const TailCheck check =
        stream_tail(text, cuts, width, [](std::size_t, std::size_t) { return true; });
    EXPECT_GT(check.compared, 20U);
    EXPECT_LE(check.most_laid_out_by_any, 4 * kTailHeight) << check.compared;
  }
}

}  // namespace
}  // namespace nimb::tui::testing
