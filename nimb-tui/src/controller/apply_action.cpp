// Applying actions: the dry run that refuses a command too large to send before anything changes,
// and the one door through which an action changes the running application, keeping the views
// consistent with the new state before the effects run.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "controller/command_sink.hpp"
#include "controller/decision_keys.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "render/layout_cache.hpp"
#include "state/command_ids.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {

namespace {

constexpr std::size_t kMaxSelectedSessionIdBytes = 4096;
// What a refused action is called when its caller gave it no name of its own.
constexpr std::string_view kCommandLabel = "command";

// An owned copy of the action for the dry run.
Action clone_action(const Action& action) {
  return std::visit(
      [](const auto& kind) -> Action {
        using K = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, Action::Event>) {
          return Action::Event{kind.event.clone()};
        } else {
          return K(kind);
        }
      },
      action.value);
}

// The label of the dry run an incoming event needs: an approval or trust request that arrives
// after a cancellation is denied at once, by a command that must fit. The event's own kind is
// tested, so one wrapped with its message entry id needs none.
std::optional<std::string_view> automatic_denial_label(const Action& action,
                                                       const AppState& state) {
  const auto* event = action.get_if<Action::Event>();
  if (event == nullptr || !state.cancel_requested) return std::nullopt;
  switch (event->event.kind()) {
    case ClientEventKind::ToolApprovalRequested:
      return "automatic approval denial";
    case ClientEventKind::TrustRequested:
      return "automatic trust denial";
    default:
      return std::nullopt;
  }
}

// The label of the dry run of an answer to the pending decision, none for any other action.
std::optional<std::string_view> decision_answer_label(const Action& action,
                                                      const std::optional<DecisionId>& decision) {
  if (!decision) return std::nullopt;
  if (action.get_if<Action::AnswerApproval>() != nullptr) return "approval response";
  if (action.get_if<Action::AnswerTrust>() != nullptr) return "trust response";
  if (action.get_if<Action::DenyPendingDecision>() != nullptr) {
    return decision->kind == DecisionId::Kind::Approval ? "approval denial" : "trust denial";
  }
  return std::nullopt;
}

template <class K>
bool has_effect(const Effects& effects) {
  for (const auto& effect : effects) {
    if (effect.get_if<K>() != nullptr) return true;
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::string>, FrontendError> App::preflight_action(
    const Action& action, std::string_view label, Measured measured) const {
  if (const auto* select = action.get_if<Action::SelectSession>();
      select != nullptr && !select->session_id.empty() &&
      select->session_id.size() <= kMaxSelectedSessionIdBytes) {
    // The history request that follows a selection takes the id after the selection's own.
    auto history = protocol::get_messages_latest_command(
        command_id_ahead(command_counter, CommandKind::GetMessages, 2), select->session_id);
    if (!history) return std::unexpected(FrontendError::protocol({std::move(history.error())}));
    const std::size_t length = protocol::command_frame_size(*history);
    if (length > commands_.frame_limit()) {
      return "Skipped session selection: its " + std::to_string(length) +
             "-byte get_messages frame exceeds the negotiated " +
             std::to_string(commands_.frame_limit()) + "-byte limit; selection was not sent.";
    }
  }

  AppState trial = state.clone();
  std::uint64_t counter = command_counter;
  auto reduced = reducer::reduce(trial, clone_action(action), counter);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  for (const auto& effect : *reduced) {
    const auto* send = effect.get_if<Effect::Send>();
    if (send == nullptr) continue;
    if (measured == Measured::Unanswered &&
        command_facts(send->command).answer != OversizeAnswer::None) {
      continue;
    }
    const std::size_t length = protocol::command_frame_size(send->command);
    if (length > commands_.frame_limit()) {
      return "Esc/Ctrl-C again exits. Skipped " + std::string(label) + ": its " +
             std::to_string(length) + "-byte RPC frame exceeds the negotiated " +
             std::to_string(commands_.frame_limit()) + "-byte limit; the response remains pending.";
    }
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, FrontendError> App::preflight_automatic_denial(
    const Action& action) const {
  const auto label = automatic_denial_label(action, state);
  if (!label) return std::nullopt;
  return preflight_action(action, *label);
}

std::expected<std::optional<std::string>, FrontendError> App::preflight_decision_answer(
    const Action& action) const {
  const auto label = decision_answer_label(action, pending_decision_id());
  if (!label) return std::nullopt;
  return preflight_action(action, *label);
}

std::expected<bool, FrontendError> App::apply_action(Action action) {
  return quits(apply(std::move(action)));
}

Outcome App::apply(Action action) {
  if (counts_as_applied_event(action)) ++events_applied;

  // Whatever sends a command is tried on a copy first, so that one too large for the negotiated
  // frame, which would otherwise end the run, is refused before anything changes: every action
  // that input starts, and an event that answers a decision at once. The callers that name the
  // refusal their own way have tried it already, and it passes here.
  if (action.get_if<Action::Event>() == nullptr) {
    const auto answer = decision_answer_label(action, pending_decision_id());
    auto refused = preflight_action(action, answer.value_or(kCommandLabel), Measured::Unanswered);
    if (!refused) return std::unexpected(std::move(refused.error()));
    if (*refused && answer) return shown(refuse_for_decision(**refused));
    if (*refused) {
      set_status(**refused);
      return Handled{};
    }
  }
  auto denial = preflight_automatic_denial(action);
  if (!denial) return std::unexpected(std::move(denial.error()));
  if (*denial) return shown(refuse_for_decision(**denial));
  const bool fitted_denial = automatic_denial_label(action, state).has_value();

  const DecisionTarget refused_before = refused_target;
  const std::uint64_t generation_before = state.transcript ? state.transcript->generation() : 0;
  const std::optional<DecisionId> decision_before = pending_decision_id();
  const bool follows_submission = action.get_if<Action::SubmitPrompt>() != nullptr ||
                                  action.get_if<Action::SubmitPromptWithDisplay>() != nullptr ||
                                  action.get_if<Action::InitProject>() != nullptr;

  auto reduced = reducer::reduce(state, std::move(action), command_counter, stage_timer);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  Effects effects = std::move(*reduced);

  // The reducer changed what the screen is drawn from, and its effects need not say all it
  // changed: whatever reached it owes a frame, and one that finds nothing new writes nothing.
  repair_views(follows_submission, effects, fitted_denial, refused_before, generation_before,
               decision_before);

  auto closed = run_effects(std::move(effects));
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (*closed) return Handled{true};

  auto pulled = continue_history_pull();
  if (!pulled) return std::unexpected(std::move(pulled.error()));
  if (!pulled->empty()) {
    closed = run_effects(std::move(*pulled));
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (*closed) return Handled{true};
  }
  if (auto synced = sync_file_picker(); !synced) {
    return std::unexpected(std::move(synced.error()));
  }

  // The key help describes the input owner it was opened for; another owner closes it.
  if (const KeyHelp* help = overlays.find<KeyHelp>(); help && help->context != input_owner()) {
    overlays.close<KeyHelp>();
  }
  return Handled{};
}

void App::repair_views(bool follows_submission, const Effects& effects, bool fitted_denial,
                       const DecisionTarget& refused_before, std::uint64_t generation_before,
                       const std::optional<DecisionId>& decision_before) {
  const bool views_reset = has_effect<Effect::ResetTranscriptViews>(effects);

  // A selection that ended without switching sessions tells the picker why.
  SessionPicker* picker = overlays.find<SessionPicker>();
  if (!state.session_operation && !views_reset && picker && picker->selecting()) {
    std::string_view reason = kSelectionIncompleteText;
    for (const auto& effect : effects) {
      if (const auto* set = effect.get_if<Effect::SetStatus>()) {
        reason = set->text;
        break;
      }
    }
    picker->set_error(reason);
  }

  // What the last frame left for input answered another decision, and a hint on answering it
  // went with it, whether it was answered, withdrawn or ended with the run.
  if (pending_decision_id() != decision_before) {
    forget_drawn_frame();
    decision_highlight.reset();
    overlays.close<KeyHelp>();
    if (status && is_decision_hint(*status)) clear_status();
  }

  for (const auto& effect : effects) {
    const auto* reanchor = effect.get_if<Effect::Reanchor>();
    if (reanchor == nullptr) continue;
    if (!scroll.follow_tail && scroll.anchor && scroll.anchor->entry_id == reanchor->old_entry_id) {
      scroll.anchor = RowAnchor::header(reanchor->new_entry_id);
    }
  }

  HistoryPageDirection direction = HistoryPageDirection::None;
  for (const auto& effect : effects) {
    const auto* page = effect.get_if<Effect::HistoryPageApplied>();
    if (page != nullptr && page->direction != HistoryPageDirection::None) {
      direction = page->direction;
      break;
    }
  }

  if (state.decision_pending()) {
    // A decision takes the whole screen: nothing else may catch its keys.
    overlays.close<ModelPicker>();
    overlays.close<CommandsOverlay>();
    overlays.close<ContextOverlay>();
    overlays.close<DiscoveryView>();
    overlays.close<PromptHistorySearch>();
    completion.dismiss();
    file_picker.close();
    close_theme_and_logo_pickers();
    state.project_discovery.set_active(false);
    overlays.close<DetailView>();
    state.history.exact_detail.reset();
    browser.end();
  } else {
    // A detail that left the transcript closes its viewer, and a selection without one ends
    // unless its exact detail is on the way.
    if (const DetailView* view = overlays.find<DetailView>();
        view && state.retained_detail(*view->open_entry()) == nullptr) {
      overlays.close<DetailView>();
      state.history.exact_detail.reset();
    }
    if (const auto selected = browser.selection(); selected &&
                                                   state.retained_detail(*selected) == nullptr &&
                                                   !exact_detail_requested(state, *selected)) {
      browser.end();
    }
  }

  if (!views_reset && state.transcript) {
    const Transcript& transcript = *state.transcript;
    const bool generation_changed = transcript.generation() != generation_before;
    if (direction != HistoryPageDirection::None) {
      transcript_view::prune_caches(layout_cache, transcript);
      transcript_view::scroll_at_live_edge(scroll, ScrollKind::RevalidateOrTop, 0, transcript,
                                           layout_cache);
      browser.resume(direction, browse_context());
      keep_browse_selection_in_view();
    } else if (generation_changed) {
      transcript_view::scroll_at_live_edge(
          scroll, follows_submission ? ScrollKind::Tail : ScrollKind::Revalidate, 0, transcript,
          layout_cache);
      keep_browse_selection_in_view();
    }
  }

  if (fitted_denial ||
      (refused_before.kind != DecisionTarget::Kind::None && decision_target() != refused_before)) {
    refused_target = DecisionTarget{};
    clear_status();
  }
  // The cancelling notice says a cancel is outstanding; once it is answered the notice is stale.
  if (status == kCancellingStatusText &&
      decision_target().kind != DecisionTarget::Kind::RunningCommand) {
    clear_status();
  }
}

}  // namespace nimb::tui
