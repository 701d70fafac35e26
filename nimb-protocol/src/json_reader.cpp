// The strict JSON reader: one pass, no backtracking, values built in place.
#include "nimb/protocol/json_reader.hpp"

#include "utf8_step.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimb::protocol {
namespace {

// Fixed message texts; the duplicate message has the repeated key appended to it.
constexpr std::string_view msg_duplicate = "duplicate JSON object field: ";
constexpr std::string_view msg_non_finite = "non-finite JSON number";
constexpr std::string_view msg_recursion = "recursion limit exceeded";
constexpr std::string_view msg_eof_value = "EOF while parsing a value";
constexpr std::string_view msg_eof_list = "EOF while parsing a list";
constexpr std::string_view msg_eof_object = "EOF while parsing an object";
constexpr std::string_view msg_eof_string = "EOF while parsing a string";
constexpr std::string_view msg_expected_value = "expected value";
constexpr std::string_view msg_expected_ident = "expected ident";
constexpr std::string_view msg_invalid_number = "invalid number";
constexpr std::string_view msg_out_of_range = "number out of range";
constexpr std::string_view msg_key_string = "key must be a string";
constexpr std::string_view msg_expected_colon = "expected `:`";
constexpr std::string_view msg_list_comma = "expected `,` or `]`";
constexpr std::string_view msg_object_comma = "expected `,` or `}`";
constexpr std::string_view msg_trailing_comma = "trailing comma";
constexpr std::string_view msg_invalid_escape = "invalid escape";
constexpr std::string_view msg_control =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view msg_lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view msg_hex_end = "unexpected end of hex escape";
constexpr std::string_view msg_invalid_unicode = "invalid unicode code point";
constexpr std::string_view msg_trailing = "trailing characters";

inline bool is_json_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Line and column of a fault. `consumed` counts the bytes read up to and including the faulty one,
// or all of them when the input ended.
JsonReadError make_error(std::string_view input, std::string_view message, std::size_t consumed) {
  JsonReadError error;
  error.message = std::string(message);
  std::size_t line_start = 0;
  std::size_t line = 1;
  const char* data = input.data();
  for (std::size_t i = 0; i < consumed;) {
    const void* nl = std::memchr(data + i, '\n', consumed - i);
    if (nl == nullptr) {
      break;
    }
    i = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
    line_start = i;
    ++line;
  }
  error.line = line;
  error.column = consumed - line_start;
  return error;
}

// Holds a byte cursor p_, the nesting depth and the last error. Each read_* records error_ and
// returns false, and every caller stops at once, so only the first fault is ever reported.
class Reader {
 public:
  // A start position past the end is clamped to the end, so reading there reports EOF rather than
  // reading beyond the input.
  Reader(std::string_view input, std::size_t position)
      : input_(input),
        begin_(reinterpret_cast<const unsigned char*>(input.data())),
        end_(begin_ + input.size()),
        p_(begin_ + std::min(position, input.size())) {}

  bool read_value(Json& out) {
    skip_space();
    if (p_ == end_) {
      return fail_eof(msg_eof_value);
    }
    switch (*p_) {
      case 'n':
        return read_literal("null", out, Json(nullptr));
      case 't':
        return read_literal("true", out, Json(true));
      case 'f':
        return read_literal("false", out, Json(false));
      case '"': {
        std::string text;
        if (!read_string(text)) {
          return false;
        }
        out = Json(std::move(text));
        return true;
      }
      case '[':
        return read_array(out);
      case '{':
        return read_object(out);
      default:
        // Only '-' or a digit starts a number; a leading '+' or '.' fails as "expected value".
        if (*p_ == '-' || is_digit(*p_)) {
          return read_number(out);
        }
        return fail_at(msg_expected_value, p_);
    }
  }

  // The count is in bytes from the start of input, not from the position the reader started at.
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  JsonReadError take_error() { return std::move(error_); }

 private:
  void skip_space() {
    while (p_ != end_ && is_json_space(*p_)) {
      ++p_;
    }
  }

  bool fail_at(std::string_view message, const unsigned char* at) {
    // Adding one makes consumed include the faulty byte, so its column is 1-based.
    error_ = make_error(input_, message, static_cast<std::size_t>(at - begin_) + 1);
    return false;
  }
  bool fail_eof(std::string_view message) {
    // EOF errors use the whole input length, so they point just past the last byte.
    error_ = make_error(input_, message, input_.size());
    return false;
  }

  bool read_literal(std::string_view word, Json& out, Json value) {
    // "nul" at the end of input reports EOF, while "nulx" reports "expected ident" at the x; text
    // after a complete literal is left for the caller to judge.
    for (char expected : word) {
      if (p_ == end_) {
        return fail_eof(msg_eof_value);
      }
      if (*p_ != static_cast<unsigned char>(expected)) {
        return fail_at(msg_expected_ident, p_);
      }
      ++p_;
    }
    out = std::move(value);
    return true;
  }

  bool enter(const unsigned char* at) {
    // depth_ counts the arrays and objects open now; opening one more than kMaxJsonNesting fails
    // at its bracket. It is decremented only on a clean close, since a reader that has failed is
    // not used again.
    if (++depth_ > kMaxJsonNesting) {
      return fail_at(msg_recursion, at);
    }
    return true;
  }

  bool read_array(Json& out) {
    if (!enter(p_)) {
      return false;
    }
    ++p_;
    // Elements are read straight into the array's last slot, so no value is copied; on failure a
    // partial array stays in out, but the caller discards it.
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ == end_) {
      return fail_eof(msg_eof_list);
    }
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!read_value(items.back())) {
        return false;
      }
      skip_space();
      if (p_ == end_) {
        return fail_eof(msg_eof_list);
      }
      if (*p_ == ']') {
        ++p_;
        --depth_;
        return true;
      }
      if (*p_ != ',') {
        return fail_at(msg_list_comma, p_);
      }
      ++p_;
      skip_space();
      if (p_ == end_) {
        return fail_eof(msg_eof_value);
      }
      // After a comma a value must follow, so "[1,]" fails here at the bracket.
      if (*p_ == ']') {
        return fail_at(msg_trailing_comma, p_);
      }
    }
  }

  bool read_object(Json& out) {
    if (!enter(p_)) {
      return false;
    }
    ++p_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (p_ == end_) {
      return fail_eof(msg_eof_object);
    }
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      // Keys must be strings, which rejects both "{1:2}" and a non-string key after a comma.
      if (*p_ != '"') {
        return fail_at(msg_key_string, p_);
      }
      std::string name;
      if (!read_string(name)) {
        return false;
      }
      // try_emplace leaves an existing key untouched, so a repeated key is reported rather than
      // overwritten; the error points at the repeated key's closing quotation mark.
      auto [slot, inserted] = members.try_emplace(std::move(name));
      if (!inserted) {
        std::string message(msg_duplicate);
        message += slot->first;
        return fail_at(message, p_ - 1);
      }
      skip_space();
      if (p_ == end_) {
        return fail_eof(msg_eof_object);
      }
      if (*p_ != ':') {
        return fail_at(msg_expected_colon, p_);
      }
      ++p_;
      // The value is read straight into the new member's slot.
      if (!read_value(slot->second)) {
        return false;
      }
      skip_space();
      if (p_ == end_) {
        return fail_eof(msg_eof_object);
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      if (*p_ != ',') {
        return fail_at(msg_object_comma, p_);
      }
      ++p_;
      skip_space();
      if (p_ == end_) {
        return fail_eof(msg_eof_value);
      }
      if (*p_ == '}') {
        return fail_at(msg_trailing_comma, p_);
      }
    }
  }

  // Advances over bytes that need no attention inside a string: printable ASCII other than the
  // quotation mark and the backslash.
  const unsigned char* skip_plain(const unsigned char* p) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Taken as signed, bytes below 0x20 and bytes at or above 0x80 are exactly those less than
    // 0x20.
    const __m128i limit = _mm_set1_epi8(0x20);
    // The loop needs 16 bytes left, so the unaligned load never reads past end_.
    while (end_ - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                       _mm_cmplt_epi8(chunk, limit));
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        // The lowest set bit of the mask marks the first special byte in the chunk.
        return p + __builtin_ctz(static_cast<unsigned>(mask));
      }
      p += 16;
    }
#endif
    // Finishes the tail of fewer than 16 bytes, or the whole string without SSE2; 0x7F counts as
    // plain in both paths, and any byte from 0x80 up stops the scan so that step_utf8 can check
    // it.
    while (p != end_ && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') {
      ++p;
    }
    return p;
  }

  // Checks one UTF-8 sequence starting at p_ (a byte >= 0x80) and steps over it.
  bool step_utf8() {
    // cut means the sequence runs past the end of input; a length of zero means it is invalid,
    // with bad_at giving the offset of the faulty byte.
    const Utf8Step step = protocol::step_utf8(p_, end_);
    if (step.cut) {
      return fail_eof(msg_eof_string);
    }
    if (step.length == 0) {
      return fail_at(msg_invalid_unicode, p_ + step.bad_at);
    }
    p_ += step.length;
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) {
        return fail_eof(msg_eof_string);
      }
      const unsigned char c = *p_;
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10u;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10u;
      } else {
        return fail_at(msg_invalid_escape, p_);
      }
      // Digits build the value most significant first, so "00e9" gives 0xE9.
      value = value * 16 + digit;
      ++p_;
    }
    return true;
  }

  // Encodes by range; the largest input is 0x10FFFF, from a full surrogate pair. For example, 0xE9
  // becomes the bytes C3 A9.
  static void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // p_ is just after a backslash.
  bool read_escape(std::string& out) {
    if (p_ == end_) {
      return fail_eof(msg_eof_string);
    }
    const unsigned char c = *p_++;
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail_at(msg_invalid_escape, p_ - 1);
    }
    std::uint32_t cp;
    if (!read_hex4(cp)) {
      return false;
    }
    // A low surrogate with no high one before it is refused; the error points at its last hex
    // digit.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail_at(msg_lone_surrogate, p_ - 1);
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) {
        return fail_eof(msg_eof_string);
      }
      if (*p_ != '\\') {
        return fail_at(msg_hex_end, p_);
      }
      ++p_;
      if (p_ == end_) {
        return fail_eof(msg_eof_string);
      }
      if (*p_ != 'u') {
        return fail_at(msg_hex_end, p_);
      }
      ++p_;
      std::uint32_t low;
      if (!read_hex4(low)) {
        return false;
      }
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail_at(msg_lone_surrogate, p_ - 1);
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_code_point(out, cp);
    return true;
  }

  // p_ is at the opening quotation mark.
  bool read_string(std::string& out) {
    ++p_;
    // run marks the first byte not yet copied, so a string with no escapes is copied in one piece
    // at its closing quote.
    const unsigned char* run = p_;
    bool escaped = false;
    for (;;) {
      p_ = skip_plain(p_);
      if (p_ == end_) {
        return fail_eof(msg_eof_string);
      }
      const unsigned char c = *p_;
      if (c == '"') {
        if (escaped) {
          out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        } else {
          // With no escape, nothing has been written to out yet, so assign replaces whatever it
          // held; after an escape, append keeps the parts already written.
          out.assign(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        }
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        escaped = true;
        ++p_;
        if (!read_escape(out)) {
          return false;
        }
        run = p_;
      } else if (c < 0x20) {
        return fail_at(msg_control, p_);
      } else if (!step_utf8()) {
        return false;
      }
    }
  }

  bool read_number(Json& out) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
    }
    if (p_ == end_) {
      return fail_eof(msg_eof_value);
    }
    // magnitude collects the integer digits while they fit in 64 bits.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero must stand alone: "01" fails at the 1, while "0" and "-0" pass.
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) {
        return fail_at(msg_invalid_number, p_);
      }
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) {
        const std::uint64_t digit = *p_ - '0';
        // magnitude * 10 + digit fits in uint64 exactly when magnitude <= (UINT64_MAX - digit) /
        // 10; on overflow, scanning continues so the whole literal is consumed and then read as a
        // double.
        if (magnitude > (UINT64_MAX - digit) / 10) {
          overflow = true;
        } else {
          magnitude = magnitude * 10 + digit;
        }
        ++p_;
      }
    } else {
      return fail_at(msg_invalid_number, p_);
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!read_digits()) {
        return false;
      }
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        ++p_;
      }
      if (!read_digits()) {
        return false;
      }
    }
    // Non-negative integers are kept as uint64. Negative ones down to -2^63 become int64, where 0
    // - magnitude wraps so that 2^63 gives INT64_MIN. "-0" has magnitude 0 and goes on to
    // read_double, so it is stored as the double -0.0, as are integers too large to fit.
    if (integral && !overflow) {
      if (!negative) {
        out = Json(magnitude);
        return true;
      }
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        out = Json(static_cast<std::int64_t>(0 - magnitude));
        return true;
      }
    }
    return read_double(start, out);
  }

  // At least one digit must follow a '.' or an exponent sign, so "1." and "1e+" fail.
  bool read_digits() {
    if (p_ == end_) {
      return fail_eof(msg_eof_value);
    }
    if (!is_digit(*p_)) {
      return fail_at(msg_invalid_number, p_);
    }
    while (p_ != end_ && is_digit(*p_)) {
      ++p_;
    }
    return true;
  }

  bool read_double(const unsigned char* start, Json& out) {
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double value = 0.0;
#if defined(__cpp_lib_to_chars)
    // Parses exactly the bytes the grammar above accepted.
    auto [ptr, ec] = std::from_chars(first, last, value);
#else
    // libc++ 16 (the fuzz build) has no floating-point from_chars: strtod reads every number.
    const char* ptr = first;
    std::errc ec = std::errc::result_out_of_range;
#endif
    // Out of range covers results that are too large and too small alike; strtod settles which one
    // it was, so "1e400" fails as out of range at its last digit while a tiny exponent keeps its
    // small value.
    if (ec == std::errc::result_out_of_range || ptr != last) {
      // Tell an overflow from an underflow; an underflow reads as zero (or the nearest subnormal).
      std::string copy(first, last);
      errno = 0;
      value = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(value)) {
        return fail_at(msg_out_of_range, p_ - 1);
      }
    } else if (ec != std::errc()) {
      return fail_at(msg_invalid_number, p_ - 1);
    }
    // Keeps infinity and NaN out of stored values in every path.
    if (!std::isfinite(value)) {
      return fail_at(msg_non_finite, p_ - 1);
    }
    out = Json(value);
    return true;
  }

  std::string_view input_;
  const unsigned char* begin_;
  const unsigned char* end_;
  const unsigned char* p_;
  int depth_ = 0;
  // Holds the latest failure only; take_error moves it out.
  JsonReadError error_;
};

}  // namespace

std::string JsonReadError::text() const {
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// position is read as the start and advanced past the value only on success, leaving it unchanged
// on failure; bytes after the value are not checked, so values can be read one after another.
std::expected<Json, JsonReadError> read_strict_json_value(std::string_view input,
                                                          std::size_t& position) {
  Reader reader(input, position);
  Json value;
  if (!reader.read_value(value)) {
    return std::unexpected(reader.take_error());
  }
  position = reader.position();
  return value;
}

// Only JSON whitespace may follow; the error points at the first other byte.
std::expected<void, JsonReadError> check_json_end(std::string_view input, std::size_t position) {
  for (std::size_t i = position; i < input.size(); ++i) {
    if (!is_json_space(static_cast<unsigned char>(input[i]))) {
      return std::unexpected(make_error(input, msg_trailing, i + 1));
    }
  }
  return {};
}

JsonReadError json_read_error(std::string_view input, std::string_view message,
                              std::size_t consumed) {
  // consumed is clamped to the input length, so a count past the end reports a position just past
  // the last byte.
  return make_error(input, message, std::min(consumed, input.size()));
}

std::expected<Json, JsonReadError> read_strict_json(std::string_view input) {
  std::size_t position = 0;
  auto value = read_strict_json_value(input, position);
  if (!value) {
    return value;
  }
  if (auto end = check_json_end(input, position); !end) {
    return std::unexpected(std::move(end.error()));
  }
  return value;
}

}  // namespace nimb::protocol
