// The live conversation model: entries in display order with stable ids and change counters for
// the view, the assistant stream, the bindings that tie tool events to their cards by call key, the
// live process index and the retained detail sources, all bounded. Shared between holders and
// copied only when a shared one is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "transcript/argument_summary.hpp"
#include "transcript/entry_text.hpp"
#include "transcript/out_of_line.hpp"
#include "transcript/process_card.hpp"
#include "transcript/tool_call.hpp"
#include "transcript/tool_card.hpp"
#include "transcript/tool_detail.hpp"

namespace nimb::tui {

class Transcript;
struct HistoryPageError;

namespace recovery {
std::expected<Transcript, HistoryPageError> recover_live_history(
    const Transcript& live, const Transcript& projected, std::span<const protocol::Json> messages);
std::optional<std::pair<std::uint64_t, std::uint64_t>> merge_recovered_history(
    Transcript& live, const Transcript& recovered, std::span<const std::string> page_entry_ids,
    std::optional<std::string> next_cursor);
}  // namespace recovery

enum class EntryRole : std::uint8_t { User = 0, Assistant = 1, Tool = 2 };

enum class SettleState : std::uint8_t { Pending = 0, Active = 1, Settled = 2 };

enum class BindingKind : std::uint8_t { ProcessPoll = 0, ProcessCancel = 1, ToolCard = 2 };

// What a process binding's result settles: a cancel's, or a poll's (a tool card's never asks).
inline ProcessOperation operation_of(BindingKind kind) noexcept {
  return kind == BindingKind::ProcessCancel ? ProcessOperation::Cancellation
                                            : ProcessOperation::Poll;
}

enum class BindingState : std::uint8_t { Open = 0, Resolved = 1 };

struct CallBinding {
  std::uint64_t entry_id = 0;
  std::uint64_t sequence = 0;  // orders calls by arrival
  BindingKind kind = BindingKind::ToolCard;
  BindingState state = BindingState::Open;

  bool operator==(const CallBinding&) const = default;
};

struct OpenCall {
  std::string call_key;
  std::uint64_t sequence = 0;
  BindingKind kind = BindingKind::ToolCard;

  bool operator==(const OpenCall&) const = default;
};

// The body of an entry that is only text.
struct MessageBody {
  bool operator==(const MessageBody&) const = default;
};

using EntryBody = std::variant<MessageBody, ToolCard, ProcessCard>;

// How the pending history request was started: recovering the live part of the conversation, or
// continuing a projection of persisted pages.
enum class HistorySourceKind : std::uint8_t { LiveRecovery = 0, Projection = 1 };

// A recovery from session history in progress; the reducer copies it whole into its request and
// checks the reply against it.
struct HistorySource {
  HistorySourceKind kind = HistorySourceKind::LiveRecovery;
  std::optional<std::uint64_t> anchor_entry;  // live entry before which unmatched entries go
  std::string boundary_entry_id;
  std::string first_entry_id;
  std::optional<std::string> page_cursor;
  bool to_session_start = false;
  bool extends_loaded_range = false;

  bool operator==(const HistorySource&) const = default;
};

// The members that few entries set are held out of line, each behind one pointer.
struct TranscriptEntry {
  std::optional<std::uint64_t> history_group;
  EntryText text;
  std::string thinking;  // at most 65536 bytes
  std::vector<std::string> persisted_entry_ids;
  std::vector<std::string> origins;  // each at most once
  std::vector<OpenCall> open_calls;  // each key at most once
  OutOfLine<std::string> display_text;
  EntryBody body;
  OutOfLine<ToolDetailSource> history_detail_source;
  std::uint64_t id = 0;
  std::uint64_t revision = 0;
  std::uint64_t layout_epoch = 0;
  OutOfLine<ToolResult> early_result;
  bool recovered = false;
  bool content_truncated = false;
  // Older persisted history before this entry is not loaded.
  bool history_boundary = false;
  EntryRole role = EntryRole::User;
  SettleState settle = SettleState::Pending;
};

// An entry's change counters, each stopped with its fixed text at the end of its range.
void grow_revision(TranscriptEntry& entry);
void grow_layout_epoch(TranscriptEntry& entry);

// Lookups by text without building a key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

class Transcript {
 public:
  struct ActiveStream {
    std::int64_t turn = 0;
    std::uint64_t entry_id = 0;

    bool operator==(const ActiveStream&) const = default;
  };

  // Bounds of the call bindings and of the live process index.
  static constexpr std::size_t kMaxBindings = 1024;
  static constexpr std::uint64_t kMaxBoundKeyBytes = 1048576;
  static constexpr std::size_t kMaxLiveProcesses = 128;
  static constexpr std::uint64_t kMaxProcessKeyBytes = 262144;
  static constexpr std::size_t kMaxIndexedRawIdBytes = 4096;

  // An empty transcript: no entries, every counter 0.
  Transcript() = default;

  // A deep, independent copy.
  Transcript clone() const { return *this; }

  // An empty transcript in a new shared allocation with one holder.
  static std::shared_ptr<Transcript> new_shared() { return std::make_shared<Transcript>(); }

  // The transcript for writing, copied into a new allocation first when another holder shares it.
  static Transcript& make_mut(std::shared_ptr<Transcript>& handle);

  // Reading.
  const TranscriptEntry* entry(std::uint64_t id) const;
  const TranscriptEntry* entry_after(std::uint64_t id) const;
  // The entry's index in `entries()`, or none when the id is unknown.
  std::optional<std::size_t> position(std::uint64_t id) const;
  TranscriptEntry& entry_mut(std::uint64_t id);
  std::optional<std::string_view> persisted_entry_id(std::uint64_t id) const;
  bool has_live_entries() const noexcept;
  std::optional<std::uint64_t> last_user_entry_id() const noexcept;
  std::optional<std::uint64_t> entry_for_call(std::string_view call_key) const;
  // Where a paged projection resumes: the first persisted id of the first entry, from the history
  // source's anchor entry on, that has one.
  std::optional<std::string_view> projection_resume_entry_id() const;

  // A deque: appending never moves the entries already shown.
  const std::deque<TranscriptEntry>& entries() const noexcept { return entries_; }
  const std::optional<std::int64_t>& started_turn() const noexcept { return started_turn_; }
  const std::optional<ActiveStream>& active_stream() const noexcept { return active_stream_; }
  const std::optional<HistorySource>& history_source() const noexcept { return history_source_; }
  std::optional<HistorySource>& history_source() noexcept { return history_source_; }
  const TextMap<CallBinding>& call_bindings() const noexcept { return call_bindings_; }
  const TextMap<std::uint64_t>& live_processes() const noexcept { return live_processes_; }
  const std::deque<std::string>& process_keys() const noexcept { return process_keys_; }
  const std::deque<std::string>& resolved_call_keys() const noexcept { return resolved_call_keys_; }
  const TextMap<std::string>& call_origins() const noexcept { return call_origins_; }
  // Present only while a history projection is built; the live limits do not apply then.
  const std::optional<TextMap<std::uint64_t>>& historical_processes() const noexcept {
    return historical_processes_;
  }
  std::optional<TextMap<std::uint64_t>>& historical_processes() noexcept {
    return historical_processes_;
  }
  std::size_t retained_detail_count() const noexcept { return retained_details_.size(); }
  std::uint64_t next_entry_id() const noexcept { return next_entry_id_; }
  std::uint64_t next_history_group() const noexcept { return next_history_group_; }
  std::uint64_t generation() const noexcept { return generation_; }
  std::uint64_t tool_lifecycle_sequence() const noexcept { return tool_lifecycle_sequence_; }
  std::uint64_t bound_key_bytes() const noexcept { return bound_key_bytes_; }
  std::uint64_t process_key_bytes() const noexcept { return process_key_bytes_; }
  std::uint64_t retained_detail_bytes() const noexcept { return retained_detail_bytes_; }
  // Whether the entries are a window onto persisted session history; history-boundary flags
  // count only then.
  bool has_history_projection() const noexcept { return history_projection_; }
  void set_history_projection(bool present) noexcept { history_projection_ = present; }

  // Appending. A display text is kept only when present, not empty and unlike the text, and only
  // for the newest 32 entries within 4 MiB of their texts.
  std::uint64_t push_entry(EntryRole role, std::string text,
                           std::optional<std::string> display_text, SettleState settle);
  std::uint64_t push_card(EntryBody body);
  std::uint64_t append_entry(TranscriptEntry entry);

  // The settle state recomputed from the card after it changed.
  void refresh_card(std::uint64_t id);

  // The assistant stream.
  void finish_active_message();
  std::uint64_t stream_entry(std::int64_t turn);
  std::uint64_t open_stream(std::int64_t turn);

  // Messages as they happen.
  std::uint64_t push_user_message(std::string text, std::optional<std::string> display_text);
  std::uint64_t push_user_prompt(std::string text);
  void begin_assistant_message(std::int64_t turn);
  std::uint64_t append_assistant_text(std::int64_t turn, std::string_view delta);
  std::uint64_t append_assistant_thinking(std::int64_t turn, std::string_view delta);
  std::optional<std::uint64_t> complete_assistant_message(std::int64_t turn, std::string content);
  void record_entry_origin(std::uint64_t id, std::string_view origin);
  void record_call_origins(std::string_view origin, std::span<const std::string> call_keys);
  void record_call_origin(std::uint64_t id, std::string_view call_key);

  // Tool calls, tied to their cards by call key.
  std::uint64_t start_tool_call(const ToolCallRequest& request);
  std::uint64_t start_historical_tool_call(const ToolCallRequest& request);
  std::uint64_t request_tool_approval(const ToolCallRequest& request);
  std::optional<std::uint64_t> resolve_tool_approval(std::string_view call_key, bool approved,
                                                     std::optional<std::string_view> reason);
  std::uint64_t apply_tool_result(const ToolResult& result);
  void close_card_call(std::uint64_t id, std::string_view call_key);
  void interrupt_open_calls(std::string_view reason);

  // Process index and detail retention.
  bool evict_settled_process();
  void retain_pending_detail(std::uint64_t id);

  // Steps of a history projection, which builds a transcript of its own.
  void assign_history_group(std::size_t first_index, std::string_view persisted_entry_id);
  void add_persisted_entry_id(std::uint64_t id, std::string_view persisted_entry_id);
  void set_early_result(std::uint64_t id, ToolResult result);
  void finish_history_projection(std::string_view reason);

  // Persisted history put into this transcript: a projected page's settled entries copied in with
  // fresh ids and history groups, at `position` or after the history already shown. False, and
  // nothing changed, when the page holds an entry that is not settled.
  bool insert_history_entries(const Transcript& page, std::size_t position);
  bool append_history_entries(const Transcript& page);
  // Repairs what a page border cut apart; leaves the indexes to `rebuild_indexes`.
  void stitch_history(const std::unordered_set<std::uint64_t>& new_entry_ids);
  void rebuild_indexes();
  void index_historical_processes();
  // Moves a process card from history to the live end, when a live call reaches its process.
  void revive_historical_process(std::uint64_t id);

  // Whether the persisted result of a tool card was cut and can be asked for whole.
  bool can_request_exact_detail(std::uint64_t id) const;
  // The detail the card would show with the exact result; the transcript is not changed.
  std::optional<ToolDetail> tool_detail(std::uint64_t id, const ToolResult& exact) const;

 private:
  friend std::expected<Transcript, HistoryPageError> recovery::recover_live_history(
      const Transcript&, const Transcript&, std::span<const protocol::Json>);
  friend std::optional<std::pair<std::uint64_t, std::uint64_t>> recovery::merge_recovered_history(
      Transcript&, const Transcript&, std::span<const std::string>, std::optional<std::string>);

  bool live_limits() const noexcept { return !historical_processes_.has_value(); }
  void grow_generation();
  std::uint64_t next_sequence();

  std::uint64_t register_tool_call(const ToolCallRequest& request, bool awaiting_approval,
                                   bool historical);
  std::uint64_t push_untracked_card(const ToolCallRequest& request, bool awaiting_approval,
                                    std::string_view reason);
  void bind_call(const std::string& key, CallBinding binding);
  void mark_call_resolved(std::string_view key);
  // The keys of the open calls, oldest first.
  std::vector<std::pair<std::uint64_t, std::string>> open_calls_by_sequence() const;
  bool evict_resolved_binding();
  void evict_while_over_limits();
  void index_new_process(const std::string& key, std::uint64_t id);
  void requeue_resolved_key(std::string_view key);
  // The card of a bound entry; any other body is a fault stopped with `fault`.
  ToolCard& tool_card_of(std::uint64_t id, std::string_view fault);
  ProcessCard& process_card_of(std::uint64_t id, std::string_view fault);

  std::optional<std::uint64_t> start_process_operation(const ToolCallRequest& request,
                                                       const tool_cards::ProcessCall& call,
                                                       bool historical);
  std::uint64_t repeat_process_operation(const ToolCallRequest& request,
                                         const CallBinding& binding);
  void approve_process_step(const CallBinding& binding);
  bool resolve_process_step(const CallBinding& binding, bool approved,
                            std::optional<std::string_view> reason);
  void process_result_step(const CallBinding& binding, const ToolResult& result);
  void interrupt_process_step(const CallBinding& binding);
  void merge_historical_processes(std::size_t earlier, std::size_t later,
                                  const std::unordered_set<std::uint64_t>& new_ids);

  std::optional<std::int64_t> started_turn_;
  std::optional<ActiveStream> active_stream_;
  std::optional<HistorySource> history_source_;
  std::deque<TranscriptEntry> entries_;
  std::unordered_map<std::uint64_t, std::size_t> entry_index_;
  TextMap<CallBinding> call_bindings_;
  std::deque<std::string> resolved_call_keys_;
  TextMap<std::uint64_t> live_processes_;
  std::deque<std::string> process_keys_;
  std::unordered_map<std::uint64_t, std::uint64_t> retained_details_;
  std::deque<std::uint64_t> retained_detail_order_;
  TextMap<std::string> call_origins_;
  std::optional<TextMap<std::uint64_t>> historical_processes_;
  std::uint64_t next_entry_id_ = 0;
  std::uint64_t next_history_group_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t tool_lifecycle_sequence_ = 0;
  std::uint64_t bound_key_bytes_ = 0;
  std::uint64_t process_key_bytes_ = 0;
  std::uint64_t retained_detail_bytes_ = 0;
  bool history_projection_ = false;
};

}  // namespace nimb::tui
