// The non-template half of the wire runtime: error texts, scalar readers, string checks, patterns,
// enumeration shapes, and the sizes of command frames.
#include "nimb/protocol/wire/runtime.hpp"

#include <cmath>
#include <limits>

#include "nimb/protocol/ecma_pattern.hpp"
#include "nimb/protocol/fatal.hpp"

namespace nimb::protocol::wire {
namespace {

// The shortest digits that read back as `value`, written out in full without an exponent.
std::string plain_double(double value) {
  // Zero keeps its sign, so negative zero is written as "-0.0".
  if (value == 0.0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  // NaN and the infinities have no decimal digits, so fixed words stand in for them.
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  }
  // The code uses point as the number of digits before the decimal point. With digits "15": point
  // -2 gives "0.0015", point 1 gives "1.5", and point 3 gives "150.0".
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
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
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
  // Values stored as unsigned are printed from the unsigned type, so numbers above the int64
  // maximum are not shown as negative.
  if (value.is_number_unsigned()) {
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  }
  return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
}

}  // namespace

// Names a JSON value's type, and for scalars also its value, for use after "invalid type:". The
// discarded state is reported as "unit value", like null.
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

// Zero names give "nothing", one gives `a`, two give `a` or `b`, and three or more give one of
// `a`, `b`, `c`.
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

// A non-negative integer stored as signed is also accepted. -1 gives "invalid value: integer `-1`,
// expected u64", and any float, even 1.0, gives an invalid-type error.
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
    // is_number_integer is true for both signed and unsigned storage. Zero and negative numbers
    // are refused, and a positive signed value is read through the unsigned getter.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() != 0
                                   : value.get<std::int64_t>() > 0) {
      return NonZeroU64{value.get<std::uint64_t>()};
    }
    return std::unexpected(invalid_value(integer_text(value), "a nonzero u64"));
  }
  return std::unexpected(invalid_type(value, "a nonzero u64"));
}

ReadResult<std::int64_t> Reader<std::int64_t>::read(const Json& value) {
  // An unsigned value above the int64 maximum is refused as an invalid value rather than wrapped.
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
  // Integers are widened to double. Magnitudes above 2^53 may not convert exactly.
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
  // Returns a copy of the object's members.
  return value.get_ref<const Json::object_t&>();
}

ReadResult<UtcTimestamp> Reader<UtcTimestamp>::read(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  // Parser error texts pass through unchanged as the read error.
  return parse_rfc3339(value.get_ref<const std::string&>());
}

// Number of decimal digits: 0 gives 1, 10 gives 2, and the largest uint64 gives 20.
std::size_t decimal_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 10) {
    value /= 10;
    ++size;
  }
  return size;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), which for well-formed text is the
// number of code points. A two-byte letter counts once.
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
  // The first search compiles the pattern. call_once makes concurrent first searches wait for it,
  // and a source that fails to compile ends the process.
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

std::expected<void, std::string> check_string(std::string_view text,
                                              const StringConstraints& constraints) {
  // Characters are counted only when a bound is set. The maximum is checked before the minimum,
  // and both before the pattern. The first failure is returned.
  if (constraints.max_length || constraints.min_length) {
    const std::size_t count = count_characters(text);
    if (constraints.max_length && count > *constraints.max_length) {
      return std::unexpected("longer than " + std::to_string(*constraints.max_length) +
                             " characters");
    }
    if (constraints.min_length && count < *constraints.min_length) {
      return std::unexpected("shorter than " + std::to_string(*constraints.min_length) +
                             " characters");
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

ReadResult<std::size_t> read_enum_index(const Json& value,
                                        std::span<const std::string_view> names) {
  std::string_view identifier;
  const Json* attached = nullptr;
  // A variant may be a bare string or a map with exactly one key. In the map form the value must
  // be null: {"a":null} reads like "a", while {"a":1} gives "invalid type: integer `1`, expected
  // unit".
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
  // The result is the position of the matching name in names. An empty map fails the single-key
  // check before any name is compared.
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

}  // namespace nimb::protocol::wire
