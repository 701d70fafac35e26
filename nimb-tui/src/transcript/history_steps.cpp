// The transcript steps a history projection takes on the transcript it builds: history groups and
// persisted ids, results that wait for a call on another page, and the close of the projection.
#include <algorithm>
#include <limits>

#include "nimb/protocol/fatal.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// Every entry from first_index to the end joins one fresh group and gains the persisted id once;
// tool cards also keep their current detail source as the history detail source. An empty range
// still uses up a group number.
void Transcript::assign_history_group(std::size_t first_index,
                                      std::string_view persisted_entry_id) {
  const std::uint64_t group = next_history_group_;
  if (group == std::numeric_limits<std::uint64_t>::max()) {
    protocol::fatal("history group identifiers exhausted");
  }
  ++next_history_group_;
  if (first_index > entries_.size()) protocol::fatal("history group must start within entries");
  for (std::size_t i = first_index; i < entries_.size(); ++i) {
    TranscriptEntry& entry = entries_[i];
    entry.history_group = group;
    const auto& ids = entry.persisted_entry_ids;
    if (std::find(ids.begin(), ids.end(), persisted_entry_id) == ids.end()) {
      entry.persisted_entry_ids.emplace_back(persisted_entry_id);
    }
    if (const auto* card = std::get_if<ToolCard>(&entry.body)) {
      entry.history_detail_source = card->detail_source;
    }
  }
}

// Only an id equal to the last one is skipped, so a repeat further back is appended again.
void Transcript::add_persisted_entry_id(std::uint64_t id, std::string_view persisted_entry_id) {
  auto& ids = entry_mut(id).persisted_entry_ids;
  if (ids.empty() || ids.back() != persisted_entry_id) ids.emplace_back(persisted_entry_id);
}

void Transcript::set_early_result(std::uint64_t id, ToolResult result) {
  entry_mut(id).early_result = std::move(result);
}

void Transcript::finish_history_projection(std::string_view reason) {
  // Each call still open is first recorded on its entry with its sequence and kind, so that a
  // result from another page can later find it. Only then does interrupt_open_calls close it with
  // `reason`.
  for (const auto& [sequence, key] : open_calls_by_sequence()) {
    const CallBinding& binding = call_bindings_.find(key)->second;
    entry_mut(binding.entry_id).open_calls.push_back(OpenCall{key, sequence, binding.kind});
  }

  interrupt_open_calls(reason);
  for (TranscriptEntry& entry : entries_) {
    if (entry.history_group) entry.settle = SettleState::Settled;
  }
  // Resolved bindings are evicted until the limits hold; running out of them is fatal.
  while (call_bindings_.size() > kMaxBindings || bound_key_bytes_ > kMaxBoundKeyBytes) {
    if (!evict_resolved_binding()) protocol::fatal("all historical calls are resolved");
  }

  if (!historical_processes_) protocol::fatal("history projection is active");
  // The historical map is moved out, which ends the projection. Keys are tried from the back of
  // process_keys_; each goes live only while the byte total stays within kMaxProcessKeyBytes, and
  // keys that do not go live leave process_keys_.
  const TextMap<std::uint64_t> historical = std::move(*historical_processes_);
  historical_processes_.reset();
  for (auto key = process_keys_.rbegin(); key != process_keys_.rend(); ++key) {
    const std::uint64_t total = tool_cards::saturating_add(process_key_bytes_, key->size());
    if (total > kMaxProcessKeyBytes) continue;
    const auto found = historical.find(*key);
    if (found == historical.end()) protocol::fatal("no entry found for key");
    process_key_bytes_ = total;
    live_processes_.insert_or_assign(*key, found->second);
  }
  std::erase_if(process_keys_,
                [this](const std::string& key) { return !live_processes_.contains(key); });
}

// Returns the first persisted id at or after the anchor entry, or nothing when there is no anchor
// or the anchor is no longer indexed.
std::optional<std::string_view> Transcript::projection_resume_entry_id() const {
  if (!history_source_ || !history_source_->anchor_entry) return std::nullopt;
  const auto anchor = entry_index_.find(*history_source_->anchor_entry);
  if (anchor == entry_index_.end()) return std::nullopt;
  for (std::size_t i = anchor->second; i < entries_.size(); ++i) {
    if (!entries_[i].persisted_entry_ids.empty()) return entries_[i].persisted_entry_ids.front();
  }
  return std::nullopt;
}

}  // namespace nimb::tui
