// The id set of the gathered history pages: every repeat refused, however far the set has grown.
#include "state/seen_entry_ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimb::tui {
namespace {

TEST(SeenEntryIds, RefusesEveryRepeatAcrossGrowth) {
  SeenEntryIds seen;
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(seen.contains(""));
  // Enough ids to move the table several times; each repeat is checked after all have grown it.
  constexpr int kIds = 5000;
  for (int i = 0; i < kIds; ++i) ASSERT_TRUE(seen.insert("m" + std::to_string(i))) << i;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kIds));
  for (int i = 0; i < kIds; ++i) {
    const std::string id = "m" + std::to_string(i);
    ASSERT_TRUE(seen.contains(id)) << id;
    ASSERT_FALSE(seen.insert(id)) << id;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kIds));
  for (const char* id : {"", "m", "m-1", "m5000", "m00", "x1"}) {
    EXPECT_FALSE(seen.contains(id)) << id;
  }
  EXPECT_TRUE(seen.insert(""));
  EXPECT_FALSE(seen.insert(""));
}

TEST(SeenEntryIds, EqualForTheSameIdsInAnyOrder) {
  SeenEntryIds a;
  SeenEntryIds b;
  for (const char* id : {"m1", "m10", "m2"}) a.insert(id);
  for (const char* id : {"m2", "m1", "m10"}) b.insert(id);
  EXPECT_EQ(a, b);
  b.insert("m3");
  EXPECT_NE(a, b);
  a.insert("m4");
  EXPECT_NE(a, b);  // same size, other ids
  EXPECT_EQ(SeenEntryIds(), SeenEntryIds());
}

}  // namespace
}  // namespace nimb::tui
