// The reducer entry and the event reducer.
#include "state/reducer.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/fatal.hpp"
#include "state/command_controls.hpp"
#include "state/command_ids.hpp"
#include "state/queue.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer {
namespace {

using EventResult = std::expected<Effects, std::string>;

Effects redraw() {
  Effects effects;
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

std::string builder_text(const protocol::ProtocolError& error) { return error.display(); }

// The sub-reducers in the order they are offered an event; each owns the replies to the requests
// it issued.
enum class ChainPlace : std::uint8_t {
  Queue,
  ProjectFiles,
  Discovery,
  Context,
  CommandControls,
  ModelSelection,
  History,
  Sessions,
  Connection,
};

constexpr std::array kChain = {
    ChainPlace::Queue,   ChainPlace::ProjectFiles,    ChainPlace::Discovery,
    ChainPlace::Context, ChainPlace::CommandControls, ChainPlace::ModelSelection,
    ChainPlace::History, ChainPlace::Sessions,        ChainPlace::Connection,
};

// A place whose sub-reducer is not connected answers not mine.
SubReply offer(ChainPlace place, AppState& state, const ClientEvent& event,
               std::uint64_t& counter) {
  switch (place) {
    case ChainPlace::Queue:
      return queue_management::apply_event(state, event, counter);
    case ChainPlace::CommandControls:
      return command_controls::apply_reply(state, event, counter);
    case ChainPlace::ProjectFiles:
    case ChainPlace::Discovery:
    case ChainPlace::Context:
    case ChainPlace::ModelSelection:
    case ChainPlace::History:
    case ChainPlace::Sessions:
    case ChainPlace::Connection:
      return SubReply::not_mine();
  }
  return SubReply::not_mine();
}

// What follows a reply that a place took: the history and connection places owe a request once
// their slot is free again; the others add nothing.
EventResult after_taken(ChainPlace place, [[maybe_unused]] AppState& state,
                        [[maybe_unused]] std::uint64_t& counter, Effects effects) {
  switch (place) {
    case ChainPlace::Queue:
    case ChainPlace::ProjectFiles:
    case ChainPlace::Discovery:
    case ChainPlace::Context:
    case ChainPlace::CommandControls:
    case ChainPlace::ModelSelection:
    case ChainPlace::History:
    case ChainPlace::Sessions:
    case ChainPlace::Connection:
      return effects;
  }
  return effects;
}

// The answer of the first place that takes the event, or none when no place does.
std::optional<EventResult> offer_to_chain(AppState& state, const ClientEvent& event,
                                          std::uint64_t& counter) {
  for (const ChainPlace place : kChain) {
    SubReply reply = offer(place, state, event, counter);
    switch (reply.kind) {
      case SubReply::Kind::NotMine:
        continue;
      case SubReply::Kind::Refused:
        return std::unexpected(std::move(reply.error));
      case SubReply::Kind::Taken:
        return after_taken(place, state, counter, std::move(reply.effects));
    }
  }
  return std::nullopt;
}

template <class K, class... Ks>
concept OneOf = (std::is_same_v<K, Ks> || ...);

// Events that no sub-reducer took and that change nothing here: reports nobody asked for, a bare
// execution end, and the event types without a projection of their own.
template <class K>
concept Unclaimed =
    OneOf<K, ClientEvent::ToolExecutionEnded, ClientEvent::ProjectFiles,
          ClientEvent::ProjectFilesInvalidated, ClientEvent::Skills,
          ClientEvent::SkillCatalogUpdated, ClientEvent::Permissions, ClientEvent::McpStatus,
          ClientEvent::SessionStats, ClientEvent::ContextEstimated, ClientEvent::CompactionStarted,
          ClientEvent::CompactionCompleted, ClientEvent::ConnectionCatalog,
          ClientEvent::ModelCatalog, ClientEvent::Commands, ClientEvent::AgentMode,
          ClientEvent::DeviceCode, ClientEvent::DeviceCodeProgress, ClientEvent::Sessions,
          ClientEvent::SessionSelected, ClientEvent::SessionNameChanged, ClientEvent::SessionCloned,
          ClientEvent::SessionForked, ClientEvent::SessionTree, ClientEvent::SessionTreeNavigated,
          ClientEvent::SessionTreeUnreverted, ClientEvent::Messages, ClientEvent::MessagesFailed,
          ClientEvent::Other>;

std::int64_t transcript_turn(std::uint64_t turn) noexcept {
  return static_cast<std::int64_t>(turn);
}

bool is_cancelled_finish(const ClientEvent::CommandFinished& finished) noexcept {
  return !finished.ok && finished.error && finished.error->starts_with(kCancelledErrorPrefix);
}

struct EventHandler {
  AppState& state;
  std::uint64_t& counter;

  Transcript& transcript() const { return Transcript::make_mut(state.transcript); }

  EventResult operator()(ClientEvent::MessageStarted& started) const {
    transcript().begin_assistant_message(transcript_turn(started.turn));
    return redraw();
  }

  EventResult operator()(ClientEvent::MessageDelta& delta) const {
    switch (delta.content_kind.kind) {
      case MessageContentKind::Kind::Text:
        transcript().append_assistant_text(transcript_turn(delta.turn), delta.delta);
        return redraw();
      case MessageContentKind::Kind::Thinking:
        transcript().append_assistant_thinking(transcript_turn(delta.turn), delta.delta);
        return redraw();
      case MessageContentKind::Kind::Other:
        return Effects{};
    }
    return Effects{};
  }

  EventResult operator()(ClientEvent::MessageCompleted& completed) const {
    transcript().complete_assistant_message(transcript_turn(completed.turn),
                                            std::move(completed.content));
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolCall& call) const {
    Transcript& live = transcript();
    const std::uint64_t card = live.start_tool_call(call.request);
    live.record_call_origin(card, call.request.call_key);
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolApprovalRequested& requested) const {
    transcript().request_tool_approval(requested.request);
    if (state.cancel_requested) {
      const std::string id = next_command_id(counter, CommandKind::Approval);
      auto command = protocol::approval_command(id, requested.call_id, false,
                                                kCancellingApprovalReason, std::nullopt);
      if (!command) return std::unexpected(builder_text(command.error()));
      state.pending_approval.reset();
      Effects effects;
      effects.emplace_back(Effect::Send{std::move(*command)});
      effects.emplace_back(Effect::Redraw{});
      return effects;
    }
    state.pending_approval = std::move(requested);
    state.run_state = RunState::AwaitingApproval;
    state.activity = Activity::Approval;
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolApprovalResolved& resolved) const {
    transcript().resolve_tool_approval(
        resolved.call_key, resolved.approved,
        resolved.reason ? std::optional<std::string_view>(*resolved.reason) : std::nullopt);
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolResult& result) const {
    Transcript& live = transcript();
    const std::uint64_t card = live.apply_tool_result(*result.result);
    live.close_card_call(card, result.result->call_key);
    return redraw();
  }

  EventResult operator()(ClientEvent::TrustRequested& requested) const {
    if (state.cancel_requested) {
      const std::string id = next_command_id(counter, CommandKind::Trust);
      auto command =
          protocol::trust_command(id, requested.request_id, false, kCancellingTrustReason, true);
      if (!command) return std::unexpected(builder_text(command.error()));
      state.pending_trust.reset();
      state.trust_project_path.reset();
      Effects effects;
      effects.emplace_back(Effect::Send{std::move(*command)});
      effects.emplace_back(Effect::Redraw{});
      return effects;
    }
    state.pending_trust = std::move(requested.request_id);
    state.trust_project_path = std::move(requested.project_path);
    state.run_state = RunState::AwaitingTrust;
    state.activity = Activity::Trust;
    return redraw();
  }

  EventResult operator()(ClientEvent::ProjectConfigApplied& applied) const {
    state.provider = std::move(applied.provider);
    state.model = std::move(applied.model);
    state.effort = std::move(applied.effort);
    // The new configuration may offer other commands.
    state.commands_request.reset();
    return request_commands(state, counter);
  }

  EventResult operator()(ClientEvent::Error& error) const {
    if (state.active_command && state.active_command->kind == ActiveCommandKind::Compact) {
      state.context_notice = std::move(error.message);
      state.context_notice_is_error = true;
      return redraw();
    }
    Effects effects;
    effects.emplace_back(Effect::AppendStatus{std::move(error.message)});
    effects.emplace_back(Effect::Redraw{});
    return effects;
  }

  EventResult operator()(ClientEvent::QueueUpdated& report) const {
    apply_queue_update(state, std::move(report));
    return redraw();
  }

  EventResult operator()(ClientEvent::QueueItemsRemoved& report) const {
    return apply_queue_items_removed(state, std::move(report));
  }

  EventResult operator()(ClientEvent::QueueMessageInjected& injected) const {
    std::optional<std::string> display;
    if (auto item = state.queue.take_item(injected.kind, injected.text)) {
      if (item->display) display.emplace(*item->display);
    }
    transcript().push_user_message(std::move(injected.text), std::move(display));
    return redraw();
  }

  EventResult operator()(ClientEvent::CommandFinished& finished) const {
    return finish_command(finished);
  }

  EventResult operator()(ClientEvent::LiveMessage& live) const { return apply_live_message(live); }

  template <Unclaimed K>
  EventResult operator()(K& /*event*/) const {
    return Effects{};
  }

  EventResult finish_command(ClientEvent::CommandFinished& finished) const;
  EventResult apply_live_message(ClientEvent::LiveMessage& live) const;
};

EventResult EventHandler::finish_command(ClientEvent::CommandFinished& finished) const {
  if (auto effects = finish_queue_command(state, finished)) {
    if (finished.command_type == "pop_queue" && !finished.ok) {
      state.queue.notice = finished.error.value_or(std::string(kQueueRestorationFailedText));
      auto sent = request_queue_state(state, counter);
      if (!sent) return std::unexpected(std::move(sent.error().payload));
      for (Effect& effect : *sent) effects->push_back(std::move(effect));
      effects->emplace_back(Effect::Redraw{});
    }
    return std::move(*effects);
  }
  if (!active_command_matches(finished.command_id, finished.command_type, state.active_command)) {
    return Effects{};
  }
  const ActiveCommandKind kind = state.active_command->kind;
  const bool cancelled = is_cancelled_finish(finished);

  state.compaction_kind = CompactionKind::None;
  if (kind == ActiveCommandKind::Compact && (!finished.ok || !state.context_notice)) {
    state.context_notice =
        status_text(finished.error ? std::string_view(*finished.error) : kCompactionFinishedText);
    state.context_notice_is_error = !finished.ok;
  }

  state.active_command.reset();
  state.pending_approval.reset();
  state.pending_trust.reset();
  state.trust_project_path.reset();
  state.cancel_requested = false;

  Transcript& live = transcript();
  live.finish_active_message();
  live.interrupt_open_calls(finished.ok ? kToolResultMissing
                            : cancelled ? kPromptCancelled
                                        : kCommandFailed);

  state.activity = Activity::None;
  state.run_state = RunState::Idle;

  if (kind == ActiveCommandKind::Init && !finished.ok) {
    if (state.history.session || state.session) state.metadata_refresh_pending = true;
  } else {
    state.metadata_refresh_pending = true;
  }

  std::optional<std::string> init_failure;
  if (!finished.ok && !cancelled) {
    switch (kind) {
      case ActiveCommandKind::Init:
        init_failure = init_failure_text(finished.error);
        break;
      case ActiveCommandKind::Prompt:
        state.last_prompt_error =
            status_text(finished.error ? std::string_view(*finished.error) : kPromptFailedText);
        break;
      case ActiveCommandKind::Compact:
        break;
    }
  }

  Effects effects;
  if (init_failure) {
    effects.emplace_back(Effect::SetStatus{std::move(*init_failure)});
    effects.emplace_back(Effect::Redraw{});
  }
  return effects;
}

EventResult EventHandler::apply_live_message(ClientEvent::LiveMessage& live) const {
  ClientEvent& inner = *live.event;
  const std::string& origin = live.message_entry_id;

  if (const auto* ended = inner.get_if<ClientEvent::ToolExecutionEnded>()) {
    if (const auto card = state.transcript->entry_for_call(ended->call_key)) {
      transcript().record_entry_origin(*card, origin);
    }
    return redraw();
  }
  if (const auto* completed = inner.get_if<ClientEvent::MessageCompleted>()) {
    Transcript& writable = transcript();
    if (const auto entry = writable.complete_assistant_message(transcript_turn(completed->turn),
                                                               completed->content)) {
      writable.record_entry_origin(*entry, origin);
    }
    writable.record_call_origins(origin, live.tool_call_keys);
    return redraw();
  }
  if (const auto* result = inner.get_if<ClientEvent::ToolResult>()) {
    Transcript& writable = transcript();
    const std::uint64_t card = writable.apply_tool_result(*result->result);
    writable.close_card_call(card, result->result->call_key);
    writable.record_entry_origin(card, origin);
    return redraw();
  }
  if (inner.kind() == ClientEventKind::QueueMessageInjected) {
    auto nested = apply_event(state, std::move(inner), counter);
    if (!nested) return nested;
    if (const auto user = state.transcript->last_user_entry_id()) {
      transcript().record_entry_origin(*user, origin);
    }
    return redraw();
  }
  if (const auto* other = inner.get_if<ClientEvent::Other>();
      other && other->type == "agent.started") {
    if (const auto user = state.transcript->last_user_entry_id()) {
      transcript().record_entry_origin(*user, origin);
    }
    return redraw();
  }
  return apply_event(state, std::move(inner), counter);
}

// Every action kind has its own line; a kind whose handler is not connected stops the program.
struct ActionHandler {
  AppState& state;
  std::uint64_t& counter;

  using Result = std::expected<Effects, ReducerError>;

  // A handler whose only failure is a command builder's text.
  static Result from_builder(std::expected<Effects, std::string> result) {
    if (!result) return std::unexpected(ReducerError::invalid_command(std::move(result.error())));
    return std::move(*result);
  }

  template <class K>
  [[noreturn]] static void unwired(const K& /*action*/) {
    not_wired(action_kind<K>());
  }

  Result operator()(Action::SubmitPrompt& a) const { unwired(a); }
  Result operator()(Action::SubmitPromptWithDisplay& a) const { unwired(a); }
  Result operator()(Action::InitProject& a) const { unwired(a); }
  Result operator()(Action::RequestSkills& a) const { unwired(a); }
  Result operator()(Action::RequestMcpStatus& a) const { unwired(a); }
  Result operator()(Action::RequestPermissions& a) const { unwired(a); }
  Result operator()(Action::SetProjectDiscovery& a) const { unwired(a); }
  Result operator()(Action::RefreshMetadata& a) const { unwired(a); }
  Result operator()(Action::SetAutoCompaction& a) const { unwired(a); }
  Result operator()(Action::Compact& a) const { unwired(a); }
  Result operator()(Action::Steer& a) const {
    return enqueue(state, counter, QueueKind::Steering, std::move(a.text), std::nullopt);
  }
  Result operator()(Action::SteerWithDisplay& a) const {
    return enqueue(state, counter, QueueKind::Steering, std::move(a.text), std::move(a.display));
  }
  Result operator()(Action::FollowUp& a) const {
    return enqueue(state, counter, QueueKind::FollowUp, std::move(a.text), std::nullopt);
  }
  Result operator()(Action::FollowUpWithDisplay& a) const {
    return enqueue(state, counter, QueueKind::FollowUp, std::move(a.text), std::move(a.display));
  }
  Result operator()(Action::RestoreQueuedItem& /*action*/) const {
    return restore_queued_item(state, counter);
  }
  Result operator()(Action::ChangeQueue& a) const {
    return queue_management::request_change(state, counter, a.change, a.token);
  }
  Result operator()(Action::RefreshQueue& /*action*/) const {
    return refresh_queue(state, counter);
  }
  Result operator()(Action::RequestLatestMessages& a) const { unwired(a); }
  Result operator()(Action::OpenConnectionPanel& /*action*/) const {
    Effects effects;
    effects.emplace_back(Effect::OpenConnectionPanel{state.connection_providers});
    effects.emplace_back(Effect::Redraw{});
    return effects;
  }
  Result operator()(Action::RefreshConnectionCatalog& a) const { unwired(a); }
  Result operator()(Action::RequestModelCatalog& a) const { unwired(a); }
  Result operator()(Action::RequestCommands& /*action*/) const {
    return from_builder(request_commands(state, counter));
  }
  Result operator()(Action::RequestState& /*action*/) const {
    return from_builder(request_state(state, counter));
  }
  Result operator()(Action::SetMode& a) const {
    return from_builder(command_controls::set_mode(state, a.mode, counter));
  }
  Result operator()(Action::OpenModelPicker& a) const { unwired(a); }
  Result operator()(Action::ConfigureModel& a) const { unwired(a); }
  Result operator()(Action::ModelRequestUnsent& a) const { unwired(a); }
  Result operator()(Action::StoreApiKey& a) const { unwired(a); }
  Result operator()(Action::DisconnectProvider& a) const { unwired(a); }
  Result operator()(Action::BeginDeviceCode& a) const { unwired(a); }
  Result operator()(Action::CancelConnectionRequest& a) const { unwired(a); }
  Result operator()(Action::RequestSessions& a) const { unwired(a); }
  Result operator()(Action::SearchSessions& a) const { unwired(a); }
  Result operator()(Action::SelectSession& a) const { unwired(a); }
  Result operator()(Action::NewSession& a) const { unwired(a); }
  Result operator()(Action::SetSessionName& a) const { unwired(a); }
  Result operator()(Action::CloneSession& a) const { unwired(a); }
  Result operator()(Action::ForkSession& a) const { unwired(a); }
  Result operator()(Action::RequestSessionTree& a) const { unwired(a); }
  Result operator()(Action::NavigateSessionTree& a) const { unwired(a); }
  Result operator()(Action::UnrevertSessionTree& a) const { unwired(a); }
  Result operator()(Action::SessionHistoryUnsent& a) const { unwired(a); }
  Result operator()(Action::MetadataRefreshUnsent& a) const { unwired(a); }
  Result operator()(Action::StatsRequestUnsent& a) const { unwired(a); }
  Result operator()(Action::HistoryBefore& a) const { unwired(a); }
  Result operator()(Action::ContinueHistoryProjection& a) const { unwired(a); }
  Result operator()(Action::HistoryAfter& a) const { unwired(a); }
  Result operator()(Action::HistoryLatest& a) const { unwired(a); }
  Result operator()(Action::RequestExactDetail& a) const { unwired(a); }
  Result operator()(Action::DropExactDetail& /*action*/) const {
    state.history.exact_detail.reset();
    return redraw();
  }
  Result operator()(Action::AnswerApproval& a) const { unwired(a); }
  Result operator()(Action::AnswerTrust& a) const { unwired(a); }
  Result operator()(Action::DenyPendingDecision& a) const { unwired(a); }
  Result operator()(Action::Event& action) const {
    return from_builder(apply_event(state, std::move(action.event), counter));
  }
  Result operator()(Action::ConnectionClosed& /*action*/) const { return close_connection(); }

  Result close_connection() const {
    state.model_request = ModelRequest{};
    state.mode_request.reset();
    state.state_request.reset();
    state.commands_request.reset();
    state.queue.clear_item_texts();
    for (auto& [id, submission] : state.queue_submissions) submission.display.reset();
    state.run_state = RunState::Closed;
    Transcript& live = Transcript::make_mut(state.transcript);
    live.finish_active_message();
    live.interrupt_open_calls(kEventStreamClosed);
    Effects effects;
    effects.emplace_back(Effect::Redraw{});
    effects.emplace_back(Effect::StreamClosed{});
    return effects;
  }
};

}  // namespace

bool active_command_matches(std::string_view command_id, std::string_view command_type,
                            const std::optional<ActiveCommand>& active) noexcept {
  return active.has_value() && active->command_id == command_id &&
         active_command_type(active->kind) == command_type;
}

std::string init_failure_text(const std::optional<std::string>& error) {
  std::string text(kInitFailurePrefix);
  text += error ? std::string_view(*error) : kUnknownBackendError;
  return status_text(text);
}

bool model_configuration_changed(const AppState& state,
                                 const ClientEvent::ProjectConfigApplied& applied) noexcept {
  return !state.provider || *state.provider != applied.provider || state.model != applied.model;
}

void not_wired(std::size_t action_kind) {
  protocol::fatal("reducer has no handler for action kind", std::to_string(action_kind));
}

std::expected<Effects, std::string> apply_event(AppState& state, ClientEvent event,
                                                std::uint64_t& counter) {
  if (auto taken = offer_to_chain(state, event, counter)) return std::move(*taken);
  return std::visit(EventHandler{state, counter}, event.value);
}

std::expected<Effects, ReducerError> reduce(AppState& state, Action action,
                                            std::uint64_t& counter) {
  auto effects = std::visit(ActionHandler{state, counter}, action.value);
  if (!effects) return effects;
  // The owed statistics request and then the project-file request join every successful result
  // here, after the handler's own effects.
  return effects;
}

}  // namespace nimb::tui::reducer
