// RFC 3339 date-times: the lenient parser of inbound timestamps and the one canonical form they are
// written back in.
#include "nimb/protocol/wire/timestamp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nimb::protocol::wire {

namespace {

// Each error text is returned as a view of these constants. kTsShort means the input ran out.
// kTsInvalid means a character was not the one the grammar wants. kTsTrailing means non-blank text
// follows the offset. kTsRange means a field is outside its bounds. kTsImpossible means the day is
// past the end of its month.
constexpr std::string_view kTsShort = "premature end of input";
constexpr std::string_view kTsInvalid = "input contains invalid characters";
constexpr std::string_view kTsTrailing = "trailing input";
constexpr std::string_view kTsRange = "input is out of range";
constexpr std::string_view kTsImpossible = "no possible date and time matching input";

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting the year from March puts the leap day at the end of a year, so January and February
  // belong to the previous year here. Tracing the epoch day (m=1, d=1, year 1970): y becomes 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years subtract 399 first to round the era
  // down. For y=-1, (-400)/400 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The month index runs from 0 for March to 11 for February, and (153*i+2)/5 is the number of
  // days before that month. April (i=1) gives 155/5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  // Each year adds 365 days plus one every 4 years, less one every 100. yoe is 0..399, so doe
  // stays within 0..146096.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era holds 146097 days. Subtracting 719468 places the epoch day at 0, as traced above.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Result of civil_from_days: month 1..12 and day 1..31, with an unbounded signed year.
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. For z=0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp
// 10, d 1, m 1, and the year is 1969+1.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Subtracting 146096 makes the division round down for days before the shifted origin.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Subtracting the leap days already passed in the era before dividing by 365 yields whole years.
  // For doe 135080 that is 134991/365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the March-based year, so they move to the next calendar year.
  return {y + (m <= 2), m, d};
}

// Gregorian rule: a century year is a leap year only when divisible by 400, so 2000 is one and
// 1900 is not.
constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, or the table index goes out of range. parse_parts checks the month
// range before calling this.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Forward-only reader over the text. peek reads past the end if done() is true, so every caller
// checks done() before peeking.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  std::string_view rest() const { return text_.substr(pos_); }
  void advance(std::size_t n = 1) { pos_ += n; }

  // Exactly `count` digits.
  std::expected<unsigned, std::string_view> digits(int count) {
    // At most four digits are read, so the value never exceeds 9999.
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      // Running out of input reports kTsShort rather than kTsInvalid, even partway through a
      // field.
      if (done()) {
        return std::unexpected(kTsShort);
      }
      const char c = peek();
      if (c < '0' || c > '9') {
        return std::unexpected(kTsInvalid);
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      advance();
    }
    return value;
  }

  // Consumes exactly the character c, with the same short/invalid split as digits.
  std::expected<void, std::string_view> expect(char c) {
    if (done()) {
      return std::unexpected(kTsShort);
    }
    if (peek() != c) {
      return std::unexpected(kTsInvalid);
    }
    advance();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<UtcTimestamp, std::string_view> parse_parts(std::string_view text) {
  // Fields are read strictly left to right. NIMB_TRY declares each result and returns its error at
  // once, so the first syntax fault wins.
  Cursor c(text);
// `var` names the variable the macro declares, so it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define NIMB_TRY(var, expr)              \
  auto var = (expr);                     \
  if (!var) {                            \
    return std::unexpected(var.error()); \
  }
  // NOLINTEND(bugprone-macro-parentheses)
  NIMB_TRY(year, c.digits(4));
  // The separators are bound to names only because NIMB_TRY declares a variable. Only the success
  // or failure matters.
  NIMB_TRY(dash1, c.expect('-'));
  NIMB_TRY(month, c.digits(2));
  NIMB_TRY(dash2, c.expect('-'));
  NIMB_TRY(day, c.digits(2));
  if (c.done()) {
    return std::unexpected(kTsShort);
  }
  // Upper or lower T, or a single space, may separate the date from the time.
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') {
    return std::unexpected(kTsInvalid);
  }
  c.advance();
  NIMB_TRY(hour, c.digits(2));
  NIMB_TRY(colon1, c.expect(':'));
  NIMB_TRY(minute, c.digits(2));
  NIMB_TRY(colon2, c.expect(':'));
  NIMB_TRY(second, c.digits(2));
  std::uint32_t nanos = 0;
  if (!c.done() && c.peek() == '.') {
    c.advance();
    int count = 0;
    // Any number of fraction digits is accepted, but only the first nine are kept, truncated
    // rather than rounded. ".1234567891" keeps 123456789.
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      if (count < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      }
      ++count;
      c.advance();
    }
    // A dot with no digit after it is short at end of input, and invalid otherwise.
    if (count == 0) {
      return std::unexpected(c.done() ? kTsShort : kTsInvalid);
    }
    // Scales the kept digits up to nanoseconds: ".5" (count 1) is multiplied by 10 eight times to
    // give 500000000.
    for (int i = count; i < 9; ++i) {
      nanos *= 10;
    }
  }
  // Blanks may stand between the time and its offset ("10:00:00 UTC").
  while (!c.done() && c.peek() == ' ') {
    c.advance();
  }
  // An offset or zone letter is required, so a bare time is short.
  if (c.done()) {
    return std::unexpected(kTsShort);
  }
  std::int64_t offset_seconds = 0;
  const std::string_view rest = c.rest();
  // Z or UTC, in any case, leave the offset at zero.
  if (c.peek() == 'Z' || c.peek() == 'z') {
    c.advance();
  } else if (rest.size() >= 3 && (rest[0] == 'U' || rest[0] == 'u') &&
             (rest[1] == 'T' || rest[1] == 't') && (rest[2] == 'C' || rest[2] == 'c')) {
    c.advance(3);
  } else {
    int sign;
    if (c.peek() == '+') {
      sign = 1;
      c.advance();
    } else if (c.peek() == '-') {
      sign = -1;
      c.advance();
    } else if (rest.starts_with("\xe2\x88\x92")) {  // U+2212 MINUS SIGN
      sign = -1;
      c.advance(3);
    } else {
      return std::unexpected(kTsInvalid);
    }
    NIMB_TRY(off_hours, c.digits(2));
    // The colon inside the offset is optional, so +0530 and +05:30 read the same.
    if (!c.done() && c.peek() == ':') {
      c.advance();
    }
    NIMB_TRY(off_minutes, c.digits(2));
    // An offset of up to 23:59 in either direction is accepted.
    if (*off_hours >= 24 || *off_minutes >= 60) {
      return std::unexpected(kTsRange);
    }
    // Offset "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
    offset_seconds = sign * static_cast<std::int64_t>(*off_hours * 3600 + *off_minutes * 60);
  }
  // Only whitespace may follow the offset.
  while (!c.done()) {
    const char ch = c.peek();
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') {
      return std::unexpected(kTsTrailing);
    }
    c.advance();
  }
#undef NIMB_TRY
  // Range checks run only after the whole text is consumed, so a syntax error outranks a range
  // error. Second 60 is allowed for a leap second. The four-digit year needs no check.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::unexpected(kTsRange);
  }
  // A day past the end of its month gives kTsImpossible, such as day 31 in month 4, or day 29 in
  // month 2 of a year that is not a leap year.
  if (*day > days_in_month(*year, *month)) {
    return std::unexpected(kTsImpossible);
  }
  unsigned sec = *second;
  if (sec == 60) {
    // A leap second is kept as the last second of its minute plus a whole extra second of
    // nanoseconds.
    sec = 59;
    // Second 60 with ".5" becomes second 59 and 1500000000 nanoseconds. serialize_timestamp turns
    // that back into second 60.
    nanos += 1'000'000'000u;
  }
  const std::int64_t days = days_from_civil(*year, *month, *day);
  // Seconds since the epoch in the written offset. Subtracting the offset gives UTC:
  // 10:00:00+02:00 is 36000 into the day, minus 7200, giving 08:00:00Z.
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + sec;
  return UtcTimestamp{local - offset_seconds, nanos};
}

}  // namespace

std::expected<UtcTimestamp, std::string> parse_rfc3339(std::string_view text) {
  // Errors are copied out of the constant views into an owned string.
  auto parsed = parse_parts(text);
  if (!parsed) {
    return std::unexpected(std::string(parsed.error()));
  }
  return *parsed;
}

std::string serialize_timestamp(UtcTimestamp timestamp) {
  // Division truncates toward zero, so negative times are floored by hand. -1 gives days 0 and
  // secs -1, then secs 86399 and days -1, which is 23:59:59 on the day before the epoch.
  std::int64_t days = timestamp.unix_seconds / 86400;
  std::int64_t secs = timestamp.unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const Civil civil = civil_from_days(days);
  std::uint32_t nanos = timestamp.nanoseconds;
  // Nanoseconds at or above one second mark a leap second: the excess is removed and second 59 is
  // shown as 60. The hour and minute still come from secs.
  unsigned second = static_cast<unsigned>(secs % 60);
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    second += 1;
  }
  // Every event carries a timestamp and every written event writes it: the text is put together
  // in a buffer and becomes a string once. The longest form, a 19-digit year with its sign and a
  // fraction, takes 46 bytes.
  std::array<char, 48> buffer{};
  char* out = buffer.data();
  // Writes v as exactly two digits, so callers pass values below 100.
  const auto two = [&out](unsigned v) {
    *out++ = static_cast<char>('0' + v / 10);
    *out++ = static_cast<char>('0' + v % 10);
  };
  // Years 0..9999 are written as four plain digits. Other years get a sign and are zero-padded to
  // at least four digits: -5 gives "-0005", 12345 gives "+12345".
  if (civil.year >= 0 && civil.year <= 9999) {
    const auto y = static_cast<unsigned>(civil.year);
    two(y / 100);
    two(y % 100);
  } else {
    const std::string digits = std::to_string(civil.year < 0 ? -civil.year : civil.year);
    *out++ = civil.year < 0 ? '-' : '+';
    for (std::size_t i = digits.size(); i < 4; ++i) {
      *out++ = '0';
    }
    out = std::copy(digits.begin(), digits.end(), out);
  }
  *out++ = '-';
  two(civil.month);
  *out++ = '-';
  two(civil.day);
  *out++ = 'T';
  two(static_cast<unsigned>(secs / 3600));
  *out++ = ':';
  two(static_cast<unsigned>(secs / 60 % 60));
  *out++ = ':';
  two(second);
  // Whole seconds carry no fraction at all.
  if (nanos != 0) {
    // Nine digits, cut to milliseconds or microseconds when the rest are zeros.
    std::size_t digits = 9;
    // 500000000 gives ".500", 123456000 gives ".123456", and 1 gives ".000000001".
    if (nanos % 1'000'000 == 0) {
      digits = 3;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
    }
    *out++ = '.';
    std::uint32_t rest = nanos;
    std::array<char, 9> fraction{};
    // Digits are filled from the right so that leading zeros survive: 5000000 gives "005" of nine.
    for (std::size_t i = 9; i-- > 0;) {
      fraction[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    out = std::copy_n(fraction.begin(), digits, out);
  }
  *out++ = 'Z';
  // The output is always in UTC with Z, whatever offset the input carried.
  return std::string(buffer.data(), out);
}

}  // namespace nimb::protocol::wire
