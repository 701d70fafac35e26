// Golden screens for the main screen's parts: a buffer dumped row by row, and a comparison that
// prints the rows it got as a C++ initializer when they differ.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"

namespace nimb::tui::testing {

using Rows = std::vector<std::string>;

inline std::string as_initializer(const Rows& rows) {
  std::string out = "{\n";
  for (const std::string& row : rows) {
    out += "    \"";
    for (const char c : row) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\",\n";
  }
  return out + "}";
}

inline void expect_rows(const Rows& actual, const Rows& expected, const std::string& name) {
  EXPECT_EQ(actual, expected) << name << " drew:\n" << as_initializer(actual);
}

}  // namespace nimb::tui::testing
