// Head and tail cuts: the fixed cases, and on random texts the result checked against a plain
// statement of what each end keeps.
#include "transcript/bounded_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace nimb::tui::tool_cards {
namespace {

TEST(BoundedText, FixedCases) {
  const struct {
    std::string input;
    std::uint64_t max_bytes;
    std::uint64_t max_lines;
    bool tail;
    BoundedText expected;
  } cases[] = {
      {"x\ny\nz\n", 1024, 2, false, {"x\ny", 6, 3, 3, 1, 0}},
      {"x\ny\nz\n", 1024, 2, true, {"y\nz\n", 6, 3, 2, 1, 2}},
      {"x\ny\nz", 1024, 1, true, {"z", 5, 3, 4, 2, 4}},
      {"\nxyz", 1024, 1, false, {"", 4, 2, 4, 2, 0}},
      {"x\ny\nz", 0, 3, false, {"", 5, 3, 5, 3, 0}},
      {"ab\ncd", 1024, 0, false, {"", 5, 2, 5, 2, 0}},
      {"ab\ncd", 1024, 0, true, {"", 5, 2, 5, 2, 5}},
      {"", 1024, 8, false, {"", 0, 0, 0, 0, 0}},
      {"", 1024, 8, true, {"", 0, 0, 0, 0, 0}},
      {"", 0, 0, true, {"", 0, 0, 0, 0, 0}},
      {"fits\nwhole\n", 11, 2, false, {"fits\nwhole\n", 11, 2, 0, 0, 0}},
      {"fits\nwhole\n", 11, 2, true, {"fits\nwhole\n", 11, 2, 0, 0, 0}},
      {"\n\n", 1024, 1, true, {"\n", 2, 2, 1, 1, 1}},
      // The budget ends inside "é" (two bytes): the head stops before it, the tail starts after it.
      {"aaé", 3, 8, false, {"aa", 4, 1, 2, 0, 0}},
      {"éaa", 3, 8, true, {"aa", 4, 1, 2, 0, 2}},
      {"日", 2, 8, false, {"", 3, 1, 3, 1, 0}},
      {"日", 2, 8, true, {"", 3, 1, 3, 1, 3}},
      // A cut in the middle of a line keeps the partial line as a line.
      {"abc\ndef", 5, 8, false, {"abc\nd", 7, 2, 2, 0, 0}},
      {"abc\ndef", 5, 8, true, {"c\ndef", 7, 2, 2, 0, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded_text(c.input, c.max_bytes, c.max_lines, c.tail), c.expected)
        << '"' << c.input << "\" " << c.max_bytes << '/' << c.max_lines
        << (c.tail ? " tail" : " head");
  }
}

TEST(BoundedText, LineCountAndLineEndings) {
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("x"), 1u);
  EXPECT_EQ(line_count("x\n"), 1u);
  EXPECT_EQ(line_count("x\ny"), 2u);
  EXPECT_EQ(line_count("\n\n"), 2u);
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\n\r\r\nd\r"), "a\nb\nc\n\n\nd\n");

  // Counted several bytes at a time: every byte value next to line feeds, at every alignment.
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 40)(rng), '\0');
    std::uint64_t expected = 0;
    for (char& c : text) {
      c = static_cast<char>(round % 2 == 0 && byte(rng) < 96 ? '\n' : byte(rng));
      expected += c == '\n' ? 1 : 0;
    }
    if (!text.empty() && text.back() != '\n') ++expected;
    EXPECT_EQ(line_count(text), expected) << round;
  }
}

std::size_t feeds(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

// Independent of the algorithm: a text that fits both budgets is kept whole; otherwise the head is
// the longest prefix within the bytes that ends on a character and holds fewer than max_lines line
// feeds, and the tail the longest such suffix, a final line feed of the input not counting.
std::string expected_kept(std::string_view text, std::size_t max_bytes, std::size_t max_lines,
                          bool tail) {
  if (max_lines == 0) return "";
  if (text.size() <= max_bytes && line_count(text) <= max_lines) return std::string(text);
  const bool final_feed = !text.empty() && text.back() == '\n';
  if (!tail) {
    for (std::size_t n = std::min(text.size(), max_bytes);; --n) {
      const std::string_view head = text.substr(0, n);
      if (is_char_boundary(text, n) && feeds(head) < max_lines) return std::string(head);
    }
  }
  for (std::size_t n = std::min(text.size(), max_bytes);; --n) {
    const std::size_t start = text.size() - n;
    const std::string_view kept = text.substr(start);
    const std::size_t counted = feeds(kept) - (final_feed && n > 0 ? 1 : 0);
    if (is_char_boundary(text, start) && counted < max_lines) return std::string(kept);
  }
}

TEST(BoundedText, RandomTextsKeepTheirBytesAndCounts) {
  std::mt19937 rng(24);
  const std::string pieces[] = {"a", "b", "\n", "\n", "é", "日", "\xF0\x9F\x98\x80"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 24)(rng);
    for (std::size_t i = 0; i < length; ++i) text += pieces[piece(rng)];
    const std::size_t max_bytes = std::uniform_int_distribution<std::size_t>(0, 40)(rng);
    const std::size_t max_lines = std::uniform_int_distribution<std::size_t>(0, 6)(rng);
    for (const bool tail : {false, true}) {
      const BoundedText r = bounded_text(text, max_bytes, max_lines, tail);
      SCOPED_TRACE(testing::Message() << '"' << text << "\" " << max_bytes << '/' << max_lines
                                      << (tail ? " tail" : " head"));
      ASSERT_LE(r.start_offset, text.size());
      EXPECT_EQ(text.substr(r.start_offset, r.text.size()), r.text);
      EXPECT_TRUE(is_char_boundary(text, r.start_offset));
      EXPECT_TRUE(is_char_boundary(text, r.start_offset + r.text.size()));
      EXPECT_EQ(r.text, expected_kept(text, max_bytes, max_lines, tail));
      EXPECT_EQ(r.original_bytes, text.size());
      EXPECT_EQ(r.original_lines, line_count(text));
      EXPECT_EQ(r.omitted_bytes + r.text.size(), text.size());
      EXPECT_EQ(r.omitted_lines + line_count(r.text), r.original_lines);
      if (!tail) {
        EXPECT_EQ(r.start_offset, 0u);
      } else if (!r.text.empty()) {
        EXPECT_EQ(r.start_offset + r.text.size(), text.size());
      }
    }
  }
}

}  // namespace
}  // namespace nimb::tui::tool_cards
