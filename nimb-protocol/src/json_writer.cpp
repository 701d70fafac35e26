// Compact JSON writing into a string or a sink.
#include "nimb/protocol/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimb::protocol {
namespace {

// Length of the leading run of bytes that are written unchanged.
std::size_t plain_run(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // max(x, 0x20) == x holds for every unsigned byte except the controls 0x00..0x1F.
  const __m128i space = _mm_set1_epi8(0x20);
  // Tests 16 bytes per step. The remaining tail of fewer than 16 bytes falls through to the byte
  // loop below.
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // max(x, 0x20) equals x exactly when x >= 0x20, so the compare marks non-controls. XOR with
    // all-ones flips that into 0xFF for each control byte. Bytes at or above 0x80 count as plain.
    const __m128i control =
        _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(chunk, space), chunk), _mm_set1_epi8(-1));
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    // Packs the top bit of each of the 16 result bytes into an int, with bit k for byte k.
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) {
      // The lowest set bit is the first byte that needs escaping. For example, mask 0b1000 returns
      // i + 3.
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  // Finishes the tail, or scans the whole input when SSE2 is absent. It uses the same rule as the
  // vector test, so both paths stop at the same byte.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') {
      break;
    }
  }
  return i;
}

// Expects one of the bytes plain_run stops at: a quotation mark, a backslash, or a byte below
// 0x20.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// Appends `text` with the bytes that JSON requires escaped, without the quotation marks.
void append_escaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  // Alternates between a run of plain bytes copied whole and a single escaped byte.
  while (n > 0) {
    const std::size_t run = plain_run(p, n);
    out.append(p, run);
    // run == n means nothing special is left. Breaking here keeps p[run] from being read past the
    // end.
    if (run == n) {
      break;
    }
    append_escape(out, static_cast<unsigned char>(p[run]));
    // Steps over the escaped byte. For a"b, "a" is copied, the quote becomes \", and then "b" is
    // the last run.
    p += run + 1;
    n -= run + 1;
  }
}

// Writes into a string; with a sink, the string is handed on in pieces of about 4 KiB, so that a
// full sink stops the writer early while a plain string pays no virtual call per token.
class CompactWriter {
 public:
  // buffer_ is the caller's string, held by reference; without a sink the whole output stays in
  // it, so append_compact_json adds to whatever the string already holds.
  CompactWriter(std::string& buffer, JsonSink* sink) : buffer_(buffer), sink_(sink) {}

  // On failure the error collected in error_ is returned. With a sink, earlier flushes may already
  // have handed a prefix of the text to it. Without a sink, the partial text stays appended to the
  // string.
  std::expected<void, JsonWriteError> write(const Json& value) {
    if (!emit(value)) {
      return std::unexpected(std::move(error_));
    }
    return flush();
  }

 private:
  // Checked only after a whole value is emitted, so one flush can carry somewhat more than 4096
  // bytes.
  static constexpr std::size_t kFlushAt = 4096;
  static constexpr std::size_t kStringPiece = 1024;

  // Does nothing without a sink or with an empty buffer. The buffer is cleared even when the sink
  // write fails.
  std::expected<void, JsonWriteError> flush() {
    if (sink_ == nullptr || buffer_.empty()) {
      return {};
    }
    auto written = sink_->write(buffer_);
    buffer_.clear();
    return written;
  }

  // Turns a failed flush into the bool-and-error_ convention that emit uses all the way up the
  // recursion.
  bool maybe_flush() {
    if (sink_ != nullptr && buffer_.size() >= kFlushAt) {
      if (auto written = flush(); !written) {
        error_ = std::move(written.error());
        return false;
      }
    }
    return true;
  }

  // Recurses once per nesting level of arrays and objects. False means error_ has been filled and
  // nothing more should be written.
  bool emit(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
        buffer_ += "null";
        break;
      case Json::value_t::boolean:
        buffer_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_unsigned:
        append_integer(value.get<std::uint64_t>());
        break;
      case Json::value_t::number_integer:
        append_integer(value.get<std::int64_t>());
        break;
      case Json::value_t::number_float: {
        const double d = value.get<double>();
        // NaN and infinities have no JSON text, so they are refused instead of written.
        if (!std::isfinite(d)) {
          error_.message = std::string(kNonFiniteWriteMessage);
          return false;
        }
        append_json_double(buffer_, d);
        break;
      }
      case Json::value_t::string:
        if (!write_string(value.get_ref<const std::string&>())) {
          return false;
        }
        break;
      case Json::value_t::array: {
        buffer_ += '[';
        // first keeps the comma between elements only: [1,2], never [,1,2] or [1,2,].
        bool first = true;
        for (const Json& item : value.get_ref<const Json::array_t&>()) {
          if (!first) {
            buffer_ += ',';
          }
          first = false;
          if (!emit(item)) {
            return false;
          }
        }
        buffer_ += ']';
        break;
      }
      case Json::value_t::object: {
        buffer_ += '{';
        bool first = true;
        // Members come out in the object type's own iteration order. Keys go through the same
        // escaping as string values.
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
          if (!first) {
            buffer_ += ',';
          }
          first = false;
          if (!write_string(name)) {
            return false;
          }
          buffer_ += ':';
          if (!emit(member)) {
            return false;
          }
        }
        buffer_ += '}';
        break;
      }
      // Binary and discarded values have no JSON form, so they end the write with an error.
      case Json::value_t::binary:
      case Json::value_t::discarded:
        error_.message = "unsupported JSON value";
        return false;
    }
    // Runs after every value, nested ones included, so a large array is flushed piece by piece
    // while it is still being written.
    return maybe_flush();
  }

  // A sink gets a long string in pieces, so that a full sink stops the writer before the rest of
  // the string has been escaped.
  bool write_string(std::string_view text) {
    buffer_ += '"';
    // Only with a sink. For a 2500-byte text, two 1024-byte pieces are escaped and flushed here,
    // and 452 bytes are left for the final append. Escaping works byte by byte, so cutting inside
    // a UTF-8 sequence does not change the output.
    while (sink_ != nullptr && text.size() > kStringPiece) {
      append_escaped(buffer_, text.substr(0, kStringPiece));
      text.remove_prefix(kStringPiece);
      // Each piece is flushed at once, whatever the buffer size, so a failing sink stops the
      // string before the rest of it is escaped.
      if (auto written = flush(); !written) {
        error_ = std::move(written.error());
        return false;
      }
    }
    append_escaped(buffer_, text);
    buffer_ += '"';
    return true;
  }

  template <class Int>
  void append_integer(Int v) {
    // 24 bytes is enough for any 64-bit integer: the unsigned maximum has 20 digits, and the
    // signed minimum has 19 digits plus a sign.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, v);
    buffer_.append(digits, result.ptr);
  }

  std::string& buffer_;
  JsonSink* sink_;
  JsonWriteError error_;
};

std::size_t escape_size(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
      return 2;
    default:
      return 6;
  }
}

template <class Int>
std::size_t integer_size(Int v) {
  // Formats into scratch space only to count the characters. Nothing is kept.
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
}

// Adds up the length that emit would write, without building the text, and fails in the same cases
// with the same messages. size accumulates across the recursive calls.
bool add_compact_size(const Json& value, std::size_t& size, JsonWriteError& error) {
  switch (value.type()) {
    case Json::value_t::null:
      size += 4;
      return true;
    case Json::value_t::boolean:
      size += value.get<bool>() ? 4 : 5;
      return true;
    case Json::value_t::number_unsigned:
      size += integer_size(value.get<std::uint64_t>());
      return true;
    case Json::value_t::number_integer:
      size += integer_size(value.get<std::int64_t>());
      return true;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) {
        error.message = std::string(kNonFiniteWriteMessage);
        return false;
      }
      // The text of a double depends on its shortest digits, so it is formatted into a temporary
      // and measured.
      std::string text;
      append_json_double(text, d);
      size += text.size();
      return true;
    }
    case Json::value_t::string:
      size += json_string_size(value.get_ref<const std::string&>());
      return true;
    case Json::value_t::array: {
      const auto& items = value.get_ref<const Json::array_t&>();
      // Two brackets plus n-1 commas. For example, [1,2,3] adds 2 + 2 + 3 = 7.
      size += 2 + (items.empty() ? 0 : items.size() - 1);
      for (const Json& item : items) {
        if (!add_compact_size(item, size, error)) {
          return false;
        }
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      size += 2 + (members.empty() ? 0 : members.size() - 1);
      for (const auto& [name, member] : members) {
        // Each key adds its quoted, escaped length plus 1 for the colon. For example, {"a":1} adds
        // 2 + 0 + 4 + 1 = 7.
        size += json_string_size(name) + 1;
        if (!add_compact_size(member, size, error)) {
          return false;
        }
      }
      return true;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  // The binary and discarded cases break out of the switch to reach this.
  error.message = "unsupported JSON value";
  return false;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text);
  out += '"';
}

std::size_t json_string_size(std::string_view text) {
  // Starts at 2 for the two quotation marks, then follows the same run-and-escape walk as
  // append_escaped. For example, a, newline, b gives 2 + 1 + 2 + 1 = 6.
  std::size_t size = 2;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const std::size_t run = plain_run(p, n);
    size += run;
    if (run == n) {
      break;
    }
    size += escape_size(static_cast<unsigned char>(p[run]));
    p += run + 1;
    n -= run + 1;
  }
  return size;
}

DecimalDigits shortest_decimal_digits(double value) {
  // std::to_chars gives the shortest round-trip digits in the form "d.ddde[+-]XX".
  char sci[32];
  // Scientific to_chars without a precision gives the shortest digits that round-trip. For
  // example, 1234.5 becomes "1.2345e+03".
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));
  DecimalDigits out;
  // The value is finite here, so the text is never empty and always contains an e.
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      out.digits += c;
    }
  }
  std::string_view exp_text = text.substr(e + 1);
  // from_chars does not accept a leading '+', so it is dropped. A leading '-' is parsed as part of
  // the number.
  if (exp_text.front() == '+') {
    exp_text.remove_prefix(1);
  }
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // point counts the digits before the decimal point. For example, 1.2345e+03 gives digits "12345"
  // and point 4, and 1e-03 gives digits "1" and point -2.
  out.point = exponent + 1;
  return out;
}

void append_json_double(std::string& out, double value) {
  // Zero is written directly, and signbit keeps -0.0 apart from 0.0.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const DecimalDigits d = shortest_decimal_digits(value);
  if (d.negative) {
    out += '-';
  }
  const std::string_view all = d.digits;
  const int length = static_cast<int>(all.size());
  const int point = d.point;
  // A whole number up to 16 digits is padded with zeros. For example, digits "15" with point 4
  // becomes 1500.0.
  if (length <= point && point <= 16) {
    out += all;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += all.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += all.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += all;
  } else {
    out += all.front();
    // A single digit gets no point, giving 1e20 rather than 1.e20.
    if (length > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

// The local buffer only stages text between flushes; the sink receives every byte.
std::expected<void, JsonWriteError> write_compact_json(const Json& value, JsonSink& sink) {
  std::string buffer;
  return CompactWriter(buffer, &sink).write(value);
}

// No sink, so nothing is flushed and the whole text is appended to out.
std::expected<void, JsonWriteError> append_compact_json(std::string& out, const Json& value) {
  return CompactWriter(out, nullptr).write(value);
}

// Gives the number of bytes append_compact_json would add for the same value, or the error it
// would fail with.
std::expected<std::size_t, JsonWriteError> compact_json_size(const Json& value) {
  std::size_t size = 0;
  JsonWriteError error;
  if (!add_compact_size(value, size, error)) {
    return std::unexpected(std::move(error));
  }
  return size;
}

// Writes into a fresh string, so on error the partial text is dropped along with it.
std::expected<std::string, JsonWriteError> to_compact_json(const Json& value) {
  std::string out;
  if (auto written = append_compact_json(out, value); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out;
}

}  // namespace nimb::protocol
