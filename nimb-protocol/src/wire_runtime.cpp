// The non-template half of the wire runtime: error texts, scalar readers, string checks, patterns,
// enumeration shapes and timestamps.
#include "nimb/protocol/wire/runtime.hpp"

#include <cmath>
#include <limits>

#include "nimb/protocol/ecma_pattern.hpp"
#include "nimb/protocol/fatal.hpp"

namespace nimb::protocol::wire {
namespace {

// The shortest digits that read back as `value`, written out in full without an exponent.
std::string plain_double(double value) {
  if (value == 0.0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  }
  const DecimalDigits d = shortest_decimal_digits(value);
  std::string out = d.negative ? "-" : "";
  const int length = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

void append_debug_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) {
            out += hex[c >> 4];
          }
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
}

std::string integer_text(const Json& value) {
  if (value.is_number_unsigned()) {
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  }
  return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "unit value";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return integer_text(value);
    case Json::value_t::number_float:
      return "floating point `" + plain_double(value.get<double>()) + "`";
    case Json::value_t::string: {
      std::string out = "string \"";
      append_debug_escaped(out, value.get_ref<const std::string&>());
      out += '"';
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string out = "invalid type: " + describe_unexpected(value);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid value: ";
  out += unexpected;
  out += ", expected ";
  out += expected;
  return out;
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  const auto quoted = [&out](std::string_view name) {
    out += '`';
    out += name;
    out += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else if (!names.empty()) {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) {
        out += ", ";
      }
      quoted(names[i]);
    }
  } else {
    out += "nothing";
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  std::string out = "unknown field `";
  out += key;
  out += "`, expected ";
  out += expected_names(names);
  return out;
}

std::string unknown_variant(std::string_view key, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += key;
  out += "`, expected ";
  out += expected_names(names);
  return out;
}

std::string missing_field(std::string_view name) {
  std::string out = "missing field `";
  out += name;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view name) {
  std::string out = "duplicate field `";
  out += name;
  out += '`';
  return out;
}

std::string record_expecting(std::string_view record_name) {
  std::string out = "struct ";
  out += record_name;
  return out;
}

ReadResult<std::uint64_t> Reader<std::uint64_t>::read(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) {
      return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(invalid_value(integer_text(value), "u64"));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

ReadResult<NonZeroU64> Reader<NonZeroU64>::read(const Json& value) {
  if (value.is_number_integer()) {  // unsigned or signed
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() != 0 : value.get<std::int64_t>() > 0) {
      return NonZeroU64{value.get<std::uint64_t>()};
    }
    return std::unexpected(invalid_value(integer_text(value), "a nonzero u64"));
  }
  return std::unexpected(invalid_type(value, "a nonzero u64"));
}

ReadResult<std::int64_t> Reader<std::int64_t>::read(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_value(integer_text(value), "i64"));
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::unexpected(invalid_type(value, "i64"));
}

ReadResult<double> Reader<double>::read(const Json& value) {
  if (value.is_number_float()) {
    return value.get<double>();
  }
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get<std::int64_t>());
  }
  return std::unexpected(invalid_type(value, "f64"));
}

ReadResult<JsonMap> Reader<JsonMap>::read(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "a map"));
  }
  return value.get_ref<const Json::object_t&>();
}

ReadResult<UtcTimestamp> Reader<UtcTimestamp>::read(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  return parse_rfc3339(value.get_ref<const std::string&>());
}

std::size_t decimal_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 10) {
    value /= 10;
    ++size;
  }
  return size;
}

std::size_t compact_double_size(double value) {
  // A double that is not finite is written as null.
  if (!std::isfinite(value)) {
    return 4;
  }
  std::string text;
  append_json_double(text, value);
  return text.size();
}

namespace {

// Counts what the compact writer would hand to its sink.
class CountingSink final : public JsonSink {
 public:
  std::expected<void, JsonWriteError> write(std::string_view bytes) override {
    total_ += bytes.size();
    return {};
  }
  std::size_t total() const { return total_; }

 private:
  std::size_t total_ = 0;
};

}  // namespace

std::size_t Measure<JsonMap>::size(const JsonMap& value) {
  CountingSink counter;
  std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
  for (const auto& [name, member] : value) {
    // A map read from a frame holds only finite numbers, which the compact writer always writes.
    (void)write_compact_json(member, counter);
    size += json_string_size(name) + 1;
  }
  return size + counter.total();
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return count;
}

struct PatternSlot::Compiled {
  EcmaPattern pattern;
};

bool PatternSlot::search(std::string_view text) const {
  std::call_once(once_, [this] {
    auto compiled = EcmaPattern::compile(source_);
    if (!compiled) {
      fatal("generated wire pattern must compile", source_);
    }
    // Kept for the life of the process, as every later check of the type uses it.
    compiled_ = new Compiled{std::move(*compiled)};
  });
  return compiled_->pattern.search(text);
}

std::expected<void, std::string> check_string(std::string_view text, const StringConstraints& constraints) {
  if (constraints.max_length || constraints.min_length) {
    const std::size_t count = count_characters(text);
    if (constraints.max_length && count > *constraints.max_length) {
      return std::unexpected("longer than " + std::to_string(*constraints.max_length) + " characters");
    }
    if (constraints.min_length && count < *constraints.min_length) {
      return std::unexpected("shorter than " + std::to_string(*constraints.min_length) + " characters");
    }
  }
  if (constraints.pattern != nullptr && !constraints.pattern->search(text)) {
    std::string message = "doesn't match pattern \"";
    message += constraints.pattern->source();
    message += '"';
    return std::unexpected(std::move(message));
  }
  return {};
}

ReadResult<std::size_t> read_enum_index(const Json& value, std::span<const std::string_view> names) {
  std::string_view identifier;
  const Json* attached = nullptr;
  if (value.is_string()) {
    identifier = value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    const auto& members = value.get_ref<const Json::object_t&>();
    if (members.size() != 1) {
      return std::unexpected(invalid_value("map", "map with a single key"));
    }
    identifier = members.begin()->first;
    attached = &members.begin()->second;
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == identifier) {
      if (attached != nullptr && !attached->is_null()) {
        return std::unexpected(invalid_type(*attached, "unit"));
      }
      return i;
    }
  }
  return std::unexpected(unknown_variant(identifier, names));
}

// ---------------------------------------------------------------------------------------------------
// Timestamps.

namespace {

constexpr std::string_view ts_short = "premature end of input";
constexpr std::string_view ts_invalid = "input contains invalid characters";
constexpr std::string_view ts_trailing = "trailing input";
constexpr std::string_view ts_range = "input is out of range";
constexpr std::string_view ts_impossible = "no possible date and time matching input";

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  std::string_view rest() const { return text_.substr(pos_); }
  void advance(std::size_t n = 1) { pos_ += n; }

  // Exactly `count` digits.
  std::expected<unsigned, std::string_view> digits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      if (done()) {
        return std::unexpected(ts_short);
      }
      const char c = peek();
      if (c < '0' || c > '9') {
        return std::unexpected(ts_invalid);
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      advance();
    }
    return value;
  }

  std::expected<void, std::string_view> expect(char c) {
    if (done()) {
      return std::unexpected(ts_short);
    }
    if (peek() != c) {
      return std::unexpected(ts_invalid);
    }
    advance();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<UtcTimestamp, std::string_view> parse_parts(std::string_view text) {
  Cursor c(text);
#define NIMB_TRY(var, expr)          \
  auto var = (expr);                 \
  if (!var) {                        \
    return std::unexpected(var.error()); \
  }
  NIMB_TRY(year, c.digits(4));
  NIMB_TRY(dash1, c.expect('-'));
  NIMB_TRY(month, c.digits(2));
  NIMB_TRY(dash2, c.expect('-'));
  NIMB_TRY(day, c.digits(2));
  if (c.done()) {
    return std::unexpected(ts_short);
  }
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') {
    return std::unexpected(ts_invalid);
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
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      if (count < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      }
      ++count;
      c.advance();
    }
    if (count == 0) {
      return std::unexpected(c.done() ? ts_short : ts_invalid);
    }
    for (int i = count; i < 9; ++i) {
      nanos *= 10;
    }
  }
  // Blanks may stand between the time and its offset ("10:00:00 UTC").
  while (!c.done() && c.peek() == ' ') {
    c.advance();
  }
  if (c.done()) {
    return std::unexpected(ts_short);
  }
  std::int64_t offset_seconds = 0;
  const std::string_view rest = c.rest();
  if (c.peek() == 'Z' || c.peek() == 'z') {
    c.advance();
  } else if (rest.size() >= 3 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'T' || rest[1] == 't') &&
             (rest[2] == 'C' || rest[2] == 'c')) {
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
      return std::unexpected(ts_invalid);
    }
    NIMB_TRY(off_hours, c.digits(2));
    if (!c.done() && c.peek() == ':') {
      c.advance();
    }
    NIMB_TRY(off_minutes, c.digits(2));
    if (*off_hours >= 24 || *off_minutes >= 60) {
      return std::unexpected(ts_range);
    }
    offset_seconds = sign * static_cast<std::int64_t>(*off_hours * 3600 + *off_minutes * 60);
  }
  while (!c.done()) {
    const char ch = c.peek();
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') {
      return std::unexpected(ts_trailing);
    }
    c.advance();
  }
#undef NIMB_TRY
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::unexpected(ts_range);
  }
  if (*day > days_in_month(*year, *month)) {
    return std::unexpected(ts_impossible);
  }
  unsigned sec = *second;
  if (sec == 60) {
    // A leap second is kept as the last second of its minute plus a whole extra second of nanoseconds.
    sec = 59;
    nanos += 1'000'000'000u;
  }
  const std::int64_t days = days_from_civil(*year, *month, *day);
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + sec;
  return UtcTimestamp{local - offset_seconds, nanos};
}

}  // namespace

std::expected<UtcTimestamp, std::string> parse_rfc3339(std::string_view text) {
  auto parsed = parse_parts(text);
  if (!parsed) {
    return std::unexpected(std::string(parsed.error()));
  }
  return *parsed;
}

std::string serialize_timestamp(UtcTimestamp timestamp) {
  std::int64_t days = timestamp.unix_seconds / 86400;
  std::int64_t secs = timestamp.unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const Civil civil = civil_from_days(days);
  std::uint32_t nanos = timestamp.nanoseconds;
  unsigned second = static_cast<unsigned>(secs % 60);
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    second += 1;
  }
  const auto two = [](std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  };
  std::string out;
  if (civil.year >= 0 && civil.year <= 9999) {
    const auto y = static_cast<unsigned>(civil.year);
    two(out, y / 100);
    two(out, y % 100);
  } else {
    std::string digits = std::to_string(civil.year < 0 ? -civil.year : civil.year);
    out += civil.year < 0 ? '-' : '+';
    if (digits.size() < 4) {
      out.append(4 - digits.size(), '0');
    }
    out += digits;
  }
  out += '-';
  two(out, civil.month);
  out += '-';
  two(out, civil.day);
  out += 'T';
  two(out, static_cast<unsigned>(secs / 3600));
  out += ':';
  two(out, static_cast<unsigned>(secs / 60 % 60));
  out += ':';
  two(out, second);
  if (nanos != 0) {
    std::string fraction = std::to_string(nanos);
    fraction.insert(0, 9 - fraction.size(), '0');
    if (nanos % 1'000'000 == 0) {
      fraction.resize(3);
    } else if (nanos % 1'000 == 0) {
      fraction.resize(6);
    }
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

}  // namespace nimb::protocol::wire
