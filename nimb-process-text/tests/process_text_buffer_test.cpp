// The accumulator: decoding with maximal-subpart replacement and the carry, line structure,
// retention, drain; and a comparison with a character-list model over random calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>

#include "nimb/process_text/process_text_buffer.hpp"

namespace nimb::process_text {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The UTF-8 bytes of U+FFFD, the character that every ill-formed sequence, and every cut-off one
// under `final`, becomes in the text.
const std::string kFffd = "\xef\xbf\xbd";

// Views the bytes of `s` without copying, so the span is valid only while `s` is.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One call: bytes (with `final`) or, when `str` is set, an append_str.
struct Call {
  std::string data;
  bool final = false;
  bool str = false;
};

// append_str takes no `final`, so `call.final` is read only for byte calls.
void apply(ProcessTextBuffer& buffer, const Call& call) {
  if (call.str) {
    buffer.append_str(call.data);
  } else {
    buffer.append_bytes(bytes_of(call.data), call.final);
  }
}

// Each case runs in a fresh buffer whose 1000-byte and 1000-line limits drop nothing. Lengths are
// source bytes per character: in the surrogate case ED allows a second byte of at most 9F, so A0
// ends its sequence after one byte, then A0 and 80 each become another U+FFFD, giving {1, 1, 1}.
TEST(ProcessTextBuffer, DecodesWithMaximalSubpartsAndTheCarry) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    std::string text;
    std::vector<std::uint64_t> lengths;
  };
  const Case cases[] = {
      {"two bytes of U+00E9 apart", {{"\xc3"}, {"\xa9"}}, "\xc3\xa9", {2}},
      {"lone lead, final", {{"\xc3", true}}, kFffd, {1}},
      {"cut three-byte sequence, final", {{"\xe2\x82", true}}, kFffd, {2}},
      {"carry flushed by an empty final call", {{"\xe2\x82"}, {"", true}}, kFffd, {2}},
      {"invalid byte then ASCII",
       {{"\xff"
         "A"}},
       kFffd + "A",
       {1, 1}},
      {"surrogate", {{"\xed\xa0\x80"}}, kFffd + kFffd + kFffd, {1, 1, 1}},
      {"truncated then ASCII",
       {{"\xe2\x82"
         "A"}},
       kFffd + "A",
       {2, 1}},
      {"overlong lead", {{"\xc0\x80"}}, kFffd + kFffd, {1, 1}},
      {"above U+10FFFF", {{"\xf4\x90\x80\x80"}}, kFffd + kFffd + kFffd + kFffd, {1, 1, 1, 1}},
      {"four bytes over three calls", {{"\xf0"}, {"\x9f\x98"}, {"\x80"}}, "\xf0\x9f\x98\x80", {4}},
      {"carry broken by the next call", {{"\xe2"}, {"A"}}, kFffd + "A", {1, 1}},
      {"carry survives append_str", {{"\xc3"}, {"x", false, true}, {"\xa9"}}, "x\xc3\xa9", {1, 2}},
      {"str lengths are UTF-8 lengths",
       {{"a\xc3\xa9\xe4\xb8\xad", false, true}},
       "a\xc3\xa9\xe4\xb8\xad",
       {1, 2, 3}},
      {"controls and NUL are kept",
       {{std::string("a\0\x1b\t", 4)}},
       std::string("a\0\x1b\t", 4),
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    ProcessTextBuffer buffer(1000, 1000);
    for (const Call& call : c.calls) apply(buffer, call);
    EXPECT_EQ(buffer.text(), c.text) << c.name;
    const DrainedText drained = buffer.drain();
    EXPECT_EQ(drained.text, c.text) << c.name;
    EXPECT_THAT(drained.source_lengths, ElementsAreArray(c.lengths)) << c.name;
    // Every byte of a character that reached the text counts as retained, so the total equals the
    // sum of the lengths.
    EXPECT_EQ(drained.retained_source_bytes,
              std::accumulate(c.lengths.begin(), c.lengths.end(), std::uint64_t{0}))
        << c.name;
  }
}

TEST(ProcessTextBuffer, HeldBackBytesAreNotText) {
  ProcessTextBuffer buffer(1000, 1000);
  // Without `final` a lone lead byte produces no character: it waits in the carry and append_bytes
  // returns before any line or fragment is made.
  buffer.append_bytes(bytes_of("\xc3"), false);
  EXPECT_FALSE(buffer.has_text());
  EXPECT_EQ(buffer.text(), "");
  EXPECT_EQ(buffer.retained_source_bytes(), 0u);
  // A drain leaves the carry for the next byte append.
  EXPECT_EQ(buffer.drain().text, "");
  buffer.append_bytes(bytes_of("\xa9"), false);
  EXPECT_EQ(buffer.text(), "\xc3\xa9");
}

// With one line allowed, what survives shows where the last line starts.
TEST(ProcessTextBuffer, SplitsLinesKeepingTerminators) {
  struct Case {
    std::vector<Call> calls;
    std::string last_line;
  };
  // In "a\r\r" the first carriage return ends its line because the next character is not a line
  // feed, and the second stays pending, so "\r" is the last line. A line feed arriving in the next
  // call joins the earlier carriage return's line. A line ended by a terminator stays the last
  // line until some character opens another.
  const Case cases[] = {
      {{{"a\r"}, {"\nb"}}, "b"},
      {{{"a\r"}, {"\n"}}, "a\r\n"},
      {{{"a\r"}, {"b"}}, "b"},
      {{{"a\r\r"}}, "\r"},
      {{{"x\ny"}}, "y"},
      {{{"a\xc2\x85"
         "b"}},
       "b"},
      {{{"a\xe2\x80\xa8"
         "b"}},
       "b"},
      {{{"a\xe2\x80\xa9"}}, "a\xe2\x80\xa9"},
      {{{"a\x0b"
         "b\x0c"
         "c\x1c"
         "d\x1d"
         "e\x1e"
         "f"}},
       "f"},
      {{{"a\tb"}}, "a\tb"},
      {{{"a\r", false, true}, {"\nb", false, true}}, "b"},
  };
  // `whole` keeps every line, so its text must equal the joined input: splitting and terminators
  // lose no byte.
  for (const Case& c : cases) {
    ProcessTextBuffer whole(1000, 1000);
    ProcessTextBuffer tail(1000, 1);
    std::string input;
    for (const Call& call : c.calls) {
      apply(whole, call);
      apply(tail, call);
      input += call.data;
    }
    EXPECT_EQ(whole.text(), input);
    EXPECT_EQ(tail.text(), c.last_line) << input;
  }
}

TEST(ProcessTextBuffer, Retention) {
  struct Case {
    const char* name;
    std::uint64_t max_bytes, max_lines;
    std::vector<Call> calls;
    std::string text;
    std::uint64_t dropped;
  };
  // With a limit of 5, three two-byte characters exceed it by 1; only a whole character can go, so
  // 4 bytes stay.
  const std::string e_acute = "\xc3\xa9";
  // Limits are checked after each call. In the several-fragments case the text reaches 6 bytes
  // after "c" and one byte of excess costs "a"; after "d" the fragment left holding "b" is exactly
  // the excess and goes whole; after "e" the three-byte character must go whole, leaving 3 bytes,
  // so 1 + 1 + 3 = 5 source bytes are dropped.
  const Case cases[] = {
      {"whole lines first; the open line counts", 100, 2, {{"1\n2\n3"}}, "2\n3", 2},
      {"oldest characters next", 4, 10, {{"abcdef"}}, "cdef", 2},
      {"whole characters only", 4, 10, {{e_acute + e_acute + e_acute}}, e_acute + e_acute, 2},
      {"one byte below the limit", 5, 10, {{e_acute + e_acute + e_acute}}, e_acute + e_acute, 2},
      {"replacement costs 3 text bytes, 1 source byte", 3, 10, {{"\xff"}, {"a"}}, "a", 1},
      {"cut inside the oldest of several fragments",
       5,
       10,
       {{"ab"}, {"\xe4\xb8\xad"}, {"c"}, {"d"}, {"e"}},
       "cde",
       5},
      {"only the oldest line is cut", 6, 10, {{"abcd\nxy"}, {"z"}}, "cd\nxyz", 2},
      {"an emptied line goes, the next is cut", 4, 10, {{"ab\ncdef"}}, "cdef", 3},
      {"pending carriage return survives", 1, 10, {{e_acute + "\r"}}, "\r", 2},
      {"and its line feed replaces it", 1, 10, {{e_acute + "\r"}, {"\n"}}, "\n", 3},
      {"zero byte limit", 0, 10, {{"abc\n"}, {"d"}}, "", 5},
      {"zero line limit keeps the carry", 10, 0, {{"a\xe2"}}, "", 1},
  };
  for (const Case& c : cases) {
    ProcessTextBuffer buffer(c.max_bytes, c.max_lines);
    for (const Call& call : c.calls) apply(buffer, call);
    EXPECT_EQ(buffer.text(), c.text) << c.name;
    EXPECT_EQ(buffer.dropped_bytes(), c.dropped) << c.name;
    // has_text reports whether any line is held, so this also checks that no emptied line is left
    // behind.
    EXPECT_EQ(buffer.has_text(), !c.text.empty()) << c.name;
  }
}

// With a 3-byte limit "abcde" keeps "cde" and drops 2; drain reports those counters, then zeroes
// them, so a second drain returns nothing.
TEST(ProcessTextBuffer, DrainEmptiesAndResetsCounters) {
  ProcessTextBuffer buffer(3, 10);
  buffer.append_bytes(bytes_of("abcde"), false);
  DrainedText first = buffer.drain();
  EXPECT_EQ(first.text, "cde");
  EXPECT_THAT(first.source_lengths, ElementsAre(1, 1, 1));
  EXPECT_EQ(first.dropped_bytes, 2u);
  EXPECT_EQ(first.retained_source_bytes, 3u);
  EXPECT_EQ(buffer.dropped_bytes(), 0u);
  EXPECT_EQ(buffer.retained_source_bytes(), 0u);
  const DrainedText again = buffer.drain();
  EXPECT_EQ(again.text, "");
  EXPECT_THAT(again.source_lengths, IsEmpty());
  EXPECT_EQ(again.dropped_bytes, 0u);
  EXPECT_EQ(again.retained_source_bytes, 0u);
}

// The rules, one character at a time, for comparison.
class Model {
 public:
  // Holds each character as a (text, source length) pair in its line and rebuilds the text for
  // every limit check, with no runs, fragments or running totals that could fall out of step.
  Model(std::uint64_t max_bytes, std::uint64_t max_lines)
      : max_bytes_(max_bytes), max_lines_(max_lines) {}

  // Lead bytes outside C2 to F4, and stray continuation bytes, get need 0 and become one U+FFFD of
  // length 1.
  void append_bytes(const std::string& in, bool final) {
    std::string s = carry_ + in;
    carry_.clear();
    std::vector<std::pair<std::string, std::uint64_t>> chars;
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      const std::size_t need = b < 0x80                 ? 1
                               : b >= 0xC2 && b <= 0xDF ? 2
                               : b >= 0xE0 && b <= 0xEF ? 3
                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                        : 0;
      if (need == 0) {
        chars.emplace_back(kFffd, 1);
        ++i;
        continue;
      }
      std::size_t k = 1;
      bool cut = false;
      for (; k < need; ++k) {
        if (i + k == s.size()) {
          cut = true;
          break;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        // Only the second byte has a narrowed range, after E0, ED, F0 or F4.
        const unsigned lo = k == 1 && b == 0xE0 ? 0xA0 : k == 1 && b == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = k == 1 && b == 0xED ? 0x9F : k == 1 && b == 0xF4 ? 0x8F : 0xBF;
        if (c < lo || c > hi) break;
      }
      // A cut sequence under `final` falls through with k equal to the bytes present, so
      // "\xe2\x82" becomes one U+FFFD of length 2.
      if (cut && !final) {
        carry_ = s.substr(i);
        break;
      }
      // An early break leaves k as the lead plus the continuations accepted before the bad byte,
      // which together become one U+FFFD; the bad byte is decoded afresh.
      if (k == need) {
        chars.emplace_back(s.substr(i, need), need);
      } else {
        chars.emplace_back(kFffd, k);
      }
      i += k;
    }
    take(chars);
  }

  void append_str(const std::string& s) {
    std::vector<std::pair<std::string, std::uint64_t>> chars;
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      // Lengths come from the lead byte alone, which holds only for valid input.
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      chars.emplace_back(s.substr(i, len), len);
      i += len;
    }
    take(chars);
  }

  std::string text() const {
    std::string out;
    for (const Line& l : lines_) {
      for (const auto& c : l.chars) out += c.first;
    }
    return out;
  }
  std::vector<std::uint64_t> lengths() const {
    std::vector<std::uint64_t> out;
    for (const Line& l : lines_) {
      for (const auto& c : l.chars) out.push_back(c.second);
    }
    return out;
  }
  std::uint64_t dropped() const { return dropped_; }
  // The carry is kept, as in the buffer.
  void drain() {
    lines_.clear();
    dropped_ = 0;
    pending_ = false;
  }

 private:
  struct Line {
    std::deque<std::pair<std::string, std::uint64_t>> chars;
    bool complete = false;
  };

  void push(const std::pair<std::string, std::uint64_t>& c) {
    if (lines_.empty() || lines_.back().complete) lines_.emplace_back();
    lines_.back().chars.push_back(c);
  }
  void complete() {
    if (!lines_.empty()) lines_.back().complete = true;
    pending_ = false;
  }

  void take(const std::vector<std::pair<std::string, std::uint64_t>>& chars) {
    // A call that produces no character leaves the pending state and the limits untouched, as
    // append_bytes does when nothing is produced.
    if (chars.empty()) return;
    for (const auto& c : chars) {
      // A pending carriage return takes a following line feed into its line; any other character
      // closes that line first and then goes through the normal checks.
      if (pending_) {
        if (c.first == "\n") {
          push(c);
          complete();
          continue;
        }
        complete();
      }
      push(c);
      static const std::vector<std::string> ends = {
          "\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
      if (std::find(ends.begin(), ends.end(), c.first) != ends.end()) complete();
      if (c.first == "\r") pending_ = true;
    }
    if (max_bytes_ == 0 || max_lines_ == 0) {
      for (const auto& l : lines_) {
        for (const auto& c : l.chars) dropped_ += c.second;
      }
      lines_.clear();
      pending_ = false;
      return;
    }
    // Limits apply once per call, after all its characters: whole lines first, then single
    // characters from the front until the text fits, which drops the fewest whole characters, as
    // the buffer's cut does.
    while (lines_.size() > max_lines_) {
      for (const auto& c : lines_.front().chars) dropped_ += c.second;
      lines_.pop_front();
    }
    while (text().size() > max_bytes_) {
      dropped_ += lines_.front().chars.front().second;
      lines_.front().chars.pop_front();
      if (lines_.front().chars.empty()) lines_.pop_front();
    }
    // A carriage return stays pending only while its line is still the open last one.
    if (lines_.empty() || lines_.back().complete) pending_ = false;
  }

  std::uint64_t max_bytes_, max_lines_;
  std::deque<Line> lines_;
  std::string carry_;
  std::uint64_t dropped_ = 0;
  bool pending_ = false;
};

// The fixed seed makes every run replay the same 300 rounds of 40 steps. Limits of 0 to 40 bytes
// and 0 to 5 lines include zero, and the tokens mix terminators, cut and ill-formed sequences and
// a 40-byte run, so carries, replacements and both kinds of trimming can arise.
TEST(ProcessTextBuffer, AgreesWithACharacterModel) {
  std::mt19937 rng(11);
  const std::vector<std::string> tokens = {"a",
                                           "bc",
                                           "hello ",
                                           "\n",
                                           "\r",
                                           "\r\n",
                                           "\t",
                                           "\xc3\xa9",
                                           "\xe4\xb8\xad",
                                           "\xf0\x9f\x98\x80",
                                           "\xc2\x85",
                                           "\xe2\x80\xa8",
                                           "\x0b",
                                           "\x1e",
                                           "\xff",
                                           "\xc3",
                                           "\xe2\x82",
                                           "\xf0\x9f",
                                           "\xed\xa0\x80",
                                           "\x80",
                                           std::string(40, 'x')};
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t max_bytes = std::uniform_int_distribution<std::uint64_t>(0, 40)(rng);
    const std::uint64_t max_lines = std::uniform_int_distribution<std::uint64_t>(0, 5)(rng);
    ProcessTextBuffer buffer(max_bytes, max_lines);
    Model model(max_bytes, max_lines);
    for (int step = 0; step < 40; ++step) {
      std::string data;
      const std::size_t parts = std::uniform_int_distribution<std::size_t>(0, 6)(rng);
      for (std::size_t k = 0; k < parts; ++k) data += tokens[pick(rng)];
      // Kind 0 (one in ten) drains and compares, 1 appends text, 2 appends bytes with `final`, and
      // 3 to 9 append bytes without it.
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind == 0) {
        const DrainedText d = buffer.drain();
        EXPECT_EQ(d.text, model.text());
        EXPECT_EQ(d.source_lengths, model.lengths());
        EXPECT_EQ(d.dropped_bytes, model.dropped());
        model.drain();
      } else if (kind == 1) {
        // Only valid text may go through append_str.
        std::string valid;
        // The first ten tokens are whole sequences, so cycling through them keeps the text valid.
        for (std::size_t k = 0; k < parts; ++k) valid += tokens[k % 10];
        buffer.append_str(valid);
        model.append_str(valid);
      } else {
        const bool final = kind == 2;
        buffer.append_bytes(bytes_of(data), final);
        model.append_bytes(data, final);
      }
      // After every step the text, dropped count and retained total must match; ASSERT ends the
      // test at the first divergence, naming its round and step.
      const std::vector<std::uint64_t> lengths = model.lengths();
      ASSERT_EQ(buffer.text(), model.text()) << "round " << round << " step " << step;
      ASSERT_EQ(buffer.dropped_bytes(), model.dropped()) << "round " << round << " step " << step;
      ASSERT_EQ(buffer.retained_source_bytes(),
                std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0}));
      ASSERT_EQ(buffer.has_text(), !lengths.empty());
    }
  }
}

}  // namespace
}  // namespace nimb::process_text
