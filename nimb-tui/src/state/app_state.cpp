// The state's construction, its predicates and the run-state moves it makes itself.
#include "state/app_state.hpp"

#include <utility>

namespace nimb::tui {

// Maps each kind to its fixed wire name; a value outside the three enumerators falls through the
// switch and gets an empty view.
std::string_view active_command_type(ActiveCommandKind kind) noexcept {
  switch (kind) {
    case ActiveCommandKind::Prompt:
      return "prompt";
    case ActiveCommandKind::Init:
      return "init";
    case ActiveCommandKind::Compact:
      return "compact";
  }
  return {};
}

// The transcript always starts as a fresh, empty shared Transcript. Every other field takes its
// in-class default: Idle, no activity, session settled, no requests.
AppState::AppState(std::optional<std::string> provider_id, std::optional<std::string> model_id,
                   std::optional<std::string> effort_level)
    : provider(std::move(provider_id)),
      model(std::move(model_id)),
      effort(std::move(effort_level)),
      transcript(std::make_shared<Transcript>()) {}

// A model request blocks only when its kind is Configure. Other model request kinds leave this
// false.
bool AppState::configuration_in_flight() const noexcept {
  return mode_request.has_value() || model_request.kind == ModelRequestKind::Configure ||
         auto_compaction_request.has_value() || permissions_slot.pending.has_value();
}

bool AppState::decision_pending() const noexcept {
  return run_state == RunState::AwaitingApproval || run_state == RunState::AwaitingTrust;
}

// Also true while activity is Compacting, whatever the run state is.
bool AppState::work_runs() const noexcept {
  return run_state == RunState::Running || activity == Activity::Compacting;
}

// Configuration, an unsettled session or a session operation in flight each block all input.
bool AppState::input_ready() const noexcept {
  return !configuration_in_flight() && session_settled && !session_operation.has_value();
}

bool AppState::prompt_submit_allowed() const noexcept {
  if (!input_ready()) return false;
  // With no active command, only Idle allows a send. For example, AwaitingApproval without a
  // command gives false.
  if (!active_command) return run_state == RunState::Idle;
  // With a command, only a running, uncancelled Prompt accepts more text (steering). A running
  // Init or Compact gives false.
  return active_command->kind == ActiveCommandKind::Prompt && run_state == RunState::Running &&
         activity == Activity::Working && !cancel_requested;
}

// The same test as the steering branch of prompt_submit_allowed, except that an active command is
// required.
bool AppState::run_queue_editability() const noexcept {
  return input_ready() && active_command.has_value() &&
         active_command->kind == ActiveCommandKind::Prompt && run_state == RunState::Running &&
         activity == Activity::Working && !cancel_requested;
}

bool AppState::queue_in_sight() const noexcept {
  if (run_queue_editability()) return true;
  // After a cancel, editability is false, yet a single leftover follow-up keeps the queue visible
  // until the connection closes.
  return run_state != RunState::Closed && (!queue.steering.empty() || !queue.follow_up.empty());
}

const ToolDetail* AppState::retained_detail(std::uint64_t entry_id) const {
  // The exact detail held by the history pager wins over the transcript's copy. The returned
  // pointer points into this state.
  if (history.exact_detail && history.exact_detail->entry_id == entry_id) {
    return &history.exact_detail->detail;
  }
  if (!transcript) return nullptr;
  const TranscriptEntry* entry = transcript->entry(entry_id);
  if (entry == nullptr) return nullptr;
  const auto* card = std::get_if<ToolCard>(&entry->body);
  if (card == nullptr) return nullptr;
  // Null when the card holds another alternative than ToolDetail.
  return std::get_if<ToolDetail>(&card->detail);
}

bool AppState::queue_token_is_current(std::string_view token) const noexcept {
  // Even a matching token is stale while a pop or clear is pending or a restoration is in flight.
  // With no token it is always false.
  return run_queue_editability() && !queue.pending_operation && !queue_restoration &&
         queue.token.has_value() && *queue.token == token;
}

namespace {

Activity busy_activity(ActiveCommandKind kind) noexcept {
  return kind == ActiveCommandKind::Compact ? Activity::Compacting : Activity::Working;
}

}  // namespace

void AppState::start_command(std::string command_id, ActiveCommandKind kind) {
  active_command = ActiveCommand{std::move(command_id), kind};
  cancel_requested = false;
  last_prompt_error.reset();
  // A Compact keeps any open approval request; Prompt and Init drop it.
  if (kind != ActiveCommandKind::Compact) pending_approval.reset();
  run_state = RunState::Running;
  // Any previous active command is replaced, not stacked.
  activity = busy_activity(kind);
}

void AppState::resume_after_decision() {
  if (active_command) {
    run_state = RunState::Running;
    // For example, an Init paused for trust goes back to Running with Working.
    activity = busy_activity(active_command->kind);
  } else {
    run_state = RunState::Idle;
    activity = Activity::None;
  }
}

}  // namespace nimb::tui
