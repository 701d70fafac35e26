// The history pager's sorted id set: built from ids in any order with repeats, looked up and grown.
#include "state/entry_id_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui {
namespace {

TEST(EntryIdSet, KeepsEachIdOnceWhateverTheOrderItCameIn) {
  const EntryIdSet built({"m10", "m2", "m1", "m2", "m10", "a"});
  EXPECT_EQ(built.size(), 4U);
  EXPECT_EQ(built, EntryIdSet({"a", "m1", "m10", "m2"}));
  for (const char* id : {"a", "m1", "m10", "m2"}) EXPECT_TRUE(built.contains(id)) << id;
  for (const char* id : {"", "m", "m0", "m100", "z"}) EXPECT_FALSE(built.contains(id)) << id;
  EXPECT_TRUE(EntryIdSet().empty());
  EXPECT_FALSE(EntryIdSet().contains(""));
}

TEST(EntryIdSet, GrowsOneIdAtATimeInItsPlace) {
  EntryIdSet grown;
  for (const char* id : {"m2", "m10", "a", "m1"}) EXPECT_TRUE(grown.insert(id)) << id;
  EXPECT_FALSE(grown.insert("m10"));
  EXPECT_EQ(grown, EntryIdSet({"m1", "a", "m10", "m2"}));
}

}  // namespace
}  // namespace nimb::tui
