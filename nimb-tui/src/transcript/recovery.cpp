// Recovery of the live transcript from persisted history: rebuilding partly known processes, the
// matching rules, and the merge that advances or completes the recovery.
#include "transcript/recovery.hpp"

#include <algorithm>
#include <unordered_map>

#include "transcript/argument_summary.hpp"
#include "transcript/counters.hpp"
#include "transcript/json_fields.hpp"

namespace nimb::tui::recovery {

using protocol::Json;

namespace {

// Linear search, so each call costs the length of the list.
bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A name counts as known to the entry when it is one of its persisted ids or one of its origins.
bool listed_by(const TranscriptEntry& entry, std::string_view name) {
  return contains(entry.persisted_entry_ids, name) || contains(entry.origins, name);
}

bool has_open_call(const TranscriptEntry& entry, std::string_view key) {
  return std::any_of(entry.open_calls.begin(), entry.open_calls.end(),
                     [&](const OpenCall& open) { return open.call_key == key; });
}

// Whether the entry's waiting result belongs to a call the other entry has open.
bool answers_open_call(const TranscriptEntry& waiting, const TranscriptEntry& caller) {
  return waiting.early_result && has_open_call(caller, waiting.early_result->call_key);
}

// Null when the entry's body holds any other alternative than a process card.
const ProcessCard* process_card(const TranscriptEntry& entry) {
  return std::get_if<ProcessCard>(&entry.body);
}

// The messages of the page that the live card does not know, cut down to what concerns its
// process.
std::vector<Json> process_fragment(std::span<const Json> messages,
                                   const std::vector<std::string>& unlisted,
                                   std::string_view process_key) {
  // Only messages whose entry_id the live card does not list are kept. Assistant messages lose
  // their text, and keep only the tool calls that refer to this process. An assistant message
  // whose tool_calls array keeps no call is dropped entirely, while one without such an array
  // stays with empty content.
  std::vector<Json> fragment;
  for (const Json& message : messages) {
    const std::optional<std::string_view> id = string_member(message, "entry_id");
    if (!id || !contains(unlisted, *id)) continue;
    Json copy = message;
    if (string_member(message, "role") == "assistant") {
      copy["content"] = "";
      if (const Json* calls = find_member(message, "tool_calls"); calls && calls->is_array()) {
        Json kept = Json::array();
        for (const Json& call : *calls) {
          if (tool_cards::call_refers_to_process(call, process_key)) kept.push_back(call);
        }
        if (kept.empty()) continue;
        copy["tool_calls_original_count"] = kept.size();
        copy["tool_calls"] = std::move(kept);
      }
    }
    fragment.push_back(std::move(copy));
  }
  return fragment;
}

// Nothing both for an absent id and for an id no entry carries. Callers use that to fall back to
// the end of the list.
std::optional<std::size_t> position_of(const std::deque<TranscriptEntry>& entries,
                                       std::optional<std::uint64_t> id) {
  if (!id) return std::nullopt;
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const TranscriptEntry& e) { return e.id == *id; });
  if (found == entries.end()) return std::nullopt;
  return static_cast<std::size_t>(found - entries.begin());
}

}  // namespace

std::vector<std::string> unlisted_names(std::span<const std::string> names,
                                        const TranscriptEntry& live) {
  std::vector<std::string> unlisted;
  for (const std::string& name : names) {
    if (!listed_by(live, name)) unlisted.push_back(name);
  }
  return unlisted;
}

bool any_name_listed(const TranscriptEntry& live, const TranscriptEntry& recovered) {
  const auto listed = [&](const std::string& name) {
    return contains(recovered.persisted_entry_ids, name);
  };
  return std::any_of(live.persisted_entry_ids.begin(), live.persisted_entry_ids.end(), listed) ||
         std::any_of(live.origins.begin(), live.origins.end(), listed);
}

// Checks run in a fixed order. A waiting result that answers the other side's open call matches
// first, whatever the bodies. A recovered entry with a waiting result also matches a live entry
// that names one of its ids as an origin. It matches a settled live entry whose open call it
// answers, too. Only then must the bodies agree: same process key, same tool card display id, or
// same role with a shared name.
bool entries_match(const TranscriptEntry& live, const TranscriptEntry& recovered) {
  if (answers_open_call(live, recovered)) return true;
  if (recovered.early_result) {
    const auto& ids = recovered.persisted_entry_ids;
    if (std::any_of(ids.begin(), ids.end(),
                    [&](const std::string& id) { return contains(live.origins, id); })) {
      return true;
    }
    if (answers_open_call(recovered, live) && live.settle == SettleState::Settled) return true;
  }
  if (live.body.index() != recovered.body.index()) return false;
  const ProcessCard* live_process = process_card(live);
  const ProcessCard* recovered_process = process_card(recovered);
  if (live_process != nullptr && recovered_process != nullptr) {
    return live_process->process_key == recovered_process->process_key;
  }
  const auto* live_card = std::get_if<ToolCard>(&live.body);
  const auto* recovered_card = std::get_if<ToolCard>(&recovered.body);
  if (live_card != nullptr && recovered_card != nullptr) {
    return live_card->display_id == recovered_card->display_id;
  }
  // Recovery markers never match by name, so they are never merged into.
  if (live.role != recovered.role || live.recovered) return false;
  return any_name_listed(live, recovered);
}

std::expected<Transcript, HistoryPageError> recover_live_history(const Transcript& live,
                                                                 const Transcript& projected,
                                                                 std::span<const Json> messages) {
  // Starts from a clone of the projection with its entries rebuilt one by one, so settings other
  // than the entries come from `projected`.
  Transcript result = projected.clone();
  result.entries_.clear();
  for (const TranscriptEntry& entry : projected.entries_) {
    const ProcessCard* card = process_card(entry);
    const auto known =
        card == nullptr
            ? live.entries_.end()
            : std::find_if(live.entries_.begin(), live.entries_.end(),
                           [&](const TranscriptEntry& e) {
                             const ProcessCard* other = process_card(e);
                             return other != nullptr && other->process_key == card->process_key;
                           });
    if (known == live.entries_.end()) {
      result.entries_.push_back(entry);
      continue;
    }
    const std::vector<std::string> unlisted = unlisted_names(entry.persisted_entry_ids, *known);
    // A card with no names unknown to the live card, or with every name unknown, is kept whole.
    // Only a partial overlap needs rebuilding. Example: persisted ids {a,b,c} with only a listed
    // live gives {b,c}, and just those messages are projected again.
    if (unlisted.empty() || unlisted.size() == entry.persisted_entry_ids.size()) {
      result.entries_.push_back(entry);
      continue;
    }
    const std::vector<Json> fragment = process_fragment(messages, unlisted, card->process_key);
    if (fragment.empty()) {
      // A partly known process with no message left to rebuild from refuses the whole page rather
      // than showing a card that repeats the live part.
      return std::unexpected(HistoryPageError::invalid_field(0, kProcessFragmentsField));
    }
    auto rebuilt = history::project_messages(fragment);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    const auto& rebuilt_entries = rebuilt->transcript->entries_;
    result.entries_.insert(result.entries_.end(), rebuilt_entries.begin(), rebuilt_entries.end());
  }
  // Ids are renumbered 0..n-1 because rebuilt entries come from a separate projection whose ids
  // would otherwise collide.
  for (std::size_t i = 0; i < result.entries_.size(); ++i) result.entries_[i].id = i;
  result.rebuild_indexes();
  return result;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> merge_recovered_history(
    Transcript& live, const Transcript& recovered, std::span<const std::string> page_entry_ids,
    std::optional<std::string> next_cursor) {
  if (!live.history_source_) return std::nullopt;
  auto& entries = live.entries_;

  // Captured before anything moves, so the caller can keep the view on the entry that followed the
  // first marker.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> marker;
  const auto first_marker = std::find_if(entries.begin(), entries.end(),
                                         [](const TranscriptEntry& e) { return e.recovered; });
  if (first_marker != entries.end() && first_marker + 1 != entries.end()) {
    marker = std::pair{first_marker->id, (first_marker + 1)->id};
  }

  std::optional<std::uint64_t> anchor = live.history_source_->anchor_entry;
  // A stale anchor, whose entry is gone, means inserting at the end.
  if (!position_of(entries, anchor)) anchor.reset();

  std::unordered_set<std::uint64_t> new_ids;
  // Maps each recovered history group to one new live group, so entries that shared a group in the
  // page still share one after insertion.
  std::unordered_map<std::optional<std::uint64_t>, std::uint64_t> groups;
  const auto place_new = [&](const TranscriptEntry& entry, std::optional<std::uint64_t> before) {
    TranscriptEntry copy = entry;
    copy.id = live.next_entry_id_;
    grow_counter(live.next_entry_id_, "transcript identifiers exhausted");
    const auto [group, fresh] = groups.try_emplace(entry.history_group, live.next_history_group_);
    if (fresh) grow_counter(live.next_history_group_, "history group identifiers exhausted");
    copy.history_group = group->second;
    const std::size_t at = position_of(entries, before).value_or(entries.size());
    new_ids.insert(copy.id);
    // The anchor becomes the new entry. Because the page is walked newest first, the next, older
    // entry is inserted in front of it, keeping chronological order.
    anchor = copy.id;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
  };
  // The id of the entry after the one at `position`, or nothing at the end.
  const auto after = [&](std::size_t position) -> std::optional<std::uint64_t> {
    if (position + 1 >= entries.size()) return std::nullopt;
    return entries[position + 1].id;
  };

  // Walks the recovered page from its newest entry back to its oldest.
  for (auto x = recovered.entries_.rbegin(); x != recovered.entries_.rend(); ++x) {
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [&](const TranscriptEntry& l) { return entries_match(l, *x); });
    if (match == entries.end()) {
      place_new(*x, anchor);
      continue;
    }
    const auto position = static_cast<std::size_t>(match - entries.begin());
    const bool answers = answers_open_call(*x, *match);
    // A recovered process card carrying a message the live card does not list stands for an
    // earlier or later part of the process. It is inserted beside the live card instead of merged.
    const bool unknown_process_message =
        process_card(*match) != nullptr && process_card(*x) != nullptr &&
        std::any_of(x->persisted_entry_ids.begin(), x->persisted_entry_ids.end(),
                    [&](const std::string& id) { return !listed_by(*match, id); });
    if (unknown_process_message) {
      // Before the live card, unless it answers the live card's open call, in which case it goes
      // right after it.
      place_new(*x, answers ? after(position) : std::optional(match->id));
      continue;
    }
    if (answers) {
      place_new(*x, after(position));
      continue;
    }

    TranscriptEntry& target = *match;
    // The recovered call and the live waiting result are stitched in call-then-result order. The
    // result is adopted only if they fuse into one entry.
    if (target.early_result && !x->open_calls.empty()) {
      Transcript scratch;
      scratch.entries_ = {*x, target};
      scratch.stitch_history({0});
      if (scratch.entries_.size() == 1) {
        TranscriptEntry stitched = std::move(scratch.entries_.front());
        // Keeps the live identity and group, and bumps revision and layout epoch, saturating, so
        // anything keyed on them sees a changed entry.
        stitched.id = target.id;
        stitched.history_group = target.history_group;
        stitched.revision = tool_cards::saturating_add(target.revision, 1);
        stitched.layout_epoch = tool_cards::saturating_add(target.layout_epoch, 1);
        target = std::move(stitched);
      }
    }
    for (const std::string& id : x->persisted_entry_ids) {
      if (!listed_by(target, id)) target.persisted_entry_ids.push_back(id);
    }
    // Older recovered entries that have no match go in front of this matched entry.
    anchor = target.id;
  }

  // Only newly inserted entries are offered for stitching with their neighbours.
  live.stitch_history(new_ids);
  live.rebuild_indexes();
  live.index_historical_processes();

  std::optional<std::uint64_t> new_anchor;
  if (!recovered.entries_.empty()) {
    const TranscriptEntry& oldest = recovered.entries_.front();
    // The next, older page is inserted before the entry standing for this page's oldest one.
    // Shared persisted ids also count, since stitching may have merged it.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const TranscriptEntry& e) {
      return entries_match(e, oldest) ||
             std::any_of(
                 e.persisted_entry_ids.begin(), e.persisted_entry_ids.end(),
                 [&](const std::string& id) { return contains(oldest.persisted_entry_ids, id); });
    });
    if (found != entries.end()) new_anchor = found->id;
  }
  if (!new_anchor && position_of(entries, anchor)) new_anchor = anchor;

  HistorySource& source = *live.history_source_;
  // Going to the session start, recovery ends once a cursor was already in use and the page gives
  // no next one. Otherwise it ends when this page contains the boundary entry.
  const bool complete = source.to_session_start
                            ? source.page_cursor.has_value() && !next_cursor.has_value()
                            : std::find(page_entry_ids.begin(), page_entry_ids.end(),
                                        source.boundary_entry_id) != page_entry_ids.end();
  if (complete) {
    live.history_source_.reset();
    // Finished, so every recovery marker is removed along with the source.
    std::erase_if(entries, [](const TranscriptEntry& e) { return e.recovered; });
  } else {
    source.page_cursor = std::move(next_cursor);
    source.anchor_entry = new_anchor;
    const auto moved = std::find_if(entries.begin(), entries.end(),
                                    [](const TranscriptEntry& e) { return e.recovered; });
    // The first marker is moved to stand just before the new anchor, so the next page is awaited
    // at the right place. It is left alone when it is the anchor itself.
    if (moved != entries.end() && (!new_anchor || moved->id != *new_anchor)) {
      TranscriptEntry entry = std::move(*moved);
      entries.erase(moved);
      const std::size_t at = position_of(entries, new_anchor).value_or(entries.size());
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    }
  }

  live.rebuild_indexes();
  live.grow_generation();
  // The marker pair is returned only while the entry that followed the marker still exists.
  if (marker && position_of(entries, marker->second)) return marker;
  return std::nullopt;
}

}  // namespace nimb::tui::recovery
