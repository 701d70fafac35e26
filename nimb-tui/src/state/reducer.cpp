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
#include "state/connection.hpp"
#include "state/context.hpp"
#include "state/decisions.hpp"
#include "state/discovery.hpp"
#include "state/effect_lists.hpp"
#include "state/history_replies.hpp"
#include "state/model_selection.hpp"
#include "state/prompt_submission.hpp"
#include "state/queue.hpp"
#include "state/session_replies.hpp"
#include "state/session_requests.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer {
namespace {

using EventResult = std::expected<Effects, std::string>;

// Turns a builder's ProtocolError into the plain text that an EventResult carries as its refusal.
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

// The chain walker offers an event to the places in this order. The first place that answers Taken
// or Refused ends the walk. Reordering entries therefore changes which sub-reducer wins an event
// that two of them would take.
constexpr std::array kChain = {
    ChainPlace::Queue,   ChainPlace::ProjectFiles,    ChainPlace::Discovery,
    ChainPlace::Context, ChainPlace::CommandControls, ChainPlace::ModelSelection,
    ChainPlace::History, ChainPlace::Sessions,        ChainPlace::Connection,
};

// A place whose sub-reducer is not connected answers not mine.
SubReply offer(ChainPlace place, AppState& state, const ClientEvent& event, std::uint64_t& counter,
               hydration_profile::StageTimer timer) {
  // Most places return a SubReply themselves. Project files and connection return an optional of
  // effects, which is turned into Taken or NotMine here. Only some places receive the counter for
  // minting command ids, and only history and sessions receive the stage timer.
  switch (place) {
    case ChainPlace::Queue:
      return queue_management::apply_event(state, event, counter);
    case ChainPlace::ProjectFiles:
      // An engaged optional means project discovery took the event and these are its effects. An
      // empty one means the event was not its own.
      if (auto effects = state.project_discovery.apply_event(event)) {
        return SubReply::taken(std::move(*effects));
      }
      return SubReply::not_mine();
    case ChainPlace::Discovery:
      return discovery::apply_event(state, event);
    case ChainPlace::Context:
      return context::apply_event(state, event, counter);
    case ChainPlace::CommandControls:
      return command_controls::apply_reply(state, event, counter);
    case ChainPlace::ModelSelection:
      return model_selection::apply_event(state, event, counter);
    case ChainPlace::Connection:
      // This follows the same pattern as project files: a value means the connection reply was
      // taken, and empty means it was not this place's event.
      if (auto effects = apply_connection_reply(state, event)) {
        return SubReply::taken(std::move(*effects));
      }
      return SubReply::not_mine();
    case ChainPlace::History:
      // History and session replies run their hydration stages on the caller's timer.
      return apply_history_reply(state, event, timer);
    case ChainPlace::Sessions:
      return apply_session_reply(state, event, counter, timer);
      return SubReply::not_mine();
  }
  return SubReply::not_mine();
}

// What follows a reply that a place took: the history and connection places owe a request once
// their slot is free again; the others add nothing.
EventResult after_taken(ChainPlace place, AppState& state, std::uint64_t& counter,
                        Effects effects) {
  // This runs only after a place answered Taken, with that place's effects. It may append one
  // follow-up request built with the same counter.
  switch (place) {
    case ChainPlace::Connection:
      // The catalog is requested again only once the connection slot is back to ConnectionIdle and
      // a catalog is still wanted. If that builder fails, its error is returned and the effects of
      // the taken reply are discarded.
      if (std::holds_alternative<ConnectionIdle>(state.connection) &&
          state.connection_catalog_wanted) {
        auto owed = rerequest_connection_catalog(state, counter);
        if (!owed) return owed;
        append_effects(effects, std::move(*owed));
      }
      return effects;
    case ChainPlace::History:
      // A refresh still owed once the history slot is free goes out now.
      if (state.metadata_refresh_pending && !state.stats_request && !state.history_request) {
        auto refresh = request_latest_history(state, counter);
        if (!refresh) return refresh;
        append_effects(effects, std::move(*refresh));
      }
      return effects;
    // These places owe no follow-up request, so their effects pass through unchanged.
    case ChainPlace::Queue:
    case ChainPlace::ProjectFiles:
    case ChainPlace::Discovery:
    case ChainPlace::Context:
    case ChainPlace::CommandControls:
    case ChainPlace::ModelSelection:
    case ChainPlace::Sessions:
      return effects;
  }
  return effects;
}

// The answer of the first place that takes the event, or none when no place does.
std::optional<EventResult> offer_to_chain(AppState& state, const ClientEvent& event,
                                          std::uint64_t& counter,
                                          hydration_profile::StageTimer timer) {
  // NotMine moves on to the next place. Refused ends the walk with the builder's text. Taken ends
  // it with the place's effects plus anything after_taken owes.
  for (const ChainPlace place : kChain) {
    SubReply reply = offer(place, state, event, counter, timer);
    switch (reply.kind) {
      case SubReply::Kind::NotMine:
        continue;
      case SubReply::Kind::Refused:
        return std::unexpected(std::move(reply.error));
      case SubReply::Kind::Taken:
        return after_taken(place, state, counter, std::move(reply.effects));
    }
  }
  // The empty optional tells apply_event that no place took the event, so the EventHandler visitor
  // handles it instead.
  return std::nullopt;
}

// True when K is the same type as at least one of Ks, by a fold over is_same_v.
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

// The transcript keys turns as std::int64_t, while events carry std::uint64_t. The value is
// converted with a plain static_cast.
std::int64_t transcript_turn(std::uint64_t turn) noexcept {
  return static_cast<std::int64_t>(turn);
}

// A finish counts as cancelled only when it failed and carries error text starting with
// kCancelledErrorPrefix. A failure with no error text is an ordinary failure.
bool is_cancelled_finish(const ClientEvent::CommandFinished& finished) noexcept {
  return !finished.ok && finished.error && finished.error->starts_with(kCancelledErrorPrefix);
}

// Visitor over ClientEvent's alternatives, used only when no chain place took the event. It holds
// the state and the command-id counter by reference, so any id minted here advances the App's
// counter.
struct EventHandler {
  AppState& state;
  std::uint64_t& counter;
  hydration_profile::StageTimer timer;

  // Every transcript edit goes through make_mut. Read-only lookups further down, such as
  // entry_for_call, use state.transcript directly.
  Transcript& transcript() const { return Transcript::make_mut(state.transcript); }

  EventResult operator()(ClientEvent::MessageStarted& started) const {
    transcript().begin_assistant_message(transcript_turn(started.turn));
    return redraw();
  }

  EventResult operator()(ClientEvent::MessageDelta& delta) const {
    // Text and thinking deltas are appended to separate parts of the turn's assistant message.
    // Other content yields no effects, not even a redraw.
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
    // The card id returned here is tied to the call key, so later results and live execution ends
    // for that call can find the same card.
    const std::uint64_t card = live.start_tool_call(call.request);
    live.record_call_origin(card, call.request.call_key);
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolApprovalRequested& requested) const {
    transcript().request_tool_approval(requested.request);
    // While a cancel is in progress, an approval request is denied at once with
    // kCancellingApprovalReason instead of being asked. The request is still recorded in the
    // transcript first. On a builder failure, pending_approval is left untouched.
    if (state.cancel_requested) {
      const std::string id = next_command_id(counter, CommandKind::Approval);
      auto command = protocol::approval_command(id, requested.call_id, false,
                                                kCancellingApprovalReason, std::nullopt);
      if (!command) return std::unexpected(builder_text(command.error()));
      state.pending_approval.reset();
      return send_and_redraw(std::move(*command));
    }
    ask_question(state, std::move(requested));
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolApprovalResolved& resolved) const {
    // The optional reason is passed as a string_view into the event's own string, which lives for
    // the whole call.
    transcript().resolve_tool_approval(
        resolved.call_key, resolved.approved,
        resolved.reason ? std::optional<std::string_view>(*resolved.reason) : std::nullopt);
    withdraw_approval(state, resolved.call_key);
    return redraw();
  }

  EventResult operator()(ClientEvent::ToolResult& result) const {
    Transcript& live = transcript();
    // The card that apply_tool_result returns is closed for this call key, pairing with the card
    // that start_tool_call opened.
    const std::uint64_t card = live.apply_tool_result(*result.result);
    live.close_card_call(card, result.result->call_key);
    return redraw();
  }

  EventResult operator()(ClientEvent::TrustRequested& requested) const {
    // This is the same cancel shortcut as for approvals. The trust request is declined with
    // kCancellingTrustReason and the last builder argument set to true, and both the pending trust
    // and the project path are cleared. Unlike approvals, nothing is written to the transcript.
    if (state.cancel_requested) {
      const std::string id = next_command_id(counter, CommandKind::Trust);
      auto command =
          protocol::trust_command(id, requested.request_id, false, kCancellingTrustReason, true);
      if (!command) return std::unexpected(builder_text(command.error()));
      state.pending_trust.reset();
      state.trust_project_path.reset();
      return send_and_redraw(std::move(*command));
    }
    ask_question(state, std::move(requested));
    return redraw();
  }

  EventResult operator()(ClientEvent::TrustResolved& resolved) const {
    // When withdraw_trust returns false, no redraw is emitted.
    if (!withdraw_trust(state, resolved.request_id)) return Effects{};
    return redraw();
  }

  EventResult operator()(ClientEvent::ProjectConfigApplied& applied) const {
    // The comparison runs before provider and model are overwritten. For example, an unchanged
    // provider with a different model invalidates the stats.
    if (model_configuration_changed(state, applied)) context::invalidate_stats(state);
    state.provider = std::move(applied.provider);
    state.model = std::move(applied.model);
    state.effort = std::move(applied.effort);
    // The new configuration may change the providers' connections, the model catalog and the
    // commands on offer.
    auto effects = rerequest_connection_catalog(state, counter);
    // Each of the three request builders can fail. The first failure returns its text and discards
    // the effects gathered so far, although provider, model and effort have already been replaced.
    if (!effects) return effects;
    auto models = model_selection::refresh_after_reply(state, counter);
    if (!models) return models;
    append_effects(*effects, std::move(*models));
    // request_commands is called with no commands request outstanding, so a new one is built even
    // if an earlier one was still in flight.
    state.commands_request.reset();
    auto commands = request_commands(state, counter);
    if (!commands) return commands;
    append_effects(*effects, std::move(*commands));
    return effects;
  }

  EventResult operator()(ClientEvent::Error& error) const {
    // During a compaction, the error becomes the context notice flagged as an error instead of a
    // status line. finish_command keeps that notice when the compaction later finishes ok.
    if (state.active_command && state.active_command->kind == ActiveCommandKind::Compact) {
      state.context_notice = std::move(error.message);
      state.context_notice_is_error = true;
      return redraw();
    }
    Effects effects;
    // Outside a compaction, the error message is appended to the status area and the view redraws.
    effects.emplace_back(Effect::AppendStatus{std::move(error.message)});
    effects.emplace_back(Effect::Redraw{});
    return effects;
  }

  EventResult operator()(ClientEvent::QueueUpdated& report) const {
    // The queue report is applied and the view always redraws.
    apply_queue_update(state, std::move(report));
    return redraw();
  }

  EventResult operator()(ClientEvent::QueueItemsRemoved& report) const {
    // Removal reports return whatever effects apply_queue_items_removed produces, possibly with no
    // redraw.
    return apply_queue_items_removed(state, std::move(report));
  }

  EventResult operator()(ClientEvent::QueueMessageInjected& injected) const {
    std::optional<std::string> display;
    // take_item looks up a queued item by kind and injected text to recover its display form. When
    // no item matches, or it had no display, the user message is pushed without one.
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

  // Each event type in Unclaimed resolves here with no effects. An alternative that is neither
  // handled above nor listed makes the std::visit in apply_event fail to compile.
  template <Unclaimed K>
  EventResult operator()(K& /*event*/) const {
    return Effects{};
  }

  EventResult finish_command(ClientEvent::CommandFinished& finished) const;
  EventResult apply_live_message(ClientEvent::LiveMessage& live) const;
};

EventResult EventHandler::finish_command(ClientEvent::CommandFinished& finished) const {
  // Queue commands are settled first by finish_queue_command. A failed pop_queue additionally sets
  // the queue notice to the error, or to kQueueRestorationFailedText, and asks for the queue state
  // again, followed by a redraw.
  if (auto effects = finish_queue_command(state, finished)) {
    if (finished.command_type == "pop_queue" && !finished.ok) {
      state.queue.notice = finished.error.value_or(std::string(kQueueRestorationFailedText));
      auto sent = request_queue_state(state, counter);
      // Only the payload of request_queue_state's error is carried as the refusal text.
      if (!sent) return std::unexpected(std::move(sent.error().payload));
      for (Effect& effect : *sent) effects->push_back(std::move(effect));
      effects->emplace_back(Effect::Redraw{});
    }
    return std::move(*effects);
  }
  // Any other finish must match both the id and the type of the active command. A finish for no
  // command, or for another command, is ignored with no effects.
  if (!active_command_matches(finished.command_id, finished.command_type, state.active_command)) {
    return Effects{};
  }
  const ActiveCommandKind kind = state.active_command->kind;
  const bool cancelled = is_cancelled_finish(finished);

  state.compaction_kind = CompactionKind::None;
  // A compaction that failed, or succeeded without an earlier notice, gets a notice: the error
  // text, or kCompactionFinishedText. A successful compaction keeps a notice set earlier by an
  // Error event.
  if (kind == ActiveCommandKind::Compact && (!finished.ok || !state.context_notice)) {
    state.context_notice = status_text_or(finished.error, kCompactionFinishedText);
    state.context_notice_is_error = !finished.ok;
  }

  // The command's pending approval, trust prompt, waiting decisions and cancel flag are all
  // cleared together with it.
  state.active_command.reset();
  state.pending_approval.reset();
  state.pending_trust.reset();
  state.trust_project_path.reset();
  state.waiting_decisions.clear();
  state.cancel_requested = false;

  Transcript& live = transcript();
  live.finish_active_message();
  // Open tool calls are closed with a reason matching how the command ended. Ok gives
  // kToolResultMissing, a cancelled failure gives kPromptCancelled, and any other failure gives
  // kCommandFailed.
  live.interrupt_open_calls(finished.ok ? kToolResultMissing
                            : cancelled ? kPromptCancelled
                                        : kCommandFailed);

  state.activity = Activity::None;
  state.run_state = RunState::Idle;

  // A failed init marks metadata for refresh only when a session is already known in history or
  // state. Every other finish marks it.
  if (kind == ActiveCommandKind::Init && !finished.ok) {
    if (state.history.session || state.session) state.metadata_refresh_pending = true;
  } else {
    state.metadata_refresh_pending = true;
  }

  std::optional<std::string> init_failure;
  // Cancelled failures record no error text. A failed init produces a status line, and a failed
  // prompt is kept as last_prompt_error. A failed compaction already received its notice above.
  if (!finished.ok && !cancelled) {
    switch (kind) {
      case ActiveCommandKind::Init:
        init_failure = init_failure_text(finished.error);
        break;
      case ActiveCommandKind::Prompt:
        state.last_prompt_error = status_text_or(finished.error, kPromptFailedText);
        break;
      case ActiveCommandKind::Compact:
        break;
    }
  }

  // The refresh flag is passed to the stats request. The init failure's status and redraw are
  // appended only when that request built, so a builder failure also drops the init failure
  // message.
  auto effects = context::request_stats(state, state.metadata_refresh_pending, counter);
  if (effects && init_failure) {
    append_effects(*effects, status_and_redraw(std::move(*init_failure)));
  }
  return effects;
}

EventResult EventHandler::apply_live_message(ClientEvent::LiveMessage& live) const {
  // A live message wraps an inner event together with the id of the message entry it came from.
  // The branches below apply the inner event and record that id as the origin of the transcript
  // entries it touched.
  ClientEvent& inner = *live.event;
  const std::string& origin = live.message_entry_id;

  if (const auto* ended = inner.get_if<ClientEvent::ToolExecutionEnded>()) {
    // A tool execution end only tags the card found by call key. With no such card it just
    // redraws.
    if (const auto card = state.transcript->entry_for_call(ended->call_key)) {
      transcript().record_entry_origin(*card, origin);
    }
    return redraw();
  }
  if (const auto* completed = inner.get_if<ClientEvent::MessageCompleted>()) {
    Transcript& writable = transcript();
    // The content is passed without a move, unlike the plain MessageCompleted handler. The origin
    // is recorded on the returned entry, if any, and on each listed tool-call key.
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
  // An injected queue message goes through the full apply_event path, chain included. Afterwards
  // the newest user entry receives the origin.
  if (inner.kind() == ClientEventKind::QueueMessageInjected) {
    auto nested = apply_event(state, std::move(inner), counter, timer);
    if (!nested) return nested;
    if (const auto user = state.transcript->last_user_entry_id()) {
      transcript().record_entry_origin(*user, origin);
    }
    return redraw();
  }
  // An Other event of type agent.started only tags the newest user entry. Other Other events fall
  // through to apply_event below.
  if (const auto* other = inner.get_if<ClientEvent::Other>();
      other && other->type == "agent.started") {
    if (const auto user = state.transcript->last_user_entry_id()) {
      transcript().record_entry_origin(*user, origin);
    }
    return redraw();
  }
  // Any other inner event is applied as if it had arrived alone, and no origin is recorded.
  return apply_event(state, std::move(inner), counter, timer);
}

// Every action kind has its own line.
struct ActionHandler {
  AppState& state;
  std::uint64_t& counter;
  hydration_profile::StageTimer timer;

  using Result = std::expected<Effects, ReducerError>;

  // A handler whose only failure is a command builder's text.
  static Result from_builder(std::expected<Effects, std::string> result) {
    // Wraps a builder's text refusal as ReducerError::invalid_command. Handlers that already
    // return a ReducerError are returned as they are.
    if (!result) return std::unexpected(ReducerError::invalid_command(std::move(result.error())));
    return std::move(*result);
  }

  Result operator()(Action::SubmitPrompt& a) const {
    // The plain submit passes no display, while the WithDisplay variant forwards its display text.
    // The steer and follow-up pairs below follow the same split.
    return submit_prompt(state, std::move(a.text), std::nullopt, counter);
  }
  Result operator()(Action::SubmitPromptWithDisplay& a) const {
    return submit_prompt(state, std::move(a.text), std::move(a.display), counter);
  }
  Result operator()(Action::InitProject& /*action*/) const { return init_project(state, counter); }
  Result operator()(Action::RequestSkills& /*action*/) const {
    return from_builder(discovery::request_skills(state, counter));
  }
  Result operator()(Action::RequestMcpStatus& /*action*/) const {
    return from_builder(discovery::request_mcp_status(state, counter));
  }
  Result operator()(Action::RequestPermissions& a) const {
    return from_builder(discovery::request_permissions(state, a.request, counter));
  }
  Result operator()(Action::SetProjectDiscovery& a) const {
    state.project_discovery.set_active(a.on);
    return file_snapshot_changed();
  }
  Result operator()(Action::RefreshMetadata& /*action*/) const {
    return request_metadata_refresh(state);
  }
  Result operator()(Action::SetAutoCompaction& a) const {
    return from_builder(context::set_auto_compaction(state, a.enabled, counter));
  }
  Result operator()(Action::Compact& a) const {
    return from_builder(context::compact(state, std::move(a.instructions), counter));
  }
  Result operator()(Action::Steer& a) const {
    // Steering and follow-up share enqueue and differ only in the QueueKind passed.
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
  Result operator()(Action::RequestLatestMessages& /*action*/) const {
    return request_latest_messages(state, counter);
  }
  Result operator()(Action::OpenConnectionPanel& /*action*/) const {
    Effects effects;
    // The panel receives the connection_providers held at the moment of the action.
    effects.emplace_back(Effect::OpenConnectionPanel{state.connection_providers});
    effects.emplace_back(Effect::Redraw{});
    return effects;
  }
  Result operator()(Action::RefreshConnectionCatalog& /*action*/) const {
    return refresh_connection_catalog(state, counter);
  }
  Result operator()(Action::RequestModelCatalog& /*action*/) const {
    return from_builder(model_selection::request_catalog(state, counter));
  }
  Result operator()(Action::RequestCommands& /*action*/) const {
    return from_builder(request_commands(state, counter));
  }
  Result operator()(Action::RequestState& /*action*/) const {
    return from_builder(request_state(state, counter));
  }
  Result operator()(Action::SetMode& a) const {
    return from_builder(command_controls::set_mode(state, a.mode, counter));
  }
  Result operator()(Action::OpenModelPicker& /*action*/) const {
    return from_builder(model_selection::open_picker(state, counter));
  }
  Result operator()(Action::ConfigureModel& a) const {
    return from_builder(model_selection::apply_selection(state, a.configuration, counter));
  }
  Result operator()(Action::ModelRequestUnsent& a) const {
    return model_selection::abandon_request(state, a.command_id, std::move(a.status));
  }
  Result operator()(Action::StoreApiKey& a) const {
    return store_api_key(state, a.provider, std::move(a.key), counter);
  }
  Result operator()(Action::DisconnectProvider& a) const {
    return disconnect_provider(state, a.provider, counter);
  }
  Result operator()(Action::BeginDeviceCode& a) const {
    return begin_device_code(state, a.provider, counter);
  }
  Result operator()(Action::CancelConnectionRequest& /*action*/) const {
    return cancel_connection_request(state, counter);
  }
  Result operator()(Action::RequestSessions& /*action*/) const {
    return request_sessions(state, counter, {}, std::nullopt);
  }
  Result operator()(Action::SearchSessions& a) const {
    return request_sessions(state, counter, a.query, a.cursor);
  }
  Result operator()(Action::SelectSession& a) const {
    return select_session(state, counter, std::move(a.session_id));
  }
  Result operator()(Action::NewSession& /*action*/) const { return new_session(state, counter); }
  Result operator()(Action::SetSessionName& a) const {
    return set_session_name(state, counter, a.name);
  }
  Result operator()(Action::CloneSession& /*action*/) const {
    return clone_session(state, counter);
  }
  Result operator()(Action::ForkSession& a) const {
    return fork_session(state, counter, std::move(a.entry_id));
  }
  Result operator()(Action::RequestSessionTree& a) const {
    return request_session_tree(state, counter, std::move(a.cursor));
  }
  Result operator()(Action::NavigateSessionTree& a) const {
    return navigate_session_tree(state, counter, std::move(a.entry_id));
  }
  Result operator()(Action::UnrevertSessionTree& /*action*/) const {
    return unrevert_session_tree(state, counter);
  }
  Result operator()(Action::SessionHistoryUnsent& a) const {
    return abandon_session_history(state, a.command_id, a.frame_limit);
  }
  Result operator()(Action::MetadataRefreshUnsent& a) const {
    return abandon_metadata_refresh(state, a.command_id, a.frame_limit);
  }
  Result operator()(Action::StatsRequestUnsent& a) const {
    // A stats request that could not be sent is finished as failed with kStatsTooLargeText.
    return from_builder(context::finish_stats_request(
        state, a.command_id, false, std::string(context::kStatsTooLargeText), counter));
  }
  Result operator()(Action::HistoryBefore& /*action*/) const {
    return request_history_before(state, counter);
  }
  Result operator()(Action::ContinueHistoryProjection& /*action*/) const {
    return continue_history_projection(state, counter);
  }
  Result operator()(Action::HistoryAfter& /*action*/) const {
    return request_history_after(state, counter);
  }
  Result operator()(Action::HistoryLatest& /*action*/) const {
    return request_history_latest(state, counter);
  }
  Result operator()(Action::RequestExactDetail& a) const {
    return request_session_entry_history(state, counter, a.entry_id);
  }
  Result operator()(Action::DropExactDetail& /*action*/) const {
    // Only local state is cleared, and no command is sent.
    state.history.exact_detail.reset();
    return redraw();
  }
  Result operator()(Action::AnswerApproval& a) const {
    return answer_approval(state, a.call_id, a.approved, std::move(a.reason), a.scope, counter);
  }
  Result operator()(Action::AnswerTrust& a) const {
    return answer_trust(state, a.request_id, a.trusted, std::move(a.reason), a.transient, counter);
  }
  Result operator()(Action::DenyPendingDecision& /*action*/) const {
    return deny_pending_decision(state, counter);
  }
  Result operator()(Action::Event& action) const {
    // Backend events go through apply_event. Its string refusal becomes invalid_command.
    return from_builder(apply_event(state, std::move(action.event), counter, timer));
  }
  Result operator()(Action::ConnectionClosed& /*action*/) const { return close_connection(); }

  // Clears the session requests, closes the skills, MCP and permissions slots and resets the other
  // request slots. It also drops queued item texts and submission displays, and ends the
  // transcript's open message and calls with kEventStreamClosed. The active command and queue
  // items are not cleared. Redraw comes before StreamClosed.
  Result close_connection() const {
    state.clear_session_requests();
    state.skills_slot.close();
    state.mcp_slot.close();
    state.permissions_slot.close();
    state.project_discovery.reset();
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
  // The type is derived from the active command's kind, so a finish with the right id but another
  // type does not match.
  return active.has_value() && active->command_id == command_id &&
         active_command_type(active->kind) == command_type;
}

// For example, the error "disk full" gives "Project initialization failed: disk full", which is
// then passed through status_text.
std::string init_failure_text(const std::optional<std::string>& error) {
  std::string text(kInitFailurePrefix);
  text += error ? std::string_view(*error) : kUnknownBackendError;
  return status_text(text);
}

bool model_configuration_changed(const AppState& state,
                                 const ClientEvent::ProjectConfigApplied& applied) noexcept {
  // With no provider in the state, the configuration always counts as changed. Otherwise a
  // differing provider or model makes it count as changed.
  return !state.provider || *state.provider != applied.provider || state.model != applied.model;
}

std::expected<Effects, std::string> apply_event(AppState& state, ClientEvent event,
                                                std::uint64_t& counter,
                                                hydration_profile::StageTimer timer) {
  // The chain sees the event by const reference, so it is still whole when no place takes it.
  // EventHandler then visits it and may move from its members.
  if (auto taken = offer_to_chain(state, event, counter, timer)) return std::move(*taken);
  return std::visit(EventHandler{state, counter, timer}, event.value);
}

std::expected<Effects, ReducerError> reduce(AppState& state, Action action, std::uint64_t& counter,
                                            hydration_profile::StageTimer timer) {
  auto effects = std::visit(ActionHandler{state, counter, timer}, action.value);
  if (!effects) return effects;
  // The owed statistics request and then the project-file request join every successful result,
  // after the handler's own effects.
  if (context::stats_request_owed(state)) {
    auto stats = context::request_stats(state, false, counter);
    if (!stats) return std::unexpected(ReducerError::invalid_command(std::move(stats.error())));
    append_effects(*effects, std::move(*stats));
  }
  // Project files are requested after every successful action. A builder failure here turns the
  // whole result into invalid_command even though the handler itself succeeded.
  auto files = request_project_files(state, counter);
  if (!files) return std::unexpected(ReducerError::invalid_command(std::move(files.error())));
  append_effects(*effects, std::move(*files));
  return effects;
}

}  // namespace nimb::tui::reducer
