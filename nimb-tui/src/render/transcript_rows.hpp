// Transcript rows: the one row at an anchor, laid out for a width through the row cache, with the
// anchor of the row below it. Nothing lays out a whole entry; callers walk row by row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "render/card_rows.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_row.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui::transcript_view {

inline constexpr std::string_view kUserLabel = "you";
inline constexpr std::string_view kAssistantLabel = "nimb";
inline constexpr std::string_view kWorking = "working…";
inline constexpr std::string_view kCardsUseCardRows = "cards use card action rows";

// The row at `anchor` for `width` columns (0 counts as 1); none when the anchor names no row.
std::optional<CachedRow> layout_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                    const RowAnchor& anchor, std::uint64_t width);
// The same row as the cache holds it, without a copy: valid until the cache next changes, so read
// what is needed of it before laying out or looking up another row.
const CachedRow* held_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                          const RowAnchor& anchor, std::uint64_t width);

// Rows looked up one after another, as a walk down the view does: the entry and its Markdown
// presentation are looked up once for each run of rows of one entry rather than for every row.
// Between two rows the walk expects no other lookup in the cache, which could replace the
// presentation it holds.
class RowWalk {
 public:
  RowWalk(TranscriptLayoutCache& cache, const Transcript& transcript, std::uint64_t width) noexcept
      : cache_(cache), transcript_(transcript), width_(std::max<std::uint64_t>(width, 1)) {}

  // `held_row` of the anchor.
  const CachedRow* row(const RowAnchor& anchor);

 private:
  TranscriptLayoutCache& cache_;
  const Transcript& transcript_;
  std::uint64_t width_;
  const TranscriptEntry* entry_ = nullptr;  // that of the row looked up last
  SharedMarkdownPresentation presentation_;
};

// A row of expanded thinking text from `offset`, for `width` columns (at least 1).
LaidOutRow thinking_row(TranscriptLayoutCache& cache, const TranscriptEntry& entry,
                        const RowAnchor& anchor, std::uint64_t offset, std::uint64_t width);

// "thought", or "thought · N lines" for two or more non-empty lines.
std::string thinking_label(std::string_view thinking);

// Where an entry's text rows begin: the first Markdown line or the plain text's offset 0.
RowAnchor text_start_anchor(TranscriptLayoutCache& cache, const TranscriptEntry& entry,
                            std::uint64_t width);

// The separator below the entry, or none for the last entry.
std::optional<RowAnchor> after_entry_anchor(const Transcript& transcript,
                                            const TranscriptEntry& entry);

}  // namespace nimb::tui::transcript_view
