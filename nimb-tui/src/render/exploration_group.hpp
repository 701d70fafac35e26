// Exploration groups: runs of two or more consecutive "read", "grep", "find" and "ls" cards that
// the transcript folds into one summary row with one status colour.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/transcript_row.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

struct ExplorationGroup {
  std::uint64_t first_id = 0;
  std::vector<std::uint64_t> ids;  // every card of the group in transcript order, at least 2

  bool operator==(const ExplorationGroup&) const = default;
};

// First-card entry ids of the groups shown expanded; every other group is collapsed.
using ExpandedGroups = std::unordered_set<std::uint64_t>;

struct CollapsedGroup {
  bool collapsed = false;
  std::optional<std::uint64_t> first_id;  // none when the entry is in no group

  bool operator==(const CollapsedGroup&) const = default;
};

namespace transcript_view {

// A tool card of exactly "read", "grep", "find" or "ls".
bool is_exploration_card(const TranscriptEntry& entry) noexcept;

// The group the entry belongs to; none for an unknown id, an entry that is no exploration card, or
// a card with no exploration card next to it.
std::optional<ExplorationGroup> exploration_group(const Transcript& transcript, std::uint64_t id);

// The most pressing state among the tool cards the ids name: failed, then running, then stopped,
// then succeeded; running when none of them names a tool card.
RowTone exploration_group_status(const Transcript& transcript, std::span<const std::uint64_t> ids);

CollapsedGroup collapsed_group_of(const ExpandedGroups& expanded_groups,
                                  const Transcript& transcript, std::uint64_t id);

// The text of a collapsed group's summary row: "explored N files".
std::string group_summary_text(const ExplorationGroup& group);

}  // namespace transcript_view
}  // namespace nimb::tui
