// The hit test of a list overlay's rows.
#include "text/overlay_row_map.hpp"

#include <gtest/gtest.h>

namespace nimb::tui {
namespace {

TEST(OverlayRowMap, ClicksMapToRows) {
  const OverlayRowMap rows{term::Rect(2, 3, 10, 6), 4, 2, 2};
  EXPECT_EQ(rows.row_at({2, 3}), 4u);
  EXPECT_EQ(rows.row_at({11, 6}), 5u);
  EXPECT_EQ(rows.row_at({5, 7}), std::nullopt);
  EXPECT_EQ(rows.row_at({12, 3}), std::nullopt);
  EXPECT_EQ(rows.row_at({5, 2}), std::nullopt);
  EXPECT_EQ(OverlayRowMap{}.row_at({0, 0}), std::nullopt);
}

}  // namespace
}  // namespace nimb::tui
