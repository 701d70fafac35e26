// The go-ahead check for a held-back input, the routing of the inputs that pass it, and the inputs
// kept for a composer that is not ready yet.
#include "controller/input_dispatch.hpp"

#include <utility>
#include <variant>

#include "controller/mouse.hpp"
#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/term/key.hpp"
#include "state/idle.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyModifiers;

const term::KeyEvent* key_of(const InputEvent& input) {
  const auto* key = std::get_if<InputEvent::Key>(&input.value);
  return key == nullptr ? nullptr : &key->key;
}

// Esc, Ctrl+C that was not a copy, or No while a decision was pending then and still is.
bool is_cancel_key(const term::KeyEvent& key, const InputContext& recorded,
                   const InputContext& current) {
  if (key_is_esc(key)) return true;
  if (key_is_ctrl_c(key)) return recorded.edit_class != KeyEditClass::Copy;
  return is_plain_no(key) && recorded.pending_decision && current.pending_decision;
}

bool same_target(const InputContext& a, const InputContext& b) {
  return a.input_owner == b.input_owner && a.pending_decision == b.pending_decision &&
         a.overlay == b.overlay;
}

// A key typed before the client took the terminal, where nothing showed that it had to wait.
bool typed_early(const InputEvent& input) {
  const auto* key = std::get_if<InputEvent::Key>(&input.value);
  return key != nullptr && key->typed_ahead;
}

bool early_enter(const InputEvent& input) {
  return typed_early(input) && key_is_enter(std::get<InputEvent::Key>(input.value).key);
}

// An edit the composer takes, read while the start-up history loaded, typed early, or typed while
// inputs kept before it wait (it must not overtake them): characters, the editing keys, a line feed
// and pastes, never a key that submits, cancels, opens or chooses something; but an Enter typed
// early sends what came before it once a prompt can be sent.
bool typed_ahead(const ClassifiedInput& input, const KeyBindings& bindings, bool others_wait) {
  if (early_enter(input.input)) return composer_context(input.context);
  if (!input.composer_edit ||
      !(others_wait || input.context.composer_loading || typed_early(input.input))) {
    return false;
  }
  const term::KeyEvent* key = key_of(input.input);
  if (key == nullptr) return std::holds_alternative<InputEvent::Paste>(input.input.value);
  if (key_is_esc(*key) || key_is_ctrl_c(*key) || is_key_help_toggle(*key)) return false;
  if (is_prompt_edit_key(*key)) return true;
  if (const auto action = bindings.action_for_key(*key)) {
    return *action == BindingAction::PromptNewline;
  }
  return is_typing_key(*key);
}

bool composer_takes_input(const App& app) {
  if (!app.prompt_submit_allowed() || app.overlays.contains<KeyHelp>()) return false;
  const InputOwner owner = app.input_owner();
  return owner.get_if<InputOwner::Composer>() != nullptr ||
         owner.get_if<InputOwner::Completion>() != nullptr ||
         owner.get_if<InputOwner::FilePicker>() != nullptr;
}

// Whether a kept input may go now. An Enter typed early also waits out the reads that the
// start-up's history sets off, which a prompt sent meanwhile would be refused for.
bool goes_now(const InputEvent& input, const App& app) {
  if (!composer_takes_input(app)) return false;
  return !early_enter(input) || !session_read_in_flight(app.state);
}

bool same_picker_texts(const OverlaySelection& a, const OverlaySelection& b) {
  return a.picker_query && b.picker_query && a.picker_query == b.picker_query &&
         a.picker_selected == b.picker_selected;
}

bool same_composer(const InputContext& a, const InputContext& b) {
  return a.browse_selection == b.browse_selection && a.composer_revision == b.composer_revision &&
         a.prompt_submit_allowed == b.prompt_submit_allowed &&
         a.file_picker_shown == b.file_picker_shown;
}

Outcome route(InputEvent input, App& app, Instant now) {
  if (const term::KeyEvent* key = key_of(input)) {
    const KeyEditClass edit_class = key_edit_class(app, *key);
    if (edit_class != KeyEditClass::None) {
      app.handle_clipboard_key(edit_class);
      return Handled{};
    }
  }
  auto before = app.sync_file_picker();
  if (!before) return std::unexpected(std::move(before.error()));
  Outcome routed;
  if (const auto* mouse = std::get_if<InputEvent::Mouse>(&input.value)) {
    routed = mouse::handle_mouse_event(std::nullopt, mouse->mouse, app, now);
  } else if (const auto* scroll = std::get_if<InputEvent::Scroll>(&input.value)) {
    routed = mouse::handle_mouse_event(scroll->count, scroll->mouse, app, now);
  } else {
    routed = app.handle_key(std::move(input), now);
  }
  if (!routed || routed->quit) return routed;
  auto after = app.sync_file_picker();
  if (!after) return std::unexpected(std::move(after.error()));
  routed->screen = routed->screen | *before | *after;
  return routed;
}

Outcome dispatch_after_type_ahead(ClassifiedInput input, App& app, TypeAhead& kept, Instant now) {
  const InputContext current = input_context(app, input.input);
  // The composer was not ready when this was typed, or what was typed before it still waits: it
  // waits for the composer instead of being refused, and after the kept ones; the readiness and
  // the edits that changed since are the waiting's own doing, not a changed screen.
  if (typed_ahead(input, app.keybindings, !kept.empty()) && composer_context(current)) {
    if (kept.empty() && goes_now(input.input, app)) {
      return route(std::move(input.input), app, now);
    }
    if (kept.keep(input.input)) return Handled::unchanged();
    // Past the bounds it is refused as any input the composer cannot take.
    return route(std::move(input.input), app, now);
  }
  // A stale input is dropped, and the screen it was meant for is drawn anew.
  if (!input_goes_ahead(input, current)) return Handled{};
  if (auto taken = app.handle_key_help(input.input, now)) return *taken;
  return route(std::move(input.input), app, now);
}

}  // namespace

TypeAhead::~TypeAhead() {
  for (InputEvent& input : inputs_) {
    if (auto* paste = std::get_if<InputEvent::Paste>(&input.value)) protocol::cleanse(paste->text);
  }
}

bool TypeAhead::keep(InputEvent& input) {
  if (inputs_.size() >= kMaxInputs) return false;
  if (const auto* paste = std::get_if<InputEvent::Paste>(&input.value)) {
    if (paste->text.size() > kMaxPasteBytes - paste_bytes_) return false;
    paste_bytes_ += paste->text.size();
  }
  inputs_.push_back(std::move(input));
  return true;
}

InputEvent TypeAhead::take_first() {
  InputEvent input = std::move(inputs_.front());
  inputs_.pop_front();
  if (const auto* paste = std::get_if<InputEvent::Paste>(&input.value)) {
    paste_bytes_ -= paste->text.size();
  }
  return input;
}

bool input_goes_ahead(const ClassifiedInput& input, const InputContext& current) {
  const InputContext& recorded = input.context;
  if (const term::KeyEvent* key = key_of(input.input)) {
    if (is_cancel_key(*key, recorded, current)) return true;
  }
  if (input.picker_query_edit && same_picker_texts(recorded.selection, current.selection) &&
      same_target(recorded, current)) {
    return true;
  }
  if (input.composer_edit && same_target(recorded, current) && same_composer(recorded, current)) {
    return true;
  }
  if (std::holds_alternative<InputEvent::Resize>(input.input.value) ||
      std::holds_alternative<InputEvent::ReadError>(input.input.value)) {
    return true;
  }
  if (input.wheel) return true;
  if (input.plain_vertical && recorded.pending_decision == current.pending_decision) return true;
  return recorded == current;
}

Outcome apply_type_ahead(TypeAhead& kept, App& app, Instant now) {
  Handled applied = Handled::unchanged();
  while (!kept.empty() && goes_now(kept.first(), app)) {
    Outcome routed = route(kept.take_first(), app, now);
    if (!routed || routed->quit) return routed;
    applied.screen = Screen::Changed;
  }
  return applied;
}

Outcome deliver_input(ClassifiedInput input, App& app, TypeAhead& kept, Instant now) {
  // The start-up notice stays until the user does something, whatever the start-up's replies did
  // to the status meanwhile; a resize or a failed read is not the user's doing.
  const bool released = !std::holds_alternative<InputEvent::Resize>(input.input.value) &&
                        !std::holds_alternative<InputEvent::ReadError>(input.input.value) &&
                        app.release_startup_notice();
  Outcome applied = apply_type_ahead(kept, app, now);
  if (!applied || applied->quit) return applied;
  Outcome handled = dispatch_after_type_ahead(std::move(input), app, kept, now);
  if (handled && (released || applied->screen == Screen::Changed)) {
    handled->screen = Screen::Changed;
  }
  return handled;
}

}  // namespace nimb::tui
