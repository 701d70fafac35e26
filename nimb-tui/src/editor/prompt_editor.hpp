// The composer's text model: a bounded draft with a cursor and an optional selection, large pastes
// standing behind one-line labels, grouped and bounded undo and redo, the editing keys, and the
// mapping between the raw draft and the text the composer shows. Nothing here fails: an edit that
// would break a limit is refused and leaves the editor as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/key.hpp"

namespace nimb::tui {

inline constexpr std::size_t kMaxDraftBytes = 1048576;
inline constexpr std::size_t kMaxDraftLines = 10000;
inline constexpr std::size_t kMaxUndoSnapshots = 100;
inline constexpr std::uint64_t kMaxUndoCost = 4194304;
// What a marker adds to the cost of a snapshot besides the text.
inline constexpr std::uint64_t kMarkerUndoCost = 48;
// A paste of more characters than this is shown as a label, while fewer than
// `kMaxPasteMarkers` labels exist.
inline constexpr std::size_t kPasteMarkerMinChars = 2000;
inline constexpr std::size_t kMaxPasteMarkers = 64;
// Stops the program when a cluster boundary scan leaves the draft it was given.
inline constexpr std::string_view kCompleteDraftContext = "complete draft context";

// One large paste, shown as a label in place of its raw range [start, end).
struct PasteMarker {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t id = 0;
  std::uint64_t chars = 0;  // Unicode scalar values
  std::uint64_t lines = 0;  // line feeds plus 1
  std::uint64_t bytes = 0;

  friend bool operator==(const PasteMarker&, const PasteMarker&) = default;
};

// Consecutive edits of one of the first three groups form one undo step; a `Standalone` edit is
// always a step of its own.
enum class EditGroup : std::uint8_t { Typing, Backspace, Delete, Standalone };

// The state an undo or redo step returns to.
struct UndoSnapshot {
  std::optional<std::size_t> anchor;
  std::optional<std::size_t> preferred_column;
  std::string text;
  std::vector<PasteMarker> markers;
  std::size_t cursor = 0;
  std::uint64_t next_paste_id = 0;

  // What the snapshot counts against the byte budget of its queue.
  std::uint64_t cost() const noexcept;
};

enum class EditStatus : std::uint8_t {
  Ok,
  Rejected,   // a limit or a range check refused the edit; nothing changed
  Submit,     // the key asks for the draft to be sent; nothing changed
  Unhandled,  // the editor has no meaning for the key; nothing changed
};

struct EditOutcome {
  // Characters dropped from inserted text as unsafe.
  std::uint64_t removed = 0;
  // The editor changed; for a motion, the motion was carried out.
  bool changed = false;
  EditStatus status = EditStatus::Ok;

  friend bool operator==(const EditOutcome&, const EditOutcome&) = default;
};

// A byte range [start, end), of the raw draft or of the display text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class WordDirection : std::uint8_t { Backward, Forward };
enum class KillDirection : std::uint8_t { ToLineStart, ToLineEnd };
enum class VerticalDirection : std::uint8_t { Up, Down };

enum class DisplaySegmentKind : std::uint8_t { Text, Marker };

// A piece of the display text: raw text shown as it is (both lengths equal), or a marker's label
// standing for the marker's raw range.
struct DisplaySegment {
  DisplaySegmentKind kind = DisplaySegmentKind::Text;
  std::uint64_t id = 0;  // the marker's, for `Marker` only
  std::size_t display_start = 0;
  std::size_t display_end = 0;
  std::size_t raw_start = 0;
  std::size_t raw_end = 0;

  friend bool operator==(const DisplaySegment&, const DisplaySegment&) = default;
};

struct DisplayLayout {
  std::optional<ByteRange> selection;  // display offsets
  std::vector<DisplaySegment> segments;
  // The display text. Without markers it is the editor's draft itself, valid until the editor next
  // changes; with markers it views `owned_text`, which moves and copies with the layout.
  std::string_view text;
  std::size_t cursor_row = 0;     // line feeds before the cursor
  std::size_t cursor_column = 0;  // columns from the line's start to the cursor
  std::size_t raw_len = 0;
  std::shared_ptr<const std::string> owned_text;
};

class PromptEditor {
 public:
  PromptEditor() = default;

  const std::string& text() const noexcept { return text_; }
  std::size_t cursor() const noexcept { return cursor_; }
  const std::optional<std::size_t>& anchor() const noexcept { return anchor_; }
  const std::optional<std::size_t>& preferred_column() const noexcept { return preferred_column_; }
  const std::vector<PasteMarker>& markers() const noexcept { return markers_; }
  const std::deque<UndoSnapshot>& undo_queue() const noexcept { return undo_; }
  const std::deque<UndoSnapshot>& redo_queue() const noexcept { return redo_; }
  std::uint64_t undo_bytes() const noexcept { return undo_bytes_; }
  std::uint64_t redo_bytes() const noexcept { return redo_bytes_; }
  std::uint64_t revision() const noexcept { return revision_; }
  std::uint64_t next_paste_id() const noexcept { return next_paste_id_; }
  EditGroup last_group() const noexcept { return last_group_; }
  // Line feeds plus 1.
  std::size_t line_count() const noexcept { return line_count_; }

  // The one primitive every change of the text goes through. Refuses reversed or out-of-range
  // offsets, offsets inside a character, inserted text that is not well-formed UTF-8 and results
  // over the limits, all before anything changes. The text goes in as given.
  EditOutcome replace_range_in_group(std::size_t start, std::size_t end, std::string_view inserted,
                                     EditGroup group);
  EditOutcome replace_range(std::size_t start, std::size_t end, std::string_view inserted);
  // Replaces the selection, or inserts at the cursor, the text without its unsafe characters.
  EditOutcome insert_text(std::string_view inserted, EditGroup group);
  // As `insert_text` in a step of its own; a long paste gets a marker.
  EditOutcome paste(std::string_view pasted);
  // Replaces the whole draft as one undoable step, the cursor after it.
  EditOutcome restore_text(std::string_view restored);
  // Whether `prepend_text` would fit the limits.
  bool can_prepend(std::string_view prepended) const;
  // Puts the text, and a line feed when the draft is not empty, in front of the draft.
  EditOutcome prepend_text(std::string_view prepended);
  // Empties everything but the paste counter, so paste ids never repeat.
  void clear();
  // The selected range ordered, or the cursor twice.
  ByteRange selection_range() const noexcept;
  EditOutcome undo();
  EditOutcome redo();

  EditOutcome handle_key(const term::KeyEvent& key);
  EditOutcome delete_to(std::size_t target);
  EditOutcome delete_word(WordDirection direction);
  EditOutcome kill_line(KillDirection direction);
  void move_vertical(VerticalDirection direction);
  // The cursor's line without its line feed.
  ByteRange line_bounds() const noexcept;

  DisplayLayout display_layout() const;
  std::string display_text() const;
  // Places the cursor at a display line and column, as a click does.
  EditOutcome offset_at_position(std::size_t line, std::size_t column);

 private:
  enum class Motion : std::uint8_t {
    ClusterLeft,
    ClusterRight,
    WordLeft,
    WordRight,
    LineStart,
    LineEnd,
    TextStart,
    TextEnd,
    Up,
    Down,
  };

  bool has_selection() const noexcept { return anchor_.has_value() && *anchor_ != cursor_; }
  bool is_char_boundary(std::size_t offset) const noexcept;
  UndoSnapshot snapshot() const;
  void restore_snapshot(UndoSnapshot&& snapshot);
  void record_undo(EditGroup group);
  // Undo and redo: takes the newest snapshot of `from` and leaves the current state on `to`.
  EditOutcome take_step(std::deque<UndoSnapshot>& from, std::uint64_t& from_bytes,
                        std::deque<UndoSnapshot>& to, std::uint64_t& to_bytes);
  void adjust_markers(std::size_t start, std::size_t end, std::size_t inserted);
  void add_marker(PasteMarker marker);
  std::uint64_t take_paste_id() noexcept;
  void dissolve_marker(std::size_t index);
  void dissolve_marker_around_cursor();
  EditOutcome motion(Motion motion, bool extend);
  EditOutcome select_all();
  EditOutcome delete_cluster(bool forward);

  std::string text_;
  std::size_t cursor_ = 0;
  std::optional<std::size_t> anchor_;
  std::optional<std::size_t> preferred_column_;
  std::vector<PasteMarker> markers_;
  std::deque<UndoSnapshot> undo_;
  std::deque<UndoSnapshot> redo_;
  std::uint64_t undo_bytes_ = 0;
  std::uint64_t redo_bytes_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t next_paste_id_ = 0;
  EditGroup last_group_ = EditGroup::Standalone;
  std::size_t line_count_ = 1;
};

namespace prompt_editor {

struct NormalizedText {
  std::string text;
  std::uint64_t removed = 0;
};

// CR LF and lone CR become LF; every unsafe character but tab and line feed is dropped and counted.
// A malformed byte sequence becomes U+FFFD, so the result is always well-formed.
NormalizedText normalize_newlines(std::string_view text);

// The start of the cluster before `offset`; none at 0.
std::optional<std::size_t> previous_grapheme_boundary(std::string_view text,
                                                      std::size_t offset) noexcept;
// The end of the cluster at `offset`; none at the end.
std::optional<std::size_t> next_grapheme_boundary(std::string_view text,
                                                  std::size_t offset) noexcept;
// Forward: the end of the first word segment after `offset`, else the text's length. Backward: the
// start of the last word segment before `offset`, else 0. A word segment holds something other
// than white space, so a punctuation character is a word of its own.
std::size_t word_boundary(std::string_view text, std::size_t offset, bool forward);

// The column reached after `text` when it starts at `start_column`: a tab goes to the next stop,
// any other cluster takes its display width.
std::size_t columns_after(std::string_view text, std::size_t start_column = 0) noexcept;

}  // namespace prompt_editor
}  // namespace nimb::tui
