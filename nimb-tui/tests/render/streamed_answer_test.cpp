// What streams is what settles: an answer fed to the transcript view delta by delta, with its rows
// walked after every delta as a frame does, shows once settled exactly the rows of the same final
// text laid out by a cache that never saw it stream.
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

}  // namespace
}  // namespace nimb::tui::testing
