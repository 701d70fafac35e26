// Test helpers: a JSON text read strictly, failing the current test when it does not read, and
// refusals printed by their text.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/protocol_error.hpp"

namespace nimb::protocol {

// Refusals in failure messages show their text.
inline std::ostream& operator<<(std::ostream& out, const ProtocolError& error) {
  return out << error.text;
}

}  // namespace nimb::protocol

namespace nimb::protocol::testing {

inline Json parse(const std::string& text) {
  auto value = read_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

}  // namespace nimb::protocol::testing
