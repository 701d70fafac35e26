// Scrolling the transcript view: one scroll state whose anchor names the top row, the rows of the
// viewport derived from it, movement row by row, the history probes, the scrollbar estimate and
// re-anchoring after re-wrapping or content changes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "render/layout_cache.hpp"
#include "render/transcript_row.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// The entry that ends an anchored view, as the view was last laid out, with the entries after it:
// what a later change of the transcript is compared with to tell whether it reached below the view.
struct ViewBottom {
  std::uint64_t entry_id = 0;
  std::uint64_t revision = 0;
  std::uint64_t entries_after = 0;
  std::uint64_t revisions_after = 0;        // their revisions added up, wrapping
  std::uint64_t transcript_generation = 0;  // the transcript's when this was taken
};

struct TranscriptScroll {
  std::optional<RowAnchor> anchor;  // the top row; while following, the last tail position
  std::uint64_t width = 1;
  std::uint64_t height = 1;
  std::uint64_t generation = 0;  // wraps
  bool follow_tail = true;
  // Set when the transcript changed below the last row of the view while the view was anchored
  // away from the tail; cleared when the view follows the tail again.
  bool new_content_below = false;
  // None while following, and once content arrived below.
  std::optional<ViewBottom> bottom = std::nullopt;
  // The followed view's last draw started at the last prompt, its turn fitting the view, and left
  // the rows above it out. Kept while anchored, so that moving back down knows which rows the
  // followed view hides.
  bool pinned_prompt = false;
};

enum class ScrollKind : std::uint8_t {
  Lines = 0,
  PageUp = 1,
  PageDown = 2,
  Home = 3,
  Tail = 4,
  Revalidate = 5,
  RevalidateOrTop = 6,
};

struct ScrollOutcome {
  std::uint64_t requested = 0;
  std::uint64_t moved = 0;
  std::uint64_t generation = 0;

  std::uint64_t shortfall() const noexcept { return requested > moved ? requested - moved : 0; }
  bool operator==(const ScrollOutcome&) const = default;
};

namespace transcript_view {

// Rows prefetched above and below the viewport at every draw.
inline constexpr std::uint64_t kPrefetchRows = 8;

ScrollOutcome scroll(TranscriptScroll& state, ScrollKind kind, std::int32_t count,
                     const Transcript& transcript, TranscriptLayoutCache& cache,
                     bool newer_history_pending);
ScrollOutcome scroll_at_live_edge(TranscriptScroll& state, ScrollKind kind, std::int32_t count,
                                  const Transcript& transcript, TranscriptLayoutCache& cache);

// At most `height` rows from the top anchor; stores the tail position while following.
std::vector<TranscriptRow> visible_rows(TranscriptScroll& state, const Transcript& transcript,
                                        TranscriptLayoutCache& cache);

// Fewer than max(height, 1) rows lie above the top row.
bool reaches_top(TranscriptScroll& state, const Transcript& transcript,
                 TranscriptLayoutCache& cache);
// An entry carrying the history-boundary flag is at or within max(height, 1) rows above the top
// row, while the transcript is a history projection.
bool history_boundary_in_view(TranscriptScroll& state, const Transcript& transcript,
                              TranscriptLayoutCache& cache);

// (top, bottom) in 0 to 1; none when the whole transcript is in view or a position is unknown.
std::optional<std::pair<double, double>> scrollbar_thumb(const TranscriptScroll& state,
                                                         const Transcript& transcript,
                                                         TranscriptLayoutCache& cache,
                                                         const std::vector<TranscriptRow>& rows);
// The anchor's position in entry units: its entry's index plus a fraction inside the entry.
std::optional<double> anchor_fraction(const Transcript& transcript, TranscriptLayoutCache& cache,
                                      const RowAnchor& anchor);

// The anchor to use now, or none when the anchored row is lost.
std::optional<RowAnchor> reanchor(const Transcript& transcript, TranscriptLayoutCache& cache,
                                  const RowAnchor& anchor, std::uint64_t width, bool exact);

std::optional<RowAnchor> previous_row(TranscriptLayoutCache& cache, const Transcript& transcript,
                                      const RowAnchor& anchor, std::uint64_t width);
// The last text row of the entry that starts before `offset` (a rendered offset for Markdown).
std::optional<RowAnchor> row_before_offset(TranscriptLayoutCache& cache,
                                           const Transcript& transcript,
                                           const TranscriptEntry& entry, std::uint64_t offset,
                                           std::uint64_t width);
RowAnchor row_before_body(TranscriptLayoutCache& cache, const Transcript& transcript,
                          bool has_thinking, std::uint64_t entry_id, std::uint64_t width);

std::uint64_t scroll_up(TranscriptScroll& state, std::uint64_t rows, const Transcript& transcript,
                        TranscriptLayoutCache& cache);
std::uint64_t scroll_down(TranscriptScroll& state, std::uint64_t rows, bool may_resume,
                          const Transcript& transcript, TranscriptLayoutCache& cache);

// The first row of the followed view while its prompt is pinned: the last prompt's first row.
// None when nothing is pinned.
std::optional<RowAnchor> pinned_view_top(const TranscriptScroll& state,
                                         const Transcript& transcript);

}  // namespace transcript_view
}  // namespace nimb::tui
