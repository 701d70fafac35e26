// Fuzz target for the keybinding snapshot load: any bytes either give a table that keeps every rule
// of the built-in one, or one error text that is safe to print and within its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"
#include "nimb/term/unicode.hpp"
#include "screen/keybindings.hpp"
#include "screen/keybindings_json.hpp"

namespace {

using nimb::tui::BindingAction;
using nimb::tui::KeyBindings;

void check_table(const KeyBindings& table) {
  if (table.chords(BindingAction::PromptSubmit).empty()) std::abort();
  if (table.chords(BindingAction::PromptNewline).empty()) std::abort();
  for (const BindingAction action : nimb::tui::kBindingActions) {
    if (table.chords(action).size() > nimb::tui::kMaxChordsPerAction) std::abort();
    (void)table.chord_label(action);
    // With no two chords in conflict, a chord's own key finds its own action.
    for (const auto& chord : table.chords(action)) {
      const nimb::term::KeyEvent key{chord.code, chord.modifiers};
      if (table.action_for_key(key) != action) std::abort();
    }
  }
}

void check_error(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) {
    const nimb::term::Utf8Char c = nimb::term::decode_utf8(text, pos);
    if (!c.valid || nimb::term::is_control(c.scalar) || nimb::term::is_bidi_formatting(c.scalar)) {
      std::abort();
    }
    pos += c.length;
  }
  if (chars == 0 || chars > nimb::tui::kMaxErrorChars) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loaded = KeyBindings::from_json(text);
  if (loaded) {
    check_table(*loaded);
  } else {
    check_error(loaded.error().text);
  }
  // The load reads what the reader reads: a snapshot the reader refuses is never loaded.
  if (loaded && !nimb::tui::keybindings::parse_json(text)) std::abort();
  return 0;
}
