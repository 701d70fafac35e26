// Key dispatch: every key, paste and resize goes to the one surface that owns it. An open question
// takes the keys before any overlay, the first open overlay before the composer, and a confirming
// key acts only on an overlay the last frame showed.
#include <type_traits>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "controller/input_routing.hpp"
#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {

namespace {

using term::Key;
using term::KeyModifiers;

// The fixed theme shortcut: exactly Ctrl and t, while the bindings still give it the toggle.
bool fixed_theme_key(const App& app, const term::KeyEvent& key) {
  // Needs lowercase t, exactly Ctrl, and the binding still mapped to the theme toggle. When the
  // toggle is bound elsewhere, Ctrl+T falls through to normal routing.
  return key.code == term::KeyCode::character(U't') && key.modifiers == KeyModifiers::Ctrl &&
         app.keybindings.action_for_key(key) == BindingAction::ThemeToggle;
}

// Ctrl and j, whatever else is held: the line feed chord, inert when nothing is bound to it.
bool is_ctrl_j(const term::KeyEvent& key) {
  // Both cases of j match, with Ctrl held alongside anything else.
  return (key.code == term::KeyCode::character(U'j') ||
          key.code == term::KeyCode::character(U'J')) &&
         term::contains(key.modifiers, KeyModifiers::Ctrl);
}

}  // namespace

Outcome App::handle_key(InputEvent input, Instant now) {
  // The cleanse runs after routing, so routing sees the full paste text. It also runs when routing
  // returned an error.
  Outcome result = dispatch_to_owner(input, now);
  // A paste may have been an API key: whatever of it is left here goes.
  if (auto* paste = std::get_if<InputEvent::Paste>(&input.value)) {
    protocol::cleanse(paste->text);
  }
  return result;
}

// The order is fixed: the theme shortcut, then queue management, then surface resolution, the
// frame check, and routing by input kind.
Outcome App::dispatch_to_owner(InputEvent& input, Instant now) {
  const auto* key_item = std::get_if<InputEvent::Key>(&input.value);
  const term::KeyEvent* key = key_item != nullptr ? &key_item->key : nullptr;

  // While the theme picker is open the key is taken without toggling, so it never reaches the
  // picker.
  if (key != nullptr && fixed_theme_key(*this, *key)) {
    if (!overlays.contains<ThemePicker>()) {
      theme.toggle();
      apply_theme_choice();
    }
    return Handled{};
  }

  // Queue management opens the queue view only when the composer may submit and no overlay is
  // open. The drawn frame is forgotten because the new overlay has not been drawn yet.
  if (key != nullptr && prompt_submit_allowed() && !open_overlay() &&
      keybindings.action_for_key(*key) == BindingAction::QueueManage) {
    overlays.open<QueueView>();
    forget_drawn_frame();
    return shown(apply_action(Action::RefreshQueue{}));
  }

  // Completion is refreshed from the composer before routing, so completion checks work on the
  // current text.
  completion.refresh(composer);

  // A pending decision hides every overlay from routing, so keys go through route_composer_key to
  // the decision.
  const ActiveSurface surface =
      state.decision_pending() ? ActiveSurface::None : open_overlay().value_or(ActiveSurface::None);

  // A confirming key waits for a frame that shows the overlay.
  if (key != nullptr && drawn.surface != surface && surface != ActiveSurface::None &&
      confirms_on_open_overlay(*key)) {
    return Handled{};
  }

  // What the last frame showed of the surface no longer holds once it takes a key or a paste.
  const bool paste = std::holds_alternative<InputEvent::Paste>(input.value);
  // Once the shown surface takes input it is marked undrawn. A following confirming key is then
  // held until a new frame shows the surface, and the outcome is marked changed below so that
  // frame gets drawn.
  const bool forgets_drawn = (key != nullptr || paste) && drawn.surface == surface;
  if (forgets_drawn) drawn.surface = ActiveSurface::None;

  Outcome routed = std::visit(
      [&](auto& item) -> Outcome {
        using I = std::remove_cvref_t<decltype(item)>;
        if constexpr (std::is_same_v<I, InputEvent::Key>) {
          if (surface != ActiveSurface::None) {
            return route_overlay_key(item.key, now);
          }
          // With no overlay, Ctrl+C goes to cancel or deny before any composer handling.
          if (key_is_ctrl_c(item.key)) return shown(cancel_or_deny(true));
          return shown(route_composer_key(item.key, now));
        } else if constexpr (std::is_same_v<I, InputEvent::Paste>) {
          if (surface != ActiveSurface::None) {
            route_overlay_paste(item.text, now);
          } else {
            paste_into_composer(item.text);
          }
          return Handled{};
        } else if constexpr (std::is_same_v<I, InputEvent::Resize>) {
          // A resize invalidates every drawn position, so the completion, picker and overlay
          // frames are dropped too.
          forget_drawn_frame();
          return Handled{};
        } else if constexpr (std::is_same_v<I, InputEvent::ReadError>) {
          return std::unexpected(FrontendError::io(item.error));
        } else {
          // Clicks and wheel steps belong to the mouse layer.
          return Handled::unchanged();
        }
      },
      input.value);
  // Only a successful outcome is marked changed; an error passes through untouched.
  if (routed && forgets_drawn) routed->screen = Screen::Changed;
  return routed;
}

// Clears every record of drawn positions, so no later key acts on a layout that is no longer on
// screen.
void App::forget_drawn_frame() {
  drawn.reset();
  completion.clear();
  file_picker.drawn.forget();
  overlays.forget_drawn();
}

std::expected<bool, FrontendError> App::route_composer_key(const term::KeyEvent& key, Instant now) {
  const bool deciding = state.decision_pending();
  const bool allowed = prompt_submit_allowed();
  const std::optional<BindingAction> action = keybindings.action_for_key(key);

  // Transcript browsing with a selection takes keys unless a decision is pending.
  if (!deciding && browser.selection()) return handle_browse_key(key);

  // A modified editing key may move the cursor or change the text, so completion and the file
  // picker are brought in step after it.
  if (allowed && is_prompt_edit_key(key)) {
    edit_composer(key);
    completion.refresh(composer);
    file_picker.open(composer);
    return false;
  }

  if (allowed && accept_file_reference(key)) return false;
  if (!deciding && handle_completion_key(key)) return false;
  // Enter counts here with no modifiers or with Alt only: Alt+Enter qualifies, Shift+Enter does
  // not.
  const bool enter = key.code.key == term::Key::Enter &&
                     (key.modifiers & ~term::KeyModifiers::Alt) == term::KeyModifiers::None;
  // With completion candidates showing, Enter runs the slash command when the text parses as one;
  // otherwise it falls through to the checks below.
  if (!deciding && enter &&
      completion.candidates(state.commands_catalog.get(), state.skills_slot.report.get())) {
    if (auto command = commands::parse_slash_command(composer.text(), state.commands_catalog)) {
      return run_slash_command(std::move(*command), now);
    }
  }

  if (!deciding && action == BindingAction::ThemeToggle) {
    theme.toggle();
    apply_theme_choice();
    return false;
  }

  if (allowed && action == BindingAction::HistoryOpen) {
    open_prompt_history();
    return false;
  }
  if (!deciding && action == BindingAction::TranscriptBrowse) {
    note_browse(browser.begin(browse_context()));
    return false;
  }

  // Esc reaches cancel or deny only after browsing, editing, completion and bound actions above
  // have passed it by.
  if (key_is_esc(key)) return cancel_or_deny(false);

  if (!deciding) {
    if (const auto command = TranscriptBrowser::navigation_scroll(key, keybindings)) {
      return scroll_transcript(*command);
    }
  }

  // Decision keys are handled after the shared keys above, so Esc and edits still work while a
  // question is open.
  if (state.decision_pending()) {
    return route_decision_key(key);
  }

  // A slash command runs even while a prompt runs.
  if (action == BindingAction::PromptSubmit || action == BindingAction::PromptAlternateSubmit) {
    if (auto command = commands::parse_slash_command(composer.text(), state.commands_catalog)) {
      return run_slash_command(std::move(*command), now);
    }
  }

  // While submission is not allowed, typing keys get a busy status and every other key is ignored.
  if (!allowed) {
    if (is_typing_key(key)) refuse_busy_input();
    return false;
  }

  // An unbound Enter or Ctrl+J does nothing. Any other unbound key goes to the editor.
  if (!action) {
    if (key_is_enter(key) || is_ctrl_j(key)) return false;
    edit_composer(key);
    return false;
  }
  switch (*action) {
    case BindingAction::QueueRestore:
      // Deferred text is restored first. Only when none was restored, and a steerable prompt runs,
      // is a queued item restored.
      if (!restore_next_deferred_text() && prompt_running_steerable()) {
        return submit_queue_item(Action::RestoreQueuedItem{});
      }
      return false;
    case BindingAction::PromptSubmit:
      // A running steerable prompt turns Submit into a steer and Alternate Submit into a
      // follow-up. Otherwise Submit sends the prompt and Alternate Submit inserts a newline.
      if (prompt_running_steerable()) return queue_composer_text(true);
      return submit_prompt();
    case BindingAction::PromptAlternateSubmit:
      if (prompt_running_steerable()) return queue_composer_text(false);
      insert_composer_newline();
      return false;
    case BindingAction::PromptNewline:
      insert_composer_newline();
      return false;
    default:
      return false;
  }
}

// Returns whether the text changed. An outcome is reported when the text changed, the status is
// not Ok, or bytes were removed. A plain Left motion changes nothing, is Ok and removes 0 bytes,
// so it returns false unreported.
bool App::edit_composer(const term::KeyEvent& key) {
  // A motion changes the editor but not its text, and reports nothing.
  const std::string before = composer.text();
  const EditOutcome outcome = composer.handle_key(key);
  if (outcome.status == EditStatus::Unhandled) return false;
  const bool text_changed = composer.text() != before;
  if (!text_changed && outcome.status == EditStatus::Ok && outcome.removed == 0) return false;
  report_edit_outcome(outcome);
  return text_changed;
}

void App::insert_composer_newline() {
  // The newline replaces the selection; with an empty selection, start equals end and it is
  // inserted there.
  const ByteRange range = composer.selection_range();
  report_edit_outcome(composer.replace_range(range.start, range.end, "\n"));
}

void App::refuse_busy_input() {
  // The status is set only when the refusal is not already current.
  if (!refusal_is_current()) set_status("Prompt input is unavailable while Nimb is busy.");
}

std::expected<bool, FrontendError> App::queue_composer_text(bool steer) {
  std::string text = composer.text();
  // Without markers only the text is queued; with markers the display text is sent alongside it.
  if (composer.markers().empty()) {
    if (steer) return submit_queue_item(Action::Steer{std::move(text)});
    return submit_queue_item(Action::FollowUp{std::move(text)});
  }
  std::string display = composer.display_text();
  if (steer) {
    return submit_queue_item(Action::SteerWithDisplay{std::move(text), std::move(display)});
  }
  return submit_queue_item(Action::FollowUpWithDisplay{std::move(text), std::move(display)});
}

void App::paste_into_composer(std::string& text) {
  // A paste is dropped while transcript browsing holds a selection and no decision is pending, and
  // refused with the busy status while submission is not allowed.
  if (!state.decision_pending() && browser.selection()) return;
  if (!prompt_submit_allowed()) {
    refuse_busy_input();
    return;
  }
  report_edit_outcome(composer.paste(text));
}

bool App::handle_completion_key(const term::KeyEvent& key) {
  // Completion never takes keys while submission is not allowed. An edit it made is reported, and
  // `taken` tells the caller to stop routing.
  if (!prompt_submit_allowed()) return false;
  const CompletionKeyOutcome outcome = completion.handle_key(
      key, {composer, state.commands_catalog.get(), state.skills_slot.report.get(), keybindings});
  if (outcome.edit) report_edit_outcome(*outcome.edit);
  return outcome.taken;
}

}  // namespace nimb::tui
