// What a tool or process card shows before it is cut into rows: a header with a status glyph, a
// state title and the argument summary, a body (an output preview, detail rows or a diff card) with
// its line styles, and the notice of what the preview left out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/diff_card.hpp"
#include "render/styled_span.hpp"
#include "render/transcript_row.hpp"
#include "transcript/process_card.hpp"
#include "transcript/tool_card.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// Built once per visible change of a card and then only read: the cache and every row cut from it
// share one record.
struct CardPresentation {
  std::string header;  // glyph, title, optional argument summary, optional suffix
  std::string body;    // lines joined by LF; may be empty
  std::vector<diff_card::BodySpan> body_spans;    // whole body lines with a line style
  std::vector<diff_card::WordRange> word_ranges;  // changed words inside diff lines
  std::optional<std::string> notice;              // what the preview left out
  std::uint64_t glyph_len = 0;                    // 2 or 4
  std::uint64_t title_end = 0;
  std::optional<std::uint64_t> arguments_start;  // none when there is no summary
  std::uint64_t preview_start = 0;               // in the whole output; 0 for a head
  std::optional<std::uint64_t> suffix_start;     // the detail suffix of a diff card
  bool has_diff = false;
  bool tail_preview = false;
  RowTone tone = RowTone::Running;
  InlineStyle argument_style = InlineStyle::None;  // none for process cards

  bool operator==(const CardPresentation&) const = default;
};

struct CardStatus {
  std::string_view glyph;  // the glyph character and one space
  RowTone tone = RowTone::Running;
};

struct ProcessCardStatus {
  std::string_view glyph;
  RowTone tone = RowTone::Running;
  std::string_view title;  // the state title that opens the process header
};

namespace transcript_view {

// Budget of an output preview and of the detail rows a card body shows.
inline constexpr std::uint64_t kPreviewBytes = 2000;
inline constexpr std::uint64_t kPreviewLines = 8;
inline constexpr std::string_view kNewFileSuffix = "new file";

CardStatus tool_card_status(ToolCardState state) noexcept;
ProcessCardStatus process_card_status(ProcessCardState state) noexcept;

// The header style of a tool's argument summary, by its exact name.
InlineStyle argument_style(std::string_view tool_name) noexcept;

// The presentation of the entry's card; null when the entry holds no tool or process card.
std::shared_ptr<const CardPresentation> build_card_presentation(const TranscriptEntry& entry);

// "⋯ N input or presentation bytes omitted before|after this preview", with what the tool itself
// reported; none when nothing was left out and the tool reported nothing.
std::optional<std::string> truncation_notice(std::uint64_t omitted_bytes, bool reported,
                                             bool before);

}  // namespace transcript_view
}  // namespace nimb::tui
