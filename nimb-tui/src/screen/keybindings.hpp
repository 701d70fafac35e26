// The shortcut table: for each of the 14 bindable actions a short list of key chords, built in or
// loaded whole from a snapshot text, the matching of key events against it and the labels the
// screens show. A table never changes after it was built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/key.hpp"

namespace nimb::tui {

// In table order: the index of an action's chord list and the priority of matching.
enum class BindingAction : std::uint8_t {
  PromptSubmit,
  PromptAlternateSubmit,
  PromptNewline,
  QueueRestore,
  HistoryOpen,
  ThemeToggle,
  TranscriptBrowse,
  TranscriptPageUp,
  TranscriptPageDown,
  TranscriptHome,
  TranscriptTail,
  TranscriptLineUp,
  TranscriptLineDown,
  QueueManage,
};

inline constexpr std::size_t kBindingActionCount = 14;

inline constexpr std::array<BindingAction, kBindingActionCount> kBindingActions = {
    BindingAction::PromptSubmit,       BindingAction::PromptAlternateSubmit,
    BindingAction::PromptNewline,      BindingAction::QueueRestore,
    BindingAction::HistoryOpen,        BindingAction::ThemeToggle,
    BindingAction::TranscriptBrowse,   BindingAction::TranscriptPageUp,
    BindingAction::TranscriptPageDown, BindingAction::TranscriptHome,
    BindingAction::TranscriptTail,     BindingAction::TranscriptLineUp,
    BindingAction::TranscriptLineDown, BindingAction::QueueManage,
};

// The key of the action in a snapshot and in messages, such as "prompt.submit".
std::string_view binding_action_id(BindingAction action) noexcept;
// The text shown beside the action's chords.
std::string_view binding_action_description(BindingAction action) noexcept;
// The action with exactly this id; case matters.
std::optional<BindingAction> binding_action_from_id(std::string_view id) noexcept;

struct KeyChord {
  // What a label shows, such as "Ctrl+Shift+K"; empty for a chord that matches but is never shown.
  std::string display;
  term::KeyCode code;
  // Matches every event of its key that carries Ctrl, whatever else it carries; otherwise the
  // event's modifiers must equal `modifiers`.
  bool any_ctrl = false;
  // Only Shift, Ctrl and Alt.
  term::KeyModifiers modifiers = term::KeyModifiers::None;

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

inline constexpr std::size_t kMaxSnapshotBytes = 65536;
inline constexpr std::size_t kMaxSnapshotEntries = 64;
inline constexpr std::size_t kMaxChordsPerAction = 8;
// Counted in characters before trimming.
inline constexpr std::size_t kMaxChordChars = 64;
// Characters of a name or chord text quoted in an error.
inline constexpr std::size_t kMaxQuotedChars = 80;
// Characters of a whole error text.
inline constexpr std::size_t kMaxErrorChars = 512;

inline constexpr std::string_view kUnboundLabel = "Unbound";

// Why a chord text was refused; each has its fixed reason text.
enum class ChordRefusal : std::uint8_t {
  Empty,
  EmptyComponent,
  UnsupportedModifier,
  RepeatedModifier,
  FunctionKeyRange,
  UnknownKey,
  ComposerSelection,
  EditorEditing,
  ComposerClipboard,
  EscapeReserved,
  NavigationReserved,
  LineNavigation,
  RecoveryAndHelp,
  Printable,
};

std::string_view chord_refusal_text(ChordRefusal refusal) noexcept;

enum class KeyBindingsErrorKind : std::uint8_t {
  TooLarge,
  Json,
  UnknownAction,
  TooManyChords,
  CannotUnbind,
  ChordTooLong,
  InvalidChord,
  DuplicateChords,
  ConflictingChords,
};

struct KeyBindingsError {
  KeyBindingsErrorKind kind;
  // Sanitized and cut: safe to print on a terminal as it is.
  std::string text;
};

class KeyBindings {
 public:
  // The built-in table.
  static KeyBindings defaults();
  // The defaults with the actions the snapshot names replaced, or the first error; nothing of a
  // refused snapshot is kept.
  static std::expected<KeyBindings, KeyBindingsError> from_json(std::string_view snapshot);

  // The first action, in table order, one of whose chords matches the event.
  std::optional<BindingAction> action_for_key(const term::KeyEvent& key) const noexcept;
  // The shown chords joined by " / ", or "Unbound" for an empty list.
  std::string chord_label(BindingAction action) const;
  const std::vector<KeyChord>& chords(BindingAction action) const noexcept {
    return lists_[static_cast<std::size_t>(action)];
  }

 private:
  std::array<std::vector<KeyChord>, kBindingActionCount> lists_;
};

namespace keybindings {

// Reads one chord text: trimmed, case-insensitive names, the "+", "-" and compact forms; refuses
// the keys the composer and the recovery and help keys keep for themselves.
std::expected<KeyChord, ChordRefusal> parse_chord(std::string_view text);
// Whether some key event would match both chords.
bool chords_conflict(const KeyChord& a, const KeyChord& b) noexcept;
bool chord_matches(const KeyChord& chord, const term::KeyEvent& key) noexcept;

// The first `budget` characters with every control character replaced by U+FFFD.
std::string sanitize_text(std::string_view text, std::size_t budget);
// As `sanitize_text`, and the bidirectional formatting characters replaced too.
std::string sanitize_chord_text(std::string_view text, std::size_t budget);

}  // namespace keybindings
}  // namespace nimb::tui
