// ECMAScript patterns on PCRE2: the constructs whose meaning differs between the dialects, the
// documents' own patterns, and the constructs the translation refuses.
#include "nimb/protocol/ecma_pattern.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nimb::protocol {
namespace {

// Tests EcmaPattern, which compiles ECMAScript pattern source on PCRE2 and reports whether a UTF-8
// subject contains a match. A parameterised suite runs each SearchCase of pattern, subject and
// expected verdict through compile and then search, covering the constructs whose meaning differs
// between the dialects and the schema patterns kept as constants below. Other tests check that the
// source text is kept, that very long subjects get a verdict, that invalid UTF-8 never matches,
// that a list of sources is refused at compile time, and that one compiled pattern can be searched
// from several threads.
struct SearchCase {
  std::string pattern;
  std::string text;
  bool matches;
};

// gtest uses this overload to print a parameter in a failure; cutting both strings to 24 bytes
// keeps cases such as the 1001-character subject readable.
void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.pattern.substr(0, 24)) << " on "
      << ::testing::PrintToString(c.text.substr(0, 24));
}

class PatternSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PatternSearch, GivesTheEcmaScriptVerdict) {
  const SearchCase& c = GetParam();
  // A pattern that fails to compile fails its case before search is called.
  auto pattern = EcmaPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->search(c.text), c.matches);
}

// The documents' patterns, as their JSON string values.
const std::string decimal =
    R"(^(?:[+]?(?:\d+(?:\.\d*)?|\.\d+)|-0+(?:\.0*)?)(?:[eE][+-]?\d+)?(?![\s\S]))";
// Its leading lookahead refuses a segment that is exactly "." or ".." anywhere in the path; the
// rest needs one or more segments of allowed characters joined by single slashes. Here and in
// decimal and message, (?![\s\S]) succeeds only at the very end of the subject.
const std::string relative_path =
    R"(^(?!(?:.*\/)?\.\.?(?:\/|$))[^/\\\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]+(?:/[^/\\\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]+)*(?![\s\S]))";
const std::string skill_name = "^[a-z0-9]+(?:-[a-z0-9]+)*$";
// Anchored with $, which here is the very end only, so hex64 followed by a line feed is refused.
const std::string digest = "^[0-9a-f]{64}$";
const std::string message =
    R"(^[^\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]{1,1000}(?![\s\S]))";
const std::string hex64(64, 'a');

// For decimal, a minus sign is allowed only before zeros, so -0.0e5 matches and -1 does not, and
// nothing may surround the number, not even a final line feed.
INSTANTIATE_TEST_SUITE_P(
    Dialect, PatternSearch,
    ::testing::Values(
        // searched anywhere; the pattern's own anchors decide
        SearchCase{"b", "abc", true}, SearchCase{"^b", "abc", false},
        SearchCase{"^[/:]", ":\n", true},
        // `$` is the very end only, never before a final line feed
        SearchCase{"a$", "a\n", false}, SearchCase{"a$", "a", true},
        SearchCase{"^a$", "b\na", false},
        // `.` stops at the four line terminators only
        SearchCase{"^.$", "\n", false}, SearchCase{"^.$", "\r", false},
        SearchCase{"^.$", "\u2028", false}, SearchCase{"^.$", "\u2029", false},
        SearchCase{"^.$", "\u0085", true}, SearchCase{"^.$", "\x1c", true},
        // code points, not bytes or UTF-16 units
        SearchCase{"^.$", "\u00e9", true}, SearchCase{"^.$", "\U0001F600", true},
        SearchCase{"^.{2}$", "\U0001F600", false}, SearchCase{"^[^a]$", "\U0001F600", true},
        // `\s` is ECMAScript white space: U+FEFF and U+00A0 are, U+0085 and U+001C are not
        SearchCase{R"(\s)", "\ufeff", true}, SearchCase{R"(\s)", "\u00a0", true},
        SearchCase{R"(\s)", "\u3000", true}, SearchCase{R"(\s)", "\v", true},
        SearchCase{R"(\s)", "\u0085", false}, SearchCase{R"(\s)", "\x1c", false},
        SearchCase{R"(\S)", "\ufeff\u2028 ", false}, SearchCase{R"(\S)", " \u0085", true},
        SearchCase{R"([\S])", "\x1c", true}, SearchCase{R"([\S])", "\t", false},
        SearchCase{R"(^[\s\S]$)", "\U0010FFFF", true}, SearchCase{R"(^[^\s\S]$)", "a", false},
        // `\d` is ASCII only
        SearchCase{R"(\d)", "\u0661", false}, SearchCase{R"(\d)", "\uff11", false},
        // escapes naming code points
        SearchCase{R"(^\u00e9$)", "\u00e9", true}, SearchCase{R"(^\x41$)", "A", true},
        SearchCase{R"(^\ud83d\ude00$)", "\U0001F600", true},
        SearchCase{R"(^\u{1F600}$)", "\U0001F600", true},
        SearchCase{R"(^[\u0000-\u001f]$)", std::string(1, '\0'), true},
        SearchCase{R"(^\v$)", "\v", true}, SearchCase{R"(^\v$)", "\n", false},
        SearchCase{R"(^[\b]$)", "\b", true}, SearchCase{R"(^\cJ$)", "\n", true},
        SearchCase{R"(^a\/b$)", "a/b", true},
        // classes PCRE2 reads differently
        SearchCase{"[]", "a", false}, SearchCase{"^[^]$", "\n", true},
        SearchCase{"^[[]$", "[", true}, SearchCase{"^[a^]$", "^", true},
        // the documents' patterns
        SearchCase{decimal, "0", true}, SearchCase{decimal, "+1", true},
        SearchCase{decimal, "1.", true}, SearchCase{decimal, ".5", true},
        SearchCase{decimal, "2.5E-3", true}, SearchCase{decimal, "-0.0e5", true},
        SearchCase{decimal, "-1", false}, SearchCase{decimal, "1,5", false},
        SearchCase{decimal, " 1", false}, SearchCase{decimal, "1 ", false},
        SearchCase{decimal, "", false}, SearchCase{decimal, "e5", false},
        SearchCase{decimal, "1\n", false}, SearchCase{decimal, "\u0661", false},
        SearchCase{relative_path, "src/main.c", true}, SearchCase{relative_path, "a/..b", true},
        SearchCase{relative_path, "...", true}, SearchCase{relative_path, "/abs", false},
        SearchCase{relative_path, "a//b", false}, SearchCase{relative_path, "a/", false},
        SearchCase{relative_path, "../a", false}, SearchCase{relative_path, "a/..", false},
        SearchCase{relative_path, "a/./b", false}, SearchCase{relative_path, "a\\b", false},
        SearchCase{relative_path, "a\u202eb", false}, SearchCase{relative_path, "a\u0085", false},
        // "." does not cross U+2028, so a dot segment after one goes unseen
        SearchCase{relative_path, "a\u2028/./b", true}, SearchCase{skill_name, "x1-y2-z3", true},
        SearchCase{skill_name, "a-", false}, SearchCase{skill_name, "a--b", false},
        SearchCase{skill_name, "a\n", false}, SearchCase{digest, hex64, true},
        SearchCase{digest, hex64 + "\n", false}, SearchCase{message, "ok", true},
        SearchCase{message, "bad\u2066", false}, SearchCase{message, "tab\there", false},
        SearchCase{message, std::string(1001, 'x'), false}));

TEST(EcmaPattern, KeepsTheSourceText) {
  auto pattern = EcmaPattern::compile(decimal);
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->source(), decimal);
}

TEST(EcmaPattern, LongSubjectsGetTheirVerdict) {
  // A path of 2048 one-letter segments repeats a group past what the JIT's default stack holds.
  auto path = EcmaPattern::compile(relative_path);
  ASSERT_TRUE(path.has_value());
  // Growing "a" by "/a" while shorter than 4095 stops at 1 + 2 × 2047 = 4095 bytes, 2048 segments.
  std::string segments = "a";
  while (segments.size() < 4095) {
    segments += "/a";
  }
  EXPECT_TRUE(path->search(segments));
  // The trailing ".." segment is refused only if the lookahead reaches the end of the whole path.
  EXPECT_FALSE(path->search(segments + "/.."));
  auto non_space = EcmaPattern::compile(R"(\S)");
  ASSERT_TRUE(non_space.has_value());
  // 1 << 20 = 1048576 spaces: with "x" at the end the single non-space is found; without it the
  // search fails after scanning every space.
  EXPECT_TRUE(non_space->search(std::string(1 << 20, ' ') + "x"));
  EXPECT_FALSE(non_space->search(std::string(1 << 20, ' ')));
}

TEST(EcmaPattern, InvalidUtf8NeverMatches) {
  // [\s\S] matches any code point, so a false verdict can only come from invalid UTF-8: "\xff" is
  // never a valid byte, and "a\xc3" ends mid-sequence, so even its leading "a" is not matched.
  auto pattern = EcmaPattern::compile("[\\s\\S]");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_FALSE(pattern->search("\xff"));
  EXPECT_FALSE(pattern->search("a\xc3"));
}

TEST(EcmaPattern, RefusesWhatEcmaScriptRefusesOrPcre2WouldMisread) {
  // Each source must fail to compile: escapes ECMAScript does not accept, stacked quantifiers,
  // some of which PCRE2 would read as possessive, inline flags, atomic or oddly named groups, lone
  // braces and brackets, POSIX classes, class ranges with a class escape at an end, reversed
  // bounds, and invalid UTF-8.
  for (const char* source : {
           R"(\A)",       R"(\Q)",     R"(\-)",     R"(\1)",     R"(\k<a>)",
           R"(\p{L})",    R"(\x4)",    R"(\u12)",   R"(\uD800)", R"(\u{110000})",
           R"(\c1)",      R"(\)",      "a**",       "a*+",       "a{2}+",
           "+a",          "(?i)a",     "(?>a)",     "(?<a$>b)",  "a{",
           "a}",          "a]",        "(a",        "a)",        "[a",
           "[[:alpha:]]", R"([\d-z])", R"([a-\s])", R"([\S-z])", "a{3,2}",
           "\xff",
       }) {
    EXPECT_FALSE(EcmaPattern::compile(source).has_value()) << source;
  }
}

TEST(EcmaPattern, SharedAcrossThreads) {
  auto pattern = EcmaPattern::compile(relative_path);
  ASSERT_TRUE(pattern.has_value());
  // Eight threads share one compiled pattern; each adds only to its own slot of results, so no
  // counter is shared.
  std::vector<std::jthread> threads;
  std::vector<int> results(8, 0);
  threads.reserve(results.size());
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Even threads search a valid path and odd ones "../a", so a verdict leaking between
        // threads would show in the totals.
        results[t] += pattern->search(t % 2 == 0 ? "src/a.c" : "../a") ? 1 : 0;
      }
    });
  }
  // Destroying the jthreads joins them, so every result is final before it is read.
  threads.clear();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], t % 2 == 0 ? 200 : 0);
  }
}

}  // namespace
}  // namespace nimb::protocol
