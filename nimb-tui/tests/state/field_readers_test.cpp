// The field readers: the checks on a record's members with their refusal texts, the texts they
// keep, and the one-pass output text against a plain reading of its rules over the normalised text.
#include "state/field_readers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transcript/bounded_text.hpp"

namespace nimb::tui::event_projection {
namespace {

// The rules read literally: normalise, count, take the head character by character, and cut the
// tail from the last 65536 bytes.
OutputText reference_output_text(std::string_view raw) {
  // Every count and cut below works on the normalised text, so a CR LF pair is one byte and counts
  // as one line end.
  const std::string text = tool_cards::normalize_line_endings(raw);
  OutputText out;
  out.bytes = text.size();
  out.lines = tool_cards::line_count(text);
  // The loop steps one whole UTF-8 character at a time, and `started` counts how many lines the
  // head has begun.
  std::size_t i = 0;
  std::uint64_t started = 0;
  while (i < text.size()) {
    const bool line_start = i == 0 || text[i - 1] == '\n';
    std::size_t next = i + 1;
    while (next < text.size() && !tool_cards::is_char_boundary(text, next)) ++next;
    if (line_start && started == 500) break;
    // The head also stops before any character that would end past byte 65536. With 65535 'a's
    // followed by a two-byte é, the é would end at 65537, so the head keeps only the 65535 'a's.
    if (next > 65536) break;
    if (line_start) ++started;
    i = next;
  }
  out.head = text.substr(0, i);
  // The head is truncated only when the cut falls partway through a line, that is, when some text
  // remains and the byte before the cut is not a newline.
  out.head_truncated = i < text.size() && (i == 0 || text[i - 1] != '\n');
  // The tail window is the last 65536 bytes, moved forward to a character boundary. For 70000
  // bytes it starts at 4464.
  std::size_t start = text.size() > 65536 ? text.size() - 65536 : 0;
  while (!tool_cards::is_char_boundary(text, start)) ++start;
  // The tail is then bounded again to 65536 bytes and 500 lines, so 600 short lines leave a tail
  // of 500.
  out.tail = tool_cards::bounded_text(text.substr(start), 65536, 500, true).text;
  return out;
}

// Builds `count` copies of `piece` joined end to end.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(OutputTextTest, OnePassMatchesTheRulesReadLiterally) {
  std::string numbered;
  for (int i = 0; i < 10000; ++i) numbered += "line " + std::to_string(i) + "\n";
  // A CR LF pair that straddles where a raw suffix twice the window long would begin.
  std::string straddle = repeat("b", 1000) + "\r\n" + repeat("c", 131071);
  // The straddle case is 1000 + 2 + 131071 = 132073 bytes long. A raw suffix of 131072 bytes would
  // start at byte 1001, the LF of its CR LF pair.
  std::vector<std::string> cases = {
      "",
      "a",
      "a\r\nb\rc",
      "a\n\n",
      "\r\r\n\n\r",
      repeat("x\n", 600),
      repeat("a", 70000),
      repeat("a", 65535) + "\xC3\xA9" + "tail",
      repeat("\xC3\xA9", 40000),
      repeat("ab\r\n", 40000),
      repeat("line\r", 30000),
      numbered,
      straddle,
  };
  // Line ends are counted in blocks: a CR LF pair, or a lone CR, on either side of a block's end.
  for (const std::size_t before : {238u, 239u, 240u, 241u, 479u, 480u}) {
    // The first case has the CR LF pair before the 300 'z's and a lone CR after them; the next
    // line swaps the two.
    cases.push_back(repeat("a", before) + "\r\n" + repeat("z", 300) + "\r");
    cases.push_back(repeat("a", before) + "\r" + repeat("z", 300) + "\r\n");
  }
  // Returns and feeds scattered through many blocks.
  std::string scattered;
  // The fixed seed makes this case the same on every run. Picks of 0 and 1 become CR and LF, so
  // about one character in eight is a line break.
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t pick = (state >> 16) % 16;
    scattered += pick == 0 ? '\r' : pick == 1 ? '\n' : 'q';
  }
  cases.push_back(scattered);
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    // The whole struct is compared, so the two versions must agree on head, tail, counts and the
    // truncation flag.
    EXPECT_EQ(output_text(text), reference_output_text(text));
  }
}

TEST(OutputTextTest, CountsHeadsAndFlags) {
  // The raw input is six bytes, but `bytes` reports 5 because it counts after CR LF becomes LF.
  const OutputText mixed = output_text("a\r\nb\rc");
  EXPECT_EQ(mixed.head, "a\nb\nc");
  EXPECT_EQ(mixed.bytes, 5u);
  EXPECT_EQ(mixed.lines, 3u);
  EXPECT_FALSE(mixed.head_truncated);

  const OutputText short_lines = output_text(repeat("x\n", 600));
  EXPECT_EQ(short_lines.head, repeat("x\n", 500));
  EXPECT_FALSE(short_lines.head_truncated);
  // `lines` counts all 600 lines even though the head keeps only 500.
  EXPECT_EQ(short_lines.lines, 600u);
  EXPECT_EQ(short_lines.tail, repeat("x\n", 500));

  const OutputText long_line = output_text(repeat("a", 70000));
  EXPECT_EQ(long_line.head.size(), 65536u);
  EXPECT_TRUE(long_line.head_truncated);
  EXPECT_EQ(long_line.tail.size(), 65536u);
  EXPECT_EQ(long_line.lines, 1u);
  EXPECT_EQ(long_line.bytes, 70000u);

  const OutputText empty = output_text("");
  // Empty text counts zero lines, not one.
  EXPECT_EQ(empty.lines, 0u);
  EXPECT_FALSE(empty.head_truncated);
}

// The limit is inclusive: six bytes pass a limit of 6. A missing optional passes even a limit of
// 0. Once a refusal is recorded, later checks do not replace it.
TEST(FieldChecksTest, EachCheckRefusesWithItsTextAndTheFirstRefusalStands) {
  constexpr std::string_view kType = "x.event";
  struct Case {
    const char* name;
    void (*check)(FieldChecks&);
    const char* refusal;  // null: passes
  };
  const std::vector<Case> cases = {
      {"a text at its limit",
       [](FieldChecks& c) { (void)c.limited(std::string("abcdef"), "text", 6); }, nullptr},
      {"a text past its limit",
       [](FieldChecks& c) { (void)c.limited(std::string("abcdef"), "text", 5); },
       "event x.event text exceeds its 5-byte retention limit"},
      {"none has no limit",
       [](FieldChecks& c) { (void)c.limited(std::optional<std::string>(), "text", 0); }, nullptr},
      {"an optional text past its limit",
       [](FieldChecks& c) { (void)c.limited(std::optional<std::string>("ab"), "text", 1); },
       "event x.event text exceeds its 1-byte retention limit"},
      {"a broken rule", [](FieldChecks& c) { c.require(false, "tree page"); },
       "event x.event is missing or has an invalid tree page field"},
      {"the first of two refusals",
       [](FieldChecks& c) {
         c.require(false, "first");
         (void)c.limited(std::string("abc"), "second", 1);
       },
       "event x.event is missing or has an invalid first field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldChecks checks(kType);
    c.check(checks);
    // `result` hands back the given event when no check refused, and otherwise the first refusal
    // as the error.
    auto result = std::move(checks).result(ClientEvent::Other{"x.event"});
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.refusal);
    }
  }
}

TEST(FieldChecksTest, KeptTexts) {
  // `limited` returns the text whole even when it is over the limit; going past the limit only
  // records a refusal.
  EXPECT_EQ(FieldChecks("x").limited(std::string("abcdef"), "text", 5), "abcdef");
  EXPECT_EQ(cut_text(std::string("abc"), 2), "ab");
  // The nine-line text is only 18 bytes, far below 100, yet it comes back as eight lines with no
  // final newline, so a line cap applies as well as the byte limit.
  EXPECT_EQ(cut_text(std::optional<std::string>("1\n2\n3\n4\n5\n6\n7\n8\n9\n"), 100),
            "1\n2\n3\n4\n5\n6\n7\n8");
  EXPECT_EQ(cut_text(std::optional<std::string>(), 100), std::nullopt);
  EXPECT_EQ(optional_call_key("abcdef"), "r6:abcdef");
  EXPECT_EQ(optional_call_key(std::nullopt), std::nullopt);
  // CR LF is normalised to LF, and 7 is the byte count after that normalisation.
  EXPECT_EQ(stream_text("ab\r\ncdef"), (StreamText{"ab\ncdef", 7}));
  EXPECT_EQ(stream_text(std::nullopt), std::nullopt);
  // The +01:00 offset is converted to UTC and printed with milliseconds and a Z suffix.
  EXPECT_EQ(owned_text(protocol::wire::parse_rfc3339("2025-02-03T04:05:06.5+01:00").value()),
            "2025-02-03T03:05:06.500Z");
}

// Each error kind prints its fixed text, with its limit written out as a number.
TEST(EventProjectionErrorTest, KindsHaveTheirTexts) {
  EXPECT_EQ(EventProjectionError::encode("bad").display(),
            "failed to encode validated live event: bad");
  EXPECT_EQ(EventProjectionError::too_many_sessions().display(),
            "session report has more than 50 sessions");
  EXPECT_EQ(EventProjectionError::too_many_tree_nodes().display(),
            "session tree report has more than 200 nodes");
  EXPECT_EQ(EventProjectionError::queue_too_many_items("queue.updated").display(),
            "queue event queue.updated has more than 100 messages");
  EXPECT_EQ(EventProjectionError::queue_too_many_bytes("queue.updated").display(),
            "queue event queue.updated exceeds the 8388608-byte content limit");
}

}  // namespace
}  // namespace nimb::tui::event_projection
