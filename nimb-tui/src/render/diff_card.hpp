// A retained file-change detail laid out as a card body: numbered gutters, one tone per changed
// line, the trailing-newline markers as one notice, and the changed words of paired lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/transcript_row.hpp"
#include "transcript/detail_rows.hpp"
#include "transcript/tool_detail.hpp"

namespace nimb::tui::diff_card {

inline constexpr std::size_t kWordDiffMaxBytes = 512;
inline constexpr std::string_view kSeparator = "⋯";
inline constexpr std::string_view kNewlineAdded = "⏎ trailing newline added";
inline constexpr std::string_view kNewlineRemoved = "⏎ trailing newline removed";
inline constexpr std::string_view kIncomplete = "⋯ retained detail is incomplete";

struct BodySpan {
  std::size_t start = 0;
  std::size_t end = 0;
  RowTone tone = RowTone::Plain;

  bool operator==(const BodySpan&) const = default;
};

struct WordRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const WordRange&) const = default;
};

struct DiffCardLayout {
  std::string body;                  // the card lines joined by LF
  std::vector<BodySpan> body_spans;  // whole non-empty lines with a tone
  std::vector<WordRange> word_ranges;
};

DiffCardLayout layout_rows(const ToolDetail& detail);

// Appends `line` to the body, after an LF unless the body is still empty, with a span of `tone`
// over it when the line is not empty.
void push_line(DiffCardLayout& layout, std::string_view line, std::optional<RowTone> tone);

// Moves `pending` to `output`, the newline marker rows replaced by at most one notice row.
void newline_notice(std::vector<DetailRow>& pending, std::vector<DetailRow>& output,
                    bool both_sides);

// Records [start, end) of `line` without its edge white space, joined to the previous range when
// only white space lies between them.
void push_word_range(std::vector<WordRange>& ranges, std::string_view line, std::size_t start,
                     std::size_t end);

}  // namespace nimb::tui::diff_card
