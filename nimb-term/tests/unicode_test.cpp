// Graphemes, widths, properties, case mappings and word segments.
#include "nimb/term/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nimb::term {
namespace {

// Copies each view that graphemes yields into an owned string, so that a whole list of clusters
// can be compared with the expected vector in one EXPECT_EQ.
std::vector<std::string> clusters(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view g : graphemes(text)) out.emplace_back(g);
  return out;
}

// Each malformed or truncated byte is a cluster of its own, and a combining mark that follows one
// does not join it. Regional indicators pair up from the left, so the third of three stays alone.
TEST(TermUnicode, GraphemeClusters) {
  const struct {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"\r\n\n", {"\r\n", "\n"}},
      {"e\u0301x", {"e\u0301", "x"}},                  // combining mark
      {"\u1100\u1161\u11A8", {"\u1100\u1161\u11A8"}},  // Hangul syllable from jamo
      {"\U0001F468\u200D\U0001F469!", {"\U0001F468\u200D\U0001F469", "!"}},        // ZWJ sequence
      {"\U0001F1E9\U0001F1EA\U0001F1EB", {"\U0001F1E9\U0001F1EA", "\U0001F1EB"}},  // flags pair up
      {"a\xff\u0301", {"a", "\xff", "\u0301"}},  // a malformed byte stands alone
      {"\xe4\xb8", {"\xe4", "\xb8"}},            // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(clusters(c.text), c.expected) << c.text;
}

// A cluster's width is the sum of its characters' widths, so the ZWJ family counts 2 + 0 + 2 = 4,
// not the width of one glyph. A malformed byte counts 1, as U+FFFD would.
TEST(TermUnicode, DisplayWidthSumsCharacterWidths) {
  const struct {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本", 4},                        // wide
      {"ＡＢ", 4},                        // fullwidth
      {"e\u0301", 1},                     // combining
      {"a\u200Bb", 2},                    // zero width space
      {"\t\x1b\x7f", 0},                  // controls
      {"\U0001F600", 2},                  // emoji
      {"\U0001F468\u200D\U0001F469", 4},  // a cluster is the sum of its characters
      {"\xff", 1},                        // malformed byte counts as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(TermUnicode, Properties) {
  for (const char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // U+200B, U+180E and U+FEFF are format characters, not white space, even though they show
  // nothing.
  for (const char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u0000'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(is_white_space_text(" \t\u3000"));
  // An empty string is not white space text, so at least one character is needed for a true
  // result.
  EXPECT_FALSE(is_white_space_text(""));
  EXPECT_FALSE(is_white_space_text(" x"));

  EXPECT_TRUE(is_uppercase(U'A'));
  EXPECT_TRUE(is_uppercase(U'\u00C9'));
  // U+2160 is the case that tells the Uppercase property apart from the Lu category.
  EXPECT_TRUE(is_uppercase(U'\u2160'));  // Roman numeral one: Uppercase without being a letter Lu
  EXPECT_FALSE(is_uppercase(U'a'));
  EXPECT_FALSE(is_uppercase(U'1'));

  EXPECT_TRUE(is_control(U'\x1b'));
  EXPECT_TRUE(is_control(U'\u009B'));
  // U+200E is a format character, while ESC (C0) and U+009B (C1) are controls.
  EXPECT_FALSE(is_control(U'\u200E'));
}

TEST(TermUnicode, CaseFoldingAndLowercasing) {
  // Folding expands ß to "ss" and turns every sigma into σ, with no final form.
  EXPECT_EQ(case_fold("Straße ΣΑΣ"), "strasse σασ");
  EXPECT_EQ(case_fold("ǅ"), "ǆ");
  EXPECT_EQ(case_fold("A\xffZ"), "a\uFFFDz");
  // Lowercasing picks the final form ς at the end of a word and leaves ß as it is, so these
  // results differ from case_fold's.
  EXPECT_EQ(to_lowercase("ΣΑΣ ΟΔΟΣ"), "σας οδος");  // final sigma
  EXPECT_EQ(to_lowercase("İ"), "i\u0307");
  EXPECT_EQ(to_lowercase("Straße"), "straße");  // lowercasing is not folding
  EXPECT_EQ(to_lowercase(""), "");
}

TEST(TermUnicode, DecodeAndEncodeUtf8) {
  EXPECT_EQ(decode_utf8("\xC3\xA9", 0).scalar, U'é');
  for (const std::string bad :
       {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82"}) {
    // Every ill-formed case here, the truncated "\xE2\x82" included, decodes as one byte of
    // U+FFFD, so a decoding loop moves forward one byte at a time.
    const Utf8Char c = decode_utf8(bad, 0);
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.length, 1);
    EXPECT_EQ(c.scalar, kReplacementCharacter);
  }
  std::string out;
  for (const char32_t c : {U'a', U'é', U'€', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "aé€\U0001F600");
  EXPECT_EQ(to_valid_utf8("ok\xC0!"), "ok\uFFFD!");
}

TEST(TermUnicode, IllFormedLengthIsTheMaximalSubpart) {
  // A maximal subpart is the longest prefix that could still begin a valid sequence. "\xE2\x82"
  // gives 2, and "\xF1\x80\x80\xE1" gives 3 because E1 is not a continuation byte. C0 and ED A0
  // give 1 because their second byte is outside the allowed range, and well-formed input gives 0.
  const std::pair<std::string, std::size_t> cases[] = {
      {"\xC0\x80", 1}, {"\xED\xA0\x80", 1}, {"\xF4\x90\x80\x80", 1}, {"\x80", 1},
      {"\xE2\x82", 2}, {"\xE2\x82x", 2},    {"\xF1\x80\x80\xE1", 3}, {"\xE0\xA0", 2},
      {"\xC3\xA9", 0},
  };
  for (const auto& [bytes, length] : cases) EXPECT_EQ(ill_formed_length(bytes, 0), length) << bytes;
}

// Every byte value at every place of a printable run, read from several starts with several
// limits, against the run counted one character at a time with is_lone_printable_ascii.
TEST(TermUnicode, LonePrintableAsciiRunStopsAtTheFirstByteThatIsNotOne) {
  // This is the reference: it counts forward until the limit, the end of the text, or the first
  // position that is_lone_printable_ascii rejects.
  const auto by_character = [](std::string_view text, std::size_t pos, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && pos + n < text.size() && is_lone_printable_ascii(text, pos + n)) ++n;
    return n;
  };
  const std::string printable = "the run~ of  ASCII: 0123456789 {}!";
  // Every byte value is tried at each of the 34 positions, so the run's end is checked wherever it
  // falls against each start and limit. ASSERT_EQ stops at the first mismatch.
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < printable.size(); ++at) {
      std::string text = printable;
      text[at] = static_cast<char>(byte);
      for (const std::size_t pos : {std::size_t{0}, std::size_t{1}, std::size_t{7}, at}) {
        if (pos >= text.size()) continue;
        for (const std::size_t limit :
             {std::size_t{3}, std::size_t{8}, std::size_t{17}, text.size()}) {
          ASSERT_EQ(lone_printable_ascii_run(text, pos, limit), by_character(text, pos, limit))
              << "byte " << byte << " at " << at << ", from " << pos << ", limit " << limit;
        }
      }
    }
  }
}

// Copies each view that word_segments yields into an owned string, in the same way as clusters
// does.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view w : word_segments(text)) out.emplace_back(w);
  return out;
}

TEST(TermUnicode, WordSegments) {
  using V = std::vector<std::string>;
  const struct {
    std::string text;
    V expected;
  } cases[] = {
      {"", {}},
      {"The quick (\"brown\") fox can't jump 32.3 feet, right?",
       {"The",   " ", "quick", " ", "(",    "\"", "brown", "\"", ")", " ",     "fox", " ",
        "can't", " ", "jump",  " ", "32.3", " ",  "feet",  ",",  " ", "right", "?"}},
      {"a  b", {"a", "  ", "b"}},              // WB3d
      {"\r\n\n", {"\r\n", "\n"}},              // WB3, WB3a
      {"e\u0301x y", {"e\u0301x", " ", "y"}},  // WB4
      {"\u0301a", {"\u0301", "a"}},            // nothing to attach to at the start
      {"a.b a..b 3,4 3.,4", {"a.b", " ", "a", ".", ".", "b", " ", "3,4", " ", "3", ".", ",", "4"}},
      {"a:b @x", {"a:b", " ", "@", "x"}},                    // untailored MidLetter and Other
      {"foo_bar __ x1", {"foo_bar", " ", "__", " ", "x1"}},  // WB13a, WB13b, WB9
      {"カタカナ", {"カタカナ"}},                            // WB13
      {"\u05D0\"\u05D1 \u05D0'", {"\u05D0\"\u05D1", " ", "\u05D0'"}},              // WB7a to WB7c
      {"\U0001F1E9\U0001F1EA\U0001F1EB", {"\U0001F1E9\U0001F1EA", "\U0001F1EB"}},  // WB15, WB16
      {"\U0001F468\u200D\U0001F469", {"\U0001F468\u200D\U0001F469"}},              // WB3c
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.text), c.expected) << c.text;
}

// Boundaries after ICU's word break iterator, whose rules are UAX #29's for the characters below
// (CLDR tailors "@" and ":", and dictionary scripts, which are left out).
std::vector<std::size_t> icu_word_boundaries(const std::string& text) {
  // Each UTF-8 byte gives at most one UTF-16 unit, so this size is large enough, with one unit to
  // spare for a terminator.
  std::vector<UChar> utf16(text.size() * 2 + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
      ubrk_open(UBRK_WORD, "", utf16.data(), length, &status), &ubrk_close);
  EXPECT_TRUE(U_SUCCESS(status));
  // Map UTF-16 offsets back to UTF-8 offsets.
  std::vector<std::size_t> utf8_at(static_cast<std::size_t>(length) + 1, 0);
  std::size_t u8 = 0;
  int32_t u16 = 0;
  while (u8 < text.size()) {
    const Utf8Char c = decode_utf8(text, u8);
    utf8_at[static_cast<std::size_t>(u16)] = u8;
    u16 += c.scalar >= 0x10000 ? 2 : 1;
    u8 += c.length;
  }
  // ICU's final boundary equals the UTF-16 length, so it must map to the end of the UTF-8 text.
  utf8_at[static_cast<std::size_t>(length)] = text.size();
  std::vector<std::size_t> out;
  // The first ubrk_next skips the boundary at 0, so out holds the end offset of each segment, the
  // same form as the sums built from word_segments.
  for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
    out.push_back(utf8_at[static_cast<std::size_t>(b)]);
  }
  return out;
}

TEST(TermUnicode, WordSegmentsAgreeWithReferenceOnRandomText) {
  // A space appears twice in this list, so it is picked twice as often as any other entry.
  const std::vector<std::string> alphabet = {
      "a",      "Z",      "é",          "1",          "7",      ".",          ",",
      "'",      "\"",     ";",          "_",          "-",      " ",          " ",
      "\t",     "\r",     "\n",         "\u2028",     "\u3000", "\u05D0",     "\u05D1",
      "\u30A2", "\u30FC", "\U0001F1E6", "\U0001F1E7", "\u200D", "\U0001F600", "\u2764",
      "\u0301", "\u00AD", "\u066B",     "\u202F",     "\uFF0E",
  };
  // The fixed seed makes every failing text come back on a rerun. Each of the 3000 rounds builds a
  // text of 1 to 12 entries, so the text is never empty.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
    std::vector<std::size_t> ours;
    std::size_t end = 0;
    // A running sum of segment sizes turns the segments into their end offsets, which can be
    // compared with ICU's boundaries.
    for (const std::string_view w : word_segments(text)) ours.push_back(end += w.size());
    std::string hex;
    // Each byte is printed as its decimal value, because the raw text may contain controls and
    // line breaks that would garble the failure message.
    for (const char c : text) hex += std::to_string(static_cast<unsigned char>(c)) + " ";
    ASSERT_EQ(ours, icu_word_boundaries(text)) << "bytes: " << hex;
  }
}

}  // namespace
}  // namespace nimb::term
