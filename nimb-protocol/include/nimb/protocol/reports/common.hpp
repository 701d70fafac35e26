// What every public report type shares: the result of reading one from a JSON value, and the enum
// reader.
//
// Public report types are small owned values cut out of decoded report events, so that their users
// do not depend on the generated wire records. A projection matches the typed event, then reads its
// payload member written back as JSON; the readers accept objects with members they do not know.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/wire/runtime.hpp"

namespace nimb::protocol {

// A public value, or the reader's error text ("missing field `provider`", ...).
template <class T>
using ReportResult = std::expected<T, std::string>;

// Reads a public enumeration: its wire text, or an object with that one member holding null.
template <wire::WireEnum E>
ReportResult<E> deserialize_from_value(const Json& value) {
  return wire::read_value<E>(value);
}

}  // namespace nimb::protocol
