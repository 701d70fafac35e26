// Exploration groups, recomputed from the transcript on every call; only the expanded set is kept.
#include "render/exploration_group.hpp"

#include <cstddef>
#include <deque>
#include <variant>

namespace nimb::tui::transcript_view {

namespace {

// The higher rank wins in exploration_group_status, and the tone goes with it.
struct Rank {
  int rank = 0;
  RowTone tone = RowTone::Running;
};

// Completed leaves the switch and gets rank 1, Succeeded, as does any value no case lists.
Rank rank_of(ToolCardState state) noexcept {
  switch (state) {
    case ToolCardState::Failed:
      return {4, RowTone::Failed};
    case ToolCardState::Pending:
    case ToolCardState::AwaitingApproval:
    case ToolCardState::Running:
      return {3, RowTone::Running};
    case ToolCardState::Denied:
    case ToolCardState::Cancelled:
      return {2, RowTone::Stopped};
    case ToolCardState::Completed:
      break;
  }
  return {1, RowTone::Succeeded};
}

}  // namespace

bool is_exploration_card(const TranscriptEntry& entry) noexcept {
  const auto* card = std::get_if<ToolCard>(&entry.body);
  if (card == nullptr) return false;
  const std::string& name = card->name;
  return name == "read" || name == "grep" || name == "find" || name == "ls";
}

// Extends from the entry to the left and right while the neighbours are exploration cards. For
// cards R, G, L after a non-card X, starting at G gives the group R, G, L; a run of one is no
// group.
std::optional<ExplorationGroup> exploration_group(const Transcript& transcript, std::uint64_t id) {
  const std::optional<std::size_t> at = transcript.position(id);
  const std::deque<TranscriptEntry>& entries = transcript.entries();
  if (!at || !is_exploration_card(entries[*at])) return std::nullopt;
  std::size_t first = *at;
  while (first > 0 && is_exploration_card(entries[first - 1])) --first;
  std::size_t end = *at + 1;
  while (end < entries.size() && is_exploration_card(entries[end])) ++end;
  if (end - first < 2) return std::nullopt;

  ExplorationGroup group;
  group.first_id = entries[first].id;
  group.ids.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) group.ids.push_back(entries[i].id);
  return group;
}

// A later card replaces the result only on a strictly higher rank. Unknown ids and entries that
// are not tool cards are skipped.
RowTone exploration_group_status(const Transcript& transcript, std::span<const std::uint64_t> ids) {
  std::optional<Rank> result;
  for (const std::uint64_t id : ids) {
    const TranscriptEntry* entry = transcript.entry(id);
    const auto* card = entry != nullptr ? std::get_if<ToolCard>(&entry->body) : nullptr;
    if (card == nullptr) continue;
    const Rank rank = rank_of(card->state);
    if (!result || rank.rank > result->rank) result = rank;
  }
  return result ? result->tone : RowTone::Running;
}

// The group is collapsed unless its first id is in the expanded set. An entry in no group gets the
// default: not collapsed, with no id.
CollapsedGroup collapsed_group_of(const ExpandedGroups& expanded_groups,
                                  const Transcript& transcript, std::uint64_t id) {
  const std::optional<ExplorationGroup> group = exploration_group(transcript, id);
  if (!group) return {};
  return {!expanded_groups.contains(group->first_id), group->first_id};
}

// Every card counts toward N, whether it is a read, grep, find or ls.
std::string group_summary_text(const ExplorationGroup& group) {
  return "explored " + std::to_string(group.ids.size()) + " files";
}

}  // namespace nimb::tui::transcript_view
