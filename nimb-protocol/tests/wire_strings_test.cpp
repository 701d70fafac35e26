// Timestamps and the pattern-checked strings of the wire model.
#include <string>

#include <gtest/gtest.h>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/wire/timestamp.hpp"

namespace nimb::protocol {
namespace {

using wire::parse_rfc3339;
using wire::serialize_timestamp;

// The expected column shows every accepted spelling coming back in one form: UTC, a "T" separator
// and a "Z" suffix.
TEST(Timestamps, ParseTheRelaxedFormsToUtc) {
  // The cases cover several accepted forms: a space or lowercase separator, a "UTC" suffix in
  // either case, and offsets with or without a colon. They also cover fractions longer than nine
  // digits, which are cut to nine, a rollover into the next year from a negative offset, trailing
  // whitespace, a time before 1970, and a leap second that stays :60. Fractions are written in
  // groups of three digits, so .5 becomes .500 while .000120 stays as it is.
  const struct {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01t10:00:00.5+02:00", "2024-05-01T08:00:00.500Z"},
      {"2024-05-01T10:00:00 UTC", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00utc", "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T00:30:00-0100", "2024-05-01T01:30:00Z"},
      {"2024-05-01T00:30:00\xe2\x88\x92"
       "01:00",
       "2024-05-01T01:30:00Z"},
      {"2024-05-01 12:00:00.123456789123Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01T12:00:00.000120Z", "2024-05-01T12:00:00.000120Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
      {"2024-02-29T00:00:00Z \n", "2024-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.250Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // ASSERT ends the test at the first case that fails to parse, so the EXPECT below never
    // dereferences an error.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(serialize_timestamp(*parsed), c.utc) << c.text;
  }
  // This checks the raw field rather than the text: one second after the epoch is unix_seconds 1.
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:01Z")->unix_seconds, 1);
}

// Each refusal must carry its exact message; a missing offset counts as premature end of input,
// not as UTC.
TEST(Timestamps, RefuseWhatIsNotADateTime) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00", "premature end of input"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00Zx", "trailing input"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
      {"2023-02-29T10:00:00Z", "no possible date and time matching input"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // ASSERT_FALSE stops before error() is read from a value that did parse.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(Timestamps, WriteYearsOutsideFourDigitsWithTheirSign) {
  // Subtracting one day (86400 seconds) from -62167219200 lands on the last day of year -1, which
  // is written with a sign and four digits. In the next line, 253402300800 is the first instant of
  // year 10000, written with a plus sign.
  EXPECT_EQ(serialize_timestamp({-62167219200 - 86400, 0}), "-0001-12-31T00:00:00Z");
  EXPECT_EQ(serialize_timestamp({253402300800, 0}), "+10000-01-01T00:00:00Z");
}

// Folds success and failure into one string, so each EXPECT compares either "ok" or the exact
// error text.
template <class T>
std::string check(const std::string& text) {
  auto value = T::from_str(text);
  return value ? std::string("ok") : value.error();
}

TEST(PatternStrings, CheckLengthsBeforeThePattern) {
  // The message quotes the schema pattern verbatim, so any change to that pattern changes this
  // string.
  const std::string path_message =
      R"x(doesn't match pattern "^(?!(?:.*\/)?\.\.?(?:\/|$))[^/\\\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]+(?:/[^/\\\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]+)*(?![\s\S])")x";
  // Only whole "." and ".." segments are refused, which is why "a/..b" and "..." pass.
  for (const char* ok : {"src/main.c", "a/..b", "...", "x"}) {
    EXPECT_EQ(check<RpcProjectFilePath>(ok), "ok") << ok;
  }
  for (const char* bad :
       {"/abs", "a//b", "a/", "../a", "a/..", "a/./b", "a\\b",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split to end the \x escape
        "a\xe2\x80\xae"
        "b"}) {
    EXPECT_EQ(check<RpcProjectFilePath>(bad), path_message) << bad;
  }
  // Length bounds are reported before the pattern. The empty path gets the lower-bound message,
  // and "/" plus 4096 letters gets the upper-bound message even though its leading slash alone
  // would fail the pattern.
  EXPECT_EQ(check<RpcProjectFilePath>(""), "shorter than 1 characters");
  EXPECT_EQ(check<RpcProjectFilePath>("/" + std::string(4096, 'a')), "longer than 4096 characters");

  // Accepted forms include an exponent, a leading or trailing dot, and negative zero.
  for (const char* ok : {"0", "+1", "1.", ".5", "12.50", "1e6", "2.5E-3", "-0", "-0.0e5"}) {
    EXPECT_EQ(check<UsageCostEstimatedUsd>(ok), "ok") << ok;
  }
  // "-0" passes but "-1" does not; whitespace, a comma and the empty string are all refused.
  for (const char* bad : {"-1", "1,5", " 1", "1 ", "", "e5", "\xd9\xa1", "1\n"}) {
    EXPECT_NE(check<UsageCostEstimatedUsd>(bad), "ok") << bad;
  }

  for (const char* ok : {"a", "pdf-tools", "x1-y2-z3"}) {
    EXPECT_EQ(check<SkillInvocationEvidenceName>(ok), "ok") << ok;
  }
  // "a\n" is refused by a pattern ending in "$", so here "$" does not match before a trailing
  // newline.
  for (const char* bad : {"-a", "a-", "a--b", "A", "a_b", "a\n"}) {
    EXPECT_EQ(check<SkillInvocationEvidenceName>(bad),
              R"(doesn't match pattern "^[a-z0-9]+(?:-[a-z0-9]+)*$")")
        << bad;
  }
  EXPECT_EQ(check<SkillInvocationEvidenceName>(std::string(65, 'a')), "longer than 64 characters");

  // Exactly 64 lowercase characters pass; a trailing newline or upper case fails.
  const std::string digest(64, 'a');
  EXPECT_EQ(check<SkillInvocationEvidenceContentSha256>(digest), "ok");
  EXPECT_NE(check<SkillInvocationEvidenceContentSha256>(digest + "\n"), "ok");
  EXPECT_NE(check<SkillInvocationEvidenceContentSha256>(std::string(64, 'A')), "ok");

  // The pattern tests only the first character, so anything may follow "/" or ":", a newline
  // included.
  for (const char* ok : {"/", ":", "/x y", ":\n"}) {
    EXPECT_EQ(check<RpcCommandDescriptorSlashAliasesItem>(ok), "ok") << ok;
  }
  EXPECT_EQ(check<RpcCommandDescriptorSlashAliasesItem>("x/"), R"(doesn't match pattern "^[/:]")");
  // A lone "/" is refused by the minimum length of 2.
  EXPECT_EQ(check<RpcCommandDescriptorSlashCommand>("/"), "shorter than 2 characters");
  // RecoveryHint has no lower bound, so the empty string passes.
  EXPECT_EQ(check<RecoveryHint>(""), "ok");
  EXPECT_EQ(check<RecoveryHint>(std::string(501, 'h')), "longer than 500 characters");
  EXPECT_EQ(check<MessageEntryId>(std::string(4097, 'm')), "longer than 4096 characters");
}

}  // namespace
}  // namespace nimb::protocol
