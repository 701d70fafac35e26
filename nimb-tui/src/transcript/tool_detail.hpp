// Tool detail presentation: a detail source and a tool's result turned into a header, a statistics
// line and bounded rows (line diffs with hunks, numbered read lines, grep matches, find results).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transcript/detail_rows.hpp"
#include "transcript/detail_source.hpp"

namespace nimb::tui {

enum class ToolDetailKind : std::uint8_t {
  CreatedFile = 0,
  ModifiedFile = 1,
  Read = 2,
  Grep = 3,
  Find = 4,
};

struct ToolDetail {
  std::string header;
  std::string stats;
  std::vector<DetailRow> rows;  // at most 400 rows and about 65536 bytes
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool output_truncated = false;
  ToolDetailKind kind = ToolDetailKind::ModifiedFile;

  bool operator==(const ToolDetail&) const = default;
};

// What a completed result contributes to its detail.
struct DetailResultContext {
  std::optional<std::string> previous_content;  // a written file's retained previous contents
  std::optional<std::string> summary;
  std::string output;               // line endings normalized; the head or tail view the card chose
  std::uint64_t omitted_bytes = 0;  // of the whole output, missing from `output`
  std::uint64_t omitted_lines = 0;
  bool created = false;
  bool truncated = false;
  bool head_cut = false;  // `output` ends in the middle of a line
};

// No detail (the card keeps its raw output), a reason it is unavailable, or the detail.
using DetailOutcome = std::variant<std::monostate, DetailUnavailableReason, ToolDetail>;

struct SummaryCount {
  bool recognized = false;
  std::uint64_t count = 0;

  bool operator==(const SummaryCount&) const = default;
};

namespace tool_detail {

DetailOutcome present(const ToolDetailSource& source, const DetailResultContext& context);

// Appends the hunks of a line diff of `old_text` against `new_text`, with line numbers and "@@ -a,b
// +c,d @@" headers when `numbered`, else unnumbered with "@@ replacement n @@" before the n-th hunk
// from the second on. The counters saturate.
void diff_rows(std::vector<DetailRow>& rows, std::string_view old_text, std::string_view new_text,
               bool numbered, std::uint64_t& added, std::uint64_t& removed);

// Appends a row for output left out before presentation, when there is any.
void source_omission_row(std::vector<DetailRow>& rows, std::uint64_t lines, std::uint64_t bytes);

// Numbers the rows and fits them into the stored detail's budget.
ToolDetail finish_detail(ToolDetailKind kind, std::string header, std::string stats,
                         std::uint64_t added, std::uint64_t removed, std::vector<DetailRow> rows,
                         bool output_truncated);

// The count of a "grep: 3 matches" or "find: no files" summary; `prefix` is "grep:" or "find:".
SummaryCount summary_count(std::string_view summary, std::string_view prefix);

}  // namespace tool_detail
}  // namespace nimb::tui
