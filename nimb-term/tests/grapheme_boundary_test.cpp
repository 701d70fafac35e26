// Boundary queries from any offset agree with the forward walk of clusters from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "nimb/term/unicode.hpp"

namespace nimb::term {
namespace {

// Cluster starts of a forward walk, and the end of the text.
std::vector<std::size_t> forward_boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  for (auto it = graphemes(text).begin(); it != graphemes(text).end(); ++it) {
    out.push_back(it.offset());
  }
  out.push_back(text.size());
  return out;
}

void expect_agrees_with_forward_walk(const std::string& text) {
  const std::vector<std::size_t> boundaries = forward_boundaries(text);
  for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
    const bool expected =
        pos >= text.size() || std::binary_search(boundaries.begin(), boundaries.end(), pos);
    EXPECT_EQ(is_grapheme_boundary(text, pos), expected) << "at " << pos << " of " << text;
    const std::size_t clamped = std::min(pos, text.size());
    const auto before = std::lower_bound(boundaries.begin(), boundaries.end(), clamped);
    const std::size_t start = before == boundaries.begin() ? 0 : *std::prev(before);
    EXPECT_EQ(grapheme_start_before(text, pos), start) << "before " << pos << " of " << text;
  }
}

const char* const kPieces[] = {
    "a",
    "\u0301",      // combining acute
    "\u200D",      // zero width joiner
    "\U0001F468",  // pictograph
    "\u2764",      // pictograph in the BMP
    "\uFE0F",      // variation selector (Extend)
    "\U0001F3FB",  // skin tone modifier
    "\U0001F1E9",  // regional indicators
    "\U0001F1EA",
    "\u1100",  // Hangul L
    "\u1161",  // Hangul V
    "\u11A8",  // Hangul T
    "\uAC00",  // Hangul LV
    "\r",         "\n", "\t",
    "\u0600",    // prepended concatenation mark
    "\u0903",    // spacing mark
    "\xff",      // malformed byte
    "\xe2\x82",  // truncated sequence
    "\x80",      // stray continuation byte
    "\u00A9",    // pictograph below U+0300
    "\u202E",    // bidirectional override
    "\u65E5",    // wide
};

TEST(TermGraphemeBoundary, AgreesWithTheForwardWalkOnACorpus) {
  const std::string corpus[] = {
      "",
      "plain ascii",
      "e\u0301\u0302\u0303x",                                         // a run of combining marks
      "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466!",  // family
      "\u2764\uFE0F\u200D\U0001F525 a\u200D\U0001F468",               // joiner after a letter
      "\U0001F44D\U0001F3FB\u200D\U0001F468",
      "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EC",  // five indicators pair from the left
      "a\U0001F1E9\U0001F1EA\U0001F1EB",
      "\u0600\U0001F1E9\U0001F1EA\U0001F1EB",              // prepend before indicators
      "\u1100\u1161\u11A8\uAC00\u11A8\u1100\u1100\u1161",  // Hangul
      "a\r\nb\rc\n\r\r\n",                                 // CR LF and lone CR
      "a\xffz\xe2\x82\xac\xe2\x82 \x80\xc3",               // malformed and truncated bytes
      "\u00A9\u200D\u00A9\u00A9\u0301\u200D\U0001F468",
      "\u0915\u094D\u0937\u093F",  // Devanagari conjunct
  };
  for (const std::string& text : corpus) expect_agrees_with_forward_walk(text);
  std::string marks = "a";
  for (int i = 0; i < 200; ++i) marks += "\u0301";
  expect_agrees_with_forward_walk(marks + "\u200D\U0001F468b");
  std::string flags;
  for (int i = 0; i < 41; ++i) flags += "\U0001F1E9";
  expect_agrees_with_forward_walk(flags);
}

TEST(TermGraphemeBoundary, AgreesWithTheForwardWalkOnRandomText) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = length(rng); i > 0; --i) text += kPieces[piece(rng)];
    expect_agrees_with_forward_walk(text);
  }
}

}  // namespace
}  // namespace nimb::term
