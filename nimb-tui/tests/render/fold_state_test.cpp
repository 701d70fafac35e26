// The fold sets: a change is counted once in the generation, a repeat or a miss
// not at all.
#include "render/fold_state.hpp"

#include <gtest/gtest.h>

namespace nimb::tui {
namespace {

TEST(FoldState, FoldChangesAreCountedOnce) {
  FoldState folds;
  EXPECT_TRUE(folds.expand_entry(3));
  EXPECT_FALSE(folds.expand_entry(3));
  EXPECT_EQ(folds.generation(), 1U);
  EXPECT_TRUE(folds.expand_group(5));
  EXPECT_FALSE(folds.expand_group(5));
  EXPECT_EQ(folds.generation(), 2U);
  EXPECT_TRUE(folds.collapse_entry(3));
  EXPECT_FALSE(folds.collapse_entry(3));
  EXPECT_FALSE(folds.collapse_group(9));
  EXPECT_EQ(folds.generation(), 3U);
  EXPECT_TRUE(folds.expanded_groups().contains(5));
  EXPECT_FALSE(folds.expanded_entries().contains(3));
}

}  // namespace
}  // namespace nimb::tui
