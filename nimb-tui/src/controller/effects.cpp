// Executing effects: the one place where commands leave for the backend, and where the overlays
// follow what the reducer decided. A command too large for the negotiated frame limit is not sent;
// for the requests the state waits on, the refusal goes back into the reducer as an action.
#include <deque>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "controller/command_sink.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/fatal.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {

// A drawn surface that no longer matches the overlay is forgotten, so a confirming key on it waits
// for a newly drawn frame.
void App::forget_drawn(ActiveSurface surface) {
  if (drawn.surface == surface) forget_drawn_frame();
}

void App::close_theme_and_logo_pickers() {
  overlays.close<ThemePicker>();
  overlays.close<LogoPicker>();
}

std::expected<bool, FrontendError> App::run_effects(Effects effects) {
  Effects queue = std::move(effects);
  bool stream_closed = false;
  // Effects fed back by refusals are appended to `queue`; the index walks it front to back.
  for (std::size_t next = 0; next < queue.size(); ++next) {
    Effect effect = std::move(queue[next]);
    // The first error returns at once, and the effects still queued after it never run.
    if (auto ran = run_effect(std::move(effect), queue, stream_closed); !ran) {
      return std::unexpected(std::move(ran.error()));
    }
  }
  // The result is true once any StreamClosed effect ran in this pass, fed-back ones included.
  return stream_closed;
}

std::expected<void, FrontendError> App::feed_back(Action action, Effects& queue) {
  // The refusal is reduced with the same counter and stage timer as any other action, so ids
  // handed out stay in sequence.
  auto reduced = reducer::reduce(state, std::move(action), command_counter, stage_timer);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  for (auto& effect : *reduced) queue.push_back(std::move(effect));
  return {};
}

// Only the three send kinds reach this method, so one of the branches below always sets `command`.
std::expected<void, FrontendError> App::send_command(const Effect& effect, Effects& queue) {
  const protocol::NimbTypedClientRpcCommands* command = nullptr;
  if (const auto* send = effect.get_if<Effect::Send>()) command = &send->command;
  if (const auto* history = effect.get_if<Effect::SendCommittedSessionHistory>()) {
    command = &history->command;
  }
  if (const auto* refresh = effect.get_if<Effect::SendMetadataRefresh>())
    command = &refresh->command;

  // A frame exactly at the limit still fits; only a larger one takes the refusal paths.
  if (protocol::command_frame_size(*command) > commands_.frame_limit()) {
    const CommandFacts facts = command_facts(*command);
    // Session history and metadata refreshes have their own unsent actions, chosen by effect kind
    // before the wire type's answer is consulted.
    if (effect.get_if<Effect::SendCommittedSessionHistory>() != nullptr) {
      return feed_back(
          Action::SessionHistoryUnsent{expect_command_id(facts), commands_.frame_limit()}, queue);
    }
    if (effect.get_if<Effect::SendMetadataRefresh>() != nullptr) {
      return feed_back(
          Action::MetadataRefreshUnsent{expect_command_id(facts), commands_.frame_limit()}, queue);
    }
    // The answer comes from answer_for: a failed finish for the command's id and type, a released
    // model request, or a skipped stats refresh.
    switch (facts.answer) {
      case OversizeAnswer::FailedFinish: {
        ClientEvent::CommandFinished finished;
        finished.command_id = expect_command_id(facts);
        finished.command_type = facts.type;
        finished.ok = false;
        finished.error = commands_.unsent_request_text("Command ");
        return feed_back(Action::Event{ClientEvent(std::move(finished))}, queue);
      }
      case OversizeAnswer::ModelRequestUnsent:
        return feed_back(
            Action::ModelRequestUnsent{expect_command_id(facts),
                                       commands_.unsent_request_text("Model request ")},
            queue);
      case OversizeAnswer::StatsRequestUnsent:
        // The status is set before the reducer sees the skip, so a status effect that follows from
        // it can replace this text.
        set_status("Skipped session stats refresh because the negotiated " +
                   std::to_string(commands_.frame_limit()) + "-byte RPC frame limit is too small.");
        return feed_back(Action::StatsRequestUnsent{expect_command_id(facts)}, queue);
      case OversizeAnswer::None:
        break;  // the transport refuses it below, which ends the run
    }
  }
  // An oversize command with answer None reaches here, and the sink refuses it.
  if (auto sent = commands_.send(protocol::command_frame(*command)); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return {};
}

std::expected<void, FrontendError> App::run_effect(Effect effect, Effects& queue,
                                                   bool& stream_closed) {
  return std::visit(
      [&](auto& kind) -> std::expected<void, FrontendError> {
        using K = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, Effect::Send> ||
                      std::is_same_v<K, Effect::SendCommittedSessionHistory> ||
                      std::is_same_v<K, Effect::SendMetadataRefresh>) {
          // The whole effect is passed, not `kind`, because send_command chooses its refusal by
          // effect kind.
          return send_command(effect, queue);
        } else if constexpr (std::is_same_v<K, Effect::RecordPromptHistory>) {
          // Recording can change the rows the history search shows, so its drawn frame is
          // forgotten first.
          forget_drawn(ActiveSurface::PromptHistory);
          auto* search = overlays.find<PromptHistorySearch>();
          // The open search is refreshed only when record reports a change.
          if (prompt_history.record(std::move(kind.text)) && search) {
            search->refresh(prompt_history);
          }
        } else if constexpr (std::is_same_v<K, Effect::SendCredential>) {
          protocol::CleansedString frame = protocol::command_frame(kind.command);
          // The typed command holds the key too: it goes before the frame is handed over.
          { auto released = std::move(kind.command); }
          auto sent = commands_.send(std::move(frame));
          if (!sent) return std::unexpected(std::move(sent.error()));
        } else if constexpr (std::is_same_v<K, Effect::OpenConnectionPanel>) {
          // The connection panel replaces the theme and logo pickers, the history search and both
          // session pickers.
          close_theme_and_logo_pickers();
          forget_drawn(ActiveSurface::ConnectionPanel);
          overlays.close<PromptHistorySearch>();
          overlays.close<SessionPicker>();
          overlays.close<SessionTreePicker>();
          overlays.open<ConnectionPanel>(std::move(kind.providers));
        } else if constexpr (std::is_same_v<K, Effect::UpdateConnectionCatalog>) {
          forget_drawn(ActiveSurface::ConnectionPanel);
          // A catalog that arrives while no panel is open is dropped.
          if (auto* panel = overlays.find<ConnectionPanel>()) {
            panel->set_catalog(std::move(kind.providers));
          }
        } else if constexpr (std::is_same_v<K, Effect::OpenModelPicker>) {
          close_theme_and_logo_pickers();
          forget_drawn(ActiveSurface::ModelPicker);
          overlays.close<PromptHistorySearch>();
          overlays.open<ModelPicker>();
        } else if constexpr (std::is_same_v<K, Effect::SetModelCatalog>) {
          forget_drawn(ActiveSurface::ModelPicker);
          if (auto* open = overlays.find<ModelPicker>()) {
            // The picker's own drawn record is forgotten along with the App's, so a press in
            // either waits for a frame showing the new catalog.
            open->drawn.forget();
            open->set_catalog(std::move(kind.catalog));
          }
        } else if constexpr (std::is_same_v<K, Effect::ModelPickerLoading>) {
          forget_drawn(ActiveSurface::ModelPicker);
          if (auto* open = overlays.find<ModelPicker>()) {
            open->drawn.forget();
            open->loading = true;
          }
        } else if constexpr (std::is_same_v<K, Effect::ResetModelPicker>) {
          forget_drawn(ActiveSurface::ModelPicker);
          if (auto* open = overlays.find<ModelPicker>()) {
            open->drawn.forget();
            open->reset();
          }
        } else if constexpr (std::is_same_v<K, Effect::ModelSelectionApplied>) {
          overlays.close<PromptHistorySearch>();
          overlays.close<ModelPicker>();
          composer.clear();
          // A status already set, in this pass or before it, wins over the confirmation.
          if (!status) set_status("Model selection applied.");
        } else if constexpr (std::is_same_v<K, Effect::ClearCompletion>) {
          completion.clear();
        } else if constexpr (std::is_same_v<K, Effect::SkillCatalogUpdated>) {
          forget_drawn(ActiveSurface::Discovery);
          completion.clear();
          if (auto* open = overlays.find<DiscoveryView>())
            open->sync_skill_selection(state.skills_slot.report.get());
        } else if constexpr (std::is_same_v<K, Effect::SyncFileSnapshot>) {
          file_picker.set_snapshot(state.project_discovery.snapshot);
          // A press waits for a frame drawn from the new rows.
          file_picker.drawn.forget();
        } else if constexpr (std::is_same_v<K, Effect::ModeApplied> ||
                             std::is_same_v<K, Effect::AutoCompactionApplied>) {
          overlays.close<PromptHistorySearch>();
          composer.clear();
          // Mode and auto-compaction changes clear the composer and dismiss completion rather than
          // clearing it.
          completion.dismiss();
        } else if constexpr (std::is_same_v<K, Effect::DeviceCode>) {
          forget_drawn(ActiveSurface::ConnectionPanel);
          auto* panel = overlays.find<ConnectionPanel>();
          // With no panel open the code is discarded.
          if (panel == nullptr) return {};
          const auto* login = std::get_if<ConnectionPanel::DeviceLogin>(&panel->mode());
          // This is read before set_device_code, so it reflects the mode the code arrived into: a
          // device login for the same provider.
          const bool accepted = login != nullptr && login->provider == kind.challenge.provider;
          panel->set_device_code(kind.challenge);
          // The pickers close only for an accepted code; a mismatched one is still handed to the
          // panel.
          if (accepted) close_theme_and_logo_pickers();
        } else if constexpr (std::is_same_v<K, Effect::DeviceProgress>) {
          if (auto* panel = overlays.find<ConnectionPanel>()) {
            // Progress is dropped when no panel is open, and the drawn frame is kept, unlike the
            // other panel effects.
            panel->set_device_progress(
                protocol::DeviceCodeProgress{std::move(kind.provider), kind.attempt});
          }
        } else if constexpr (std::is_same_v<K, Effect::ClearConnectionRequest>) {
          forget_drawn(ActiveSurface::ConnectionPanel);
          // Ending the login forgets the drawn panel first, so a key on the old login rows waits
          // for a new frame.
          if (auto* panel = overlays.find<ConnectionPanel>()) panel->end_device_login();
        } else if constexpr (std::is_same_v<K, Effect::RestoreQueuedText>) {
          restore_queued_text(std::move(kind));
        } else if constexpr (std::is_same_v<K, Effect::SessionPageRequested>) {
          // These two session effects reach only an open picker; the picker checks the command id
          // itself.
          if (auto* open = overlays.find<SessionPicker>()) open->begin_request(kind.command_id);
        } else if constexpr (std::is_same_v<K, Effect::SessionPageFailed>) {
          if (auto* open = overlays.find<SessionPicker>())
            open->fail_request(kind.command_id, kind.error);
        } else if constexpr (std::is_same_v<K, Effect::SessionPage>) {
          forget_drawn(ActiveSurface::SessionPicker);
          if (auto* picker = overlays.find<SessionPicker>()) {
            // A page is applied only to an open picker, after the drawn session picker is
            // forgotten.
            picker->apply_page(kind.command_id, std::move(kind.sessions),
                               std::move(kind.next_cursor), std::move(kind.previous_cursor),
                               kind.selected_session_id);
          }
        } else if constexpr (std::is_same_v<K, Effect::SessionTreePage>) {
          apply_session_tree_page(std::move(kind));
        } else if constexpr (std::is_same_v<K, Effect::CloseSessionTree>) {
          overlays.close<SessionTreePicker>();
        } else if constexpr (std::is_same_v<K, Effect::RestoreSessionPrompt>) {
          restore_session_prompt(kind.text);
        } else if constexpr (std::is_same_v<K, Effect::ResetTranscriptViews>) {
          // An open session picker closes only while it is selecting; any other state of it
          // survives the reset.
          if (const auto* picker = overlays.find<SessionPicker>(); picker && picker->selecting()) {
            overlays.close<SessionPicker>();
          }
          reset_transcript_views();
        } else if constexpr (std::is_same_v<K, Effect::HistoryPageApplied> ||
                             std::is_same_v<K, Effect::Reanchor> ||
                             std::is_same_v<K, Effect::Redraw>) {
          // The views were repaired for these before the effects ran; the frame every reduced
          // action owes shows them.
        } else if constexpr (std::is_same_v<K, Effect::ClearPendingHistoryScroll>) {
          // The pending history scroll is dropped here, after any view repair done before the
          // effects ran.
          browser.drop_pending_scroll();
        } else if constexpr (std::is_same_v<K, Effect::OpenExactDetail>) {
          open_exact_detail(kind.entry_id);
        } else if constexpr (std::is_same_v<K, Effect::SetStatus>) {
          set_status(kind.text);
        } else if constexpr (std::is_same_v<K, Effect::AppendStatus>) {
          append_status(kind.text);
        } else if constexpr (std::is_same_v<K, Effect::StreamClosed>) {
          // The stream end is only recorded; the effects after it in the queue still run.
          stream_closed = true;
        } else {
          // A new kind of effect must say here what it does.
          static_assert(!std::is_same_v<K, K>, "effect kind without a handler");
        }
        return {};
      },
      effect.value);
}

void App::restore_queued_text(Effect::RestoreQueuedText restore) {
  // A deferred restore keeps its order and leaves the composer and the overlays untouched.
  if (restore.deferred) {
    defer_queued_text(std::move(restore.text), restore.order);
    return;
  }
  overlays.close<PromptHistorySearch>();
  const EditOutcome outcome = composer.prepend_text(restore.text);
  if (outcome.status == EditStatus::Rejected) {
    // Text the composer rejects for size is deferred with no order rather than lost.
    defer_queued_text(std::move(restore.text), std::nullopt);
    return;
  }
  // The pickers close only when the composer actually changed.
  if (outcome.changed) {
    close_theme_and_logo_pickers();
    queued_text_restored(outcome.removed);
    return;
  }
  // Nothing was inserted: either every character was an unsafe control, and a count is reported,
  // or there was nothing to add.
  set_status(outcome.removed > 0
                 ? restored_queued_text_status(outcome.removed)
                 : "Queued text had no editable content; kept your newer draft unchanged.");
}

void App::restore_session_prompt(std::string_view text) {
  overlays.close<PromptHistorySearch>();
  const EditOutcome outcome = composer.paste(text);
  // The pickers close on any change, even when a status about removed characters follows.
  if (outcome.changed) close_theme_and_logo_pickers();
  if (outcome.status == EditStatus::Rejected) {
    set_status(
        "The restored session prompt exceeds the editor limit; it was not truncated or "
        "inserted.");
  } else if (outcome.removed > 0) {
    set_status("Restored the session prompt after ignoring " + std::to_string(outcome.removed) +
               " unsafe terminal control character(s).");
  } else {
    clear_status();
  }
}

void App::apply_session_tree_page(Effect::SessionTreePage page) {
  forget_drawn(ActiveSurface::SessionTree);
  overlays.close<PromptHistorySearch>();
  overlays.close<SessionPicker>();
  // A first page, as opposed to an appended one, opens a fresh tree picker, replacing the theme
  // and logo pickers.
  if (!page.append) {
    close_theme_and_logo_pickers();
    overlays.open<SessionTreePicker>(std::move(page.page));
    return;
  }
  SessionTreePicker* tree = overlays.find<SessionTreePicker>();
  // An appended page with no tree picker open is dropped with a status.
  if (tree == nullptr) {
    set_status("Session tree picker was closed before its next page arrived.");
    return;
  }
  auto appended = tree->append_page(std::move(page.page));
  if (!appended) {
    set_status(appended.error().text);
    return;
  }
  // The pickers close only after the page was appended.
  close_theme_and_logo_pickers();
}

void App::open_exact_detail(std::uint64_t entry_id) {
  auto& retained = state.history.exact_detail;
  // A detail for an entry that is no longer selected is discarded, not opened later.
  if (browser.selection() != entry_id) {
    retained.reset();
    return;
  }
  // A retained detail for another entry is kept but not shown.
  if (!retained || retained->entry_id != entry_id) return;
  overlays.open<DetailView>().open(entry_id, retained->detail.rows);
  close_theme_and_logo_pickers();
  // The browser is ended after the detail view opens over it.
  browser.end();
}

}  // namespace nimb::tui
