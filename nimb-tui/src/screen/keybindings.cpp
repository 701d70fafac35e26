// The shortcut table: the built-in chords, the chord grammar and its reserved keys, the strict load
// of a snapshot, matching and labels.
#include "screen/keybindings.hpp"

#include <utility>

#include "nimb/term/unicode.hpp"
#include "screen/keybindings_json.hpp"
#include "text/display_safe.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyModifiers;

// One action's configuration id, matched exactly by binding_action_from_id, and the description
// shown beside its chords on the help page.
struct ActionInfo {
  std::string_view id;
  std::string_view description;
};

// Indexed by the numeric value of BindingAction, so its order must follow the enum's;
// binding_action_id and binding_action_description read it by cast.
constexpr std::array<ActionInfo, kBindingActionCount> kActionInfo = {{
    {"prompt.submit", "Send prompt or steer an active run"},
    {"prompt.alternate_submit", "Insert a newline or queue a follow-up"},
    {"prompt.newline", "Insert a newline"},
    {"queue.restore", "Restore the newest queued prompt"},
    {"history.open", "Open prompt history"},
    {"theme.toggle", "Toggle the theme"},
    {"transcript.browse", "Browse transcript details"},
    {"transcript.page_up", "Scroll transcript up one page"},
    {"transcript.page_down", "Scroll transcript down one page"},
    {"transcript.home", "Go to the start of the transcript"},
    {"transcript.tail", "Follow the transcript tail"},
    {"transcript.line_up", "Scroll transcript up one line"},
    {"transcript.line_down", "Scroll transcript down one line"},
    {"queue.manage", "Inspect and manage queues (/queue)"},
}};

// Shared by the ComposerSelection refusal text.
constexpr std::string_view kSelectionReserved =
    "selection, word/line editing, and undo/redo keys are reserved for the composer";

constexpr bool has(KeyModifiers set, KeyModifiers m) noexcept { return term::contains(set, m); }

constexpr bool is_ascii(char32_t c) noexcept { return c < 0x80; }

// Lowers only A to Z; every other scalar, including non-ASCII letters, is returned unchanged.
constexpr char32_t ascii_lower(char32_t c) noexcept {
  return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

// Characters compare without ASCII case when both are ASCII, exactly otherwise; function keys by
// number; other keys by kind.
bool same_key(const KeyCode& a, const KeyCode& b) noexcept {
  if (a.key != b.key) return false;
  if (a.key == Key::Char) {
    // So 'R' and 'r' match, while two non-ASCII characters must be the same scalar.
    if (is_ascii(a.ch) && is_ascii(b.ch)) return ascii_lower(a.ch) == ascii_lower(b.ch);
    return a.ch == b.ch;
  }
  if (a.key == Key::Function) return a.number == b.number;
  // Named keys such as Enter or Up carry no further data to compare.
  return true;
}

// Builds a chord with the given display text; an any_ctrl chord matches a key whenever Ctrl is
// held, whatever Alt and Shift do.
KeyChord chord(std::string_view display, KeyCode code, KeyModifiers modifiers,
               bool any_ctrl = false) {
  return KeyChord{std::string(display), code, any_ctrl, modifiers};
}

// An empty display keeps the chord out of chord_label's text while it still matches keys and
// counts in conflict checks.
KeyChord hidden(KeyCode code, KeyModifiers modifiers) { return chord("", code, modifiers); }

// The components of a chord text: modifier names, then the key name.
using Components = std::vector<std::string_view>;

// Appends the trimmed parts between separators to out and refuses the first empty one: "ctrl + r"
// gives ctrl and r, while "ctrl++r" fails on the empty part after the first plus.
std::expected<void, ChordRefusal> split_into(std::string_view text, char separator,
                                             Components& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    const std::string_view part =
        trim_white_space(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (part.empty()) return std::unexpected(ChordRefusal::EmptyComponent);
    out.push_back(part);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

// Picks one of three forms: plus-separated if the text holds a plus, else dash-separated if it
// holds a dash, else the compact form with no separator.
std::expected<Components, ChordRefusal> components_of(std::string_view text) {
  Components out;
  if (text.find('+') != std::string_view::npos) {
    // A trailing "++" makes the key the plus sign: "ctrl++" and "ctrl+++" both give ctrl and +,
    // since extra trailing pluses are dropped before splitting.
    if (text.size() > 1 && text.ends_with("++")) {
      std::string_view before = text.substr(0, text.size() - 2);
      while (!before.empty() && before.back() == '+') before.remove_suffix(1);
      if (auto split = split_into(before, '+', out); !split) return std::unexpected(split.error());
      out.emplace_back("+");
      return out;
    }
    if (auto split = split_into(text, '+', out); !split) return std::unexpected(split.error());
    return out;
  }
  // A dash key must be written as minus, since "ctrl--" leaves an empty part.
  if (text.find('-') != std::string_view::npos) {
    if (auto split = split_into(text, '-', out); !split) return std::unexpected(split.error());
    return out;
  }
  // The compact form: leading modifier words while more text follows them.
  constexpr std::array<std::string_view, 5> kWords = {"control", "ctrl", "option", "shift", "alt"};
  // Strips one modifier word per pass until none matches: "ctrlshiftx" gives ctrl, shift and x. A
  // word must be followed by more text, so "ctrl" alone stays the key name and key_named refuses
  // it.
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view word : kWords) {
      if (text.size() > word.size() && text.starts_with(word)) {
        out.push_back(word);
        text.remove_prefix(word.size());
        removed = true;
        break;
      }
    }
  }
  out.push_back(text);
  return out;
}

std::optional<KeyModifiers> modifier_named(std::string_view name) noexcept {
  if (name == "alt" || name == "option") return KeyModifiers::Alt;
  if (name == "ctrl" || name == "control") return KeyModifiers::Ctrl;
  if (name == "shift") return KeyModifiers::Shift;
  return std::nullopt;
}

// Looks a lowercase name up in the table of named keys, then tries F-keys, then a single ASCII
// character.
std::expected<KeyCode, ChordRefusal> key_named(std::string_view name) noexcept {
  struct Named {
    std::string_view name;
    KeyCode code;
  };
  static constexpr std::array<Named, 23> kNamed = {{
      {"enter", KeyCode::of(Key::Enter)},
      {"return", KeyCode::of(Key::Enter)},
      {"up", KeyCode::of(Key::Up)},
      {"down", KeyCode::of(Key::Down)},
      {"left", KeyCode::of(Key::Left)},
      {"right", KeyCode::of(Key::Right)},
      {"home", KeyCode::of(Key::Home)},
      {"end", KeyCode::of(Key::End)},
      {"pgup", KeyCode::of(Key::PageUp)},
      {"pageup", KeyCode::of(Key::PageUp)},
      {"pgdn", KeyCode::of(Key::PageDown)},
      {"pgdown", KeyCode::of(Key::PageDown)},
      {"pagedown", KeyCode::of(Key::PageDown)},
      {"tab", KeyCode::of(Key::Tab)},
      {"backtab", KeyCode::of(Key::BackTab)},
      {"del", KeyCode::of(Key::Delete)},
      {"delete", KeyCode::of(Key::Delete)},
      {"esc", KeyCode::of(Key::Esc)},
      {"escape", KeyCode::of(Key::Esc)},
      {"backspace", KeyCode::of(Key::Backspace)},
      {"space", KeyCode::character(U' ')},
      {"plus", KeyCode::character(U'+')},
      {"minus", KeyCode::character(U'-')},
  }};
  for (const Named& named : kNamed) {
    if (named.name == name) return named.code;
  }
  // An f followed only by digits; "f" alone is one character and falls through to the character
  // case.
  if (name.size() > 1 && name[0] == 'f' &&
      name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    unsigned number = 0;
    for (const char digit : name.substr(1)) {
      number = number * 10 + static_cast<unsigned>(digit - '0');
      // Stops long digit runs early: "f999" is refused at the third digit, once the value passes
      // 255.
      if (number > 0xFF) return std::unexpected(ChordRefusal::FunctionKeyRange);
    }
    // F0 and F13 upward are refused here.
    if (number < 1 || number > 12) return std::unexpected(ChordRefusal::FunctionKeyRange);
    return KeyCode::function(static_cast<std::uint8_t>(number));
  }
  // Any single ASCII byte, digits and punctuation included; letters arrive lowercased, and a
  // one-character non-ASCII name has more than one byte and is refused below.
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80) {
    return KeyCode::character(static_cast<char32_t>(name[0]));
  }
  return std::unexpected(ChordRefusal::UnknownKey);
}

// Tests a character key against a set of lowercase letters, ignoring ASCII case.
bool is_char(const KeyCode& code, std::u32string_view letters) noexcept {
  return code.key == Key::Char && letters.find(ascii_lower(code.ch)) != std::u32string_view::npos;
}

// The keys the composer and the recovery and help keys keep for themselves; the first rule that
// matches gives the reason.
std::optional<ChordRefusal> reserved(const KeyCode& code, KeyModifiers m) noexcept {
  const bool ctrl = has(m, KeyModifiers::Ctrl);
  const bool alt = has(m, KeyModifiers::Alt);
  const bool shift = has(m, KeyModifiers::Shift);
  const bool none = m == KeyModifiers::None;
  // Non-character keys are settled by kind: Backspace, Delete, Tab, BackTab and Esc are always
  // refused; Left and Right are selection keys with any modifier and navigation without one; Up,
  // Down, Home and End are free only with modifiers that avoid the selection rules, as in the
  // defaults Alt+Up and Ctrl+Home; keys reaching default, such as Enter, PageUp, PageDown and
  // F-keys, are never refused here.
  switch (code.key) {
    case Key::Backspace:
      return ctrl || alt ? ChordRefusal::ComposerSelection : ChordRefusal::EditorEditing;
    case Key::Delete:
      // Shift+Delete alone is the clipboard cut; Ctrl+Shift+Delete falls to the selection rule.
      if (m == KeyModifiers::Shift) return ChordRefusal::ComposerClipboard;
      return ctrl || alt ? ChordRefusal::ComposerSelection : ChordRefusal::EditorEditing;
    case Key::Tab:
    case Key::BackTab:
      return ChordRefusal::EditorEditing;
    case Key::Esc:
      return ChordRefusal::EscapeReserved;
    case Key::Left:
    case Key::Right:
      if (!none) return ChordRefusal::ComposerSelection;
      return ChordRefusal::NavigationReserved;
    case Key::Up:
    case Key::Down:
      if (shift) return ChordRefusal::ComposerSelection;
      if (none) return ChordRefusal::NavigationReserved;
      return std::nullopt;
    case Key::Home:
    case Key::End:
      if (shift || alt) return ChordRefusal::ComposerSelection;
      if (none) return ChordRefusal::NavigationReserved;
      return std::nullopt;
    case Key::Char:
      break;
    default:
      return std::nullopt;
  }
  // From here on only characters remain and the rules run in order: Ctrl+V and Ctrl+Shift+X are
  // clipboard keys, while Ctrl+Alt+V passes every rule and is bindable.
  if (is_char(code, U"vx") &&
      (m == KeyModifiers::Ctrl || m == (KeyModifiers::Ctrl | KeyModifiers::Shift))) {
    return ChordRefusal::ComposerClipboard;
  }
  if (is_char(code, U"abdf") && alt) return ChordRefusal::ComposerSelection;
  if (is_char(code, U"kuw") && ctrl) return ChordRefusal::ComposerSelection;
  // Ctrl+Alt+Y and Ctrl+Alt+Z pass this rule.
  if (is_char(code, U"yz") && ctrl && !alt) return ChordRefusal::ComposerSelection;
  // The condition holds exactly when Ctrl is held, so Alt+E alone is not refused, and Alt+A was
  // already taken by the selection rule above.
  if (is_char(code, U"ae") && !(alt && !ctrl) && (ctrl || alt)) return ChordRefusal::LineNavigation;
  if (is_char(code, U"cg") && ctrl) return ChordRefusal::RecoveryAndHelp;
  // Any remaining character without Ctrl or Alt, Shift+X included, would be typed text; Ctrl+R
  // reaches the end and is allowed.
  if (!ctrl && !alt) return ChordRefusal::Printable;
  return std::nullopt;
}

// Writes modifiers in the fixed order Ctrl, Alt, Shift whatever order the text used, so
// "shift+ctrl+r" shows as Ctrl+Shift+R.
std::string display_of(const KeyCode& code, KeyModifiers m) {
  std::string out;
  if (has(m, KeyModifiers::Ctrl)) out += "Ctrl+";
  if (has(m, KeyModifiers::Alt)) out += "Alt+";
  if (has(m, KeyModifiers::Shift)) out += "Shift+";
  switch (code.key) {
    case Key::Enter:
      return out + "Enter";
    case Key::Left:
      return out + "Left";
    case Key::Right:
      return out + "Right";
    case Key::Up:
      return out + "Up";
    case Key::Down:
      return out + "Down";
    case Key::Home:
      return out + "Home";
    case Key::End:
      return out + "End";
    case Key::PageUp:
      return out + "PgUp";
    case Key::PageDown:
      return out + "PgDn";
    case Key::Function:
      return out + "F" + std::to_string(code.number);
    case Key::Char:
      if (code.ch == U' ') return out + "Space";
      // ASCII letters are shown uppercase; other characters are written as they are.
      term::append_utf8(out,
                        code.ch >= U'a' && code.ch <= U'z' ? code.ch - (U'a' - U'A') : code.ch);
      return out;
    default:
      // The grammar refuses every other key.
      return out;
  }
}

// Copies at most budget characters, counted as decoded scalars rather than bytes, replacing
// invalid sequences, control characters and, when bidi is set, bidirectional formatting characters
// with the replacement character.
std::string sanitized(std::string_view text, std::size_t budget, bool bidi) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < budget; ++count) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    if (!c.valid || term::is_control(c.scalar) || (bidi && term::is_bidi_formatting(c.scalar))) {
      term::append_utf8(out, term::kReplacementCharacter);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::string quoted_id(BindingAction action) {
  std::string out = "`";
  out += binding_action_id(action);
  out += '`';
  return out;
}

// The whole message is sanitized with bidi filtering and capped at kMaxErrorChars, including any
// user text already quoted into it.
std::unexpected<KeyBindingsError> refuse(KeyBindingsErrorKind kind, std::string_view text) {
  return std::unexpected(
      KeyBindingsError{kind, keybindings::sanitize_chord_text(text, kMaxErrorChars)});
}

}  // namespace

std::string_view binding_action_id(BindingAction action) noexcept {
  return kActionInfo[static_cast<std::size_t>(action)].id;
}

std::string_view binding_action_description(BindingAction action) noexcept {
  return kActionInfo[static_cast<std::size_t>(action)].description;
}

// Exact, case-sensitive search over the action ids; an unknown id gives nullopt.
std::optional<BindingAction> binding_action_from_id(std::string_view id) noexcept {
  for (const BindingAction action : kBindingActions) {
    if (binding_action_id(action) == id) return action;
  }
  return std::nullopt;
}

// The reason appended to an invalid-chord error; a value outside the enumerators gives an empty
// view.
std::string_view chord_refusal_text(ChordRefusal refusal) noexcept {
  switch (refusal) {
    case ChordRefusal::Empty:
      return "chord is empty";
    case ChordRefusal::EmptyComponent:
      return "chord contains an empty component";
    case ChordRefusal::UnsupportedModifier:
      return "only Ctrl, Alt, and Shift modifiers are supported";
    case ChordRefusal::RepeatedModifier:
      return "a modifier is repeated";
    case ChordRefusal::FunctionKeyRange:
      return "function key must be F1 through F12";
    case ChordRefusal::UnknownKey:
      return "key must be a supported named key or ASCII character";
    case ChordRefusal::ComposerSelection:
      return kSelectionReserved;
    case ChordRefusal::EditorEditing:
      return "editor editing keys are reserved";
    case ChordRefusal::ComposerClipboard:
      return "copy, cut, and paste keys are reserved for the composer";
    case ChordRefusal::EscapeReserved:
      return "Escape is reserved for recovery";
    case ChordRefusal::NavigationReserved:
      return "unmodified editor navigation keys are reserved";
    case ChordRefusal::LineNavigation:
      return "Ctrl+A and Ctrl+E are reserved for editor navigation";
    case ChordRefusal::RecoveryAndHelp:
      return "Ctrl+C and Ctrl+G are reserved for recovery and help";
    case ChordRefusal::Printable:
      return "printable keys require Ctrl or Alt so typing remains available";
  }
  return {};
}

// The built-in table, written directly as KeyChords rather than parsed, so these chords can carry
// any_ctrl, which parse_chord never sets. Queue management gets no chord here.
KeyBindings KeyBindings::defaults() {
  constexpr KeyModifiers kNone = KeyModifiers::None;
  constexpr KeyModifiers kShift = KeyModifiers::Shift;
  constexpr KeyModifiers kCtrl = KeyModifiers::Ctrl;
  constexpr KeyModifiers kAlt = KeyModifiers::Alt;
  const KeyCode enter = KeyCode::of(Key::Enter);
  KeyBindings table;
  auto& lists = table.lists_;
  const auto at = [&](BindingAction action) -> std::vector<KeyChord>& {
    return lists[static_cast<std::size_t>(action)];
  };
  // Ctrl+Enter submits too but stays out of the label, which shows only Enter.
  at(BindingAction::PromptSubmit) = {chord("Enter", enter, kNone), hidden(enter, kCtrl)};
  at(BindingAction::PromptAlternateSubmit) = {chord("Alt+Enter", enter, kAlt)};
  // Ctrl+J uses any_ctrl, so Ctrl+Alt+J or Ctrl+Shift+J also insert a newline; the hidden rows
  // send every Enter held with two or more modifiers to newline.
  at(BindingAction::PromptNewline) = {
      chord("Shift+Enter", enter, kShift), chord("Ctrl+J", KeyCode::character(U'j'), kCtrl, true),
      hidden(enter, kShift | kAlt),        hidden(enter, kShift | kCtrl),
      hidden(enter, kCtrl | kAlt),         hidden(enter, kShift | kCtrl | kAlt),
  };
  at(BindingAction::QueueRestore) = {chord("Alt+Up", KeyCode::of(Key::Up), kAlt)};
  at(BindingAction::HistoryOpen) = {chord("Ctrl+R", KeyCode::character(U'r'), kCtrl)};
  at(BindingAction::ThemeToggle) = {chord("Ctrl+T", KeyCode::character(U't'), kCtrl)};
  at(BindingAction::TranscriptBrowse) = {chord("F6", KeyCode::function(6), kNone)};
  at(BindingAction::TranscriptPageUp) = {chord("PgUp", KeyCode::of(Key::PageUp), kNone)};
  at(BindingAction::TranscriptPageDown) = {chord("PgDn", KeyCode::of(Key::PageDown), kNone)};
  // With any_ctrl, Ctrl+Shift+Home and the other Ctrl combinations of these four keys reach the
  // transcript actions too.
  at(BindingAction::TranscriptHome) = {chord("Ctrl+Home", KeyCode::of(Key::Home), kCtrl, true)};
  at(BindingAction::TranscriptTail) = {chord("Ctrl+End", KeyCode::of(Key::End), kCtrl, true)};
  at(BindingAction::TranscriptLineUp) = {chord("Ctrl+Up", KeyCode::of(Key::Up), kCtrl, true)};
  at(BindingAction::TranscriptLineDown) = {chord("Ctrl+Down", KeyCode::of(Key::Down), kCtrl, true)};
  return table;
}

// Rejects oversize input before parsing, starts from the defaults, replaces each named action's
// list wholesale, then checks duplicates inside each action and conflicts between actions; the
// first failure is returned and no partial table escapes.
std::expected<KeyBindings, KeyBindingsError> KeyBindings::from_json(std::string_view snapshot) {
  if (snapshot.size() > kMaxSnapshotBytes) {
    return refuse(KeyBindingsErrorKind::TooLarge, "keybinding configuration exceeds 65536 bytes");
  }
  auto entries = keybindings::parse_json(snapshot);
  if (!entries) {
    return refuse(KeyBindingsErrorKind::Json, "invalid keybinding JSON: " + entries.error().text);
  }

  // Actions the snapshot leaves out keep their built-in chords.
  KeyBindings table = defaults();
  // Should the parsed entries name an action twice, the later list replaces the earlier one.
  for (const keybindings::SnapshotEntry& entry : *entries) {
    const std::optional<BindingAction> action = binding_action_from_id(entry.name);
    if (!action) {
      return refuse(KeyBindingsErrorKind::UnknownAction,
                    "unknown keybinding action `" +
                        keybindings::sanitize_text(entry.name, kMaxQuotedChars) + "`");
    }
    const std::string id = quoted_id(*action);
    if (entry.chords.size() > kMaxChordsPerAction) {
      return refuse(KeyBindingsErrorKind::TooManyChords,
                    "keybinding action " + id + " has more than 8 chords");
    }
    // An empty list unbinds any other action; submit and newline must keep at least one chord.
    if (entry.chords.empty() &&
        (*action == BindingAction::PromptSubmit || *action == BindingAction::PromptNewline)) {
      return refuse(KeyBindingsErrorKind::CannotUnbind,
                    "keybinding action " + id + " cannot be unbound");
    }
    std::vector<KeyChord> parsed;
    for (const std::string& text : entry.chords) {
      // Length is counted in characters, before the chord is parsed.
      if (display::char_count(text) > kMaxChordChars) {
        return refuse(KeyBindingsErrorKind::ChordTooLong,
                      "keybinding action " + id + " contains a chord longer than 64 characters");
      }
      auto chord = keybindings::parse_chord(text);
      if (!chord) {
        return refuse(KeyBindingsErrorKind::InvalidChord,
                      "invalid chord `" + keybindings::sanitize_text(text, kMaxQuotedChars) +
                          "` for " + id + ": " + std::string(chord_refusal_text(chord.error())));
      }
      parsed.push_back(std::move(*chord));
    }
    // The user's list fully replaces the defaults for that action, even chords it does not
    // mention.
    table.lists_[static_cast<std::size_t>(*action)] = std::move(parsed);
  }

  // Duplicates within one action: ["ctrl+r", "Ctrl+R"] parse to the same key and modifiers and are
  // refused.
  for (const BindingAction action : kBindingActions) {
    const std::vector<KeyChord>& list = table.chords(action);
    for (std::size_t a = 0; a < list.size(); ++a) {
      for (std::size_t b = a + 1; b < list.size(); ++b) {
        if (keybindings::chords_conflict(list[a], list[b])) {
          return refuse(KeyBindingsErrorKind::DuplicateChords,
                        "keybinding action " + quoted_id(action) + " contains duplicate chords");
        }
      }
    }
  }
  // Every pair of actions is compared; a user chord Ctrl+Alt+Up for history.open conflicts with
  // the default any_ctrl Ctrl+Up of transcript.line_up, and the error names the action with the
  // lower index first.
  for (std::size_t i = 0; i < kBindingActionCount; ++i) {
    for (std::size_t j = i + 1; j < kBindingActionCount; ++j) {
      for (const KeyChord& a : table.lists_[i]) {
        for (const KeyChord& b : table.lists_[j]) {
          if (!keybindings::chords_conflict(a, b)) continue;
          return refuse(KeyBindingsErrorKind::ConflictingChords,
                        "keybinding actions " + quoted_id(kBindingActions[i]) + " and " +
                            quoted_id(kBindingActions[j]) + " have conflicting chords");
        }
      }
    }
  }
  return table;
}

// Returns the first action in kBindingActions order with a matching chord. In a table from_json
// accepted at most one action can match, since two chords that both match one key always conflict
// under chords_conflict.
std::optional<BindingAction> KeyBindings::action_for_key(const term::KeyEvent& key) const noexcept {
  for (const BindingAction action : kBindingActions) {
    for (const KeyChord& chord : chords(action)) {
      if (keybindings::chord_matches(chord, key)) return action;
    }
  }
  return std::nullopt;
}

// Joins the displayed chords with " / ": default newline gives "Shift+Enter / Ctrl+J". A list of
// only hidden chords gives an empty string, not the unbound label.
std::string KeyBindings::chord_label(BindingAction action) const {
  const std::vector<KeyChord>& list = chords(action);
  if (list.empty()) return std::string(kUnboundLabel);
  std::string out;
  for (const KeyChord& chord : list) {
    if (chord.display.empty()) continue;
    if (!out.empty()) out += " / ";
    out += chord.display;
  }
  return out;
}

namespace keybindings {

// Trims, lowercases ASCII, splits into components, reads all but the last as modifiers and the
// last as the key, checks the reserved rules, then builds a canonical display: " Shift + ctrl + r
// " becomes Ctrl+Shift+R.
std::expected<KeyChord, ChordRefusal> parse_chord(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(ChordRefusal::Empty);
  // Only ASCII letters are lowered, so modifier words and key names match the lowercase tables;
  // other bytes are kept.
  std::string lowered(trimmed);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  auto components = components_of(lowered);
  if (!components) return std::unexpected(components.error());
  KeyModifiers modifiers = KeyModifiers::None;
  // Each component before the key must name a distinct modifier: "ctrl+ctrl+r" is a repeated
  // modifier and "meta+r" unsupported.
  for (std::size_t i = 0; i + 1 < components->size(); ++i) {
    const std::optional<KeyModifiers> modifier = modifier_named((*components)[i]);
    if (!modifier) return std::unexpected(ChordRefusal::UnsupportedModifier);
    if (has(modifiers, *modifier)) return std::unexpected(ChordRefusal::RepeatedModifier);
    modifiers |= *modifier;
  }
  const auto code = key_named(components->back());
  if (!code) return std::unexpected(code.error());
  if (const auto refusal = reserved(*code, modifiers)) return std::unexpected(*refusal);
  // Parsed chords never set any_ctrl, so they match only their exact modifiers.
  return KeyChord{display_of(*code, modifiers), *code, false, modifiers};
}

// Symmetric: the same key plus either equal modifiers or an any_ctrl chord facing any chord that
// holds Ctrl, which is exactly when some key event could match both.
bool chords_conflict(const KeyChord& a, const KeyChord& b) noexcept {
  if (!same_key(a.code, b.code)) return false;
  if (a.any_ctrl && b.any_ctrl) return true;
  if (a.any_ctrl) return has(b.modifiers, KeyModifiers::Ctrl);
  if (b.any_ctrl) return has(a.modifiers, KeyModifiers::Ctrl);
  return a.modifiers == b.modifiers;
}

// With Ctrl held, an any_ctrl chord matches whatever Alt and Shift are; otherwise modifiers must
// be equal, and any_ctrl chords never match a key without Ctrl.
bool chord_matches(const KeyChord& chord, const term::KeyEvent& key) noexcept {
  if (!same_key(key.code, chord.code)) return false;
  if (has(key.modifiers, KeyModifiers::Ctrl)) {
    return chord.any_ctrl || chord.modifiers == key.modifiers;
  }
  return !chord.any_ctrl && chord.modifiers == key.modifiers;
}

// For user text quoted inside a message, without bidi filtering; refuse filters the finished
// message.
std::string sanitize_text(std::string_view text, std::size_t budget) {
  return sanitized(text, budget, false);
}

std::string sanitize_chord_text(std::string_view text, std::size_t budget) {
  return sanitized(text, budget, true);
}

}  // namespace keybindings
}  // namespace nimb::tui
