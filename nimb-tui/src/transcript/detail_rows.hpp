// Detail rows and their budget: any list of rows fitted into a row and a byte budget by keeping a
// head and a tail around one row that counts exactly what lies between.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimb::tui {

enum class DetailRowKind : std::uint8_t {
  Header = 1,    // hunk and edit headers
  Context = 2,   // unchanged diff line
  Addition = 3,  // added diff line
  Deletion = 4,  // removed diff line
  ReadLine = 5,  // a numbered line of a read file
  Match = 6,     // a numbered grep match
  Plain = 7,     // a find result
  Omission = 8,  // what was left out
  Marker = 9,    // a text without a final line break
};

struct DetailRow {
  std::optional<std::uint64_t> old_line;
  std::optional<std::uint64_t> new_line;
  std::string text;
  std::uint64_t ordinal = 0;        // position among all rows of the detail before bounding
  std::uint64_t omitted_rows = 0;   // omission rows: the rows they stand for
  std::uint64_t omitted_bytes = 0;  // bytes cut from this row, or those an omission row stands for
  DetailRowKind kind = DetailRowKind::Plain;

  bool operator==(const DetailRow&) const = default;
};

namespace tool_detail {

// Budgets of a stored detail and of a card's preview.
inline constexpr std::uint64_t kDetailMaxRows = 400;
inline constexpr std::uint64_t kDetailMaxBytes = 65536;
inline constexpr std::uint64_t kPreviewMaxRows = 8;
inline constexpr std::uint64_t kPreviewMaxBytes = 2000;

// The rows within `max_rows` rows and `max_bytes` bytes of text.
std::vector<DetailRow> present_rows(std::span<const DetailRow> rows, std::uint64_t max_rows,
                                    std::uint64_t max_bytes);

}  // namespace tool_detail
}  // namespace nimb::tui
