// Tool calls in the transcript: call bindings by call key with their bounded table, approvals,
// results and interruption, the live process index and the retention of pending detail sources.
#include "transcript/transcript.hpp"

#include <algorithm>
#include <limits>

#include "nimb/protocol/fatal.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"

namespace nimb::tui {

namespace {

// Caps on the pending edit and write sources kept on unsettled cards, enforced by
// retain_pending_detail: at most 128 entries and 1048576 bytes together. Past either cap, the
// oldest source is replaced by an unavailable marker.
constexpr std::size_t kMaxRetainedDetails = 128;
constexpr std::uint64_t kMaxRetainedDetailBytes = 1048576;

// Texts for a call that gets an untracked cancelled card: a key arriving again after its binding
// resolved, or a full binding table with nothing resolved to evict.
constexpr std::string_view kReusedCallId = "call ID was reused; result correlation is ambiguous";
constexpr std::string_view kTooManyCalls = "too many concurrent tool calls to track";
// Appended to a process card when a call repeats an open process binding's key with a different
// operation or process key.
constexpr std::string_view kMetadataChanged =
    "call ID metadata changed; result correlation is ambiguous";
// Replaces the output of a result whose process id is not the process of the card its call is
// bound to.
constexpr std::string_view kDifferentProcess = "tool result referenced a different process";

// Fatal texts for a binding whose entry body is not the card type its binding kind requires.
constexpr std::string_view kToolBindingFault =
    "internal error: entered unreachable code: tool binding must target a tool card";
constexpr std::string_view kProcessBindingFault =
    "internal error: entered unreachable code: process binding must target a process card";

// Stays at the maximum instead of wrapping to zero, so a card's counters never fall back.
std::uint32_t saturating_increment(std::uint32_t value) noexcept {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Guards every process card update, so an operation whose sequence is below the card's last
// applied one cannot overwrite state set by a later operation. A card with no sequence yet is
// never newer, and an equal sequence is not newer, so the same operation may update its card
// again.
bool is_newer_than(const ProcessCard& card, std::uint64_t sequence) noexcept {
  return card.last_sequence.has_value() && *card.last_sequence > sequence;
}

// What a pending edit or write source holds; other sources are not retained.
std::uint64_t retained_size(const ToolDetailSource& source) noexcept {
  // Example: an edit of path "a.txt" with one pair "x" to "yy" counts 5 + 1 + 2 = 8 bytes. Zero
  // means retain_pending_detail keeps no entry for the card.
  if (const auto* edit = std::get_if<ToolDetailSource::Edit>(&source.value)) {
    std::uint64_t size = edit->path.size();
    for (const EditPair& pair : edit->edits) {
      size = tool_cards::saturating_add(size, pair.old_text.size());
      size = tool_cards::saturating_add(size, pair.new_text.size());
    }
    return size;
  }
  if (const auto* write = std::get_if<ToolDetailSource::Write>(&source.value)) {
    return tool_cards::saturating_add(write->path.size(), write->content.size());
  }
  return 0;
}

void cancel_card(ToolCard& card, std::string_view reason) {
  // Clearing the source here means the next retain_pending_detail call drops the card from
  // retention accounting.
  card.state = ToolCardState::Cancelled;
  card.result_text = tool_cards::bounded_message(reason);
  card.detail = std::monostate{};
  card.detail_source.reset();
}

// The card of a process seen for the first time, before its operation is counted.
ProcessCard observed_process(const std::string& key) {
  // Counters and state keep their defaults; start_process_operation counts the first operation
  // right after.
  ProcessCard card;
  card.process_key = key;
  return card;
}

// A result applied to a process card that it does not name: its process state and streams say
// nothing about that card's process.
ToolResult without_streams(const ToolResult& result) {
  ToolResult copy = result;
  copy.process_state.reset();
  copy.stdout_text.reset();
  copy.stderr_text.reset();
  copy.stdout_bytes = 0;
  copy.stderr_bytes = 0;
  copy.stdout_dropped_bytes = 0;
  copy.stderr_dropped_bytes = 0;
  copy.stdout_truncated = false;
  copy.stderr_truncated = false;
  // is_error is forced on, whatever the original result said.
  copy.is_error = true;
  return copy;
}

// Its output goes as well, and the error takes its place.
void replace_output(ToolResult& result, std::string_view error) {
  // Clears every field describing the output, so no count or cut flag refers to text that is gone.
  result.output.clear();
  result.output_tail.reset();
  result.output_bytes = 0;
  result.output_lines = 0;
  result.output_head_cut = false;
  result.truncated = false;
  result.recovery_hint.reset();
  result.process_error = std::string(error);
}

}  // namespace

std::uint64_t Transcript::next_sequence() {
  // Hands out the current value and then advances, so sequences are strictly increasing and order
  // bindings and process operations by registration. Reaching the maximum is fatal rather than
  // wrapping, because a wrapped value would look older than every value already issued.
  const std::uint64_t sequence = tool_lifecycle_sequence_;
  if (sequence == std::numeric_limits<std::uint64_t>::max()) {
    protocol::fatal("tool lifecycle sequence exhausted");
  }
  ++tool_lifecycle_sequence_;
  return sequence;
}

ToolCard& Transcript::tool_card_of(std::uint64_t id, std::string_view fault) {
  // Fatal rather than a null return, because a binding whose entry holds another body breaks the
  // table's invariant.
  auto* card = std::get_if<ToolCard>(&entry_mut(id).body);
  if (card == nullptr) protocol::fatal(fault);
  return *card;
}

ProcessCard& Transcript::process_card_of(std::uint64_t id, std::string_view fault) {
  auto* card = std::get_if<ProcessCard>(&entry_mut(id).body);
  if (card == nullptr) protocol::fatal(fault);
  return *card;
}

// Returns the entry for open and resolved bindings alike; an evicted or never-seen key gives
// nullopt.
std::optional<std::uint64_t> Transcript::entry_for_call(std::string_view call_key) const {
  const auto found = call_bindings_.find(call_key);
  if (found == call_bindings_.end()) return std::nullopt;
  return found->second.entry_id;
}

std::uint64_t Transcript::start_tool_call(const ToolCallRequest& request) {
  // The historical flag matters only when the call is a process operation, where it selects the
  // history process index.
  const std::uint64_t id = register_tool_call(request, false, false);
  retain_pending_detail(id);
  return id;
}

std::uint64_t Transcript::start_historical_tool_call(const ToolCallRequest& request) {
  const std::uint64_t id = register_tool_call(request, false, true);
  retain_pending_detail(id);
  return id;
}

std::uint64_t Transcript::push_untracked_card(const ToolCallRequest& request,
                                              bool awaiting_approval, std::string_view reason) {
  ToolCard card = tool_cards::card_from_call(
      request, awaiting_approval ? ToolCardState::AwaitingApproval : ToolCardState::Pending);
  if (!tool_cards::is_settled(card.state)) cancel_card(card, reason);
  return push_card(std::move(card));
}

std::uint64_t Transcript::register_tool_call(const ToolCallRequest& request, bool awaiting_approval,
                                             bool historical) {
  const std::string& key = request.call_key;
  // Three paths: a key with an open binding repeats its call, a key with a resolved binding is a
  // reuse, and a new key gets a card and an open binding.
  if (const auto found = call_bindings_.find(key); found != call_bindings_.end()) {
    const CallBinding binding = found->second;
    if (binding.state == BindingState::Open) {
      // A repeat on a process binding is checked against its kind and process key instead of
      // refreshing a card.
      if (binding.kind != BindingKind::ToolCard) return repeat_process_operation(request, binding);
      // refresh_from_call reports true for any unsettled card, so an unsettled card is redrawn on
      // every repeat.
      if (tool_cards::refresh_from_call(tool_card_of(binding.entry_id, kToolBindingFault),
                                        request)) {
        refresh_card(binding.entry_id);
      }
      return binding.entry_id;
    }
    // The reuse moves the resolved key to the back of the eviction queue; the old binding and its
    // card stay as they were.
    if (live_limits()) requeue_resolved_key(key);
    finish_active_message();
    return push_untracked_card(request, awaiting_approval, kReusedCallId);
  }

  finish_active_message();
  // Room is made before any card is pushed. Only resolved bindings are evicted, oldest resolved
  // first, until the count is below kMaxBindings and the key's bytes fit under kMaxBoundKeyBytes.
  // When only open bindings remain, the call becomes an untracked cancelled card.
  if (live_limits()) {
    while (call_bindings_.size() >= kMaxBindings ||
           tool_cards::saturating_add(bound_key_bytes_, key.size()) > kMaxBoundKeyBytes) {
      if (!evict_resolved_binding()) {
        return push_untracked_card(request, awaiting_approval, kTooManyCalls);
      }
    }
  }
  // A process operation that start_process_operation cannot index (an overlong process id, or no
  // settled process to evict) falls through to an ordinary tool card.
  if (const auto process = tool_cards::process_call(request.name, request.arguments)) {
    if (const auto id = start_process_operation(request, *process, historical)) return *id;
  }
  const std::uint64_t id = push_card(tool_cards::card_from_call(
      request, awaiting_approval ? ToolCardState::AwaitingApproval : ToolCardState::Pending));
  bind_call(key, CallBinding{id, next_sequence(), BindingKind::ToolCard, BindingState::Open});
  return id;
}

void Transcript::bind_call(const std::string& key, CallBinding binding) {
  // Key bytes are counted on every bind, and callers bind only keys absent from the table, so no
  // key is counted twice. A binding that starts resolved, from a result without its call, joins
  // the eviction queue at once.
  bound_key_bytes_ = tool_cards::saturating_add(bound_key_bytes_, key.size());
  if (binding.state == BindingState::Resolved) resolved_call_keys_.push_back(key);
  call_bindings_.insert_or_assign(key, binding);
  // Needed for result-only bindings, which are made without room being cleared first and can push
  // the table over its limits.
  evict_while_over_limits();
}

void Transcript::mark_call_resolved(std::string_view key) {
  const auto found = call_bindings_.find(key);
  // Idempotent: a second resolution neither requeues nor evicts. Keys enter the queue in
  // resolution order, which is also the eviction order.
  if (found == call_bindings_.end() || found->second.state == BindingState::Resolved) return;
  found->second.state = BindingState::Resolved;
  resolved_call_keys_.emplace_back(key);
  evict_while_over_limits();
}

void Transcript::evict_while_over_limits() {
  if (!live_limits()) return;
  // Stops when no resolved binding is left, so open bindings alone may keep the table above its
  // limits.
  while (call_bindings_.size() > kMaxBindings || bound_key_bytes_ > kMaxBoundKeyBytes) {
    if (!evict_resolved_binding()) return;
  }
}

bool Transcript::evict_resolved_binding() {
  while (!resolved_call_keys_.empty()) {
    const std::string key = std::move(resolved_call_keys_.front());
    resolved_call_keys_.pop_front();
    const auto found = call_bindings_.find(key);
    // Queue entries can outlive their binding; entries whose binding is gone or still open are
    // skipped.
    if (found == call_bindings_.end() || found->second.state == BindingState::Open) continue;
    call_bindings_.erase(found);
    bound_key_bytes_ = tool_cards::saturating_sub(bound_key_bytes_, key.size());
    // Any other queued copy of the key goes too, so no stale entry remains to evict a later
    // binding of the same key early.
    std::erase(resolved_call_keys_, key);
    return true;
  }
  return false;
}

void Transcript::requeue_resolved_key(std::string_view key) {
  // Moves the key to the back, so a resolved key that is touched again is evicted after keys left
  // alone.
  std::erase(resolved_call_keys_, key);
  resolved_call_keys_.emplace_back(key);
}

std::uint64_t Transcript::request_tool_approval(const ToolCallRequest& request) {
  // Registered as awaiting approval. For a new key the card already has that state, so the rest
  // handles a key seen before.
  const std::uint64_t id = register_tool_call(request, true, false);
  retain_pending_detail(id);
  const auto found = call_bindings_.find(request.call_key);
  // No binding here means the call became an untracked card because the table was full.
  if (found == call_bindings_.end()) return id;
  const CallBinding binding = found->second;
  // A resolved binding here means the request reused a key, and id is then the untracked card, not
  // the bound entry.
  if (binding.state == BindingState::Resolved) {
    if (live_limits()) requeue_resolved_key(request.call_key);
    return id;
  }
  EntryBody& body = entry_mut(binding.entry_id).body;
  if (auto* card = std::get_if<ToolCard>(&body)) {
    // Only a pending card moves to awaiting approval; a running or settled card keeps its state.
    if (card->state == ToolCardState::Pending) {
      card->state = ToolCardState::AwaitingApproval;
      refresh_card(binding.entry_id);
    }
  } else if (std::holds_alternative<ProcessCard>(body)) {
    // A ToolCard binding must target a ToolCard body, so reaching a process card through one is
    // fatal.
    if (binding.kind == BindingKind::ToolCard) {
      protocol::fatal(
          "internal error: entered unreachable code: process card binding must target a process "
          "operation");
    }
    approve_process_step(binding);
  } else {
    protocol::fatal("internal error: entered unreachable code: tool binding must target a card");
  }
  return id;
}

std::optional<std::uint64_t> Transcript::resolve_tool_approval(
    std::string_view call_key, bool approved, std::optional<std::string_view> reason) {
  const auto found = call_bindings_.find(call_key);
  // An unknown or evicted key gives nullopt; a resolved one returns its entry unchanged.
  if (found == call_bindings_.end()) return std::nullopt;
  const CallBinding binding = found->second;
  const std::uint64_t id = binding.entry_id;
  if (binding.state == BindingState::Resolved) {
    if (live_limits()) requeue_resolved_key(call_key);
    return id;
  }
  if (binding.kind == BindingKind::ToolCard) {
    ToolCard& card = tool_card_of(id, kToolBindingFault);
    // An approval that arrives after the card is running or settled changes nothing; states are
    // compared by their enum order.
    if (card.state >= ToolCardState::Running) {
      retain_pending_detail(id);
      return id;
    }
    if (approved) {
      card.state = ToolCardState::Running;
    } else {
      // cancel_card fills the text and drops the detail, and the state is then overwritten to
      // Denied. The reason defaults to "denied".
      cancel_card(card, reason.value_or("denied"));
      card.state = ToolCardState::Denied;
    }
  } else if (!resolve_process_step(binding, approved, reason)) {
    retain_pending_detail(id);
    return id;
  }
  // This also redraws after resolve_process_step, which updates the card without redrawing it.
  refresh_card(id);
  retain_pending_detail(id);
  // A denied call gets no result, so its binding resolves now; an approved one stays open for its
  // result.
  if (!approved) mark_call_resolved(call_key);
  return id;
}

std::uint64_t Transcript::apply_tool_result(const ToolResult& result) {
  const auto found = call_bindings_.find(result.call_key);
  // A result with no binding makes its own card, with arguments marked unavailable. It binds the
  // key as already resolved, so a later call with the same key is treated as a reuse.
  if (found == call_bindings_.end()) {
    finish_active_message();
    const std::uint64_t id = push_card(tool_cards::card_from_result(result));
    bind_call(result.call_key,
              CallBinding{id, next_sequence(), BindingKind::ToolCard, BindingState::Resolved});
    return id;
  }
  const CallBinding binding = found->second;
  const std::uint64_t id = binding.entry_id;
  // A duplicate result for a resolved key is ignored, so the first result decides the card.
  if (binding.state == BindingState::Resolved) {
    if (live_limits()) requeue_resolved_key(result.call_key);
    return id;
  }
  if (binding.kind == BindingKind::ToolCard) {
    if (tool_cards::apply_result(tool_card_of(id, kToolBindingFault), result)) refresh_card(id);
  } else {
    process_result_step(binding, result);
  }
  // After apply_result the card's source is gone, so this drops its retention entry.
  retain_pending_detail(id);
  mark_call_resolved(result.call_key);
  return id;
}

void Transcript::close_card_call(std::uint64_t id, std::string_view call_key) {
  // Drops every open-call record for the key on that entry, not just the first.
  std::erase_if(entry_mut(id).open_calls,
                [&](const OpenCall& open) { return open.call_key == call_key; });
}

std::vector<std::pair<std::uint64_t, std::string>> Transcript::open_calls_by_sequence() const {
  // Builds a snapshot, because the caller resolves bindings while walking and resolution can evict
  // entries from call_bindings_. Sequences are unique, so the sort yields registration order.
  std::vector<std::pair<std::uint64_t, std::string>> open;
  for (const auto& [key, binding] : call_bindings_) {
    if (binding.state == BindingState::Open) open.emplace_back(binding.sequence, key);
  }
  std::sort(open.begin(), open.end());
  return open;
}

void Transcript::interrupt_open_calls(std::string_view reason) {
  for (const auto& [sequence, key] : open_calls_by_sequence()) {
    const auto found = call_bindings_.find(key);
    // Every snapshot key was open, and eviction removes only resolved bindings, so the lookup
    // cannot miss even after earlier iterations evicted entries.
    if (found == call_bindings_.end()) protocol::fatal("binding exists");
    const CallBinding binding = found->second;
    if (binding.kind == BindingKind::ToolCard) {
      ToolCard& card = tool_card_of(binding.entry_id, kToolBindingFault);
      // A card already settled, for example by an earlier result, keeps its outcome; only its
      // binding is resolved.
      if (!tool_cards::is_settled(card.state)) {
        cancel_card(card, reason);
        refresh_card(binding.entry_id);
      }
    } else {
      interrupt_process_step(binding);
    }
    retain_pending_detail(binding.entry_id);
    mark_call_resolved(key);
  }
}

void Transcript::index_new_process(const std::string& key, std::uint64_t id) {
  // The key is indexed three ways that evict_settled_process keeps together: the map to the card,
  // the eviction queue and the byte total.
  live_processes_.insert_or_assign(key, id);
  process_keys_.push_back(key);
  process_key_bytes_ = tool_cards::saturating_add(process_key_bytes_, key.size());
}

std::optional<std::uint64_t> Transcript::start_process_operation(
    const ToolCallRequest& request, const tool_cards::ProcessCall& call, bool historical) {
  const std::string& key = call.process_key;
  // A process whose raw id exceeds kMaxIndexedRawIdBytes never gets a new process card, and the
  // caller shows an ordinary tool card instead. An already indexed key is still found.
  const bool overlong = tool_cards::raw_call_id(key).size() > kMaxIndexedRawIdBytes;
  std::uint64_t id = 0;
  // History replay uses its own process index when one is set, so persisted operations reattach to
  // cards built from history.
  if (historical && historical_processes_) {
    const auto found = historical_processes_->find(key);
    if (found != historical_processes_->end()) {
      id = found->second;
    } else {
      if (overlong) return std::nullopt;
      id = push_card(observed_process(key));
      historical_processes_->insert_or_assign(key, id);
    }
    // Moves the key to the back of the queue and trims the front past kMaxLiveProcesses. This path
    // leaves live_processes_ and process_key_bytes_ alone.
    std::erase(process_keys_, key);
    process_keys_.push_back(key);
    if (process_keys_.size() > kMaxLiveProcesses) process_keys_.pop_front();
  } else if (const auto found = live_processes_.find(key); found != live_processes_.end()) {
    id = found->second;
    // A reused process moves to the back of the queue, so it is evicted after idle ones.
    std::erase(process_keys_, key);
    process_keys_.push_back(key);
  } else {
    if (overlong) return std::nullopt;
    // Settled processes are evicted until the index is below kMaxLiveProcesses and the key's bytes
    // fit. With none settled, the call is not indexed.
    while (live_processes_.size() >= kMaxLiveProcesses ||
           tool_cards::saturating_add(process_key_bytes_, key.size()) > kMaxProcessKeyBytes) {
      if (!evict_settled_process()) return std::nullopt;
    }
    id = push_card(observed_process(key));
    index_new_process(key, id);
  }

  // A card from persisted history: its operations order after the persisted ones, and a live call
  // brings it back to the live end.
  if (TranscriptEntry& adopted = entry_mut(id); adopted.history_group) {
    if (auto* card = std::get_if<ProcessCard>(&adopted.body)) {
      // A history card with no open calls left has its approval record cleared before the new
      // operation.
      if (adopted.open_calls.empty()) {
        tool_cards::clear_approval_record(*card);
      } else if (card->last_sequence) {
        tool_lifecycle_sequence_ =
            std::max(tool_lifecycle_sequence_, tool_cards::saturating_add(*card->last_sequence, 1));
      }
      if (!historical) revive_historical_process(id);
    }
  }

  const std::uint64_t sequence = next_sequence();
  ProcessCard& card = process_card_of(
      id, "internal error: entered unreachable code: process index must target a process card");
  // A stale operation still gets its binding below, so its result is matched, but it leaves the
  // card's counters and state alone.
  if (!is_newer_than(card, sequence)) {
    card.last_sequence = sequence;
    card.calls = saturating_increment(card.calls);
    // Every operation counts as a call, but only non-cancel ones count as polls.
    if (!call.cancel) card.polls = saturating_increment(card.polls);
    card.state = call.cancel ? ProcessCardState::Cancelling : ProcessCardState::Polling;
    refresh_card(id);
  }
  bind_call(
      request.call_key,
      CallBinding{id, sequence, call.cancel ? BindingKind::ProcessCancel : BindingKind::ProcessPoll,
                  BindingState::Open});
  return id;
}

std::uint64_t Transcript::repeat_process_operation(const ToolCallRequest& request,
                                                   const CallBinding& binding) {
  const std::uint64_t id = binding.entry_id;
  ProcessCard& card = process_card_of(id, kProcessBindingFault);
  // A repeat that is no longer a process call counts as a poll, so it never matches a cancel
  // binding.
  const auto call = tool_cards::process_call(request.name, request.arguments);
  const BindingKind kind =
      call && call->cancel ? BindingKind::ProcessCancel : BindingKind::ProcessPoll;
  // An identical repeat changes nothing and keeps the binding open.
  if (call && kind == binding.kind && call->process_key == card.process_key) return id;
  // Any other repeat marks the operation interrupted and resolves the binding, so its result is
  // ignored. A card already moved on by a later operation keeps its state.
  if (!is_newer_than(card, binding.sequence)) {
    card.last_sequence = binding.sequence;
    tool_cards::append_process_lines(card, kMetadataChanged);
    card.state =
        tool_cards::paired_state(ProcessCardState::PollInterrupted, operation_of(binding.kind));
    refresh_card(id);
  }
  mark_call_resolved(request.call_key);
  return id;
}

void Transcript::approve_process_step(const CallBinding& binding) {
  ProcessCard& card = process_card_of(binding.entry_id, kProcessBindingFault);
  // denied_sequence and denied together record one operation's approval. They are set to its
  // sequence with denied false when approval is requested, and denied becomes true once
  // resolve_process_step grants it. A repeated request for the same operation, or one older than
  // the card's last operation, changes nothing.
  if (card.denied_sequence == binding.sequence || is_newer_than(card, binding.sequence)) return;
  card.last_sequence = binding.sequence;
  card.denied_sequence = binding.sequence;
  card.denied = false;
  card.state =
      tool_cards::paired_state(ProcessCardState::PollAwaitingApproval, operation_of(binding.kind));
  refresh_card(binding.entry_id);
}

bool Transcript::resolve_process_step(const CallBinding& binding, bool approved,
                                      std::optional<std::string_view> reason) {
  ProcessCard& card = process_card_of(binding.entry_id, kProcessBindingFault);
  const ProcessOperation operation = operation_of(binding.kind);
  // Denial is left wholly to deny_process_call, whose return reports whether the card changed.
  if (!approved) return tool_cards::deny_process_call(card, operation, reason, binding.sequence);
  // An approval already granted for this operation, or one overtaken by a later operation, is
  // ignored.
  if ((card.denied && card.denied_sequence == binding.sequence) ||
      is_newer_than(card, binding.sequence)) {
    return false;
  }
  card.last_sequence = binding.sequence;
  card.denied_sequence = binding.sequence;
  card.denied = true;
  card.state = tool_cards::paired_state(ProcessCardState::Polling, operation);
  return true;
}

void Transcript::process_result_step(const CallBinding& binding, const ToolResult& result) {
  const std::uint64_t id = binding.entry_id;
  ProcessCard& card = process_card_of(id, kProcessBindingFault);
  const ProcessOperation operation = operation_of(binding.kind);
  // A result with no process id, state "cancelled" and exactly the interrupted output is shown as
  // an interruption rather than as a process result.
  if (!result.process_id && result.process_state == "cancelled" &&
      result.output == kInterruptedOutput) {
    interrupt_process_step(binding);
    return;
  }
  bool changed = false;
  // Only a result naming this card's process may set its process state and streams.
  if (result.process_id && *result.process_id == card.process_key) {
    changed = tool_cards::apply_process_result(card, operation, result, binding.sequence);
  } else {
    ToolResult copy = without_streams(result);
    // A result naming another process keeps nothing of its output; the error text replaces it.
    if (result.process_id) {
      replace_output(copy, kDifferentProcess);
    } else if (!result.is_error ||
               (result.output.empty() && !tool_cards::has_text(result.process_error) &&
                !tool_cards::has_text(result.recovery_hint))) {
      // A result without a process id shows the unidentified-process text, unless it is an error
      // carrying text of its own: output, a process error or a recovery hint.
      replace_output(copy, tool_cards::unidentified_process_text());
    } else if (result.output.empty() && !result.process_error && result.recovery_hint) {
      copy.process_error = std::move(copy.recovery_hint);
      copy.recovery_hint.reset();
    }
    changed = tool_cards::apply_process_result(card, operation, copy, binding.sequence);
  }
  if (changed) refresh_card(id);
}

void Transcript::interrupt_process_step(const CallBinding& binding) {
  ProcessCard& card = process_card_of(binding.entry_id, kProcessBindingFault);
  // A later operation has already set this card's state, so the interruption of an older one is
  // dropped.
  if (is_newer_than(card, binding.sequence)) return;
  card.last_sequence = binding.sequence;
  card.state =
      tool_cards::paired_state(ProcessCardState::PollInterrupted, operation_of(binding.kind));
  refresh_card(binding.entry_id);
}

bool Transcript::evict_settled_process() {
  // Makes one full rotation at most: each key is examined once, and a key whose process is busy or
  // unsettled goes back to the end.
  const std::size_t passes = process_keys_.size();
  for (std::size_t pass = 0; pass < passes && !process_keys_.empty(); ++pass) {
    std::string key = std::move(process_keys_.front());
    process_keys_.pop_front();
    const auto found = live_processes_.find(key);
    // Keys already gone from the live index are dropped from the queue here.
    if (found == live_processes_.end()) continue;
    const std::uint64_t id = found->second;
    const bool in_use =
        std::any_of(call_bindings_.begin(), call_bindings_.end(), [&](const auto& b) {
          return b.second.state == BindingState::Open && b.second.kind != BindingKind::ToolCard &&
                 b.second.entry_id == id;
        });
    const TranscriptEntry* card_entry = entry(id);
    const auto* card =
        card_entry != nullptr ? std::get_if<ProcessCard>(&card_entry->body) : nullptr;
    // A process is evictable only when no open process binding targets its card and the card's
    // state is ordered after Running. The card stays in the transcript; only its index entry goes,
    // so a later call with the key starts a new card.
    if (!in_use && card != nullptr && card->state > ProcessCardState::Running) {
      live_processes_.erase(found);
      process_key_bytes_ = tool_cards::saturating_sub(process_key_bytes_, key.size());
      return true;
    }
    process_keys_.push_back(std::move(key));
  }
  return false;
}

void Transcript::retain_pending_detail(std::uint64_t id) {
  // The entry's earlier size is taken out first, so calling this after any change to the card
  // keeps the totals exact.
  if (const auto found = retained_details_.find(id); found != retained_details_.end()) {
    retained_detail_bytes_ = tool_cards::saturating_sub(retained_detail_bytes_, found->second);
    retained_details_.erase(found);
    std::erase(retained_detail_order_, id);
  }
  const TranscriptEntry* card_entry = entry(id);
  const auto* card = card_entry != nullptr ? std::get_if<ToolCard>(&card_entry->body) : nullptr;
  // Only a tool card with an edit or write source of nonzero size is retained; a settled card has
  // no source left.
  if (card != nullptr && card->detail_source) {
    const std::uint64_t size = retained_size(*card->detail_source);
    if (size > 0) {
      retained_details_.insert_or_assign(id, size);
      retained_detail_order_.push_back(id);
      retained_detail_bytes_ = tool_cards::saturating_add(retained_detail_bytes_, size);
    }
  }
  // Evicts in retention order, oldest first. A single source over 1048576 bytes is dropped too,
  // after all older ones.
  while (retained_details_.size() > kMaxRetainedDetails ||
         retained_detail_bytes_ > kMaxRetainedDetailBytes) {
    if (retained_detail_order_.empty()) return;
    const std::uint64_t oldest = retained_detail_order_.front();
    retained_detail_order_.pop_front();
    const auto found = retained_details_.find(oldest);
    // Order entries without a size entry are skipped.
    if (found == retained_details_.end()) continue;
    retained_detail_bytes_ = tool_cards::saturating_sub(retained_detail_bytes_, found->second);
    retained_details_.erase(found);
    // The dropped card keeps its state, but its detail source becomes an unavailable marker naming
    // the retention limit.
    tool_card_of(oldest,
                 "internal error: entered unreachable code: pending detail source must belong to "
                 "a tool card")
        .detail_source = ToolDetailSource{
        ToolDetailSource::Unavailable{DetailUnavailableReason::PendingRetentionLimit}};
    refresh_card(oldest);
  }
}

}  // namespace nimb::tui
