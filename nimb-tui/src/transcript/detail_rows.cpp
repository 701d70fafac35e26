// Fitting detail rows into a budget: a head, one omission row, a tail.
#include "transcript/detail_rows.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "transcript/bounded_text.hpp"

namespace nimb::tui::tool_detail {

namespace {

using tool_cards::saturating_add;

// These bytes are taken off the text allowance once rows must be dropped, leaving room for the
// omission row's own text.
constexpr std::uint64_t kNoticeReserve = 96;
// This is the ordinal an omission row gets when it does not sit in place of a run of left-out
// rows.
constexpr std::uint64_t kNoOrdinal = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kEllipsis = "…";

// An omission row counts as the rows it stands for, and any other row counts as one, so nested
// omissions sum exactly.
std::uint64_t rows_weight(const DetailRow& row) noexcept {
  return row.kind == DetailRowKind::Omission ? row.omitted_rows : 1;
}

// A row's bytes as they stood before any bounding: its text plus whatever was already cut from it.
std::uint64_t bytes_weight(const DetailRow& row) noexcept {
  return row.kind == DetailRowKind::Omission ? row.omitted_bytes
                                             : saturating_add(row.text.size(), row.omitted_bytes);
}

// With rows at 0 the text reads "… N bytes omitted …", which is the form used when only part of a
// single row was cut.
DetailRow omission_row(std::uint64_t rows, std::uint64_t bytes, std::uint64_t ordinal) {
  DetailRow row;
  row.text = "… ";
  if (rows != 0) {
    row.text += std::to_string(rows);
    row.text += " rows / ";
  }
  row.text += std::to_string(bytes);
  row.text += " bytes omitted …";
  row.ordinal = ordinal;
  row.omitted_rows = rows;
  row.omitted_bytes = bytes;
  row.kind = DetailRowKind::Omission;
  return row;
}

struct Taken {
  std::vector<DetailRow> rows;  // in walking order
  std::uint64_t cut_bytes = 0;  // cut from a partly kept first row
};

// Rows in walking order (`at(i)` is the i-th) while fewer than `max_count` are taken and the text
// taken is below `allowance`; only a first row is ever kept in part.
template <class At>
Taken take_rows(std::size_t available, const At& at, std::uint64_t max_count,
                std::uint64_t allowance) {
  Taken taken;
  std::uint64_t used = 0;
  // The walk stops at the first row that does not fit whole, even when later rows are smaller.
  // This keeps the taken rows contiguous from the end being walked.
  for (std::size_t i = 0; i < available && i < max_count && used < allowance; ++i) {
    const DetailRow& row = at(i);
    const std::uint64_t remaining = allowance - used;
    if (row.text.size() <= remaining) {
      taken.rows.push_back(row);
      used += row.text.size();
      continue;
    }
    // Only the first row of a walk is cut, and only when the 3-byte ellipsis still fits. For
    // example, with 10 bytes remaining and a 20-byte ASCII row, 7 bytes are kept plus "…", and
    // cut_bytes is 13.
    if (i == 0 && remaining >= kEllipsis.size()) {
      const std::size_t keep =
          tool_cards::floor_char_boundary(row.text, remaining - kEllipsis.size());
      DetailRow cut = row;
      cut.text.resize(keep);
      cut.text += kEllipsis;
      taken.cut_bytes = row.text.size() - keep;
      cut.omitted_bytes = saturating_add(cut.omitted_bytes, taken.cut_bytes);
      taken.rows.push_back(std::move(cut));
    }
    break;
  }
  return taken;
}

std::vector<DetailRow> single_row(const DetailRow& row, std::uint64_t allowance) {
  Taken taken = take_rows(
      1, [&row](std::size_t) -> const DetailRow& { return row; }, 1, allowance);
  std::uint64_t left_out = bytes_weight(row);
  if (!taken.rows.empty()) {
    // The cut row's omitted_bytes already holds any earlier cuts plus this one. That total moves
    // to the omission row, so it is counted once.
    left_out = taken.rows.front().omitted_bytes;
    taken.rows.front().omitted_bytes = 0;
  }
  if (left_out != 0) taken.rows.push_back(omission_row(0, left_out, kNoOrdinal));
  return std::move(taken.rows);
}

}  // namespace

std::vector<DetailRow> present_rows(std::span<const DetailRow> rows, std::uint64_t max_rows,
                                    std::uint64_t max_bytes) {
  if (max_rows == 0 || max_bytes == 0 || rows.empty()) return {};
  std::uint64_t text_bytes = 0;
  for (const DetailRow& row : rows) text_bytes = saturating_add(text_bytes, row.text.size());
  if (rows.size() <= max_rows && text_bytes <= max_bytes) return {rows.begin(), rows.end()};
  // A single row of budget holds no content, only one omission row counting every row and byte.
  if (max_rows == 1) {
    std::uint64_t all_rows = 0;
    std::uint64_t all_bytes = 0;
    for (const DetailRow& row : rows) {
      all_rows = saturating_add(all_rows, rows_weight(row));
      all_bytes = saturating_add(all_bytes, bytes_weight(row));
    }
    return {omission_row(all_rows, all_bytes, kNoOrdinal)};
  }
  // For example, with 2000 bytes the rows get 1904; any budget of 96 bytes or less leaves 0.
  const std::uint64_t allowance = max_bytes - std::min(max_bytes, kNoticeReserve);
  if (rows.size() == 1) return single_row(rows.front(), allowance);

  // One row slot is kept for the omission row. For example, max_rows 8 gives a head of 3 rows and
  // a tail of 4.
  const std::uint64_t head_rows = (max_rows - 1) / 2;
  const std::uint64_t head_bytes = allowance / 2;
  Taken head = take_rows(
      rows.size(), [rows](std::size_t i) -> const DetailRow& { return rows[i]; }, head_rows,
      head_bytes);
  const std::size_t head_end = head.rows.size();
  // The tail walks back from the end over only the rows the head did not take, so no row appears
  // twice.
  Taken tail = take_rows(
      rows.size() - head_end,
      [rows](std::size_t i) -> const DetailRow& { return rows[rows.size() - 1 - i]; },
      max_rows - 1 - head_rows, allowance - head_bytes);
  const std::size_t tail_start = rows.size() - tail.rows.size();

  std::uint64_t middle_rows = 0;
  std::uint64_t middle_bytes = saturating_add(head.cut_bytes, tail.cut_bytes);
  for (std::size_t i = head_end; i < tail_start; ++i) {
    middle_rows = saturating_add(middle_rows, rows_weight(rows[i]));
    middle_bytes = saturating_add(middle_bytes, bytes_weight(rows[i]));
  }
  // The bytes cut from a partly kept row are counted once, by the omission row.
  if (head.cut_bytes != 0) head.rows.front().omitted_bytes -= head.cut_bytes;
  if (tail.cut_bytes != 0) tail.rows.front().omitted_bytes -= tail.cut_bytes;

  std::vector<DetailRow> out = std::move(head.rows);
  if (middle_rows != 0 || middle_bytes != 0) {
    // The complement of the first left-out row's ordinal; when only cut bytes lie between head and
    // tail, there is no such row and kNoOrdinal is used.
    const std::uint64_t ordinal = head_end < tail_start ? ~rows[head_end].ordinal : kNoOrdinal;
    out.push_back(omission_row(middle_rows, middle_bytes, ordinal));
  }
  // The tail was taken from the end backwards, so it is reversed to restore the input order.
  out.insert(out.end(), std::make_move_iterator(tail.rows.rbegin()),
             std::make_move_iterator(tail.rows.rend()));
  return out;
}

}  // namespace nimb::tui::tool_detail
