// Stitching history across page borders: results handed to calls that stood on another page, the
// cards of one process from several pages joined, and a historical card of a live process put in
// front of the live card. Entry ids of the entries that stay never change.
#include <algorithm>

#include "nimb/protocol/fatal.hpp"
#include "transcript/counters.hpp"
#include "transcript/history.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kSequenceExhausted = "tool lifecycle sequence exhausted";

// The pointer points into entry.open_calls and goes stale once that vector changes, so callers
// copy the record before erasing.
const OpenCall* open_call(const TranscriptEntry& entry, std::string_view key) {
  const auto found = std::find_if(entry.open_calls.begin(), entry.open_calls.end(),
                                  [&](const OpenCall& open) { return open.call_key == key; });
  return found == entry.open_calls.end() ? nullptr : &*found;
}

// `into` followed by those of `from` that it does not hold yet.
void add_missing_ids(std::vector<std::string>& into, const std::vector<std::string>& from) {
  for (const std::string& id : from) {
    if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
  }
}

// Hands the waiting result to its card; true when the card took it.
bool settle_waiting_result(TranscriptEntry& card_entry, const TranscriptEntry& result_entry,
                           const OpenCall& call, ToolResult result) {
  // A tool card takes the result only from a ToolCard binding whose result entry is also a tool
  // card, and a process card only from a process binding. These checks return false before the
  // card is touched.
  if (auto* card = std::get_if<ToolCard>(&card_entry.body)) {
    const auto* history_card = std::get_if<ToolCard>(&result_entry.body);
    if (call.kind != BindingKind::ToolCard || history_card == nullptr) return false;
    return tool_cards::settle_from_history(
        *card, result, *history_card,
        card_entry.history_detail_source.value_or(ToolDetailSource{}));
  }
  auto* process = std::get_if<ProcessCard>(&card_entry.body);
  if (process == nullptr || call.kind == BindingKind::ToolCard) return false;
  // For a process card, the result is first tagged with the process key and its persisted report
  // is parsed.
  result.process_id = process->process_key;
  history::parse_process_text(result, process->process_key);
  const ProcessOperation operation = operation_of(call.kind);
  const auto* history_card = std::get_if<ToolCard>(&result_entry.body);
  // A denied call whose sequence is older than the process's last one only appends a line, leaving
  // later state alone; otherwise the denial is applied at the call's own sequence.
  if (history_card != nullptr && history_card->state == ToolCardState::Denied) {
    if (process->last_sequence && *process->last_sequence > call.sequence) {
      tool_cards::append_process_lines(*process, "denied");
      return true;
    }
    return tool_cards::deny_process_call(*process, operation, "denied", call.sequence);
  }
  return tool_cards::apply_process_result(*process, operation, result, call.sequence);
}

}  // namespace

void Transcript::stitch_history(const std::unordered_set<std::uint64_t>& new_entry_ids) {
  // Results that waited for their call.
  std::vector<std::pair<std::size_t, std::string>> waiting;
  // Collects, in ascending order, the positions of entries whose result waits for a call.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& early = entries_[i].early_result;
    if (early && !early->call_key.empty()) waiting.emplace_back(i, early->call_key);
  }
  std::size_t removed = 0;
  for (const auto& [listed, key] : waiting) {
    // Each erase below moves later entries down by one, and `removed` undoes that. Example: with
    // waiting results at 5 and 7, erasing the one at 5 leaves the other at 6.
    const std::size_t q = listed > removed ? listed - removed : 0;
    if (q >= entries_.size()) continue;
    std::optional<std::size_t> card_position;
    // The nearest entry before the result that holds the open call wins. Only when there is none
    // may a live entry after the result take it.
    for (std::size_t i = q; i-- > 0;) {
      if (open_call(entries_[i], key) != nullptr) {
        card_position = i;
        break;
      }
    }
    for (std::size_t i = q + 1; !card_position && i < entries_.size(); ++i) {
      if (!entries_[i].history_group && open_call(entries_[i], key) != nullptr) card_position = i;
    }
    if (!card_position) continue;
    TranscriptEntry& card_entry = entries_[*card_position];
    const TranscriptEntry& result_entry = entries_[q];
    if (!result_entry.early_result) protocol::fatal("pending result exists");
    const OpenCall call = *open_call(card_entry, key);
    // A result the card does not take stays where it is, with its early result, and is not counted
    // as removed.
    if (!settle_waiting_result(card_entry, result_entry, call, *result_entry.early_result)) {
      continue;
    }
    // The card takes over the result's persisted ids and truncation flag and closes this call. A
    // historical process card left with no open calls also drops its approval record.
    add_missing_ids(card_entry.persisted_entry_ids, result_entry.persisted_entry_ids);
    card_entry.content_truncated = card_entry.content_truncated || result_entry.content_truncated;
    std::erase_if(card_entry.open_calls,
                  [&](const OpenCall& open) { return open.call_key == key; });
    if (auto* process = std::get_if<ProcessCard>(&card_entry.body);
        process != nullptr && card_entry.history_group && card_entry.open_calls.empty()) {
      tool_cards::clear_approval_record(*process);
    }
    grow_revision(card_entry);
    // The result entry goes away because its result now lives in the card.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(q));
    ++removed;
  }

  // One card per historical process.
  for (bool merged = true; merged;) {
    merged = false;
    TextMap<std::size_t> first_seen;
    for (std::size_t i = 0; i < entries_.size() && !merged; ++i) {
      const auto* card = std::get_if<ProcessCard>(&entries_[i].body);
      if (!entries_[i].history_group || card == nullptr) continue;
      const auto [seen, fresh] = first_seen.try_emplace(card->process_key, i);
      if (fresh) continue;
      merge_historical_processes(seen->second, i, new_entry_ids);
      merged = true;
    }
  }

  // Historical cards of live processes.
  for (bool changed = true; changed;) {
    changed = false;
    // A historical process card with no open calls and no waiting result, whose process is live in
    // a non-historical entry, is folded into the front of that live card.
    for (std::size_t h = 0; h < entries_.size() && !changed && !live_processes_.empty(); ++h) {
      const TranscriptEntry& history = entries_[h];
      const auto* history_card = std::get_if<ProcessCard>(&history.body);
      if (!history.history_group || history_card == nullptr || !history.open_calls.empty() ||
          history.early_result) {
        continue;
      }
      const auto live = live_processes_.find(history_card->process_key);
      if (live == live_processes_.end()) continue;
      const auto v = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const TranscriptEntry& e) { return e.id == live->second; });
      if (v == entries_.end() || v == entries_.begin() + static_cast<std::ptrdiff_t>(h) ||
          v->history_group) {
        continue;
      }
      auto* live_card = std::get_if<ProcessCard>(&v->body);
      if (live_card == nullptr) {
        protocol::fatal(
            "internal error: entered unreachable code: live process index must target a process "
            "card");
      }
      // The shift returned by prepend_process_history moves every sequence tied to the live card,
      // and the transcript counter, so the prepended history keeps older sequences than any live
      // call; overflow is fatal.
      const std::uint64_t shift = tool_cards::prepend_process_history(*live_card, *history_card);
      for (auto& [key, binding] : call_bindings_) {
        if (binding.entry_id == v->id) {
          binding.sequence = checked_add(binding.sequence, shift, kSequenceExhausted);
        }
      }
      tool_lifecycle_sequence_ = checked_add(tool_lifecycle_sequence_, shift, kSequenceExhausted);
      for (OpenCall& open : v->open_calls) {
        open.sequence = checked_add(open.sequence, shift, kSequenceExhausted);
      }
      // Persisted ids run from the historical card's ids to the live card's.
      std::vector<std::string> ids = history.persisted_entry_ids;
      add_missing_ids(ids, v->persisted_entry_ids);
      v->persisted_entry_ids = std::move(ids);
      v->content_truncated = v->content_truncated || history.content_truncated;
      grow_layout_epoch(*v);
      grow_revision(*v);
      // Erasing invalidates `v` and the positions, so the scan starts over.
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(h));
      changed = true;
    }
  }
}

void Transcript::merge_historical_processes(std::size_t earlier, std::size_t later,
                                            const std::unordered_set<std::uint64_t>& new_ids) {
  const TranscriptEntry& e = entries_[earlier];
  const TranscriptEntry& l = entries_[later];
  // The later copy survives only when the earlier entry was just inserted and the later one was
  // not, so an entry already in the transcript keeps its id and place; otherwise the earlier entry
  // survives.
  const bool later_survives = new_ids.contains(e.id) && !new_ids.contains(l.id);
  const std::size_t survivor = later_survives ? later : earlier;
  const std::size_t other = later_survives ? earlier : later;

  const auto* earlier_card = std::get_if<ProcessCard>(&e.body);
  const auto* later_card = std::get_if<ProcessCard>(&l.body);
  if (earlier_card == nullptr || later_card == nullptr) {
    protocol::fatal("process entry checked above");
  }
  // The body is always the earlier card merged with the later one, whichever entry survives.
  ProcessCard card = *earlier_card;
  const std::uint64_t shift = tool_cards::merge_process_cards(card, *later_card);

  TranscriptEntry merged = entries_[survivor];
  merged.persisted_entry_ids = e.persisted_entry_ids;
  add_missing_ids(merged.persisted_entry_ids, l.persisted_entry_ids);
  merged.content_truncated = e.content_truncated || l.content_truncated;
  // The earlier entry's open calls come first. The later entry's calls are shifted by the merge
  // shift, saturating, and dropped when their key is already open. Example: a shift of 4 moves a
  // later open call at sequence 2 to 6.
  merged.open_calls = e.open_calls;
  for (const OpenCall& open : l.open_calls) {
    if (open_call(merged, open.call_key) != nullptr) continue;
    merged.open_calls.push_back(
        OpenCall{open.call_key, tool_cards::saturating_add(open.sequence, shift), open.kind});
  }
  // With no call left open, the approval record goes. Otherwise the transcript counter is raised
  // above the newest open sequence, so that new calls come after it.
  if (merged.open_calls.empty()) {
    tool_cards::clear_approval_record(card);
  } else {
    std::uint64_t newest = 0;
    for (const OpenCall& open : merged.open_calls) newest = std::max(newest, open.sequence);
    tool_lifecycle_sequence_ =
        std::max(tool_lifecycle_sequence_, checked_add(newest, 1, kSequenceExhausted));
  }
  merged.body = std::move(card);
  // The earlier entry's waiting result wins over the later entry's.
  merged.early_result = e.early_result ? e.early_result : l.early_result;
  grow_layout_epoch(merged);
  grow_revision(merged);

  entries_[survivor] = std::move(merged);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(other));
}

}  // namespace nimb::tui
