// Input routing for the main loop: a snapshot of everything that decides where an input goes,
// taken when the input is read, so that an input whose target has since changed (an approval
// prompt that appeared, a row that moved) is dropped instead of acting on the new screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "controller/command_completion.hpp"
#include "controller/drawn_frame.hpp"
#include "nimb/term/key.hpp"
#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/input_event.hpp"
#include "runtime/task_outcome.hpp"
#include "screen/input_owner.hpp"

namespace nimb::tui {

class App;

// The composer's clipboard operations, as the main loop classifies their keys.
enum class KeyEditClass : std::uint8_t { Copy = 0, Cut = 1, Paste = 2, None = 3 };

// The selection of whichever overlay is open, as far as a key acts on it.
struct OverlaySelection {
  std::optional<std::string> history_query;
  std::optional<std::uint64_t> history_selected;
  std::optional<std::string> picker_query;
  std::optional<std::string> picker_selected;
  std::optional<std::size_t> queue_selected;
  std::optional<std::size_t> discovery_view;  // which of the discovery views is shown
  std::optional<std::string> discovery_skill;
  std::size_t discovery_index = 0;
  std::optional<std::size_t> discovery_permission;

  bool operator==(const OverlaySelection&) const = default;
};

struct InputContext {
  std::uint64_t events_applied = 0;
  std::optional<DecisionId> pending_decision;
  ActiveSurface overlay = ActiveSurface::None;  // the file picker is not counted here
  std::optional<InputOwner> key_help_owner;     // none while the key help is closed
  InputOwner input_owner = InputOwner::Composer{};
  bool prompt_submit_allowed = false;
  bool input_ready = false;
  // The start-up history still loads: what is typed for the composer waits for it.
  bool composer_loading = false;
  OverlaySelection selection;
  std::optional<std::uint64_t> browse_selection;
  std::uint64_t composer_revision = 0;
  bool file_picker_shown = false;
  CommandCompletion completion;
  DrawnFrame drawn;
  KeyEditClass edit_class = KeyEditClass::None;

  // Layouts compare as `snapshot_eq` does.
  bool operator==(const InputContext&) const = default;
};

struct ClassifiedInput {
  InputContext context;
  InputEvent input;
  std::size_t events_ahead = 0;    // backend events queued when the input was read
  bool composer_edit = false;      // may go to the composer at once
  bool picker_query_edit = false;  // edits the session picker's search
  bool wheel = false;
  bool plain_vertical = false;  // Up or Down without modifiers while a decision is pending
};

// Items waiting in the event channel, plus one the loop holds unapplied.
template <class Event>
std::size_t queued_event_count(const ChannelReceiver<Event>& events, bool holds_event) {
  return events.len() + (holds_event ? 1 : 0);
}

InputContext input_context(const App& app, const InputEvent& input);
// Nothing stands between the input and the composer: no question, overlay, key help or browsing.
bool composer_context(const InputContext& context) noexcept;
ClassifiedInput classify_input(InputEvent input, const App& app, std::size_t queued);
// Two drawn layouts are the same: the same surface and the same regions.
bool snapshot_eq(const std::optional<DrawnLayout>& a, const std::optional<DrawnLayout>& b);
// Ctrl+C, whatever else is held.
bool key_is_ctrl_c(const term::KeyEvent& key) noexcept;
bool key_is_esc(const term::KeyEvent& key) noexcept;
// Enter, whatever else is held.
bool key_is_enter(const term::KeyEvent& key) noexcept;
// A space, whatever the modifiers.
bool is_space_key(const term::KeyEvent& key) noexcept;
// n or N with no modifier but Shift: the key that answers a decision with No.
bool is_plain_no(const term::KeyEvent& key) noexcept;
// Ctrl+G: opens and closes the key help.
bool is_key_help_toggle(const term::KeyEvent& key) noexcept;
// The modified editing keys the composer takes before any shortcut.
bool is_prompt_edit_key(const term::KeyEvent& key) noexcept;
// Keys that type into the composer, whatever their modifiers: Backspace, Enter, the arrows, Home,
// End, Tab, Delete and character keys.
bool is_typing_key(const term::KeyEvent& key) noexcept;

// Copy, cut or paste for the composer; none when the composer would not receive the key.
KeyEditClass key_edit_class(const App& app, const term::KeyEvent& key);

}  // namespace nimb::tui
