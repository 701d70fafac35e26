// The shortcut table: snapshot loading with every refusal in its order, the chord grammar and its
// reserved keys, matching against the defaults, labels and the sanitizers.
#include "screen/keybindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/keybindings_json.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;

// Short aliases keep each case row on one line; rows combine them with `|` to build modifier sets.
constexpr KeyModifiers kNone = KeyModifiers::None;
constexpr KeyModifiers kShift = KeyModifiers::Shift;
constexpr KeyModifiers kCtrl = KeyModifiers::Ctrl;
constexpr KeyModifiers kAlt = KeyModifiers::Alt;
constexpr KeyModifiers kSuper = KeyModifiers::Super;

// Builds a JSON object with `count` entries, each bound to an empty array: names "a0" through
// "a{count-2}", then `last_name`. For example, entries_object(3, "x") gives
// {"a0":[],"a1":[],"x":[]}. The condition `i + 1 < count` skips the loop when `count` is 0 instead
// of wrapping, so at least the last entry is always written.
std::string entries_object(std::size_t count, std::string_view last_name) {
  std::string out = "{";
  // Each generated entry is followed by a comma, because the last entry is appended after the
  // loop.
  for (std::size_t i = 0; i + 1 < count; ++i) out += "\"a" + std::to_string(i) + "\":[],";
  out += "\"" + std::string(last_name) + "\":[]}";
  return out;
}

// A snapshot of exactly `size` bytes that binds queue.manage to Ctrl+Q.
std::string padded_snapshot(std::size_t size) {
  std::string out = R"({"queue.manage":["ctrl+q"]})";
  // Pads with trailing spaces, which JSON accepts after the object, so the binding is unchanged
  // while the byte length becomes `size`. A size below the base text would cut the JSON short
  // instead.
  out.resize(size, ' ');
  return out;
}

// A successful load returns the fixed text "<loaded>". This keeps error() from being called on a
// success, and the mismatch shows up in the failure output.
std::string error_of(std::string_view snapshot) {
  const auto loaded = KeyBindings::from_json(snapshot);
  return loaded ? std::string("<loaded>") : loaded.error().text;
}

TEST(KeyBindingsFromJson, RefusesEachFaultWithItsTextInTheCheckOrder) {
  // 600 characters is past both limits shown below. An unknown action name is cut to 80
  // characters. The whole error text is cut to 512 characters.
  const std::string long_name(600, 'n');
  struct Case {
    std::string snapshot;
    std::string error;
  };
  // Each snapshot trips exactly one check, so the expected text also fixes the order of the
  // checks. Some cases show how chords are read and compared. "ctrl+r" on transcript.home collides
  // with history.open's default Ctrl+R. "ctrl+shift+j" collides with prompt.newline's Ctrl+J,
  // which matches any Ctrl set. "ctrl+t" and "Ctrl+T" are duplicates once case is folded. Nine
  // chords pass the limit of eight. Action ids are case-sensitive. A chord of "ctrl+q" plus 59
  // spaces is 65 characters, over the limit of 64.
  const std::vector<Case> cases = {
      {R"({"prompt.submit":[]})", "keybinding action `prompt.submit` cannot be unbound"},
      {R"({"prompt.newline":[]})", "keybinding action `prompt.newline` cannot be unbound"},
      {R"({"transcript.home":["ctrl+r"]})",
       "keybinding actions `history.open` and `transcript.home` have conflicting chords"},
      {R"({"queue.manage":["ctrl+shift+j"]})",
       "keybinding actions `prompt.newline` and `queue.manage` have conflicting chords"},
      {R"({"theme.toggle":["ctrl+t","Ctrl+T"]})",
       "keybinding action `theme.toggle` contains duplicate chords"},
      {R"({"queue.manage":["ctrl+1","ctrl+2","ctrl+3","ctrl+4","ctrl+5","ctrl+6","ctrl+7","ctrl+8","ctrl+9"]})",
       "keybinding action `queue.manage` has more than 8 chords"},
      {R"({"Prompt.Submit":["enter"]})", "unknown keybinding action `Prompt.Submit`"},
      {"{\"\\u001b[2Jx\":[]}", "unknown keybinding action `\uFFFD[2Jx`"},
      {"{\"" + long_name + "\":[]}", "unknown keybinding action `" + std::string(80, 'n') + "`"},
      {"{\"queue.manage\":[\"ctrl+q" + std::string(59, ' ') + "\"]}",
       "keybinding action `queue.manage` contains a chord longer than 64 characters"},
      {R"({"queue.manage":["x"]})",
       "invalid chord `x` for `queue.manage`: printable keys require Ctrl or Alt so typing "
       "remains available"},
      {R"({"queue.manage":["\u001bq"]})",
       "invalid chord `\uFFFDq` for `queue.manage`: key must be a supported named key or ASCII "
       "character"},
      // Chords are checked in order, and an entry is checked whole before the next one.
      {R"({"queue.manage":["ctrl+c","x"],"nope":[]})",
       "invalid chord `ctrl+c` for `queue.manage`: Ctrl+C and Ctrl+G are reserved for recovery "
       "and help"},
      {R"({"queue.manage":["ctrl+t"],"theme.toggle":["ctrl+y","ctrl+alt+y","ctrl+alt+y"]})",
       "invalid chord `ctrl+y` for `theme.toggle`: selection, word/line editing, and undo/redo "
       "keys are reserved for the composer"},
      {R"({"queue.manage":["ctrl+r"],"theme.toggle":["ctrl+alt+y","ctrl+alt+y"]})",
       "keybinding action `theme.toggle` contains duplicate chords"},
      // JSON faults: the reader's words and position.
      {"", "invalid keybinding JSON: EOF while parsing a value at line 1 column 0"},
      {"[]",
       "invalid keybinding JSON: invalid type: array, expected a JSON object mapping action IDs "
       "to chord arrays at line 1 column 1"},
      {R"({"a": 1})",
       "invalid keybinding JSON: invalid type: number, expected an array of chord strings at line "
       "1 column 7"},
      {"{\n \"a\": {}}",
       "invalid keybinding JSON: invalid type: object, expected an array of chord strings at line "
       "2 column 7"},
      {R"({"a": ["x", 2]})",
       "invalid keybinding JSON: invalid type: number, expected a chord string at line 1 column "
       "13"},
      {R"({"a": ["x", tru]})", "invalid keybinding JSON: expected ident at line 1 column 16"},
      {R"({"a": ["x",]})", "invalid keybinding JSON: trailing comma at line 1 column 12"},
      {R"({"a": [], })", "invalid keybinding JSON: trailing comma at line 1 column 11"},
      {R"({"a" ["x"]})", "invalid keybinding JSON: expected `:` at line 1 column 6"},
      {R"({"a": []} x)", "invalid keybinding JSON: trailing characters at line 1 column 11"},
      {R"({1: []})", "invalid keybinding JSON: key must be a string at line 1 column 2"},
      {R"({"a": [] "b": []})", "invalid keybinding JSON: expected `,` or `}` at line 1 column 10"},
      {R"({"a": ["x" "y"]})", "invalid keybinding JSON: expected `,` or `]` at line 1 column 12"},
      {R"({"a": [)", "invalid keybinding JSON: EOF while parsing a list at line 1 column 7"},
      {R"({"a":)", "invalid keybinding JSON: EOF while parsing a value at line 1 column 5"},
      {R"({"a": []})", "unknown keybinding action `a`"},
      {R"({"a": [], "a": []})", "invalid keybinding JSON: duplicate keybinding action `a`"},
      {entries_object(64, "a0"), "invalid keybinding JSON: duplicate keybinding action `a0`"},
      {entries_object(65, "a0"),
       "invalid keybinding JSON: keybinding configuration has more than 64 entries"},
      {entries_object(64, "b"), "unknown keybinding action `a0`"},
      {padded_snapshot(65537), "keybinding configuration exceeds 65536 bytes"},
      // The whole text: bidirectional controls replaced, cut at 512 characters without a mark.
      {"{\"a\\u202Eb\\u200Ec\\u061C\":[],\"a\\u202Eb\\u200Ec\\u061C\":[]}",
       "invalid keybinding JSON: duplicate keybinding action `a\uFFFDb\uFFFDc\uFFFD`"},
      {"{\"x\\u2066y\":[]}", "unknown keybinding action `x\uFFFDy`"},
      {"{\"" + long_name + "\":[],\"" + long_name + "\":[]}",
       ("invalid keybinding JSON: duplicate keybinding action `" + long_name).substr(0, 512)},
  };
  for (const Case& c : cases) {
    // Only the first 120 characters of the snapshot go into the failure message, so the 65537-byte
    // padded case does not flood the output.
    EXPECT_EQ(error_of(c.snapshot), c.error) << c.snapshot.substr(0, 120);
  }
}

TEST(KeyBindingsFromJson, ErrorKindsNameTheCheckThatFailed) {
  // One snapshot per error kind. A lone "{" is a Json fault, and a printable chord without Ctrl or
  // Alt is InvalidChord.
  const std::vector<std::pair<std::string, KeyBindingsErrorKind>> cases = {
      {padded_snapshot(65537), KeyBindingsErrorKind::TooLarge},
      {"{", KeyBindingsErrorKind::Json},
      {R"({"x":[]})", KeyBindingsErrorKind::UnknownAction},
      {R"({"prompt.submit":[]})", KeyBindingsErrorKind::CannotUnbind},
      {R"({"queue.manage":["x"]})", KeyBindingsErrorKind::InvalidChord},
      {R"({"transcript.home":["ctrl+r"]})", KeyBindingsErrorKind::ConflictingChords},
  };
  for (const auto& [snapshot, kind] : cases) {
    const auto loaded = KeyBindings::from_json(snapshot);
    // ASSERT stops the case here, so error() is never read from a successful load.
    ASSERT_FALSE(loaded) << snapshot;
    EXPECT_EQ(loaded.error().kind, kind) << snapshot;
  }
}

TEST(KeyBindingsFromJson, LoadsReplacementsOverTheDefaults) {
  const KeyBindings defaults = KeyBindings::defaults();
  // Each of these snapshots must give exactly the defaults: an empty object, an empty object with
  // surrounding whitespace, and entries that restate default chords. "Ctrl+R" compares equal to
  // the default Ctrl+R, since case is folded.
  for (const std::string_view snapshot :
       {std::string_view("{}"), std::string_view(" \n{ }\t"),
        std::string_view(R"({"history.open":["Ctrl+R"]})"),
        std::string_view(R"({"transcript.browse":["f6"], "queue.restore":["alt+up"]})")}) {
    const auto loaded = KeyBindings::from_json(snapshot);
    ASSERT_TRUE(loaded) << snapshot << ": " << loaded.error().text;
    for (const BindingAction action : kBindingActions) {
      EXPECT_EQ(loaded->chords(action), defaults.chords(action)) << snapshot;
    }
  }

  // Exactly 65536 bytes still loads, so the size limit includes its bound.
  const auto padded = KeyBindings::from_json(padded_snapshot(65536));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->chord_label(BindingAction::QueueManage), "Ctrl+Q");

  // History.open may be emptied, because only prompt.submit and prompt.newline refuse an empty
  // list. With history.open empty, transcript.home can take Ctrl+R without the conflict seen in
  // the refusal cases. "ctrl + r" shows that spaces around the separator are accepted.
  const auto edited = KeyBindings::from_json(
      R"({"prompt.submit":["ctrl+s","f5"],"history.open":[],"queue.manage":["ctrl+q"],)"
      R"("transcript.home":["ctrl + r"]})");
  ASSERT_TRUE(edited) << edited.error().text;
  // A label joins the shown chords with " / " in list order.
  EXPECT_EQ(edited->chord_label(BindingAction::PromptSubmit), "Ctrl+S / F5");
  // An empty list is labelled "Unbound".
  EXPECT_EQ(edited->chord_label(BindingAction::HistoryOpen), "Unbound");
  EXPECT_EQ(edited->chord_label(BindingAction::QueueManage), "Ctrl+Q");
  EXPECT_EQ(edited->chord_label(BindingAction::TranscriptHome), "Ctrl+R");
  // Actions missing from the snapshot keep their default lists.
  EXPECT_EQ(edited->chord_label(BindingAction::PromptNewline), "Shift+Enter / Ctrl+J");
  // A replaced list takes the hidden chords with it; parsed chords never match any Ctrl.
  const auto action = [&](KeyCode code, KeyModifiers m) {
    // Builds a key event from a code and modifier set and asks the edited table which action it
    // triggers.
    return edited->action_for_key(KeyEvent{code, m});
  };
  // The replaced prompt.submit list no longer holds Enter, and Ctrl+Enter is gone as well, though
  // the defaults match it.
  EXPECT_EQ(action(KeyCode::of(Key::Enter), kNone), std::nullopt);
  EXPECT_EQ(action(KeyCode::of(Key::Enter), kCtrl), std::nullopt);
  // An uppercase 'S' with Ctrl still matches "ctrl+s", because letters match regardless of case.
  EXPECT_EQ(action(KeyCode::character(U'S'), kCtrl), BindingAction::PromptSubmit);
  EXPECT_EQ(action(KeyCode::function(5), kNone), BindingAction::PromptSubmit);
  EXPECT_EQ(action(KeyCode::character(U'r'), kCtrl), BindingAction::TranscriptHome);
  // Adding Shift breaks the match, because a parsed chord needs its exact modifier set.
  EXPECT_EQ(action(KeyCode::character(U'r'), kCtrl | kShift), std::nullopt);
  EXPECT_EQ(action(KeyCode::character(U'q'), kCtrl), BindingAction::QueueManage);
}

TEST(KeyBindingsDefaults, LabelsIdsAndDescriptionsInTableOrder) {
  struct Row {
    std::string_view id;
    std::string_view description;
    std::string_view label;
  };
  const std::vector<Row> rows = {
      {"prompt.submit", "Send prompt or steer an active run", "Enter"},
      {"prompt.alternate_submit", "Insert a newline or queue a follow-up", "Alt+Enter"},
      {"prompt.newline", "Insert a newline", "Shift+Enter / Ctrl+J"},
      {"queue.restore", "Restore the newest queued prompt", "Alt+Up"},
      {"history.open", "Open prompt history", "Ctrl+R"},
      {"theme.toggle", "Toggle the theme", "Ctrl+T"},
      {"transcript.browse", "Browse transcript details", "F6"},
      {"transcript.page_up", "Scroll transcript up one page", "PgUp"},
      {"transcript.page_down", "Scroll transcript down one page", "PgDn"},
      {"transcript.home", "Go to the start of the transcript", "Ctrl+Home"},
      {"transcript.tail", "Follow the transcript tail", "Ctrl+End"},
      {"transcript.line_up", "Scroll transcript up one line", "Ctrl+Up"},
      {"transcript.line_down", "Scroll transcript down one line", "Ctrl+Down"},
      {"queue.manage", "Inspect and manage queues (/queue)", "Unbound"},
  };
  const KeyBindings defaults = KeyBindings::defaults();
  // The rows must cover every action, so a new action fails here until it gets a row.
  ASSERT_EQ(rows.size(), kBindingActions.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BindingAction action = kBindingActions[i];
    // Each enum value equals its index in kBindingActions, so the table can be indexed by action.
    EXPECT_EQ(static_cast<std::size_t>(action), i);
    EXPECT_EQ(binding_action_id(action), rows[i].id);
    EXPECT_EQ(binding_action_description(action), rows[i].description);
    EXPECT_EQ(binding_action_from_id(rows[i].id), action);
    EXPECT_EQ(defaults.chord_label(action), rows[i].label) << rows[i].id;
    for (const KeyChord& chord : defaults.chords(action)) {
      // The built-in chords pass the grammar that snapshots go through.
      if (!chord.display.empty() && !chord.any_ctrl) {
        const auto parsed = keybindings::parse_chord(chord.display);
        ASSERT_TRUE(parsed) << chord.display;
        EXPECT_EQ(*parsed, chord);
      }
    }
  }
  // Id lookup is case-sensitive: one capital letter is enough to fail.
  EXPECT_EQ(binding_action_from_id("Prompt.submit"), std::nullopt);
  // Hidden chords match but are never shown.
  EXPECT_EQ(defaults.chords(BindingAction::PromptSubmit).size(), 2u);
  EXPECT_EQ(defaults.chords(BindingAction::PromptNewline).size(), 6u);
}

TEST(KeyBindingsDefaults, ActionForKey) {
  const KeyBindings defaults = KeyBindings::defaults();
  struct Case {
    KeyCode code;
    KeyModifiers modifiers;
    std::optional<BindingAction> action;
  };
  const KeyCode enter = KeyCode::of(Key::Enter);
  // For each key, the cases list modifier sets that do and do not match. Super blocks a match even
  // on Enter with Ctrl. Ctrl+J matches any set that includes Ctrl, even with Super, but not Alt
  // alone. An exact chord like Ctrl+R fails as soon as Shift or Super is added. Uppercase letters
  // match their lowercase chord. A Ctrl+Home, Ctrl+End or Ctrl+Up press with Shift or Alt added
  // still reaches its transcript action, while plain Home or Up reaches none.
  const std::vector<Case> cases = {
      {enter, kNone, BindingAction::PromptSubmit},
      {enter, kCtrl, BindingAction::PromptSubmit},
      {enter, kCtrl | kShift, BindingAction::PromptNewline},
      {enter, kShift, BindingAction::PromptNewline},
      {enter, kShift | kAlt, BindingAction::PromptNewline},
      {enter, kCtrl | kAlt, BindingAction::PromptNewline},
      {enter, kCtrl | kAlt | kShift, BindingAction::PromptNewline},
      {enter, kAlt, BindingAction::PromptAlternateSubmit},
      {enter, kSuper, std::nullopt},
      {enter, kCtrl | kSuper, std::nullopt},
      // Ctrl+J matches whatever else comes with Ctrl.
      {KeyCode::character(U'j'), kCtrl, BindingAction::PromptNewline},
      {KeyCode::character(U'j'), kCtrl | kShift, BindingAction::PromptNewline},
      {KeyCode::character(U'J'), kCtrl | kAlt, BindingAction::PromptNewline},
      {KeyCode::character(U'j'), kCtrl | kSuper, BindingAction::PromptNewline},
      {KeyCode::character(U'j'), kAlt, std::nullopt},
      {KeyCode::character(U'j'), kNone, std::nullopt},
      // Exact chords need the whole modifier set.
      {KeyCode::character(U'r'), kCtrl, BindingAction::HistoryOpen},
      {KeyCode::character(U'R'), kCtrl, BindingAction::HistoryOpen},
      {KeyCode::character(U'r'), kCtrl | kShift, std::nullopt},
      {KeyCode::character(U'r'), kCtrl | kSuper, std::nullopt},
      {KeyCode::character(U'r'), kNone, std::nullopt},
      {KeyCode::character(U't'), kCtrl, BindingAction::ThemeToggle},
      {KeyCode::character(U'ŧ'), kCtrl, std::nullopt},
      {KeyCode::of(Key::Home), kCtrl | kShift, BindingAction::TranscriptHome},
      {KeyCode::of(Key::Home), kNone, std::nullopt},
      {KeyCode::of(Key::End), kCtrl | kAlt, BindingAction::TranscriptTail},
      {KeyCode::of(Key::Up), kCtrl | kShift, BindingAction::TranscriptLineUp},
      {KeyCode::of(Key::Up), kAlt, BindingAction::QueueRestore},
      {KeyCode::of(Key::Up), kAlt | kShift, std::nullopt},
      {KeyCode::of(Key::Up), kNone, std::nullopt},
      {KeyCode::of(Key::Down), kCtrl, BindingAction::TranscriptLineDown},
      {KeyCode::function(6), kNone, BindingAction::TranscriptBrowse},
      {KeyCode::function(6), kShift, std::nullopt},
      {KeyCode::function(7), kNone, std::nullopt},
      {KeyCode::of(Key::PageUp), kNone, BindingAction::TranscriptPageUp},
      {KeyCode::of(Key::PageDown), kNone, BindingAction::TranscriptPageDown},
      {KeyCode::of(Key::PageDown), kShift, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defaults.action_for_key(KeyEvent{c.code, c.modifiers}), c.action)
        << static_cast<int>(c.code.key) << " ch " << static_cast<std::uint32_t>(c.code.ch)
        << " mods " << static_cast<int>(c.modifiers);
  }
}

TEST(KeyBindingsChordGrammar, TextsToChordsOrReasons) {
  struct Case {
    std::string text;
    // The display text of the accepted chord, or the reason of the refusal.
    std::string result;
  };
  // Maps each refusal to its fixed text, so the cases can compare plain strings.
  const auto reason = [](ChordRefusal refusal) { return std::string(chord_refusal_text(refusal)); };
  const std::string selection = reason(ChordRefusal::ComposerSelection);
  const std::string clipboard = reason(ChordRefusal::ComposerClipboard);
  const std::string editing = reason(ChordRefusal::EditorEditing);
  const std::string navigation = reason(ChordRefusal::NavigationReserved);
  const std::string unknown = reason(ChordRefusal::UnknownKey);
  const std::string empty_component = reason(ChordRefusal::EmptyComponent);
  const std::string function_range = reason(ChordRefusal::FunctionKeyRange);
  const std::string printable = reason(ChordRefusal::Printable);
  // Components may be joined by '+' or '-' or written together, as in "ctrlshiftx". Spaces are
  // allowed only around a separator: "ctrl r" is unknown. Modifiers are shown in the order Ctrl,
  // Alt, Shift. "control" and "option" are aliases, and repeating a modifier through an alias is
  // refused. A '+' directly after a separator is the plus key, so "ctrl+++" gives Ctrl++. "ctrl-+"
  // and a trailing separator leave an empty component.
  const std::vector<Case> cases = {
      // Separators, spaces and case.
      {"ctrl+alt+x", "Ctrl+Alt+X"},
      {"Ctrl+Shift+X", clipboard},
      {"ctrl-shift-x", clipboard},
      {"ctrlshiftx", clipboard},
      {"ctrl + r", "Ctrl+R"},
      {"  ALT+q\t", "Alt+Q"},
      {"option-q", "Alt+Q"},
      {"shift+alt+control+q", "Ctrl+Alt+Shift+Q"},
      {"controlshiftq", "Ctrl+Shift+Q"},
      {"ctrl r", unknown},
      {"shiftctrl", unknown},
      {"alt", unknown},
      {"ctrl-+", empty_component},
      // The plus key.
      {"ctrl++", "Ctrl++"},
      {"ctrl+++", "Ctrl++"},
      {"alt+plus", "Alt++"},
      {"ctrl+plus", "Ctrl++"},
      {"alt+minus", "Alt+-"},
      {"ctrl+-", "Ctrl+-"},
      {"+", empty_component},
      {"++", empty_component},
      {"ctrl+", empty_component},
      {"ctrl--", empty_component},
      {"-", empty_component},
      {"ctrl+ +alt", empty_component},
      {"   ", reason(ChordRefusal::Empty)},
      {"", reason(ChordRefusal::Empty)},
      // Modifiers.
      {"super+k", reason(ChordRefusal::UnsupportedModifier)},
      {"ctrl+meta+k", reason(ChordRefusal::UnsupportedModifier)},
      {"ctrl+control+q", reason(ChordRefusal::RepeatedModifier)},
      {"alt+option+q", reason(ChordRefusal::RepeatedModifier)},
      {"shift+ctrl+shift+q", reason(ChordRefusal::RepeatedModifier)},
      // Key names.
      {"return", "Enter"},
      {"ctrl+enter", "Ctrl+Enter"},
      {"pageup", "PgUp"},
      {"pgup", "PgUp"},
      {"ctrl+pgdown", "Ctrl+PgDn"},
      {"pagedown", "PgDn"},
      {"ctrl+space", "Ctrl+Space"},
      {"ctrl+up", "Ctrl+Up"},
      {"alt+down", "Alt+Down"},
      {"ctrl+home", "Ctrl+Home"},
      {"ctrl+end", "Ctrl+End"},
      {"ctrl+1", "Ctrl+1"},
      {"ctrl+é", unknown},
      {"ctrl+bogus", unknown},
      // Function keys.
      {"f6", "F6"},
      {"shift+F12", "Shift+F12"},
      {"f01", "F1"},
      {"f0", function_range},
      {"f13", function_range},
      {"f256", function_range},
      {"f99999999999999999999", function_range},
      {"f1x", unknown},
      {"f", printable},
      {"ctrl+f", "Ctrl+F"},
      // Reserved keys, each rule in turn.
      {"backspace", editing},
      {"shift+backspace", editing},
      {"ctrl+backspace", selection},
      {"shift+del", clipboard},
      {"alt+delete", selection},
      {"delete", editing},
      {"tab", editing},
      {"ctrl+tab", editing},
      {"shift+backtab", editing},
      {"esc", reason(ChordRefusal::EscapeReserved)},
      {"ctrl+escape", reason(ChordRefusal::EscapeReserved)},
      {"ctrl+left", selection},
      {"shift+right", selection},
      {"left", navigation},
      {"shift+up", selection},
      {"ctrl+shift+down", selection},
      {"up", navigation},
      {"alt+home", selection},
      {"shift+end", selection},
      {"end", navigation},
      {"enter", "Enter"},
      {"ctrl+alt+shift+pgup", "Ctrl+Alt+Shift+PgUp"},
      {"ctrl+v", clipboard},
      {"ctrl+shift+v", clipboard},
      {"ctrl+alt+v", "Ctrl+Alt+V"},
      {"alt+x", "Alt+X"},
      {"alt+b", selection},
      {"alt+d", selection},
      {"ctrl+alt+a", selection},
      {"alt+f", selection},
      {"ctrl+u", selection},
      {"ctrl+w", selection},
      {"alt+ctrl+k", selection},
      {"alt+k", "Alt+K"},
      {"ctrl+y", selection},
      {"ctrl+shift+z", selection},
      {"ctrl+alt+z", "Ctrl+Alt+Z"},
      {"ctrl+a", reason(ChordRefusal::LineNavigation)},
      {"ctrl+e", reason(ChordRefusal::LineNavigation)},
      {"ctrl+alt+e", reason(ChordRefusal::LineNavigation)},
      {"alt+e", "Alt+E"},
      {"ctrl+c", reason(ChordRefusal::RecoveryAndHelp)},
      {"ctrl+alt+g", reason(ChordRefusal::RecoveryAndHelp)},
      {"alt+c", "Alt+C"},
      {"x", printable},
      {"shift+q", printable},
      {"space", printable},
  };
  for (const Case& c : cases) {
    const auto parsed = keybindings::parse_chord(c.text);
    // `got` is the display text when parsing succeeds, or the refusal text when it fails, so a
    // single string comparison checks both outcomes.
    const std::string got =
        parsed ? parsed->display : std::string(chord_refusal_text(parsed.error()));
    EXPECT_EQ(got, c.result) << "chord text: " << c.text;
    if (parsed) {
      // Parsed chords always require the exact modifier set; only built-in chords may match any
      // Ctrl combination.
      EXPECT_FALSE(parsed->any_ctrl);
    }
  }
}

TEST(KeyBindingsChordGrammar, ParsedChordsCarryTheirKeyAndModifiers) {
  const auto plus = keybindings::parse_chord("ctrl++");
  ASSERT_TRUE(plus);
  // "ctrl++" stores the '+' character as its key, and "ctrl+plus" parses to the same chord.
  EXPECT_EQ(plus->code, KeyCode::character(U'+'));
  EXPECT_EQ(plus->modifiers, kCtrl);
  EXPECT_EQ(keybindings::parse_chord("ctrl+plus"), plus);

  const auto letter = keybindings::parse_chord("Shift+Ctrl+J");
  ASSERT_TRUE(letter);
  // A letter is stored in lowercase with Shift kept as a modifier, while the display shows it in
  // uppercase with modifiers reordered.
  EXPECT_EQ(letter->code, KeyCode::character(U'j'));
  EXPECT_EQ(letter->modifiers, kCtrl | kShift);
  EXPECT_EQ(letter->display, "Ctrl+Shift+J");

  const auto function = keybindings::parse_chord("F6");
  ASSERT_TRUE(function);
  EXPECT_EQ(function->code, KeyCode::function(6));
  EXPECT_EQ(function->modifiers, kNone);
}

TEST(KeyBindingsConflicts, FollowTheMatchingRule) {
  const auto parsed = [](std::string_view text) { return keybindings::parse_chord(text).value(); };
  // Built by hand because parse_chord never sets any_ctrl; true is that field here. Such a chord
  // conflicts with any chord on the same key that includes Ctrl. Exact chords conflict only when
  // both the key and the modifier set are equal after case and aliases are folded.
  KeyChord any_j{"Ctrl+J", KeyCode::character(U'j'), true, kCtrl};
  EXPECT_TRUE(keybindings::chords_conflict(any_j, any_j));
  EXPECT_TRUE(keybindings::chords_conflict(any_j, parsed("ctrl+alt+j")));
  EXPECT_TRUE(keybindings::chords_conflict(parsed("CTRL+SHIFT+J"), any_j));
  EXPECT_FALSE(keybindings::chords_conflict(any_j, parsed("alt+j")));
  EXPECT_FALSE(keybindings::chords_conflict(any_j, parsed("ctrl+l")));
  EXPECT_TRUE(keybindings::chords_conflict(parsed("alt+q"), parsed("option-Q")));
  EXPECT_FALSE(keybindings::chords_conflict(parsed("alt+q"), parsed("alt+shift+q")));
  EXPECT_FALSE(keybindings::chords_conflict(parsed("f5"), parsed("f6")));
  EXPECT_FALSE(keybindings::chords_conflict(parsed("pgup"), parsed("pgdn")));
}

TEST(KeyBindingsSanitize, ReplacesControlsAndCutsToTheBudget) {
  // The input mixes ESC, DEL and NEL (C0, C1 and delete controls) with bidirectional and format
  // marks.
  const std::string text = "a\x1b\u202Eb\x7f\u0085c\u061C\u200E\u200F\u2069d";
  // Sanitize_text replaces only the control characters and keeps the bidirectional marks.
  EXPECT_EQ(keybindings::sanitize_text(text, 80),
            "a\uFFFD\u202Eb\uFFFD\uFFFDc\u061C\u200E\u200F\u2069d");
  // Sanitize_chord_text also replaces every bidirectional and format mark.
  EXPECT_EQ(keybindings::sanitize_chord_text(text, 80),
            "a\uFFFD\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFDd");
  // The budget counts characters, not bytes: three 'é' are six bytes.
  EXPECT_EQ(keybindings::sanitize_text("ééééé", 3), "ééé");
  EXPECT_EQ(keybindings::sanitize_chord_text("abc", 0), "");
  // The literal is split so that "\xff" is not read together with 'b' as one hex escape. The
  // invalid byte becomes a single U+FFFD.
  EXPECT_EQ(keybindings::sanitize_text("a\xff"
                                       "b",
                                       80),
            "a\uFFFDb");
}

TEST(KeyBindingsParseJson, YieldsEntriesInDocumentOrder) {
  const auto entries =
      keybindings::parse_json(R"({"b":["ctrl+x","f1"], "\u0061":[] ,"c\n":["\"q\""]})");
  ASSERT_TRUE(entries);
  const std::vector<keybindings::SnapshotEntry> expected = {
      {"b", {"ctrl+x", "f1"}}, {"a", {}}, {"c\n", {"\"q\""}}};
  EXPECT_EQ(*entries, expected);

  // A repeated name is already refused at the reading stage.
  const auto duplicate = keybindings::parse_json(R"({"b":[],"b":[]})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind, keybindings::SnapshotReadErrorKind::DuplicateName);
  const auto typed = keybindings::parse_json("null");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind, keybindings::SnapshotReadErrorKind::Type);
  EXPECT_EQ(typed.error().text,
            "invalid type: null, expected a JSON object mapping action IDs to chord arrays at line "
            "1 column 1");
}

}  // namespace
}  // namespace nimb::tui
