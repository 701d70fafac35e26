// Projected history put into the live transcript: installation before or after the live entries,
// the index rebuild that follows every change of entry positions, the filing of historical process
// cards, the revival of one when a live call reaches it, and the exact detail of a cut card.
#include <algorithm>
#include <unordered_map>

#include "nimb/protocol/fatal.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/counters.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// Refuses, changing nothing, unless every entry of the page is settled. The lifecycle sequence is
// raised to the page's even when the page is empty, and a position past the end is fatal.
bool Transcript::insert_history_entries(const Transcript& page, std::size_t position) {
  const bool settled = std::all_of(page.entries_.begin(), page.entries_.end(),
                                   [](const auto& e) { return e.settle == SettleState::Settled; });
  if (!settled) return false;
  tool_lifecycle_sequence_ = std::max(tool_lifecycle_sequence_, page.tool_lifecycle_sequence_);
  if (page.entries_.empty()) return true;
  if (position > entries_.size()) protocol::fatal("history position must be within the entries");

  std::unordered_set<std::uint64_t> new_ids;
  std::unordered_map<std::uint64_t, std::uint64_t> groups;
  std::vector<TranscriptEntry> copies(page.entries_.begin(), page.entries_.end());
  // Copies get fresh entry ids and lose their cached display text. Page group numbers map to fresh
  // ones so they cannot collide with groups already here. Example: page groups 0, 0, 1 with
  // next_history_group_ at 7 become 7, 7, 8.
  for (TranscriptEntry& copy : copies) {
    copy.display_text.reset();
    copy.id = next_entry_id_;
    grow_counter(next_entry_id_, "transcript entry identifiers exhausted");
    if (copy.history_group) {
      const auto [mapped, fresh] = groups.try_emplace(*copy.history_group, next_history_group_);
      if (fresh) grow_counter(next_history_group_, "history group identifiers exhausted");
      copy.history_group = mapped->second;
    }
    new_ids.insert(copy.id);
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position),
                  std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));

  // stitch_history erases and merges entries, so the indexes are rebuilt after it, and process
  // filing then works on the pruned live process map.
  stitch_history(new_ids);
  rebuild_indexes();
  index_historical_processes();
  grow_generation();
  return true;
}

// Inserts just after the last entry with a history group, or at the front when there is none.
// Example: groups on entries 0 and 1 with a live entry 2 give position 2.
bool Transcript::append_history_entries(const Transcript& page) {
  const auto last_history =
      std::find_if(entries_.rbegin(), entries_.rend(),
                   [](const TranscriptEntry& e) { return e.history_group.has_value(); });
  const auto position = static_cast<std::size_t>(entries_.rend() - last_history);
  return insert_history_entries(page, position);
}

// Rebuilds the map from id to position, then drops every binding, process, retained detail and key
// list that names an entry no longer present, and recounts each byte total with saturating sums.
void Transcript::rebuild_indexes() {
  entry_index_.clear();
  entry_index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) entry_index_[entries_[i].id] = i;

  std::erase_if(call_bindings_, [this](const auto& bound) {
    return !entry_index_.contains(bound.second.entry_id);
  });
  bound_key_bytes_ = 0;
  for (const auto& [key, binding] : call_bindings_) {
    bound_key_bytes_ = tool_cards::saturating_add(bound_key_bytes_, key.size());
  }
  // A resolved key stays only while its binding exists and is no longer open.
  std::erase_if(resolved_call_keys_, [this](const std::string& key) {
    const auto found = call_bindings_.find(key);
    return found == call_bindings_.end() || found->second.state == BindingState::Open;
  });

  std::erase_if(live_processes_,
                [this](const auto& process) { return !entry_index_.contains(process.second); });
  process_key_bytes_ = 0;
  for (const auto& [key, id] : live_processes_) {
    process_key_bytes_ = tool_cards::saturating_add(process_key_bytes_, key.size());
  }
  std::erase_if(process_keys_,
                [this](const std::string& key) { return !live_processes_.contains(key); });

  std::erase_if(retained_details_,
                [this](const auto& detail) { return !entry_index_.contains(detail.first); });
  retained_detail_bytes_ = 0;
  for (const auto& [id, size] : retained_details_) {
    retained_detail_bytes_ = tool_cards::saturating_add(retained_detail_bytes_, size);
  }
  std::erase_if(retained_detail_order_,
                [this](std::uint64_t id) { return !retained_details_.contains(id); });

  // A stream whose entry is gone is dropped along with its started turn.
  if (active_stream_ && !entry_index_.contains(active_stream_->entry_id)) {
    active_stream_.reset();
    started_turn_.reset();
  }
}

// Files each historical process card whose key is not yet live, skipping keys with an overlong raw
// call id. Settled processes are evicted until the new key fits the count and byte limits; when
// nothing more can be evicted, this card stays unfiled and the scan goes on.
void Transcript::index_historical_processes() {
  for (const TranscriptEntry& entry : entries_) {
    const auto* card = std::get_if<ProcessCard>(&entry.body);
    if (!entry.history_group || card == nullptr) continue;
    const std::string& key = card->process_key;
    if (live_processes_.contains(key) ||
        tool_cards::raw_call_id(key).size() > kMaxIndexedRawIdBytes) {
      continue;
    }
    const auto over_limit = [&] {
      return live_processes_.size() > kMaxLiveProcesses - 1 ||
             tool_cards::saturating_add(process_key_bytes_, key.size()) > kMaxProcessKeyBytes;
    };
    bool fits = true;
    while (over_limit()) {
      if (!evict_settled_process()) {
        fits = false;
        break;
      }
    }
    if (!fits) continue;
    index_new_process(key, entry.id);
  }
}

// Moves the historical entry to the end and clears its history group, making it live. The revision
// grows on the entry itself, on the entry before its old place and on the former last entry, where
// those exist. An entry that is already last stays in place but still loses its group.
void Transcript::revive_historical_process(std::uint64_t id) {
  const auto found = entry_index_.find(id);
  if (found == entry_index_.end() || found->second >= entries_.size()) {
    protocol::fatal("historical process entry must exist");
  }
  const std::size_t position = found->second;
  const bool last = position + 1 == entries_.size();
  if (position > 0 && !last) grow_revision(entries_[position - 1]);
  TranscriptEntry entry = std::move(entries_[position]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  grow_revision(entry);
  entry.history_group.reset();
  if (!last) grow_revision(entries_.back());
  entries_.push_back(std::move(entry));
  rebuild_indexes();
  grow_generation();
}

bool Transcript::can_request_exact_detail(std::uint64_t id) const {
  const TranscriptEntry* found = entry(id);
  if (found == nullptr || !std::holds_alternative<ToolCard>(found->body)) return false;
  const auto& source = found->history_detail_source;
  if (!source || std::holds_alternative<ToolDetailSource::None>(source->value) ||
      std::holds_alternative<ToolDetailSource::Unavailable>(source->value)) {
    return false;
  }
  // Besides a usable detail source, the card must have been cut and must carry two or more
  // persisted ids.
  return found->content_truncated && found->persisted_entry_ids.size() >= 2;
}

// Works on a copy reset to Pending with the historical detail source, so the transcript is not
// changed; it yields nothing when applying the exact result gives no ToolDetail.
std::optional<ToolDetail> Transcript::tool_detail(std::uint64_t id, const ToolResult& exact) const {
  if (!can_request_exact_detail(id)) return std::nullopt;
  const TranscriptEntry& found = *entry(id);
  ToolCard card = std::get<ToolCard>(found.body);
  card.detail_source = found.history_detail_source.to_optional();
  card.state = ToolCardState::Pending;
  tool_cards::apply_result(card, exact);
  if (auto* detail = std::get_if<ToolDetail>(&card.detail)) return std::move(*detail);
  return std::nullopt;
}

}  // namespace nimb::tui
