// The transcript's entries, counters and sharing, and the messages that stream into it.
#include "transcript/transcript.hpp"

#include <algorithm>
#include <limits>

#include "nimb/protocol/fatal.hpp"
#include "transcript/counters.hpp"

namespace nimb::tui {

namespace {

// At most this many entries keep a display text; push_entry strips the oldest ones beyond it.
constexpr std::size_t kMaxDisplayTexts = 32;
// This byte budget is shared by all entries with a display text, each weighed as its text plus its
// display text.
constexpr std::uint64_t kMaxDisplayTextBytes = 4 * 1024 * 1024;
// Streamed thinking is capped at this many bytes per entry; deltas beyond the cap are cut or
// dropped.
constexpr std::size_t kMaxThinkingBytes = 65536;
// Only this many call keys from one record_call_origins call are taken; any further keys are
// ignored.
constexpr std::size_t kMaxAnnouncedCalls = 1024;

// display_text must be present; callers only weigh entries that have one.
std::uint64_t display_weight(const TranscriptEntry& entry) noexcept {
  return tool_cards::saturating_add(entry.text.size(), entry.display_text->size());
}

// Only card bodies are valid here. A card counts as settled once its state is Completed or later.
SettleState settle_of(const EntryBody& body) {
  if (const auto* card = std::get_if<ToolCard>(&body)) {
    return tool_cards::is_settled(card->state) ? SettleState::Settled : SettleState::Active;
  }
  if (const auto* card = std::get_if<ProcessCard>(&body)) {
    return tool_cards::is_settled(card->state) ? SettleState::Settled : SettleState::Active;
  }
  protocol::fatal("internal error: entered unreachable code: card entry expected");
}

// Ids are handed out in order and mostly stay in it, so an entry usually stands as far from the
// first entry as its id is from the first id: the entry's index when that holds, found without
// the index map.
std::optional<std::size_t> guessed_position(const std::deque<TranscriptEntry>& entries,
                                            std::uint64_t id) noexcept {
  // For example, if the first entry's id is 100, id 103 is tried at index 3 and accepted only if
  // that entry's id really is 103. A mismatch, an id below the first, or an index past the end
  // leaves the lookup to the index map.
  if (entries.empty() || id < entries.front().id) return std::nullopt;
  const std::uint64_t guess = id - entries.front().id;
  if (guess >= entries.size() || entries[guess].id != id) return std::nullopt;
  return static_cast<std::size_t>(guess);
}

}  // namespace

void grow_revision(TranscriptEntry& entry) {
  grow_counter(entry.revision, "transcript entry revision exhausted");
}

void grow_layout_epoch(TranscriptEntry& entry) {
  grow_counter(entry.layout_epoch, "transcript layout epoch exhausted");
}

Transcript& Transcript::make_mut(std::shared_ptr<Transcript>& handle) {
  // Copy-on-write: if another shared_ptr holds the same transcript, the handle is pointed at a
  // fresh clone before any change, so those other holders keep the old state.
  if (handle.use_count() != 1) handle = std::make_shared<Transcript>(handle->clone());
  return *handle;
}

std::optional<std::size_t> Transcript::position(std::uint64_t id) const {
  if (const std::optional<std::size_t> guessed = guessed_position(entries_, id)) return guessed;
  const auto it = entry_index_.find(id);
  // A map index that no longer fits the deque is treated as absent.
  if (it == entry_index_.end() || it->second >= entries_.size()) return std::nullopt;
  return it->second;
}

const TranscriptEntry* Transcript::entry(std::uint64_t id) const {
  const std::optional<std::size_t> at = position(id);
  return at ? &entries_[*at] : nullptr;
}

const TranscriptEntry* Transcript::entry_after(std::uint64_t id) const {
  const std::optional<std::size_t> at = position(id);
  // Returns the next entry in deque order, or null for the last entry or an unknown id.
  return at && *at + 1 < entries_.size() ? &entries_[*at + 1] : nullptr;
}

TranscriptEntry& Transcript::entry_mut(std::uint64_t id) {
  // This is the same lookup as position, except that a missing id or an out-of-range index is
  // fatal, so callers must pass the id of an existing entry.
  if (const std::optional<std::size_t> guessed = guessed_position(entries_, id)) {
    return entries_[*guessed];
  }
  const auto it = entry_index_.find(id);
  if (it == entry_index_.end()) protocol::fatal("active transcript entry must exist");
  if (it->second >= entries_.size()) protocol::fatal("active transcript entry index must exist");
  return entries_[it->second];
}

std::optional<std::string_view> Transcript::persisted_entry_id(std::uint64_t id) const {
  const TranscriptEntry* found = entry(id);
  if (found == nullptr || found->persisted_entry_ids.empty()) return std::nullopt;
  // Returns the most recently recorded persisted id. The view points into the entry and is valid
  // only while that entry's list is unchanged.
  return found->persisted_entry_ids.back();
}

bool Transcript::has_live_entries() const noexcept {
  // An entry is live when it belongs to no history group.
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const TranscriptEntry& e) { return !e.history_group.has_value(); });
}

// Scanned rather than remembered, so entries installed or removed as a page never leave it stale.
std::optional<std::uint64_t> Transcript::last_user_entry_id() const noexcept {
  const auto found = std::find_if(entries_.rbegin(), entries_.rend(), [](const TranscriptEntry& e) {
    return e.role == EntryRole::User;
  });
  if (found == entries_.rend()) return std::nullopt;
  return found->id;
}

void Transcript::grow_generation() { grow_counter(generation_, "transcript generation exhausted"); }

std::uint64_t Transcript::append_entry(TranscriptEntry entry) {
  // The entry that was last gets a new revision whenever another entry is appended after it.
  if (!entries_.empty()) grow_revision(entries_.back());
  entry.id = next_entry_id_;
  grow_counter(next_entry_id_, "transcript entry identifiers exhausted");
  const std::uint64_t id = entry.id;
  // The map records the index the entry is about to take, which is the size before push_back.
  entry_index_[id] = entries_.size();
  entries_.push_back(std::move(entry));
  grow_generation();
  return id;
}

std::uint64_t Transcript::push_entry(EntryRole role, std::string text,
                                     std::optional<std::string> display_text, SettleState settle) {
  TranscriptEntry entry;
  entry.role = role;
  entry.text = std::move(text);
  entry.settle = settle;
  const bool has_display_text = display_text.has_value();
  entry.display_text = std::move(display_text);
  const std::uint64_t id = append_entry(std::move(entry));
  // Only a push with a display text can break the display budget, so other pushes skip the check.
  if (!has_display_text) return id;

  std::size_t count = 0;
  std::uint64_t bytes = 0;
  for (const TranscriptEntry& e : entries_) {
    if (!e.display_text) continue;
    ++count;
    bytes = tool_cards::saturating_add(bytes, display_weight(e));
  }
  if (count <= kMaxDisplayTexts && bytes <= kMaxDisplayTextBytes) return id;
  bool dropped = false;
  // Display texts are stripped from the oldest entries first until both limits hold. The new entry
  // is last, so it loses its text only if the older ones do not free enough. For example, 33 small
  // display texts leave 32 after the oldest is stripped. Each stripped entry gets a new layout
  // epoch and revision, and the generation grows once.
  for (TranscriptEntry& e : entries_) {
    if (count <= kMaxDisplayTexts && bytes <= kMaxDisplayTextBytes) break;
    if (!e.display_text) continue;
    bytes = tool_cards::saturating_sub(bytes, display_weight(e));
    count = count > 0 ? count - 1 : 0;
    e.display_text.reset();
    grow_layout_epoch(e);
    grow_revision(e);
    dropped = true;
  }
  if (dropped) grow_generation();
  return id;
}

std::uint64_t Transcript::push_card(EntryBody body) {
  // A MessageBody here is a fatal internal error.
  if (std::holds_alternative<MessageBody>(body)) {
    protocol::fatal("internal error: entered unreachable code: card kind expected");
  }
  TranscriptEntry entry;
  entry.role = EntryRole::Tool;
  entry.settle = settle_of(body);
  entry.body = std::move(body);
  return append_entry(std::move(entry));
}

void Transcript::refresh_card(std::uint64_t id) {
  TranscriptEntry& entry = entry_mut(id);
  // For a card changed in place, the settle state is recomputed from the card's state, and the
  // layout epoch, revision and generation all grow.
  entry.settle = settle_of(entry.body);
  grow_layout_epoch(entry);
  grow_revision(entry);
  grow_generation();
}

void Transcript::finish_active_message() {
  // A begun turn is forgotten even when no stream was open.
  started_turn_.reset();
  if (!active_stream_) return;
  const std::uint64_t id = active_stream_->entry_id;
  active_stream_.reset();
  TranscriptEntry& entry = entry_mut(id);
  entry.text.shrink_to_fit();
  // If the entry is already settled, neither its revision nor the generation changes.
  if (entry.settle == SettleState::Settled) return;
  entry.settle = SettleState::Settled;
  grow_revision(entry);
  grow_generation();
}

std::uint64_t Transcript::open_stream(std::int64_t turn) {
  // The entry is appended as Pending and then made Active under a second revision.
  const std::uint64_t id = push_entry(EntryRole::Assistant, {}, std::nullopt, SettleState::Pending);
  started_turn_.reset();
  active_stream_ = ActiveStream{turn, id};
  TranscriptEntry& entry = entry_mut(id);
  entry.settle = SettleState::Active;
  grow_revision(entry);
  grow_generation();
  return id;
}

std::uint64_t Transcript::stream_entry(std::int64_t turn) {
  // The same turn continues the open entry; a different turn settles that entry first and opens a
  // new one.
  if (active_stream_ && active_stream_->turn == turn) return active_stream_->entry_id;
  if (active_stream_) finish_active_message();
  return open_stream(turn);
}

std::uint64_t Transcript::push_user_message(std::string text,
                                            std::optional<std::string> display_text) {
  finish_active_message();
  // An empty display text, or one equal to the text, is dropped, so it takes no part in the
  // display budget.
  if (display_text && (display_text->empty() || *display_text == text)) display_text.reset();
  return push_entry(EntryRole::User, std::move(text), std::move(display_text),
                    SettleState::Settled);
}

std::uint64_t Transcript::push_user_prompt(std::string text) {
  return push_user_message(std::move(text), std::nullopt);
}

void Transcript::begin_assistant_message(std::int64_t turn) {
  // Only records the turn; no entry exists until the first delta or the completion. A call for the
  // turn already streaming or already begun does nothing, and a different turn's stream is
  // finished first.
  if ((active_stream_ && active_stream_->turn == turn) || started_turn_ == turn) return;
  if (active_stream_) finish_active_message();
  started_turn_ = turn;
}

std::uint64_t Transcript::append_assistant_text(std::int64_t turn, std::string_view delta) {
  const std::uint64_t id = stream_entry(turn);
  // An empty delta still opens the entry but gives it no new revision.
  if (delta.empty()) return id;
  TranscriptEntry& entry = entry_mut(id);
  entry.text += delta;
  grow_revision(entry);
  grow_generation();
  return id;
}

std::uint64_t Transcript::append_assistant_thinking(std::int64_t turn, std::string_view delta) {
  const std::uint64_t id = stream_entry(turn);
  if (delta.empty()) return id;
  TranscriptEntry& entry = entry_mut(id);
  if (entry.thinking.size() >= kMaxThinkingBytes) return id;
  // The room is cut back to a character boundary of the delta, so a character that does not fit
  // whole is left out. With 2 bytes of room and a 3-byte character first, n falls to 0 and nothing
  // is added.
  std::size_t n = std::min(delta.size(), kMaxThinkingBytes - entry.thinking.size());
  while (n < delta.size() && !tool_cards::is_char_boundary(delta, n)) --n;
  if (n == 0) return id;
  entry.thinking += delta.substr(0, n);
  grow_revision(entry);
  grow_generation();
  return id;
}

std::optional<std::uint64_t> Transcript::complete_assistant_message(std::int64_t turn,
                                                                    std::string content) {
  // No entry is made when the content is empty, no stream is open and no other turn has begun; a
  // begun mark for this same turn is then just forgotten.
  const bool reply = !content.empty() || active_stream_.has_value() ||
                     (started_turn_.has_value() && *started_turn_ != turn);
  if (!reply) {
    if (started_turn_ == turn) started_turn_.reset();
    return std::nullopt;
  }
  const std::uint64_t id = stream_entry(turn);
  TranscriptEntry& entry = entry_mut(id);
  // The final content replaces the streamed text. The layout epoch grows only when the text
  // differs; the revision and generation grow when either the text or the settle state changes.
  if (entry.text != content || entry.settle != SettleState::Settled) {
    if (entry.text != content) {
      grow_layout_epoch(entry);
      entry.text = std::move(content);
    }
    entry.settle = SettleState::Settled;
    grow_revision(entry);
    grow_generation();
  }
  entry.text.shrink_to_fit();
  // The stream and the started turn are cleared only when they belong to this turn's entry.
  if (active_stream_ == ActiveStream{turn, id}) active_stream_.reset();
  if (started_turn_ == turn) started_turn_.reset();
  return id;
}

void Transcript::record_entry_origin(std::uint64_t id, std::string_view origin) {
  TranscriptEntry& entry = entry_mut(id);
  // Each origin is recorded once, and the order of first recording is kept.
  if (std::find(entry.origins.begin(), entry.origins.end(), origin) != entry.origins.end()) return;
  entry.origins.emplace_back(origin);
}

void Transcript::record_call_origins(std::string_view origin,
                                     std::span<const std::string> call_keys) {
  // Each call replaces all origins still pending from the previous call.
  call_origins_.clear();
  for (const std::string& key : call_keys.first(std::min(call_keys.size(), kMaxAnnouncedCalls))) {
    call_origins_.insert_or_assign(key, std::string(origin));
    const auto bound = call_bindings_.find(key);
    // Keys already bound to an entry get their origin at once; the others stay pending for a later
    // record_call_origin.
    if (bound != call_bindings_.end()) record_call_origin(bound->second.entry_id, key);
  }
}

void Transcript::record_call_origin(std::uint64_t id, std::string_view call_key) {
  const auto found = call_origins_.find(call_key);
  if (found == call_origins_.end()) return;
  // The pending origin is moved out before erase destroys the map's value, so each pending origin
  // is applied at most once.
  const std::string origin = std::move(found->second);
  call_origins_.erase(found);
  record_entry_origin(id, origin);
  const auto bound = call_bindings_.find(call_key);
  // An open call is added only when the key is bound to this very entry.
  if (bound == call_bindings_.end() || bound->second.entry_id != id) return;
  TranscriptEntry& entry = entry_mut(id);
  const bool listed = std::any_of(entry.open_calls.begin(), entry.open_calls.end(),
                                  [&](const OpenCall& open) { return open.call_key == call_key; });
  // A key already listed is not added twice; sequence and kind are copied from the binding.
  if (!listed) {
    entry.open_calls.push_back(
        OpenCall{std::string(call_key), bound->second.sequence, bound->second.kind});
  }
}

}  // namespace nimb::tui
