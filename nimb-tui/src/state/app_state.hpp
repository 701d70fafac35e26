// The reducer's domain state: the session, the agent run, every request in flight under its
// command id, and the reports received. Only the main loop touches it; the transcript, catalogs and
// snapshots are shared so that a dry-run copy costs a count increment for each.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nimb/protocol/reports.hpp"
#include "state/client_event.hpp"
#include "state/command_controls_state.hpp"
#include "state/connection_state.hpp"
#include "state/context_state.hpp"
#include "state/discovery_state.hpp"
#include "state/history_state.hpp"
#include "state/model_state.hpp"
#include "state/queue_state.hpp"
#include "state/session_state.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// The commands that keep the agent busy; the numbers and wire names are fixed.
enum class ActiveCommandKind : std::uint8_t { Prompt = 0, Init = 1, Compact = 2 };

// "prompt", "init", "compact".
std::string_view active_command_type(ActiveCommandKind kind) noexcept;

enum class RunState : std::uint8_t {
  Idle = 0,
  Running = 1,
  AwaitingApproval = 2,
  AwaitingTrust = 3,
  Closed = 4,
};

// What the busy indicator shows.
enum class Activity : std::uint8_t {
  None = 0,
  Working = 1,
  Compacting = 2,
  Approval = 3,
  Trust = 4
};

struct ActiveCommand {
  std::string command_id;
  ActiveCommandKind kind = ActiveCommandKind::Prompt;

  bool operator==(const ActiveCommand&) const = default;
};

// A tool call waiting for the user's approval, as the backend asked for it.
using ApprovalRequest = ClientEvent::ToolApprovalRequested;
// A project the backend asks the user to trust.
using TrustRequest = ClientEvent::TrustRequested;
// A question that came while another was open: it is shown once those before it are answered.
using WaitingDecision = std::variant<ApprovalRequest, TrustRequest>;

struct AppState {
  // The initial state, with the model configuration given (the App gives none).
  explicit AppState(std::optional<std::string> provider_id = std::nullopt,
                    std::optional<std::string> model_id = std::nullopt,
                    std::optional<std::string> effort_level = std::nullopt);

  AppState(AppState&&) noexcept = default;
  AppState& operator=(AppState&&) noexcept = default;
  ~AppState() = default;

  // A copy for the dry run: every field copied, the shared parts shared.
  AppState clone() const { return AppState(*this); }

  // A mode, model, automatic-compaction or permissions change is waiting for the backend.
  bool configuration_in_flight() const noexcept;
  // The agent works: a run is under way or a compaction runs.
  bool work_runs() const noexcept;
  // The run waits for the user's approval or trust decision.
  bool decision_pending() const noexcept;
  // No configuration in flight and no session-level request unsettled: input may act.
  bool input_ready() const noexcept;
  // The composer may send: input is ready, and either nothing runs or a prompt runs that may be
  // steered.
  bool prompt_submit_allowed() const noexcept;
  // The running prompt's queues may be edited.
  bool run_queue_editability() const noexcept;
  // The queue is in sight (its counts, and its strip in an editable composer): while the prompt
  // can be steered, and whenever the backend reports items it still holds, such as a follow-up
  // queued before a cancel that will run with the next prompt.
  bool queue_in_sight() const noexcept;
  // The detail shown for an entry: the exact detail held for it, else its tool card's retained
  // detail; none for any other entry.
  const ToolDetail* retained_detail(std::uint64_t entry_id) const;
  // `token` is the current queue revision and nothing else changes the queue meanwhile.
  bool queue_token_is_current(std::string_view token) const noexcept;

  // Empties the queue fields for another session; submission orders keep counting.
  void reset_queue();
  // Drops the oldest display texts until the retained ones fit their bounds.
  void trim_retained_queue_texts();
  QueueRoom queue_has_room(std::string_view text) const noexcept;
  // The queue a restore pops: the one holding the newest submitted item, else follow-up before
  // steering; none when both are empty.
  std::optional<QueueKind> restore_kind() const noexcept;
  // None while a restoration is in flight.
  std::optional<QueueItemToRestore> next_item_to_restore() const;

  // Forgets the statistics and automatic-compaction requests and any owed statistics refresh,
  // once the connection has closed.
  void clear_session_requests();

  // The run after a prompt, `init` or `compact` has been issued with `command_id`.
  void start_command(std::string command_id, ActiveCommandKind kind);
  // The run after an approval or trust request has been answered (the caller clears its slot):
  // back to the active command's activity, or idle without one.
  void resume_after_decision();

  // Model configuration.
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;

  // Commands and mode.
  CommandCatalog commands_catalog;  // null: none retained
  std::optional<std::string> commands_notice;
  std::optional<CommandsRequest> commands_request;
  std::optional<StateRequest> state_request;
  std::optional<ModeRequest> mode_request;
  protocol::AgentMode mode = protocol::AgentMode::Build;
  bool mode_known = false;

  // Session.
  std::optional<std::string> history_session_id;
  std::optional<SessionRef> session;
  std::optional<SessionOperation> session_operation;
  bool session_settled = true;

  // Connection.
  ConnectionProviders connection_providers;
  ConnectionSlot connection;
  bool connection_catalog_wanted = false;

  // Model catalog.
  std::optional<protocol::ModelCatalogSnapshot> model_catalog;
  bool model_catalog_refetch = false;
  ModelRequest model_request;

  // Prompt queue.
  QueueSnapshot queue;
  QueueSubmissions queue_submissions;
  std::uint64_t next_submission_order = 0;
  std::optional<QueueRestoration> queue_restoration;

  // Agent run.
  std::optional<ActiveCommand> active_command;
  std::optional<ApprovalRequest> pending_approval;
  std::optional<std::string> pending_trust;
  std::optional<std::string> trust_project_path;
  // At most one question is open (and shown) at a time; the others wait here in arrival order.
  std::deque<WaitingDecision> waiting_decisions;
  bool cancel_requested = false;
  RunState run_state = RunState::Idle;
  Activity activity = Activity::None;
  std::optional<std::string> last_prompt_error;

  // Transcript and history. Writers go through Transcript::make_mut.
  std::shared_ptr<Transcript> transcript;
  HistoryPager history;
  std::optional<HistoryRequest> history_request;
  bool metadata_refresh_pending = false;

  // Context and compaction.
  std::optional<protocol::ContextBudget> context_usage;
  std::optional<std::string> stats_error;
  std::optional<std::string> context_notice;
  std::optional<StatsRequest> stats_request;
  std::optional<AutoCompactionRequest> auto_compaction_request;
  std::shared_ptr<const ContextReport> context_report;  // null: none retained
  std::uint64_t context_generation = 0;
  bool context_stale = false;
  bool context_notice_is_error = false;
  bool stats_refresh_wanted = false;
  CompactionKind compaction_kind = CompactionKind::None;

  // Discovery.
  SkillsSlot skills_slot;
  McpSlot mcp_slot;
  PermissionsSlot permissions_slot;
  ProjectDiscovery project_discovery;

 private:
  // Copies only through clone(), so that no copy is made by accident.
  AppState(const AppState&) = default;
  AppState& operator=(const AppState&) = default;
};

}  // namespace nimb::tui
