// The row budget: head, omission row and tail for many rows, a cut single row, the one-row budget,
// input omission rows, and cuts that fall inside a character.
#include "transcript/detail_rows.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "transcript/bounded_text.hpp"

namespace nimb::tui::tool_detail {
namespace {

constexpr std::uint64_t kNoOrdinal = std::numeric_limits<std::uint64_t>::max();

std::vector<DetailRow> rows_of(std::size_t count, const std::string& text) {
  std::vector<DetailRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i].text = text;
    rows[i].ordinal = i;
    rows[i].kind = DetailRowKind::Context;
  }
  return rows;
}

DetailRow omission(std::string text, std::uint64_t rows, std::uint64_t bytes,
                   std::uint64_t ordinal) {
  DetailRow row;
  row.text = std::move(text);
  row.omitted_rows = rows;
  row.omitted_bytes = bytes;
  row.ordinal = ordinal;
  row.kind = DetailRowKind::Omission;
  return row;
}

TEST(DetailRows, ManyRowsKeepHeadAndTail) {
  const std::vector<DetailRow> rows = rows_of(500, "0123456789");
  const std::vector<DetailRow> out = present_rows(rows, kDetailMaxRows, kDetailMaxBytes);
  ASSERT_EQ(out.size(), 400u);
  EXPECT_EQ(out[198], rows[198]);
  EXPECT_EQ(out[199],
            omission("… 101 rows / 1010 bytes omitted …", 101, 1010, ~std::uint64_t{199}));
  EXPECT_EQ(out[200], rows[300]);
  EXPECT_EQ(out[399], rows[499]);

  // The preview budget: 3 head rows, the omission row, 4 tail rows.
  const std::vector<DetailRow> preview = present_rows(rows, kPreviewMaxRows, kPreviewMaxBytes);
  ASSERT_EQ(preview.size(), 8u);
  EXPECT_EQ(preview[2], rows[2]);
  EXPECT_EQ(preview[3],
            omission("… 493 rows / 4930 bytes omitted …", 493, 4930, ~std::uint64_t{3}));
  EXPECT_EQ(preview[4], rows[496]);
}

TEST(DetailRows, OneLargeRowIsCut) {
  const std::vector<DetailRow> rows = rows_of(1, std::string(100000, 'a'));
  const std::vector<DetailRow> out = present_rows(rows, kDetailMaxRows, kDetailMaxBytes);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, std::string(65437, 'a') + "…");
  EXPECT_EQ(out[0].omitted_bytes, 0u);
  EXPECT_EQ(out[1], omission("… 34563 bytes omitted …", 0, 34563, kNoOrdinal));

  // With no room for even the ellipsis nothing of the row is kept.
  EXPECT_EQ(present_rows(rows, 2, 98),
            (std::vector<DetailRow>{omission("… 100000 bytes omitted …", 0, 100000, kNoOrdinal)}));
}

TEST(DetailRows, OneRowBudgetSummarizesEverything) {
  const std::vector<DetailRow> rows = rows_of(3, "abcde");
  EXPECT_EQ(present_rows(rows, 1, 10),
            (std::vector<DetailRow>{omission("… 3 rows / 15 bytes omitted …", 3, 15, kNoOrdinal)}));
}

TEST(DetailRows, InputOmissionRowsAddTheirCounts) {
  std::vector<DetailRow> rows = rows_of(9, "row");
  rows[4] = omission("… 50 rows / 700 source bytes omitted …", 50, 700, 4);
  const std::vector<DetailRow> out = present_rows(rows, 4, 2000);
  // Head 1 row, tail 2 rows; between them rows 1 to 6, the omission row among them.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], omission("… 55 rows / 715 bytes omitted …", 55, 715, ~std::uint64_t{1}));
  EXPECT_EQ(out[2], rows[7]);
}

TEST(DetailRows, CutsStayOnCharacterBoundaries) {
  // The first row takes the head's whole byte allowance of 952 bytes: 949 bytes of text fall
  // inside a two-byte character, so 948 are kept.
  std::vector<DetailRow> rows = rows_of(12, "short");
  std::string wide;
  for (int i = 0; i < 1500; ++i) wide += "é";
  rows[0].text = wide;
  rows[11].text = wide;
  const std::vector<DetailRow> out = present_rows(rows, kPreviewMaxRows, kPreviewMaxBytes);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, wide.substr(0, 948) + "…");
  EXPECT_EQ(out[0].omitted_bytes, 0u);
  EXPECT_EQ(out[2].text, wide.substr(0, 948) + "…");
  EXPECT_EQ(out[2].ordinal, 11u);
  // Rows 1 to 10 and the 2052 bytes cut from each wide row.
  EXPECT_EQ(out[1], omission("… 10 rows / 4154 bytes omitted …", 10, 4154, ~std::uint64_t{1}));
  for (const DetailRow& row : out) {
    EXPECT_TRUE(tool_cards::is_char_boundary(row.text, row.text.size() - 3));
  }
}

TEST(DetailRows, RowsWithinBudgetAreUnchanged) {
  std::vector<DetailRow> rows = rows_of(8, "x");
  rows[3].ordinal = 77;
  EXPECT_EQ(present_rows(rows, 8, 8), rows);
  EXPECT_TRUE(present_rows(rows, 0, 100).empty());
  EXPECT_TRUE(present_rows(rows, 100, 0).empty());
  EXPECT_TRUE(present_rows({}, 8, 100).empty());
}

}  // namespace
}  // namespace nimb::tui::tool_detail
