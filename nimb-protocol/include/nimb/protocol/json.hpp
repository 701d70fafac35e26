// The JSON value of the wire: nlohmann::json with the few rules the protocol adds on top.
//
// Objects keep their members in ascending byte order of their names (nlohmann's object is a
// std::map of std::string, which compares bytes as unsigned). A number keeps the representation it
// was read or made in: non-negative integers are unsigned 64-bit, negative integers signed 64-bit,
// everything else a double, and numbers of different representations are never equal on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimb::protocol {

using Json = nlohmann::json;

// A number built from an integer, held as unsigned when it is not negative.
inline Json json_integer(std::int64_t value) {
  if (value >= 0) {
    return Json(static_cast<std::uint64_t>(value));
  }
  return Json(value);
}
inline Json json_integer(std::uint64_t value) { return Json(value); }
inline Json json_double(double value) { return Json(value); }

// A string value, always an owned copy of the text.
inline Json json_string_value(std::string_view text) { return Json(std::string(text)); }

// Equality as the wire sees it: 1 and 1.0 differ, and so do an unsigned and a double of the same
// value. An integer stored signed but not negative counts as unsigned, so a value built by hand
// compares like one that was read.
bool wire_equal(const Json& a, const Json& b);

}  // namespace nimb::protocol
