// Test helper: a JSON text read strictly, failing the current test when it does not read.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "nimb/protocol/json_reader.hpp"

namespace nimb::protocol::testing {

inline Json parse(const std::string& text) {
  auto value = read_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

}  // namespace nimb::protocol::testing
