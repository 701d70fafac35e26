// The prompt editor through its own operations: limits and refusals that change nothing, paste
// markers, undo grouping, the key table, motions, kills and the display mapping.
#include "editor/prompt_editor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;

// Shorthands for the modifier sets the tests combine with `|`, as in `kCtrl | kShift` for a
// selecting jump.
constexpr KeyModifiers kNone = KeyModifiers::None;
constexpr KeyModifiers kShift = KeyModifiers::Shift;
constexpr KeyModifiers kCtrl = KeyModifiers::Ctrl;
constexpr KeyModifiers kAlt = KeyModifiers::Alt;

// Expected outcomes. The fields are, in order, the count of characters dropped by cleaning,
// whether the editor changed, and the status. Rows that drop characters build their own outcome,
// such as `{1, false, EditStatus::Ok}` for a typed BEL.
constexpr EditOutcome kChanged{0, true, EditStatus::Ok};
constexpr EditOutcome kUnchanged{0, false, EditStatus::Ok};
constexpr EditOutcome kRejected{0, false, EditStatus::Rejected};
constexpr EditOutcome kUnhandled{0, false, EditStatus::Unhandled};
constexpr EditOutcome kSubmit{0, false, EditStatus::Submit};

// Builds an event for a named key such as Home or Backspace; `ch` below builds one for a
// character, so Ctrl+Z is `ch('z', kCtrl)`.
KeyEvent key(Key k, KeyModifiers modifiers = kNone) { return {KeyCode::of(k), modifiers}; }
KeyEvent ch(char32_t c, KeyModifiers modifiers = kNone) {
  return {KeyCode::character(c), modifiers};
}

// Concatenates `times` copies of `piece`; zero copies give an empty string. The reserve sizes the
// buffer once, since the pastes built here run past 2000 characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Moves the cursor to a cluster boundary with motions: a jump to the nearer end that no marker
// lies across, then single clusters, so that no marker is entered on the way.
void place(PromptEditor& editor, std::size_t offset, KeyModifiers modifiers = kNone) {
  // Nothing is pressed when the cursor is already there, so a call at the current offset adds no
  // revision.
  if (editor.cursor() == offset) return;
  // The start is chosen only when every marker starts at or after `offset`, so the single-cluster
  // walk from 0 never crosses one. Any other case walks back from the end.
  bool from_start = true;
  for (const PasteMarker& marker : editor.markers())
    from_start = from_start && marker.start >= offset;
  if (from_start) {
    // `modifiers | kCtrl` keeps Shift on the jump too, so a selecting call keeps the anchor where
    // the cursor stood before it. The walk stops at the first boundary at or past `offset`, so an
    // offset inside a cluster ends just after that cluster.
    editor.handle_key(key(Key::Home, modifiers | kCtrl));
    while (editor.cursor() < offset) editor.handle_key(key(Key::Right, modifiers));
  } else {
    editor.handle_key(key(Key::End, modifiers | kCtrl));
    while (editor.cursor() > offset) editor.handle_key(key(Key::Left, modifiers));
  }
}

// A draft of `text` with the cursor at `cursor` and, when given, the selection from `anchor`.
PromptEditor editor_with(std::string_view text, std::size_t cursor,
                         std::optional<std::size_t> anchor = std::nullopt) {
  // The draft is built in two steps. `replace_range(0, 0, text)` inserts all of it, then motions
  // move the cursor, so the cursor always sits on a boundary the editor itself chose.
  PromptEditor editor;
  editor.replace_range(0, 0, text);
  // Without an anchor this places the cursor directly. With one it places the cursor at the anchor
  // first, and the Shift walk below leaves the anchor there. For example, `editor_with("old
  // draft", 4, 1)` goes to 1, then Shift-moves to 4.
  place(editor, anchor.value_or(cursor));
  if (anchor) place(editor, cursor, kShift);
  return editor;
}

// "ab", a paste of 2001 characters, "cd": marker 1 over [2, 2003).
PromptEditor marked_editor() {
  // Over 2000 characters a paste becomes a marker, so 2001 is the smallest paste that makes one.
  PromptEditor editor;
  editor.replace_range(0, 0, "ab");
  editor.paste(repeat("x", 2001));
  // The paste leaves the cursor and the text end at 2 + 2001 = 2003, so "cd" is appended and the
  // draft is 2005 bytes long.
  editor.replace_range(2003, 2003, "cd");
  return editor;
}

// Compares everything the editor exposes, after a refused or ignored operation. The undo and redo
// queues are compared by size only, with their byte totals.
void expect_same_state(const PromptEditor& a, const PromptEditor& b) {
  EXPECT_EQ(a.text(), b.text());
  EXPECT_EQ(a.cursor(), b.cursor());
  EXPECT_EQ(a.anchor(), b.anchor());
  EXPECT_EQ(a.preferred_column(), b.preferred_column());
  EXPECT_EQ(a.markers(), b.markers());
  EXPECT_EQ(a.undo_queue().size(), b.undo_queue().size());
  EXPECT_EQ(a.redo_queue().size(), b.redo_queue().size());
  EXPECT_EQ(a.undo_bytes(), b.undo_bytes());
  EXPECT_EQ(a.revision(), b.revision());
  EXPECT_EQ(a.next_paste_id(), b.next_paste_id());
  EXPECT_EQ(a.last_group(), b.last_group());
  EXPECT_EQ(a.line_count(), b.line_count());
}

// Cleaning rules. CR LF and a lone CR both become LF, and tab survives. Other C0 and C1 controls,
// DEL and directional formatting characters are dropped and counted. In the third row, the CR is
// not directly followed by LF, because the BEL sits between them. It becomes its own LF, then the
// BEL is dropped, giving "\n\n" with one removal.
TEST(PromptEditor, NormalizesLineBreaksAndDropsUnsafeCharacters) {
  const struct {
    std::string text;
    std::string clean;
    std::uint64_t removed;
  } cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc\n", 0},
      {"\r\r\n\n", "\n\n\n", 0},
      {"\r\x07\n", "\n\n", 1},
      {"tab\there", "tab\there", 0},
      {"a\x07"
       "b\x1b[0m\x7f\u0085",
       "ab[0m", 4},
      {"\u202Eab\u2066\u200E\u200F\u061Cc", "abc", 5},
      {"x\xffy", "x\uFFFDy", 0},  // a malformed byte is no character to drop
  };
  for (const auto& c : cases) {
    // `normalize_newlines` returns the cleaned text and, in `removed`, how many characters it
    // dropped.
    const prompt_editor::NormalizedText out = prompt_editor::normalize_newlines(c.text);
    EXPECT_EQ(out.text, c.clean) << c.text;
    EXPECT_EQ(out.removed, c.removed) << c.text;
  }
}

// An empty draft still counts as one line, and its selection is the empty range at 0.
TEST(PromptEditor, NewEditorIsEmpty) {
  const PromptEditor editor;
  EXPECT_EQ(editor.text(), "");
  EXPECT_EQ(editor.line_count(), 1u);
  EXPECT_EQ(editor.revision(), 0u);
  EXPECT_EQ(editor.last_group(), EditGroup::Standalone);
  EXPECT_EQ(editor.selection_range(), (ByteRange{0, 0}));
}

// Every refusal is decided before any state moves. The byte limit is checked on the length after
// the edit, so replacing 2 bytes with 3 in a full draft is one byte over. The line limit counts
// line feeds plus one, so `full_lines`, with `kMaxDraftLines - 1` feeds, is already at the limit.
TEST(PromptEditor, ReplacementChecksOffsetsAndLimitsBeforeAnythingChanges) {
  const std::string almost_full(kMaxDraftBytes - 1, 'a');
  const std::string full_lines = repeat("\n", kMaxDraftLines - 1);
  const struct {
    const char* name;
    std::string draft;
    std::size_t start;
    std::size_t end;
    std::string inserted;
    bool accepted;
  } cases[] = {
      {"reversed", "abc", 2, 1, "", false},
      {"end beyond the text", "abc", 1, 4, "", false},
      {"start inside a character", "\u00e9", 1, 2, "", false},
      {"end inside a character", "\u00e9", 0, 1, "", false},
      {"malformed insertion", "abc", 1, 1, "\xff", false},
      {"exactly 1 MiB", almost_full, 0, 0, "b", true},
      {"one byte over 1 MiB", almost_full, 0, 0, "bc", false},
      {"the replaced range counts", almost_full + "a", 0, 2, "bcd", false},
      {"a replaced range of equal length", almost_full + "a", 0, 2, "bc", true},
      {"10000 lines, no line feed added", full_lines, 3, 3, "x", true},
      {"10000 lines, one line feed added", full_lines, 3, 3, "\n", false},
      {"a line feed for a line feed", full_lines, 3, 4, "\n", true},
      {"empty range at the end", "abc", 3, 3, "d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor editor;
    // The draft is set up through the ordinary path, and the test stops at once if the setup
    // itself is refused.
    ASSERT_EQ(editor.replace_range(0, 0, c.draft).status, EditStatus::Ok);
    // A copy taken before the call, compared field by field if the call is refused.
    const PromptEditor before = editor;
    // The Typing group is given explicitly, so an accepted edit opens a typing step.
    const EditOutcome outcome =
        editor.replace_range_in_group(c.start, c.end, c.inserted, EditGroup::Typing);
    if (c.accepted) {
      EXPECT_EQ(outcome, kChanged);
      // An accepted replacement adds exactly one revision, even the one at the very end of the
      // text.
      EXPECT_EQ(editor.revision(), before.revision() + 1);
      // The cursor lands just after the inserted text. After "b" at 0 it is 1, and after an empty
      // insertion it stays at `start`.
      EXPECT_EQ(editor.cursor(), c.start + c.inserted.size());
    } else {
      EXPECT_EQ(outcome, kRejected);
      expect_same_state(editor, before);
    }
  }
}

TEST(PromptEditor, RefusalLeavesMarkersUndoAndOpenStepAlone) {
  PromptEditor editor = marked_editor();
  editor.handle_key(ch(U'q'));  // opens a typing step at the end
  const PromptEditor before = editor;
  // The draft already holds 2006 bytes, and a full limit of 'z' on top is over.
  EXPECT_EQ(editor.paste(std::string(kMaxDraftBytes, 'z')).status, EditStatus::Rejected);
  // A reversed range is refused before its bytes are looked at.
  EXPECT_EQ(editor.replace_range(5, 3, ""), kRejected);
  // `restore_text` replaces the whole draft, but a text over the limit is refused on its own size.
  EXPECT_EQ(editor.restore_text(std::string(kMaxDraftBytes + 1, 'z')).status, EditStatus::Rejected);
  // `can_prepend` only asks, and changes nothing even when the answer is no.
  EXPECT_FALSE(editor.can_prepend(std::string(kMaxDraftBytes, 'z')));
  // The draft already has one line, so `kMaxDraftLines` more line feeds go over the line limit.
  EXPECT_EQ(editor.prepend_text(repeat("\n", kMaxDraftLines)).status, EditStatus::Rejected);
  expect_same_state(editor, before);
  // The typing step opened by 'q' stays open through the refusals, so the next typed character
  // would join it.
  EXPECT_EQ(editor.last_group(), EditGroup::Typing);
}

TEST(PromptEditor, CursorNeverSplitsACluster) {
  // "e" typed before a combining acute joins it; the cursor lands after the accent.
  PromptEditor editor;
  // Bytes: a(0) b(1) U+0301(2–3) c(4).
  editor.replace_range(0, 0, "ab\u0301c");
  // The "e" goes at 2, in front of the accent, and takes the accent into its cluster.
  editor.replace_range(2, 2, "e");
  EXPECT_EQ(editor.text(), "abe\u0301c");
  // "e" is at 2, the accent at 3–4 and "c" at 5. The cluster "e" + accent spans 2–5, so the cursor
  // moves past offset 3 to 5.
  EXPECT_EQ(editor.cursor(), 5u);
  editor.handle_key(key(Key::Left));
  // A single Left steps over the whole three-byte cluster.
  EXPECT_EQ(editor.cursor(), 2u);
}

// The marker over [2, 2003) moves with edits wholly before it. It stays put for edits after it,
// and for an insertion exactly at its end, which does not extend it. It is dropped when an
// insertion falls inside it or a range overlaps it. The text itself is always edited either way.
TEST(PromptEditor, MarkersFollowReplacementsAroundThem) {
  const struct {
    const char* name;
    std::size_t start;
    std::size_t end;
    std::string inserted;
    std::optional<ByteRange> marker;
  } cases[] = {
      {"before", 0, 1, "XYZ", ByteRange{4, 2005}},
      {"after", 2003, 2004, "", ByteRange{2, 2003}},
      {"insertion at its start", 2, 2, "W", ByteRange{3, 2004}},
      {"insertion at its end", 2003, 2003, "W", ByteRange{2, 2003}},
      {"insertion inside", 10, 10, "W", std::nullopt},
      {"overlapping its start", 1, 3, "", std::nullopt},
      {"overlapping its end", 2002, 2004, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor editor = marked_editor();
    const std::size_t length = editor.text().size();
    // Every row is accepted, including those that remove the marker.
    ASSERT_EQ(editor.replace_range(c.start, c.end, c.inserted), kChanged);
    // The length check confirms that the edit was applied even where the marker vanished.
    EXPECT_EQ(editor.text().size(), length - (c.end - c.start) + c.inserted.size());
    if (c.marker) {
      ASSERT_EQ(editor.markers().size(), 1u);
      EXPECT_EQ(editor.markers()[0].start, c.marker->start);
      EXPECT_EQ(editor.markers()[0].end, c.marker->end);
    } else {
      EXPECT_TRUE(editor.markers().empty());
    }
  }
}

// The threshold counts characters after cleaning, not bytes: 2001 two-byte characters make a
// marker of 4002 bytes. The CR row cleans to "ab\nc\n" × 401 = 2005 characters, and its 802 line
// feeds give 803 lines. The last row has 2002 characters raw but 2000 after cleaning, so it makes
// no marker.
TEST(PromptEditor, LongPastesBecomeMarkers) {
  const struct {
    const char* name;
    std::string pasted;
    std::optional<PasteMarker> marker;
    std::uint64_t removed;
  } cases[] = {
      {"2000 characters", repeat("x", 2000), std::nullopt, 0},
      {"2001 characters", repeat("x", 2001), PasteMarker{0, 2001, 1, 2001, 1, 2001}, 0},
      {"2001 two-byte characters", repeat("\u00e9", 2001), PasteMarker{0, 4002, 1, 2001, 1, 4002},
       0},
      {"CR LF and lone CR become LF", repeat("ab\r\nc\r", 401),
       PasteMarker{0, 2005, 1, 2005, 803, 2005}, 0},
      {"a BEL and an override dropped", repeat("x", 2000) + "\x07\u202E", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor editor;
    const EditOutcome outcome = editor.paste(c.pasted);
    // Pastes that change the text report changed with Ok, and carry the count of dropped
    // characters.
    EXPECT_EQ(outcome, (EditOutcome{c.removed, true, EditStatus::Ok}));
    EXPECT_EQ(editor.text(), prompt_editor::normalize_newlines(c.pasted).text);
    // A paste leaves the cursor after the pasted text, here at the end.
    EXPECT_EQ(editor.cursor(), editor.text().size());
    if (c.marker) {
      ASSERT_EQ(editor.markers().size(), 1u);
      EXPECT_EQ(editor.markers()[0], *c.marker);
    } else {
      EXPECT_TRUE(editor.markers().empty());
    }
  }
  PromptEditor editor;
  // A paste that cleans to nothing still reports its 2 drops, but changes nothing and adds no
  // revision.
  EXPECT_EQ(editor.paste("\x07\x1b"), (EditOutcome{2, false, EditStatus::Ok}));
  EXPECT_EQ(editor.revision(), 0u);
}

// Marker ids come from a counter. The 65th long paste still inserts its text but makes no marker
// and takes no id. `clear` empties the draft and its undo history but keeps the counter, so the
// next marker gets 65.
TEST(PromptEditor, PasteIdsGrowPastClearAndMarkersStopAt64) {
  PromptEditor editor;
  const std::string big = repeat("y", 2001);
  for (std::size_t i = 0; i < kMaxPasteMarkers; ++i) {
    ASSERT_EQ(editor.paste(big), kChanged);
    // A typed space goes between each pair of pastes.
    editor.insert_text(" ", EditGroup::Typing);
  }
  ASSERT_EQ(editor.markers().size(), 64u);
  EXPECT_EQ(editor.markers().back().id, 64u);
  // At the marker cap the text still goes in, with an ordinary changed outcome.
  EXPECT_EQ(editor.paste(big), kChanged);
  EXPECT_EQ(editor.markers().size(), 64u);
  EXPECT_EQ(editor.next_paste_id(), 64u);

  const std::uint64_t revision = editor.revision();
  editor.clear();
  // Clearing counts as one revision.
  EXPECT_EQ(editor.revision(), revision + 1);
  EXPECT_TRUE(editor.text().empty());
  EXPECT_TRUE(editor.undo_queue().empty());
  EXPECT_EQ(editor.undo_bytes(), 0u);
  editor.paste(big);
  EXPECT_EQ(editor.markers().at(0).id, 65u);
}

// Ctrl+Shift+Home from 2003 selects "ab" and the whole marker. The paste replaces that range, and
// the marker with it. The next long paste gets id 2, because id 1 was used even though its marker
// is gone.
TEST(PromptEditor, PasteOverASelectionReplacesItsMarkers) {
  PromptEditor editor = marked_editor();
  place(editor, 2003);
  editor.handle_key(key(Key::Home, kCtrl | kShift));
  ASSERT_EQ(editor.selection_range(), (ByteRange{0, 2003}));
  EXPECT_EQ(editor.paste("Q\r\n"), kChanged);
  EXPECT_EQ(editor.text(), "Q\ncd");
  EXPECT_TRUE(editor.markers().empty());
  // "Q\r\n" is cleaned to the two bytes "Q\n", and the cursor sits after them.
  EXPECT_EQ(editor.cursor(), 2u);
  editor.paste(repeat("z", 2001));
  EXPECT_EQ(editor.markers(), (std::vector<PasteMarker>{{2, 2003, 2, 2001, 1, 2001}}));
}

// Undoing the paste also rolls `next_paste_id` back to 0, unlike `clear`, and redo brings back
// both the marker and its id 1. After the redo, the undo queue holds the two states before "ab"
// and before the paste.
TEST(PromptEditor, UndoAndRedoOfAPasteTakeTheMarkerAlong) {
  PromptEditor editor;
  editor.insert_text("ab", EditGroup::Typing);
  editor.paste(repeat("p", 2001));
  ASSERT_EQ(editor.markers().size(), 1u);
  EXPECT_EQ(editor.undo(), kChanged);
  EXPECT_EQ(editor.text(), "ab");
  EXPECT_TRUE(editor.markers().empty());
  EXPECT_EQ(editor.next_paste_id(), 0u);
  EXPECT_EQ(editor.redo(), kChanged);
  EXPECT_EQ(editor.text(), "ab" + repeat("p", 2001));
  ASSERT_EQ(editor.markers().size(), 1u);
  EXPECT_EQ(editor.markers()[0].id, 1u);
  EXPECT_EQ(editor.redo(), kUnchanged);
  EXPECT_EQ(editor.undo_queue().size(), 2u);
  EXPECT_EQ(editor.redo_queue().size(), 0u);
}

// Grouping rules from the rows. A run of typed characters is one step, and so is a run of
// Backspaces. A motion ends a typing run without adding a step. Backspace, Delete and a newline
// each start a step of their own, so the typing after them starts another.
TEST(PromptEditor, UndoStepsFollowEditGroups) {
  const struct {
    const char* name;
    std::vector<KeyEvent> keys;
    std::size_t steps;
  } cases[] = {
      {"one typing run", {ch('a'), ch('b'), ch('c')}, 1},
      {"typing, motion, typing", {ch('a'), key(Key::Left), ch('b')}, 2},
      {"typing, Backspace, typing", {ch('a'), ch('b'), key(Key::Backspace), ch('c')}, 3},
      {"Backspace run", {ch('a'), ch('b'), key(Key::Backspace), key(Key::Backspace)}, 2},
      {"typing, newline, typing", {ch('a'), key(Key::Enter, kShift), ch('b')}, 3},
      {"typing, Delete, typing", {ch('a'), key(Key::Left), key(Key::Delete), ch('b')}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor editor;
    for (const KeyEvent& k : c.keys) editor.handle_key(k);
    EXPECT_EQ(editor.undo_queue().size(), c.steps);
    std::size_t undone = 0;
    while (editor.handle_key(ch('z', kCtrl)).changed) ++undone;
    EXPECT_EQ(undone, c.steps);
    EXPECT_EQ(editor.text(), "");
  }

  PromptEditor editor;
  for (const char32_t c : {U'a', U'b', U'c'}) editor.handle_key(ch(c));
  // One Ctrl+Z removes the whole typing run "abc".
  EXPECT_EQ(editor.handle_key(ch('z', kCtrl)), kChanged);
  EXPECT_EQ(editor.text(), "");
  // Both Ctrl+Shift+Z and Ctrl+Y redo.
  EXPECT_EQ(editor.handle_key(ch('Z', kCtrl | kShift)), kChanged);
  EXPECT_EQ(editor.text(), "abc");
  editor.handle_key(ch('z', kCtrl));
  EXPECT_EQ(editor.handle_key(ch('y', kCtrl)), kChanged);
  EXPECT_EQ(editor.text(), "abc");
  // Redo puts the cursor back where the step left it, after "abc".
  EXPECT_EQ(editor.cursor(), 3u);
  // Typing after an undo is a new step and forgets what could be redone.
  editor.handle_key(ch('z', kCtrl));
  editor.handle_key(ch('q'));
  // Starting a new edit empties the redo queue and its byte total.
  EXPECT_TRUE(editor.redo_queue().empty());
  EXPECT_EQ(editor.redo_bytes(), 0u);
}

// Each snapshot holds the whole text before its step. After 101 one-byte insertions, the snapshots
// hold 0 to 100 bytes. The cap of `kMaxUndoSnapshots` entries drops the oldest, the empty one,
// leaving 1 + … + 100 = 5050.
TEST(PromptEditor, UndoQueuesKeepTheNewestWithinTheirBounds) {
  PromptEditor editor;
  for (int i = 0; i < 101; ++i) editor.replace_range(0, 0, "s");
  EXPECT_EQ(editor.undo_queue().size(), kMaxUndoSnapshots);
  EXPECT_EQ(editor.undo_queue().front().text, "s");  // the empty first state is gone
  EXPECT_EQ(editor.undo_bytes(), 5050u);             // 1 + 2 + ... + 100

  // Six near-1 MiB steps: five would cost more than 4 MiB, so the oldest two go.
  const std::size_t size = 1000000;
  PromptEditor large;
  large.replace_range(0, 0, std::string(size, 'a'));
  // Each one-byte replacement snapshots the 1000000-byte text. With the empty first snapshot, that
  // makes six entries before the byte bound trims them.
  for (int i = 0; i < 5; ++i) large.replace_range(0, 1, "b");
  EXPECT_EQ(large.undo_queue().size(), 4u);
  EXPECT_EQ(large.undo_bytes(), 4u * size);
  // A paste on top must still keep the undo total within `kMaxUndoCost`.
  large.paste(repeat("m", 2001));
  EXPECT_LE(large.undo_bytes(), kMaxUndoCost);
  // Four undos move four snapshots onto the redo queue. That queue is held to the same byte bound.
  for (int i = 0; i < 4; ++i) large.undo();
  EXPECT_EQ(large.redo_queue().size(), 4u);
  EXPECT_LE(large.redo_bytes(), kMaxUndoCost);
  EXPECT_EQ(large.redo_queue().front().markers.size(), 1u);
  // The first redo entry is the state right after the paste. Its cost is its text bytes, 1000000 +
  // 2001, plus `kMarkerUndoCost` for its one marker.
  EXPECT_EQ(large.redo_queue().front().cost(), size + 2001 + kMarkerUndoCost);
}

TEST(PromptEditor, RestoreTextReplacesTheDraftAsOneStep) {
  PromptEditor editor = marked_editor();
  const std::string before = editor.text();
  // Restoring drops the markers along with the text, and the single undo below brings both back.
  EXPECT_EQ(editor.restore_text(""), kChanged);
  EXPECT_EQ(editor.text(), "");
  EXPECT_TRUE(editor.markers().empty());
  editor.undo();
  EXPECT_EQ(editor.text(), before);
  EXPECT_EQ(editor.markers().size(), 1u);

  // BEL is the one dropped character, and CR LF becomes LF.
  EXPECT_EQ(editor.restore_text("x\r\ny\x07" + repeat("z", 2001)),
            (EditOutcome{1, true, EditStatus::Ok}));
  EXPECT_EQ(editor.text(), "x\ny" + repeat("z", 2001));
  EXPECT_EQ(editor.cursor(), editor.text().size());
  ASSERT_EQ(editor.markers().size(), 1u);
  // Id 1 was taken by the marker from `marked_editor`, so this one gets 2.
  EXPECT_EQ(editor.markers()[0].id, 2u);
  // The marker covers the whole restored text, including "x\ny", which is why it counts 2 lines.
  EXPECT_EQ(editor.markers()[0].lines, 2u);
  EXPECT_EQ(editor.line_count(), 2u);
  // A restore is a standalone step, so it closes any typing run.
  EXPECT_EQ(editor.last_group(), EditGroup::Standalone);

  // The draft has one line already, so `kMaxDraftLines` line feeds more are over the limit.
  EXPECT_EQ(editor.restore_text(repeat("\n", kMaxDraftLines)).status, EditStatus::Rejected);
  EXPECT_EQ(editor.text(), "x\ny" + repeat("z", 2001));
}

TEST(PromptEditor, PrependPutsTheTextInFrontOfTheDraft) {
  // With an empty draft, no joining line feed is added: the text is exactly "queued", and the
  // cursor goes after it.
  PromptEditor empty;
  EXPECT_TRUE(empty.can_prepend("queued"));
  EXPECT_EQ(empty.prepend_text("queued"), kChanged);
  EXPECT_EQ(empty.text(), "queued");
  EXPECT_EQ(empty.cursor(), 6u);
  // A prepend that cleans to nothing reports its one drop and leaves the editor unchanged.
  EXPECT_EQ(empty.prepend_text("\x07"), (EditOutcome{1, false, EditStatus::Ok}));

  PromptEditor editor = editor_with("old draft", 4, 1);
  const std::uint64_t revision = editor.revision();
  // ESC is dropped and a line feed joins the texts, so the draft grows by "new\n", 4 bytes. Cursor
  // 4 moves to 8 and anchor 1 moves to 5, all in one revision.
  EXPECT_EQ(editor.prepend_text("new\x1b"), (EditOutcome{1, true, EditStatus::Ok}));
  EXPECT_EQ(editor.text(), "new\nold draft");
  EXPECT_EQ(editor.cursor(), 8u);
  EXPECT_EQ(editor.anchor(), std::optional<std::size_t>(5));
  EXPECT_EQ(editor.line_count(), 2u);
  EXPECT_EQ(editor.revision(), revision + 1);
  editor.undo();
  EXPECT_EQ(editor.text(), "old draft");

  PromptEditor marked = marked_editor();
  // The prepended paste gets its own marker, id 2, at the front. The old marker moves by 2001 + 1
  // for the joining line feed, from [2, 2003) to [2004, 4005).
  EXPECT_EQ(marked.prepend_text(repeat("q", 2001)), kChanged);
  ASSERT_EQ(marked.markers().size(), 2u);
  EXPECT_EQ(marked.markers()[0], (PasteMarker{0, 2001, 2, 2001, 1, 2001}));
  EXPECT_EQ(marked.markers()[1].start, 2004u);
  EXPECT_EQ(marked.markers()[1].end, 4005u);

  // The limits count the line feed that joins the two texts.
  PromptEditor full;
  // The draft stands at the limit minus 2. Prepending "b" plus the joining feed reaches the limit
  // exactly, while "bc" goes one byte over.
  full.replace_range(0, 0, std::string(kMaxDraftBytes - 2, 'a'));
  EXPECT_TRUE(full.can_prepend("b"));
  EXPECT_FALSE(full.can_prepend("bc"));
  EXPECT_EQ(full.prepend_text("bc").status, EditStatus::Rejected);
  EXPECT_EQ(full.prepend_text("b"), kChanged);
  EXPECT_EQ(full.text().size(), kMaxDraftBytes);
}

// One key-table row: the starting draft, cursor and anchor, the key, and the expected text,
// cursor, anchor, outcome and revision increase.
struct KeyCase {
  const char* name;
  std::string draft;
  std::size_t cursor;
  std::optional<std::size_t> anchor;
  KeyEvent key;
  std::string text;
  std::size_t cursor_after;
  std::optional<std::size_t> anchor_after;
  EditOutcome outcome;
  std::uint64_t revision_step;
};

void run_key_cases(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup itself uses keys. The asserts below make sure it reached the wanted cursor and
    // anchor before the key under test is pressed.
    PromptEditor editor = editor_with(c.draft, c.cursor, c.anchor);
    ASSERT_EQ(editor.cursor(), c.cursor);
    ASSERT_EQ(editor.anchor(), c.anchor);
    const std::uint64_t revision = editor.revision();
    EXPECT_EQ(editor.handle_key(c.key), c.outcome);
    EXPECT_EQ(editor.text(), c.text);
    EXPECT_EQ(editor.cursor(), c.cursor_after);
    EXPECT_EQ(editor.anchor(), c.anchor_after);
    EXPECT_EQ(editor.revision() - revision, c.revision_step);
  }
}

// Notable rows: both Enter and Ctrl+Enter submit without editing. Shift+Enter, Alt+Enter and
// Ctrl+J insert a line feed, but Ctrl+Shift+J is unhandled. Alt on a plain letter types it, except
// Alt+A, which selects all. "Left at 0" reports changed while the revision stays the same.
TEST(PromptEditorKeys, TableEdgeRows) {
  const std::optional<std::size_t> none;
  run_key_cases({
      {"Enter submits", "ab", 1, none, key(Key::Enter), "ab", 1, none, kSubmit, 0},
      {"Ctrl+Enter submits", "ab", 1, none, key(Key::Enter, kCtrl), "ab", 1, none, kSubmit, 0},
      {"Shift+Enter", "ab", 1, none, key(Key::Enter, kShift), "a\nb", 2, none, kChanged, 2},
      {"Alt+Enter", "ab", 1, none, key(Key::Enter, kAlt), "a\nb", 2, none, kChanged, 2},
      {"Tab", "ab", 1, none, key(Key::Tab), "a\tb", 2, none, kChanged, 2},
      {"Ctrl+J", "ab", 1, none, ch('j', kCtrl), "a\nb", 2, none, kChanged, 2},
      {"Ctrl+Shift+J", "ab", 1, none, ch('J', kCtrl | kShift), "ab", 1, none, kUnhandled, 0},
      {"Alt+E types e", "ab", 1, none, ch('e', kAlt), "aeb", 2, none, kChanged, 2},
      {"Ctrl+Alt+Z", "ab", 1, none, ch('z', kCtrl | kAlt), "ab", 1, none, kUnhandled, 0},
      {"Ctrl+Alt+Y", "ab", 1, none, ch('y', kCtrl | kAlt), "ab", 1, none, kUnhandled, 0},
      {"Ctrl+B", "ab", 1, none, ch('b', kCtrl), "ab", 1, none, kUnhandled, 0},
      {"typed control", "ab", 1, none, ch(0x07), "ab", 1, none, {1, false, EditStatus::Ok}, 0},
      {"PageUp", "ab", 1, none, key(Key::PageUp), "ab", 1, none, kUnhandled, 0},
      {"Esc", "ab", 1, none, key(Key::Esc), "ab", 1, none, kUnhandled, 0},
      {"BackTab", "ab", 1, none, key(Key::BackTab), "ab", 1, none, kUnhandled, 0},
      {"Insert", "ab", 1, none, key(Key::Insert), "ab", 1, none, kUnhandled, 0},
      {"F5", "ab", 1, none, {KeyCode::function(5), kNone}, "ab", 1, none, kUnhandled, 0},
      {"Alt+A selects all", "a\nb", 1, none, ch('a', kAlt), "a\nb", 3, 0, kChanged, 1},
      {"Ctrl+A line start", "a\nbc", 4, none, ch('A', kCtrl), "a\nbc", 2, none, kChanged, 1},
      {"Ctrl+E line end", "ab\nc", 0, none, ch('e', kCtrl), "ab\nc", 2, none, kChanged, 1},
      {"typing replaces a selection", "abc", 3, 0, ch('x'), "x", 1, none, kChanged, 2},
      {"Left at 0", "ab", 0, none, key(Key::Left), "ab", 0, none, kChanged, 0},
      {"Backspace at 0", "ab", 0, none, key(Key::Backspace), "ab", 0, none, kUnchanged, 0},
      {"Delete at the end", "ab", 2, none, key(Key::Delete), "ab", 2, none, kUnchanged, 0},
      {"Backspace", "a\u00e9b", 3, none, key(Key::Backspace), "ab", 1, none, kChanged, 2},
      {"Delete", "a\u00e9b", 1, none, key(Key::Delete), "ab", 1, none, kChanged, 1},
      {"Backspace on a selection", "abcd", 1, 3, key(Key::Backspace), "ad", 1, none, kChanged, 2},
      {"Delete on a selection", "abcd", 3, 1, key(Key::Delete), "ad", 1, none, kChanged, 2},
      {"Left collapses to the start", "abcd", 3, 1, key(Key::Left), "abcd", 1, none, kChanged, 1},
      {"Right collapses to the end", "abcd", 1, 3, key(Key::Right), "abcd", 3, none, kChanged, 1},
      {"Shift+Left shrinks", "abcd", 3, 1, key(Key::Left, kShift), "abcd", 2, 1, kChanged, 1},
      {"Shift+Right extends", "abcd", 3, 1, key(Key::Right, kShift), "abcd", 4, 1, kChanged, 1},
      {"Ctrl+Left drops a selection", "ab cd", 5, 4, key(Key::Left, kCtrl), "ab cd", 3, none,
       kChanged, 1},
  });
}

// Each Shift motion sets the anchor where the cursor started, 7, if there was none. Up from column
// 1 of the second line reaches offset 1. Down on the last line does not move, yet setting the
// anchor alone counts as one revision. The Alt rows use uppercase letters because Shift is held.
TEST(PromptEditorKeys, ShiftExtendsEveryMotion) {
  const std::optional<std::size_t> none;
  // "ab cd\nef gh" with the cursor after "e" (offset 7).
  const std::string draft = "ab cd\nef gh";
  run_key_cases({
      {"Left", draft, 7, none, key(Key::Left, kShift), draft, 6, 7, kChanged, 1},
      {"Right", draft, 7, none, key(Key::Right, kShift), draft, 8, 7, kChanged, 1},
      {"Ctrl+Left", draft, 7, none, key(Key::Left, kShift | kCtrl), draft, 6, 7, kChanged, 1},
      {"Ctrl+Right", draft, 7, none, key(Key::Right, kShift | kCtrl), draft, 8, 7, kChanged, 1},
      {"Up", draft, 7, none, key(Key::Up, kShift), draft, 1, 7, kChanged, 1},
      {"Down on the last line", draft, 7, none, key(Key::Down, kShift), draft, 7, 7, kChanged, 1},
      {"Home", draft, 7, none, key(Key::Home, kShift), draft, 6, 7, kChanged, 1},
      {"End", draft, 7, none, key(Key::End, kShift), draft, 11, 7, kChanged, 1},
      {"Ctrl+Home", draft, 7, none, key(Key::Home, kShift | kCtrl), draft, 0, 7, kChanged, 1},
      {"Ctrl+End", draft, 7, none, key(Key::End, kShift | kCtrl), draft, 11, 7, kChanged, 1},
      {"Ctrl+A", draft, 7, none, ch('a', kShift | kCtrl), draft, 6, 7, kChanged, 1},
      {"Ctrl+E", draft, 7, none, ch('e', kShift | kCtrl), draft, 11, 7, kChanged, 1},
      {"Alt+B", draft, 7, none, ch('B', kShift | kAlt), draft, 6, 7, kChanged, 1},
      {"Alt+F", draft, 7, none, ch('F', kShift | kAlt), draft, 8, 7, kChanged, 1},
  });
}

TEST(PromptEditorKeys, WordMotionsStopAtPunctuation) {
  // Forward word stops from 0 in "foo, bar": 3 at the end of "foo", then 4 past the comma, which
  // counts as its own word, then 8, where it stays. Backward from 8 the stops are 5, 3 at the
  // comma, and 0.
  PromptEditor editor = editor_with("foo, bar", 0);
  std::vector<std::size_t> stops;
  for (int i = 0; i < 4; ++i) {
    editor.handle_key(key(Key::Right, kCtrl));
    stops.push_back(editor.cursor());
  }
  EXPECT_EQ(stops, (std::vector<std::size_t>{3, 4, 8, 8}));
  stops.clear();
  for (int i = 0; i < 4; ++i) {
    editor.handle_key(ch('b', kAlt));
    stops.push_back(editor.cursor());
  }
  EXPECT_EQ(stops, (std::vector<std::size_t>{5, 3, 0, 0}));

  const struct {
    std::string text;
    std::size_t offset;
    bool forward;
    std::size_t target;
  } cases[] = {
      {"one\n\n  two", 7, false, 0},  // across blank lines to the previous word
      {"one\n\n  two", 3, true, 10},  // across blank lines to the next word's end
      {"a  \t ", 1, true, 5},         // no word ahead: the end
      {"   x", 2, false, 0},          // no word behind: 0
      {"can't stop", 0, true, 5},     // an apostrophe inside a word
      {"x 3.14 y", 2, true, 6},       // a decimal number is one word
  };
  for (const auto& c : cases) {
    // `word_boundary` is the bare function behind the word motions, with `forward` choosing the
    // direction.
    EXPECT_EQ(prompt_editor::word_boundary(c.text, c.offset, c.forward), c.target)
        << c.text << " @" << c.offset;
  }
}

TEST(PromptEditorKeys, VerticalMovesKeepTheColumn) {
  // Column 10 on a line, through a 3-column line, to a 20-column line.
  PromptEditor editor = editor_with("0123456789ab\nabc\n01234567890123456789", 10);
  editor.handle_key(key(Key::Down));
  EXPECT_EQ(editor.cursor(), 16u);  // the end of "abc"
  EXPECT_EQ(editor.preferred_column(), std::optional<std::size_t>(10));
  editor.handle_key(key(Key::Down));
  // The third line starts at 17, and column 10 on it is offset 27.
  EXPECT_EQ(editor.cursor(), 27u);
  editor.handle_key(key(Key::Down));  // the last line: nothing moves, the column stays
  EXPECT_EQ(editor.cursor(), 27u);
  EXPECT_EQ(editor.preferred_column(), std::optional<std::size_t>(10));
  // An edit forgets the column and its undo brings it back with the cursor.
  editor.handle_key(ch('x'));
  EXPECT_FALSE(editor.preferred_column().has_value());
  // The undo snapshot holds the preferred column along with the cursor.
  editor.handle_key(ch('z', kCtrl));
  EXPECT_EQ(editor.cursor(), 27u);
  EXPECT_EQ(editor.preferred_column(), std::optional<std::size_t>(10));
  // A horizontal motion drops the remembered column.
  editor.handle_key(key(Key::Right));
  EXPECT_FALSE(editor.preferred_column().has_value());

  const struct {
    const char* name;
    std::string text;
    std::size_t cursor;
    Key key;
    std::size_t target;
  } cases[] = {
      {"up on the first line", "abc\ndef", 2, Key::Up, 2},
      {"a tab reaches column 4", "\tx\nabcdefgh", 1, Key::Down, 7},
      {"inside a tab lands on it", "\tx\nabcdefgh", 5, Key::Up, 0},
      {"after a tab", "\tx\nabcdefgh", 8, Key::Up, 2},
      {"a wide character", "\u65e5\u672c\u8a9e\nabcdef", 13, Key::Up, 3},
      {"after a wide character", "\u65e5\u672c\u8a9e\nabcdef", 14, Key::Up, 6},
      {"from a wide character", "ab\u65e5c\nabcdef", 5, Key::Down, 11},
      {"an empty line", "abc\n\nabc", 2, Key::Down, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor moved = editor_with(c.text, c.cursor);
    moved.handle_key(key(c.key));
    EXPECT_EQ(moved.cursor(), c.target);
  }
}

// Backward deletions stop at the start of the word before the cursor, and forward ones at the end
// of the next word. In "foo, bar" at 4, Ctrl+Backspace removes just the comma. Ctrl+K and Ctrl+U
// remove up to the line end or start, or, when already there, the line feed itself. A selection is
// deleted whole.
TEST(PromptEditorKeys, WordDeletionsAndKills) {
  const std::optional<std::size_t> none;
  run_key_cases({
      {"Ctrl+W", "foo bar", 7, none, ch('w', kCtrl), "foo ", 4, none, kChanged, 2},
      {"Ctrl+Backspace", "foo, bar", 4, none, key(Key::Backspace, kCtrl), "foo bar", 3, none,
       kChanged, 2},
      {"Alt+Backspace", "foo bar", 3, none, key(Key::Backspace, kAlt), " bar", 0, none, kChanged,
       2},
      {"Alt+D", "foo bar", 3, none, ch('d', kAlt), "foo", 3, none, kChanged, 1},
      {"Ctrl+Delete", "foo bar", 0, none, key(Key::Delete, kCtrl), " bar", 0, none, kChanged, 1},
      {"Ctrl+W on a selection", "foo bar", 5, 1, ch('w', kCtrl), "far", 1, none, kChanged, 2},
      {"Ctrl+W at 0", "foo", 0, none, ch('w', kCtrl), "foo", 0, none, kUnchanged, 0},
      {"Ctrl+K to the line end", "ab\ncd", 1, none, ch('k', kCtrl), "a\ncd", 1, none, kChanged, 1},
      {"Ctrl+K at the line end joins", "ab\ncd", 2, none, ch('k', kCtrl), "abcd", 2, none, kChanged,
       1},
      {"Ctrl+K at the end", "ab", 2, none, ch('K', kCtrl), "ab", 2, none, kUnchanged, 0},
      {"Ctrl+U to the line start", "ab\ncd", 4, none, ch('u', kCtrl), "ab\nd", 3, none, kChanged,
       2},
      {"Ctrl+U at the line start joins", "ab\ncd", 3, none, ch('u', kCtrl), "abcd", 2, none,
       kChanged, 2},
      {"Ctrl+U at 0", "ab", 0, none, ch('U', kCtrl), "ab", 0, none, kUnchanged, 0},
  });
}

// A key that would edit or enter a marker only removes the marker, and the text stays byte for
// byte. Backspace and Delete leave the cursor where it was. Left and Right also take their step
// into the former paste. The revision rises by 1 for the removal and by 1 more when the cursor
// moved.
TEST(PromptEditorKeys, MarkersDissolveInsteadOfBeingEdited) {
  const std::string pasted = "ab" + repeat("x", 2001) + "cd";
  const struct {
    const char* name;
    std::size_t cursor;
    KeyEvent key;
    std::size_t cursor_after;
  } cases[] = {
      {"Backspace after the label", 2003, key(Key::Backspace), 2003},
      {"Delete before the label", 2, key(Key::Delete), 2},
      {"Left from after the label", 2003, key(Key::Left), 2002},
      {"Right from before the label", 2, key(Key::Right), 3},
      {"Ctrl+W after the label", 2003, ch('w', kCtrl), 2003},
      {"Ctrl+K before the label", 2, ch('k', kCtrl), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor editor = marked_editor();
    place(editor, c.cursor);
    ASSERT_EQ(editor.markers().size(), 1u);
    const std::uint64_t revision = editor.revision();
    EXPECT_EQ(editor.handle_key(c.key), kChanged);
    EXPECT_TRUE(editor.markers().empty());
    EXPECT_EQ(editor.text(), pasted);
    EXPECT_EQ(editor.cursor(), c.cursor_after);
    EXPECT_EQ(editor.revision(), revision + 1 + (c.cursor_after != c.cursor ? 1 : 0));
  }

  // Once dissolved, the keys edit the former paste, and the Backspace step stayed open throughout.
  PromptEditor editor = marked_editor();
  place(editor, 2003);
  // 'q' goes in after the marker, and the Backspace below removes it and opens a Backspace step.
  editor.handle_key(ch('q'));
  editor.handle_key(key(Key::Backspace));
  // The step count is taken once the Backspace step is open.
  const std::size_t steps = editor.undo_queue().size();
  editor.handle_key(key(Key::Backspace));
  EXPECT_TRUE(editor.markers().empty());
  EXPECT_EQ(editor.last_group(), EditGroup::Backspace);
  editor.handle_key(key(Key::Backspace));
  EXPECT_EQ(editor.text(), "ab" + repeat("x", 2000) + "cd");
  // Removing the marker and the deletion after it both stay inside the open Backspace step, so no
  // new undo entry appears.
  EXPECT_EQ(editor.undo_queue().size(), steps);

  PromptEditor words = marked_editor();
  // Appends " tail", so the cursor ends at 2010.
  words.replace_range(2005, 2005, " tail");
  words.handle_key(ch('w', kCtrl));  // deletes "tail"
  // "ab", the x's and "cd" form one word from 0. Deleting back over it would cut into the marker,
  // so this press only removes the marker.
  words.handle_key(ch('w', kCtrl));  // dissolves the marker
  ASSERT_TRUE(words.markers().empty());
  // With the marker gone, the word plus the trailing space reaches back to 0, so the draft
  // empties.
  words.handle_key(ch('w', kCtrl));
  EXPECT_EQ(words.text(), "");
}

TEST(PromptEditorDisplay, WithoutMarkersTheLayoutIsTheDraftItself) {
  const PromptEditor empty;
  // An empty draft has no segments at all, not one empty segment.
  const DisplayLayout nothing = empty.display_layout();
  EXPECT_TRUE(nothing.segments.empty());
  EXPECT_EQ(nothing.cursor_row, 0u);
  EXPECT_EQ(nothing.cursor_column, 0u);

  PromptEditor editor = editor_with("a\tb\n\u65e5x\nlast", 8, 1);
  const DisplayLayout layout = editor.display_layout();
  // Without markers, the layout text points at the editor's own buffer rather than a copy.
  EXPECT_EQ(layout.text.data(), editor.text().data());
  EXPECT_EQ(layout.segments,
            (std::vector<DisplaySegment>{{DisplaySegmentKind::Text, 0, 0, 13, 0, 13}}));
  EXPECT_EQ(layout.cursor_row, 1u);
  EXPECT_EQ(layout.cursor_column, 3u);
  // Without markers, the selection is the raw range [1, 8) as it stands.
  EXPECT_EQ(layout.selection, (ByteRange{1, 8}));
  EXPECT_EQ(layout.raw_len, 13u);
  EXPECT_EQ(editor.display_text(), editor.text());
  // "a" ends at column 1, the tab moves to 4, and "b" ends at 5. The second call starts at column
  // 5, so the tab reaches the next stop at 8.
  EXPECT_EQ(prompt_editor::columns_after("a\tb"), 5u);
  EXPECT_EQ(prompt_editor::columns_after("\t", 5), 8u);
}

TEST(PromptEditorDisplay, MarkersShowAsLabels) {
  // The label gives the id, character count, line count and byte count from the marker.
  const std::string label = "[Pasted content #1: 2001 chars, 1 lines, 2001 bytes]";
  PromptEditor editor = marked_editor();
  DisplayLayout at_end = editor.display_layout();
  EXPECT_EQ(at_end.text, "ab" + label + "cd");
  EXPECT_EQ(editor.display_text(), "ab" + label + "cd");
  EXPECT_EQ(at_end.raw_len, 2005u);
  const std::size_t label_end = 2 + label.size();
  // The marker's segment maps the label's display bytes to the raw range [2, 2003). The text
  // around it keeps its raw offsets in the last two fields.
  EXPECT_EQ(at_end.segments,
            (std::vector<DisplaySegment>{
                {DisplaySegmentKind::Text, 0, 0, 2, 0, 2},
                {DisplaySegmentKind::Marker, 1, 2, label_end, 2, 2003},
                {DisplaySegmentKind::Text, 0, label_end, label_end + 2, 2003, 2005},
            }));
  // The cursor column counts display bytes, so the 2001 raw bytes count as the label's length.
  EXPECT_EQ(at_end.cursor_column, label_end + 2);

  // Both edges of the label, and a selection across it.
  place(editor, 2003);
  // Raw offset 2003, the marker's end, is shown right after the label.
  EXPECT_EQ(editor.display_layout().cursor_column, label_end);
  place(editor, 2);
  EXPECT_EQ(editor.display_layout().cursor_column, 2u);
  editor.handle_key(key(Key::End, kShift));
  // From raw 2 to the end of the line, the selection in display bytes runs from 2 to past "cd".
  EXPECT_EQ(editor.display_layout().selection, (ByteRange{2, label_end + 2}));

  // The layout owns its text and keeps it through a move.
  DisplayLayout moved = std::move(at_end);
  EXPECT_EQ(moved.text, "ab" + label + "cd");

  PromptEditor lines;
  lines.insert_text("a\n", EditGroup::Typing);
  lines.paste(repeat("l\n", 1500));
  const DisplayLayout shown = lines.display_layout();
  // The 1500 line feeds inside the paste become part of a one-line label. 1500 × 2 = 3000
  // characters and 1501 lines.
  EXPECT_EQ(shown.text, "a\n[Pasted content #1: 3000 chars, 1501 lines, 3000 bytes]");
  // The label adds no rows, so the cursor at the end of the paste is on row 1.
  EXPECT_EQ(shown.cursor_row, 1u);
}

// `offset_at_position` takes a display line and column and moves the cursor there, dropping the
// remembered column. A click on any cell of a label removes that marker and puts the cursor at its
// start, 2. That costs one revision for the removal plus one for the move. A column past the
// line's end clamps to the line end, and both halves of a wide character map to its start.
TEST(PromptEditorDisplay, ClicksPlaceTheCursorAndDissolveLabels) {
  const std::string label = "[Pasted content #1: 2001 chars, 1 lines, 2001 bytes]";
  const struct {
    const char* name;
    std::size_t line;
    std::size_t column;
    std::size_t cursor;
    bool dissolved;
  } cases[] = {
      {"before the label", 0, 1, 1, false},
      {"on the label's first cell", 0, 2, 2, true},
      {"on the label's last cell", 0, 1 + label.size(), 2, true},
      {"just after the label", 0, 2 + label.size(), 2003, false},
      {"beyond the line's end", 0, 500, 2005, false},
      {"the second line's start", 1, 0, 2006, false},
      {"the wide character's left half", 1, 1, 2007, false},
      {"the wide character's right half", 1, 2, 2007, false},
      {"after the wide character", 1, 3, 2010, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEditor editor = marked_editor();
    // Adds a second line. The line feed is at 2005, "x" at 2006, U+65E5 at 2007–2009 and "y" at
    // 2010.
    editor.replace_range(2005, 2005, "\nx\u65e5y");
    const std::uint64_t revision = editor.revision();
    EXPECT_EQ(editor.offset_at_position(c.line, c.column), kChanged);
    EXPECT_EQ(editor.cursor(), c.cursor);
    EXPECT_FALSE(editor.preferred_column().has_value());
    EXPECT_EQ(editor.markers().empty(), c.dissolved);
    EXPECT_EQ(editor.revision(), revision + 1 + (c.dissolved ? 1 : 0));
  }

  PromptEditor editor = marked_editor();
  const std::uint64_t revision = editor.revision();
  // A line below the last one is ignored rather than clamped.
  EXPECT_EQ(editor.offset_at_position(1, 0), kUnchanged);    // below the last line
  // Column 999 clamps to 2005, where the cursor already is, so nothing changes and no revision is
  // added.
  EXPECT_EQ(editor.offset_at_position(0, 999), kUnchanged);  // where the cursor already is
  EXPECT_EQ(editor.revision(), revision);
  editor.handle_key(ch('q'));
  // A click after typing ends the typing step, so the next character typed starts a new undo step.
  EXPECT_EQ(editor.offset_at_position(0, 0), kChanged);
  EXPECT_EQ(editor.last_group(), EditGroup::Standalone);
  EXPECT_EQ(editor.cursor(), 0u);
}

}  // namespace
}  // namespace nimb::tui
