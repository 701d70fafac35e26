// The edit script on random sequences against an LCS table, hunk grouping, and line tokens.
#include "transcript/text_diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nimb::tui::text_diff {
namespace {

// table[i][j] holds the longest common subsequence of the first i tokens of a and the first j
// tokens of b. The quadratic table is small for 30-token inputs.
std::size_t lcs_length(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                         : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

TEST(TextDiff, RandomScriptsAreValidAndMinimal) {
  // A fixed seed keeps the 2000 rounds reproducible. Alphabets of 1 to 5 tokens force many
  // repeats, and lengths of 0 to 30 include empty inputs.
  std::mt19937 rng(24);
  for (int round = 0; round < 2000; ++round) {
    const int alphabet = std::uniform_int_distribution<int>(1, 5)(rng);
    std::uniform_int_distribution<int> token(0, alphabet - 1);
    std::vector<int> a(std::uniform_int_distribution<std::size_t>(0, 30)(rng));
    std::vector<int> b(std::uniform_int_distribution<std::size_t>(0, 30)(rng));
    for (int& t : a) t = token(rng);
    for (int& t : b) t = token(rng);
    const std::vector<DiffRun> runs = diff<int>(a, b);

    std::vector<int> rebuilt;
    std::size_t old_pos = 0;
    std::size_t new_pos = 0;
    std::size_t edits = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const DiffRun& r = runs[i];
      // Runs must be nonempty and contiguous in both sequences, and must alternate in op; an
      // Insert is never directly followed by a Delete.
      ASSERT_NE(r.length, 0u);
      ASSERT_EQ(r.old_start, old_pos);
      ASSERT_EQ(r.new_start, new_pos);
      if (i > 0) {
        ASSERT_NE(runs[i - 1].op, r.op);
        ASSERT_FALSE(runs[i - 1].op == DiffOp::Insert && r.op == DiffOp::Delete);
      }
      for (std::size_t k = 0; k < r.length; ++k) {
        if (r.op == DiffOp::Equal) {
          ASSERT_EQ(a[old_pos + k], b[new_pos + k]);
          rebuilt.push_back(a[old_pos + k]);
        } else if (r.op == DiffOp::Insert) {
          rebuilt.push_back(b[new_pos + k]);
        }
      }
      if (r.op != DiffOp::Insert) old_pos += r.length;
      if (r.op != DiffOp::Delete) new_pos += r.length;
      if (r.op != DiffOp::Equal) edits += r.length;
    }
    EXPECT_EQ(old_pos, a.size());
    // Replaying the Equal and Insert runs must rebuild b. The edit count must equal |a| + |b| -
    // 2·LCS, the fewest insertions and deletions possible.
    EXPECT_EQ(rebuilt, b);
    EXPECT_EQ(edits, a.size() + b.size() - 2 * lcs_length(a, b));
  }
}

TEST(TextDiff, HunksGroupChangesWithinTwiceTheContext) {
  // Changes at positions 2 and 9 (six equal tokens between) share a hunk; at 2 and 10 they do not.
  const auto hunks_for = [](std::size_t second_change) {
    std::vector<int> a(20);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int>(i);
    std::vector<int> b = a;
    b[2] = -1;
    b[second_change] = -2;
    return group_hunks(diff<int>(a, b), 3);
  };
  // With context 3, the joined hunk spans 0 (2 - 3 clamped) to 12 (9 + 3), which is 13 tokens on
  // each side.
  const std::vector<DiffHunk> joined = hunks_for(9);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].old_start, 0u);
  EXPECT_EQ(joined[0].old_length, 13u);
  EXPECT_EQ(joined[0].new_length, 13u);
  // Seven equal tokens separate the changes, so the hunks cover 0 to 5 and 7 to 13, and the second
  // opens with three context tokens.
  const std::vector<DiffHunk> split = hunks_for(10);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].old_start, 0u);
  EXPECT_EQ(split[0].old_length, 6u);
  EXPECT_EQ(split[1].old_start, 7u);
  EXPECT_EQ(split[1].old_length, 7u);
  EXPECT_EQ(split[1].runs.front(), (DiffRun{DiffOp::Equal, 7, 7, 3}));

  // Identical inputs yield no hunks.
  EXPECT_TRUE(group_hunks(diff<int>(std::vector<int>{1, 2}, std::vector<int>{1, 2}), 3).empty());
}

TEST(TextDiff, WordTokensAndLines) {
  const std::vector<std::string> a = {"the", " ", "quick", " ", "fox"};
  const std::vector<std::string> b = {"the", " ", "slow", " ", "fox"};
  // Substituting one token gives a Delete, then an Insert whose old_start is 3, past the deleted
  // token. Each run reads {op, old_start, new_start, length}.
  EXPECT_EQ(diff<std::string>(a, b), (std::vector<DiffRun>{{DiffOp::Equal, 0, 0, 2},
                                                           {DiffOp::Delete, 2, 2, 1},
                                                           {DiffOp::Insert, 3, 2, 1},
                                                           {DiffOp::Equal, 3, 3, 2}}));
  // Each line keeps its newline and a final unterminated line is kept. A trailing newline adds no
  // empty piece, and empty input gives no lines.
  EXPECT_EQ(split_lines_keep_ends("a\n\nb"), (std::vector<std::string_view>{"a\n", "\n", "b"}));
  EXPECT_EQ(split_lines_keep_ends("a\n"), (std::vector<std::string_view>{"a\n"}));
  EXPECT_TRUE(split_lines_keep_ends("").empty());
}

}  // namespace
}  // namespace nimb::tui::text_diff
