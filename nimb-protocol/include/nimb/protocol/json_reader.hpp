// The strict JSON reader every inbound frame goes through. It follows RFC 8259 and additionally
// refuses an object that names a member twice and a number that is not finite.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"

namespace nimb::protocol {

// Where and why reading stopped. `line` is 1-based; `column` is the 1-based byte column, within its
// line, of the byte at which the fault was found, or of the last byte read when the input ended
// (0 when nothing of that line was read).
struct JsonReadError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // The message followed by " at line L column C".
  std::string text() const;
};

// The deepest nesting of arrays and objects a reader accepts.
inline constexpr int kMaxJsonNesting = 127;

// Reads one JSON value from `input`, starting at `position`; on success `position` is left just
// after the value (trailing whitespace is not consumed).
std::expected<Json, JsonReadError> read_strict_json_value(std::string_view input,
                                                          std::size_t& position);

// The end check: from `position` to the end only space, tab, line feed and carriage return may
// follow.
std::expected<void, JsonReadError> check_json_end(std::string_view input, std::size_t position);

// Reads a whole text as one value followed only by whitespace.
std::expected<Json, JsonReadError> read_strict_json(std::string_view input);

// An error placed as this reader places its own, for a reader of one fixed shape that reads its
// values with this one: `consumed` counts the bytes read up to and including the faulty one, or all
// of them when the input ended.
JsonReadError json_read_error(std::string_view input, std::string_view message,
                              std::size_t consumed);

}  // namespace nimb::protocol
