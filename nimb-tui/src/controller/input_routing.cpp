// Input snapshots and the classification the main loop makes when it reads an input.
#include "controller/input_routing.hpp"

#include "controller/app.hpp"

#include <utility>
#include <variant>

namespace nimb::tui {

namespace {

using term::Key;
using term::KeyModifiers;

// True when `set` holds any bit of `modifier`, so `has(m, Ctrl | Alt)` holds with Ctrl alone, Alt
// alone or both.
bool has(KeyModifiers set, KeyModifiers modifier) { return (set & modifier) != KeyModifiers::None; }

// Matches the given lowercase ASCII letter or its capital, whatever modifiers are held: for 'k'
// the capital is 'k' - 'a' + 'A' = 'K'. It only works for a lowercase letter argument.
bool letter_is(const term::KeyEvent& key, char lower) {
  return key.code.key == Key::Char && (key.code.ch == static_cast<char32_t>(lower) ||
                                       key.code.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}

// An empty `letters` matches nothing.
bool letter_in(const term::KeyEvent& key, std::string_view letters) {
  for (const char letter : letters) {
    if (letter_is(key, letter)) return true;
  }
  return false;
}

}  // namespace

// Each case needs at least one of the listed modifiers, and extra modifiers never disqualify a
// key, except that y and z need Ctrl without Alt. Ctrl+Alt+k is an edit through the Ctrl check,
// while Ctrl+Alt+y fails all three checks and returns false.
bool is_prompt_edit_key(const term::KeyEvent& key) noexcept {
  const KeyModifiers m = key.modifiers;
  switch (key.code.key) {
    case Key::Backspace:
    case Key::Delete:
      return has(m, KeyModifiers::Ctrl | KeyModifiers::Alt);
    case Key::Left:
    case Key::Right:
      return has(m, KeyModifiers::Shift | KeyModifiers::Ctrl | KeyModifiers::Alt);
    case Key::Up:
    case Key::Down:
      return has(m, KeyModifiers::Shift);
    case Key::Home:
    case Key::End:
      return has(m, KeyModifiers::Shift | KeyModifiers::Alt);
    case Key::Char:
      if (has(m, KeyModifiers::Alt) && letter_in(key, "abdf")) return true;
      if (has(m, KeyModifiers::Ctrl) && letter_in(key, "kuw")) return true;
      return has(m, KeyModifiers::Ctrl) && !has(m, KeyModifiers::Alt) && letter_in(key, "yz");
    default:
      return false;
  }
}

// Only a lowercase 'c' code matches, with Ctrl held alongside anything else.
bool key_is_ctrl_c(const term::KeyEvent& key) noexcept {
  return key.code == term::KeyCode::character(U'c') && has(key.modifiers, KeyModifiers::Ctrl);
}

bool key_is_esc(const term::KeyEvent& key) noexcept { return key.code.key == Key::Esc; }

bool key_is_enter(const term::KeyEvent& key) noexcept { return key.code.key == Key::Enter; }

bool is_space_key(const term::KeyEvent& key) noexcept {
  return key.code.key == Key::Char && key.code.ch == U' ';
}

// Modifiers must be exactly none or exactly Shift, so Ctrl+N or Alt+N never answers No.
bool is_plain_no(const term::KeyEvent& key) noexcept {
  return key.code.key == Key::Char && (key.code.ch == U'n' || key.code.ch == U'N') &&
         (key.modifiers == KeyModifiers::None || key.modifiers == KeyModifiers::Shift);
}

// Modifiers must be exactly Ctrl and the code a lowercase g.
bool is_key_help_toggle(const term::KeyEvent& key) noexcept {
  return key.code.key == Key::Char && key.code.ch == U'g' && key.modifiers == KeyModifiers::Ctrl;
}

// Only the key kind is checked, so Ctrl+Left or Alt+x count as typing too.
bool is_typing_key(const term::KeyEvent& key) noexcept {
  switch (key.code.key) {
    case Key::Backspace:
    case Key::Enter:
    case Key::Left:
    case Key::Right:
    case Key::Up:
    case Key::Down:
    case Key::Home:
    case Key::End:
    case Key::Tab:
    case Key::Delete:
    case Key::Char:
      return true;
    default:
      return false;
  }
}

namespace {

// Modified editing keys win before any binding, even when a binding also names them. After that,
// submit, alternate submit, queue restore and transcript browsing are held back, as are Enter and
// Tab and, while the file picker shows, Right. Any other key, bound to another action or not,
// counts as a composer edit.
bool composer_edit_key(const term::KeyEvent& key, const App& app, bool file_picker_shown) {
  if (is_prompt_edit_key(key)) return true;
  if (const auto bound = app.keybindings.action_for_key(key)) {
    switch (*bound) {
      case BindingAction::PromptSubmit:
      case BindingAction::PromptAlternateSubmit:
      case BindingAction::QueueRestore:
      case BindingAction::TranscriptBrowse:
        return false;
      default:
        break;
    }
  }
  if (key.code.key == Key::Enter || key.code.key == Key::Tab) return false;
  return !(key.code.key == Key::Right && file_picker_shown);
}

// Any character with no Ctrl, Alt or Super (Shift is allowed), exactly Ctrl+U, or Backspace with
// none of those three edits the session picker's search.
bool picker_query_key(const term::KeyEvent& key) {
  const KeyModifiers command = KeyModifiers::Ctrl | KeyModifiers::Alt | KeyModifiers::Super;
  if (key.code.key == Key::Char && !has(key.modifiers, command)) return true;
  if (letter_is(key, 'u') && key.modifiers == KeyModifiers::Ctrl) return true;
  return key.code.key == Key::Backspace && !has(key.modifiers, command);
}

// Modifiers are compared exactly, so Ctrl+Alt+C is None while Ctrl+Shift+C is Copy. Copy is
// checked before Cut and Cut before Paste.
KeyEditClass edit_class_of_key(const term::KeyEvent& key) {
  const KeyModifiers m = key.modifiers;
  const bool ctrl = m == KeyModifiers::Ctrl;
  const bool ctrl_or_ctrl_shift = ctrl || m == (KeyModifiers::Ctrl | KeyModifiers::Shift);
  const bool shift = m == KeyModifiers::Shift;
  if ((ctrl_or_ctrl_shift && letter_is(key, 'c')) || (ctrl && key.code.key == Key::Insert)) {
    return KeyEditClass::Copy;
  }
  if ((ctrl_or_ctrl_shift && letter_is(key, 'x')) || (shift && key.code.key == Key::Delete)) {
    return KeyEditClass::Cut;
  }
  if ((ctrl_or_ctrl_shift && letter_is(key, 'v')) || (shift && key.code.key == Key::Insert)) {
    return KeyEditClass::Paste;
  }
  return KeyEditClass::None;
}

// The overlay that owns the screen, the file picker aside.
ActiveSurface overlay_of(const App& app) {
  const ActiveSurface surface = app.overlay_surface();
  return surface == ActiveSurface::FilePicker ? ActiveSurface::None : surface;
}

// A field is filled only for an overlay that is open. Comparing two snapshots therefore catches an
// overlay opening or closing as well as its selection or query moving.
OverlaySelection overlay_selection(const App& app) {
  OverlaySelection selection;
  const OverlayStack& overlays = app.overlays;
  if (const auto* history = overlays.find<PromptHistorySearch>()) {
    selection.history_query = history->query.text();
    selection.history_selected = history->selected;
  }
  if (const auto* picker = overlays.find<SessionPicker>()) {
    selection.picker_query = picker->search();
    selection.picker_selected = picker->selected();
  }
  if (const auto* queue = overlays.find<QueueView>()) selection.queue_selected = queue->selected;
  if (const auto* discovery = overlays.find<DiscoveryView>()) {
    const auto& view = discovery->view;
    // The variant's alternative index tells which discovery view shows, so a switch between views
    // counts as a change.
    selection.discovery_view = view.index();
    if (const auto* skills = std::get_if<SkillsView>(&view)) {
      selection.discovery_skill = skills->selected_name;
      selection.discovery_index = skills->selected_index;
    } else if (const auto* permissions = std::get_if<PermissionsView>(&view)) {
      selection.discovery_permission = permissions->selection;
    }
  }
  return selection;
}

}  // namespace

// Everything here is compared whole later, so any field that differs between read time and
// dispatch makes the input stale.
InputContext input_context(const App& app, const InputEvent& input) {
  InputContext context;
  context.events_applied = app.events_applied;
  context.pending_decision = app.pending_decision_id();
  context.overlay = overlay_of(app);
  if (const auto* help = app.overlays.find<KeyHelp>()) context.key_help_owner = help->context;
  context.input_owner = app.input_owner();
  context.prompt_submit_allowed = app.prompt_submit_allowed();
  context.input_ready = app.state.input_ready();
  // Only a start-up history operation counts; other session operations leave this false.
  context.composer_loading =
      app.state.session_operation &&
      app.state.session_operation->kind() == SessionOperationKind::StartupHistory;
  context.selection = overlay_selection(app);
  context.browse_selection = app.browser.selection();
  context.composer_revision = app.composer.revision();
  context.file_picker_shown = app.file_picker_shown();
  context.completion = app.completion;
  context.drawn = app.drawn;
  // Only keys have a clipboard class; pastes, mice and resizes keep None.
  if (const auto* key = std::get_if<InputEvent::Key>(&input.value)) {
    context.edit_class = key_edit_class(app, key->key);
  }
  return context;
}

bool composer_context(const InputContext& context) noexcept {
  return !context.pending_decision && context.overlay == ActiveSurface::None &&
         !context.key_help_owner && !context.browse_selection;
}

// The braced list runs left to right, so the context is read from `input` before it is moved into
// the result.
ClassifiedInput classify_input(InputEvent input, const App& app, std::size_t queued) {
  ClassifiedInput classified{input_context(app, input), std::move(input), queued};
  const InputContext& context = classified.context;
  const auto* key = std::get_if<InputEvent::Key>(&classified.input.value);
  const bool paste = std::holds_alternative<InputEvent::Paste>(classified.input.value);
  const bool help_closed = !context.key_help_owner.has_value();

  // A composer edit is possible only when nothing stands in front of the composer, and a
  // session-picker query edit only when that picker is the overlay with no question and no key
  // help. Otherwise both flags stay false. A paste counts as an edit in either place.
  if (composer_context(context)) {
    classified.composer_edit =
        paste || (key != nullptr && composer_edit_key(key->key, app, context.file_picker_shown));
  } else if (context.overlay == ActiveSurface::SessionPicker && !context.pending_decision &&
             help_closed) {
    classified.picker_query_edit = paste || (key != nullptr && picker_query_key(key->key));
  }

  // Only ScrollUp and ScrollDown mouse events, or a Scroll input, set the wheel flag; clicks do
  // not.
  if (const auto* mouse = std::get_if<InputEvent::Mouse>(&classified.input.value)) {
    classified.wheel = mouse->mouse.kind == term::MouseEventKind::ScrollUp ||
                       mouse->mouse.kind == term::MouseEventKind::ScrollDown;
  }
  if (std::holds_alternative<InputEvent::Scroll>(classified.input.value)) classified.wheel = true;

  // Needs a pending decision and no modifiers at all, so Shift+Up while deciding is not counted.
  classified.plain_vertical = key != nullptr && context.pending_decision.has_value() &&
                              key->key.modifiers == KeyModifiers::None &&
                              (key->key.code.key == Key::Up || key->key.code.key == Key::Down);
  return classified;
}

// Two empty layouts are equal, and an empty one never equals a present one.
bool snapshot_eq(const std::optional<DrawnLayout>& a, const std::optional<DrawnLayout>& b) {
  return a == b;
}

KeyEditClass key_edit_class(const App& app, const term::KeyEvent& key) {
  const KeyEditClass edit_class = edit_class_of_key(key);
  // Keys outside the clipboard set skip the state checks below.
  if (edit_class == KeyEditClass::None) return edit_class;

  const AppState& state = app.state;
  const bool decision = state.decision_pending();
  // The composer cannot receive the key when input is not ready, the key help or file picker
  // shows, or transcript browsing holds a selection.
  if (!state.input_ready() || app.overlays.contains<KeyHelp>() || app.file_picker_shown() ||
      app.browser.selection()) {
    return KeyEditClass::None;
  }
  // While a decision is pending, only approval and trust questions block the clipboard, and
  // overlays are not checked. With no decision, any overlay other than the file picker blocks it.
  if (decision) {
    if (state.pending_approval || state.pending_trust) return KeyEditClass::None;
  } else if (overlay_of(app) != ActiveSurface::None) {
    return KeyEditClass::None;
  }
  // Without a selection Control+C keeps its cancel and quit meaning.
  if (edit_class == KeyEditClass::Copy && key.modifiers == KeyModifiers::Ctrl &&
      letter_is(key, 'c')) {
    // Exactly Ctrl with c and an empty selection (start equals end) falls back to None.
    // Ctrl+Shift+C and Ctrl+Insert stay Copy even with nothing selected.
    const ByteRange selected = app.composer.selection_range();
    if (selected.start == selected.end) return KeyEditClass::None;
  }
  return edit_class;
}

}  // namespace nimb::tui
