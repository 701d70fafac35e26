// Cleaning and bounding of the final error line and of the backend's stderr tail.
#include "runtime/diagnostic_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/protocol/protocol_error.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/final_report.hpp"

namespace nimb::tui {
namespace {

// Nineteen bytes and nineteen characters long; a cut line keeps room for it, so 10 prefix + 4067
// kept + 19 = 4096 characters.
constexpr std::string_view kNotice = " [output truncated]";

// Concatenates `piece` `count` times; a count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;
  return count;
}

// One input to format_fatal_error_text and the whole line it must produce, prefix included.
struct LineCase {
  std::string name;
  std::string error_text;
  std::string line;
};

// Controls, DEL, C1 and bidi marks each become U+FFFD while the printable text around them stays.
// A 4086-character input just fills 4096 characters with no notice, and anything longer is cut to
// 4067 characters plus the notice.
TEST(DiagnosticTextTest, FinalLineIsOneCleanBoundedLine) {
  const std::string ascii = repeat("x", 10000);
  const std::vector<LineCase> cases = {
      {"plain", "backend failed", "nimb-tui: backend failed"},
      {"controls", "a\tb\nc\rd\x1b[2J\x7f\u0085",
       "nimb-tui: a\uFFFDb\uFFFDc\uFFFDd\uFFFD[2J\uFFFD\uFFFD"},
      {"bidi", "\u202Ax\u202Ey\u2066z\u2069\u200E\u200F\u061C\u2067",
       "nimb-tui: \uFFFDx\uFFFDy\uFFFDz" + repeat("\uFFFD", 5)},
      {"exactly full", repeat("x", 4086), "nimb-tui: " + repeat("x", 4086)},
      {"5000 characters", ascii.substr(0, 5000),
       "nimb-tui: " + ascii.substr(0, 4067) + std::string(kNotice)},
      {"10000 characters", ascii, "nimb-tui: " + ascii.substr(0, 4067) + std::string(kNotice)},
      // 10 + 3 x 2727 bytes fill 8191 of 8192: the byte budget ends it, and the notice then takes
      // the room of six characters.
      {"three-byte characters", repeat("\u20AC", 3000),
       "nimb-tui: " + repeat("\u20AC", 2721) + std::string(kNotice)},
      {"replacements count three bytes", repeat("\n", 3000),
       "nimb-tui: " + repeat("\uFFFD", 2721) + std::string(kNotice)},
  };
  // Besides the exact line, each result is checked against both budgets (8192 bytes, 4096
  // characters) and must already be valid UTF-8.
  for (const LineCase& c : cases) {
    const std::string line = format_fatal_error_text(c.error_text);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_LE(line.size(), 8192u) << c.name;
    EXPECT_LE(char_count(line), 4096u) << c.name;
    EXPECT_EQ(nimb::term::to_valid_utf8(line), line) << c.name;
  }
  // The cut line lands exactly on the character budget, not below it.
  EXPECT_EQ(char_count(format_fatal_error_text(ascii)), 4096u);
}

TEST(DiagnosticTextTest, AnyErrorThatDisplaysItselfFormats) {
  const nimb::protocol::ProtocolError error(nimb::protocol::ProtocolErrorKind::Schema,
                                            "RPC value violates the canonical schema");
  EXPECT_EQ(format_fatal_error(error), "nimb-tui: RPC value violates the canonical schema");
}

// These traces show that the first budget bounds bytes and the second bounds characters. With 24
// bytes, only 5 remain after the 19-byte notice, so "nimb-" survives, and writes made after
// truncation add nothing.
TEST(DiagnosticTextTest, BoundedTextStopsAtTheFirstCharacterThatDoesNotFit) {
  BoundedTerminalText text(24, 100);
  text.write_str("nimb-tui: ");
  text.write_str("0123456789abcdef");
  EXPECT_TRUE(text.truncated());
  text.write_str("ignored");
  EXPECT_EQ(text.finish(), "nimb- [output truncated]");

  // Five characters fit a five-character budget exactly even though U+FFFD makes them 7 bytes, so
  // nothing is cut.
  BoundedTerminalText short_text(100, 5);
  short_text.write_str("ab");
  short_text.write_str("c\td");
  EXPECT_FALSE(short_text.truncated());
  EXPECT_EQ(short_text.finish(), "abc\uFFFDd");
}

struct TailCase {
  std::string name;
  std::string retained;
  std::string text;
};

// Unlike the final line, the tail keeps tab and line feed. Malformed UTF-8 becomes one U+FFFD per
// maximal subpart: each stray continuation byte stands alone (80 BF gives two), and the surrogate
// ED A0 80 gives three.
TEST(DiagnosticTextTest, TailIsDecodedAndCleanedKeepingTabsAndLineFeeds) {
  const std::vector<TailCase> cases = {
      {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
      {"carriage return and escape", "a\r\n\x1b[2Jb", "a\uFFFD\n\uFFFD[2Jb"},
      {"C1 control and DEL", "\u0085x\x7f", "\uFFFDx\uFFFD"},
      {"bidi override and marks", "\u202Eevil\u200F\u061C", "\uFFFDevil\uFFFD\uFFFD"},
      {"starts after a lead byte", "\xA9tail", "\uFFFDtail"},
      {"ends inside a character", "ok\xE2\x82", "ok\uFFFD"},
      // Unicode's example of maximal subparts: F1 80 80 is one, E1 80 one, C2 one.
      {"maximal subparts",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"surrogate and overlong bytes", "\xED\xA0\x80\xC0\xAF", repeat("\uFFFD", 5)},
      {"valid multi-byte text", "\u00e9\u20AC\U0001F600", "\u00e9\u20AC\U0001F600"},
  };
  for (const TailCase& c : cases) EXPECT_EQ(format_stderr_tail(c.retained), c.text) << c.name;
}

// The header counts the raw retained bytes, so three invalid bytes report 3 although they print as
// nine. A tail with nothing retained prints nothing even when bytes were dropped, and 65536 bytes
// print whole.
TEST(DiagnosticTextTest, TailHeaderCountsRawBytes) {
  EXPECT_EQ(stderr_tail_block({repeat("e", 65536), 10}),
            "backend stderr tail (retained_bytes=65536, dropped_bytes=10):\n" + repeat("e", 65536) +
                "\n");
  EXPECT_EQ(stderr_tail_block({"\xff\xfe\r", 0}),
            "backend stderr tail (retained_bytes=3, dropped_bytes=0):\n\uFFFD\uFFFD\uFFFD\n");
  EXPECT_EQ(stderr_tail_block({"", 42}), "");
}

}  // namespace
}  // namespace nimb::tui
