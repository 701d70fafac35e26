// The prompt editor: bounded replacement, paste markers, undo, keys and the display mapping.
#include "editor/prompt_editor.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/saturating.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyModifiers;

// The draft's line count is this number plus one, so an empty text has one line.
std::size_t count_line_feeds(std::string_view text) noexcept {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), which equals the code point count
// for well-formed text. Example: "é" is 2 bytes and counts as 1.
std::uint64_t count_scalars(std::string_view text) noexcept {
  return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// ASCII bytes are skipped one at a time; any other lead byte must decode as valid, and decoding
// then moves by the character's length.
bool is_well_formed(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const term::Utf8Char c = term::decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

// Any segment that is not all white space counts as a word, punctuation included.
bool is_word(std::string_view segment) noexcept { return !term::is_white_space_text(segment); }

// The start of the first cluster of a line whose right edge lies beyond `column`, else the line's
// length.
std::size_t offset_at_column(std::string_view line, std::size_t column) noexcept {
  // Walks clusters and adds up their widths. Example with "ab" and column 1: after 'a' the edge is
  // 1, not beyond 1; 'b' reaches 2, so its start, offset 1, is returned. A cluster's width is
  // computed from the column where it starts.
  std::size_t at = 0;
  for (auto it = term::graphemes(line).begin(); it != term::graphemes(line).end(); ++it) {
    const std::size_t next = saturating_add(at, display::cluster_columns(*it, at));
    if (next > column) return it.offset();
    at = next;
  }
  return line.size();
}

std::string paste_label(const PasteMarker& marker) {
  std::string label = "[Pasted content #";
  label += std::to_string(marker.id);
  label += ": ";
  label += std::to_string(marker.chars);
  label += " chars, ";
  label += std::to_string(marker.lines);
  label += " lines, ";
  label += std::to_string(marker.bytes);
  label += " bytes]";
  return label;
}

// Where a raw offset shows: inside a label at the label's start, at a marker's raw end after it.
std::size_t display_offset(const std::vector<DisplaySegment>& segments, std::size_t raw,
                           std::size_t display_len) noexcept {
  // `lower_bound` finds the first segment whose raw end is at or after `raw`. An offset in a gap
  // before that segment shows at its display start. Text maps linearly. Inside a marker the offset
  // shows at the label's start, and at its raw end after the label. Example: a marker over raw
  // 5..105 shown at 5..60 maps 50 to 5 and 105 to 60.
  const auto it = std::lower_bound(
      segments.begin(), segments.end(), raw,
      [](const DisplaySegment& segment, std::size_t o) { return segment.raw_end < o; });
  if (it == segments.end()) return display_len;
  if (raw < it->raw_start) return it->display_start;
  if (it->kind == DisplaySegmentKind::Text) return it->display_start + (raw - it->raw_start);
  return raw == it->raw_end ? it->display_end : it->display_start;
}

// Matches the given lowercase ASCII letter or its uppercase form, 0x20 below it; this works only
// for the ASCII letters passed here.
bool is_letter(char32_t ch, char32_t lower) noexcept { return ch == lower || ch == lower - 0x20; }

}  // namespace

std::uint64_t UndoSnapshot::cost() const noexcept {
  // Each marker adds a fixed cost to the text bytes, and the sum saturates, so a huge snapshot
  // cannot wrap the undo budget.
  return saturating_add(text.size(), kMarkerUndoCost * markers.size());
}

// --- Replacement, undo and the text operations ------------------------------------------------

bool PromptEditor::is_char_boundary(std::size_t offset) const noexcept {
  // An offset is a boundary at the end of the text or on any byte that does not continue a UTF-8
  // sequence.
  return offset == text_.size() ||
         (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80);
}

ByteRange PromptEditor::selection_range() const noexcept {
  // With no selection the range is empty at the cursor, so replacing it is a plain insertion.
  if (!has_selection()) return {cursor_, cursor_};
  return {std::min(cursor_, *anchor_), std::max(cursor_, *anchor_)};
}

UndoSnapshot PromptEditor::snapshot() const {
  return {anchor_, preferred_column_, text_, markers_, cursor_, next_paste_id_};
}

void PromptEditor::restore_snapshot(UndoSnapshot&& snapshot) {
  anchor_ = snapshot.anchor;
  preferred_column_ = snapshot.preferred_column;
  text_ = std::move(snapshot.text);
  markers_ = std::move(snapshot.markers);
  cursor_ = snapshot.cursor;
  next_paste_id_ = snapshot.next_paste_id;
  // The line count is not stored in snapshots, so it is recounted from the restored text.
  line_count_ = count_line_feeds(text_) + 1;
}

namespace {

// Drops the oldest snapshots until both the count limit and the cost budget leave room. A snapshot
// larger than the whole budget still goes in, once the queue is empty.
void push_snapshot(std::deque<UndoSnapshot>& queue, std::uint64_t& total, UndoSnapshot snapshot) {
  const std::uint64_t cost = snapshot.cost();
  while (!queue.empty() &&
         (queue.size() >= kMaxUndoSnapshots || saturating_add(total, cost) > kMaxUndoCost)) {
    total = saturating_sub(total, queue.front().cost());
    queue.pop_front();
  }
  queue.push_back(std::move(snapshot));
  total = saturating_add(total, cost);
}

}  // namespace

void PromptEditor::record_undo(EditGroup group) {
  // Edits in the same non-standalone group share one snapshot, taken before the first of them, so
  // a run of typing undoes in one step. Any newly recorded edit clears redo.
  if (group != EditGroup::Standalone && group == last_group_) return;
  push_snapshot(undo_, undo_bytes_, snapshot());
  redo_.clear();
  redo_bytes_ = 0;
  last_group_ = group;
}

void PromptEditor::adjust_markers(std::size_t start, std::size_t end, std::size_t inserted) {
  // Markers ending at or before `start` stay. Markers starting at or after `end` shift by the size
  // change. Any marker overlapping the replaced range is dropped. Example: replacing 10..20 with 3
  // bytes moves a marker at 30..40 to 23..33. An insertion exactly at a marker's end leaves it
  // alone; one at its start shifts it.
  std::erase_if(markers_, [&](PasteMarker& marker) {
    if (marker.end <= start) return false;
    if (marker.start >= end) {
      marker.start = marker.start - end + start + inserted;
      marker.end = marker.end - end + start + inserted;
      return false;
    }
    return true;
  });
}

EditOutcome PromptEditor::replace_range_in_group(std::size_t start, std::size_t end,
                                                 std::string_view inserted, EditGroup group) {
  constexpr EditOutcome kRejected{0, false, EditStatus::Rejected};
  if (end < start || end > text_.size() || !is_char_boundary(start) || !is_char_boundary(end)) {
    return kRejected;
  }
  const std::size_t kept = text_.size() - (end - start);
  // Comparing against the room left avoids overflowing `kept + inserted`; `min` keeps that room at
  // zero when the kept text is already at the cap.
  if (inserted.size() > kMaxDraftBytes - std::min(kept, kMaxDraftBytes)) return kRejected;
  const std::string_view replaced = std::string_view(text_).substr(start, end - start);
  // The new line count is derived from the old one plus and minus the line feeds, without a full
  // recount.
  const std::size_t lines = line_count_ - count_line_feeds(replaced) + count_line_feeds(inserted);
  if (lines > kMaxDraftLines || !is_well_formed(inserted)) return kRejected;

  // Undo is recorded only after every check passes, so a rejected edit leaves the text, markers
  // and both histories untouched.
  record_undo(group);
  adjust_markers(start, end, inserted.size());
  text_.replace(start, end - start, inserted);
  line_count_ = lines;
  ++revision_;

  cursor_ = start + inserted.size();
  // If the inserted text joins the following text into one grapheme cluster, the cursor moves
  // forward to that cluster's end. An end that does not lie beyond the cursor within the text is
  // fatal.
  if (!term::is_grapheme_boundary(text_, cursor_)) {
    const std::size_t next =
        term::grapheme_end(text_, term::grapheme_start_before(text_, cursor_ + 1));
    if (next <= cursor_ || next > text_.size()) protocol::fatal(kCompleteDraftContext);
    cursor_ = next;
  }
  anchor_.reset();
  preferred_column_.reset();
  return {0, true, EditStatus::Ok};
}

EditOutcome PromptEditor::replace_range(std::size_t start, std::size_t end,
                                        std::string_view inserted) {
  return replace_range_in_group(start, end, inserted, EditGroup::Standalone);
}

EditOutcome PromptEditor::insert_text(std::string_view inserted, EditGroup group) {
  const prompt_editor::NormalizedText clean = prompt_editor::normalize_newlines(inserted);
  // Text that is empty after cleaning changes nothing, but it still reports how many unsafe
  // characters were removed.
  if (clean.text.empty()) return {clean.removed, false, EditStatus::Ok};
  const ByteRange range = selection_range();
  EditOutcome outcome = replace_range_in_group(range.start, range.end, clean.text, group);
  outcome.removed = clean.removed;
  return outcome;
}

std::uint64_t PromptEditor::take_paste_id() noexcept {
  // Pre-increments and wraps from the maximum to 1, so this never hands out 0.
  next_paste_id_ =
      next_paste_id_ == std::numeric_limits<std::uint64_t>::max() ? 1 : next_paste_id_ + 1;
  return next_paste_id_;
}

void PromptEditor::add_marker(PasteMarker marker) {
  // Inserts after any markers with the same start, keeping `markers_` sorted by start, which the
  // binary searches on it rely on.
  const auto at = std::upper_bound(
      markers_.begin(), markers_.end(), marker.start,
      [](std::size_t start, const PasteMarker& other) { return start < other.start; });
  markers_.insert(at, marker);
}

EditOutcome PromptEditor::paste(std::string_view pasted) {
  const prompt_editor::NormalizedText clean = prompt_editor::normalize_newlines(pasted);
  if (clean.text.empty()) return {clean.removed, false, EditStatus::Ok};
  // Characters and lines are counted on the cleaned text before the replacement. The replacement
  // has already dropped any markers that overlapped the selection.
  const std::uint64_t chars = count_scalars(clean.text);
  const std::size_t line_feeds = count_line_feeds(clean.text);
  const ByteRange range = selection_range();
  EditOutcome outcome =
      replace_range_in_group(range.start, range.end, clean.text, EditGroup::Standalone);
  outcome.removed = clean.removed;
  // Only a successful paste over the size threshold, with room for another marker, gets a label;
  // smaller pastes stay plain text.
  if (outcome.status == EditStatus::Ok && chars > kPasteMarkerMinChars &&
      markers_.size() < kMaxPasteMarkers) {
    const std::uint64_t id = take_paste_id();
    add_marker({range.start, range.start + clean.text.size(), id, chars, line_feeds + 1,
                clean.text.size()});
  }
  return outcome;
}

EditOutcome PromptEditor::restore_text(std::string_view restored) {
  // The text is built in a fresh editor, so it goes through the same cleaning, limits and marker
  // rules as a paste. Only on success is the undo point recorded and the result adopted; this
  // editor's own undo history is kept. Carrying `next_paste_id_` keeps ids from repeating.
  // Restoring text that is empty after cleaning still replaces the draft with an empty one.
  PromptEditor fresh;
  fresh.next_paste_id_ = next_paste_id_;
  const EditOutcome pasted = fresh.paste(restored);
  if (pasted.status == EditStatus::Rejected) return pasted;
  record_undo(EditGroup::Standalone);
  text_ = std::move(fresh.text_);
  cursor_ = fresh.cursor_;
  anchor_ = fresh.anchor_;
  preferred_column_ = fresh.preferred_column_;
  markers_ = std::move(fresh.markers_);
  next_paste_id_ = fresh.next_paste_id_;
  line_count_ = fresh.line_count_;
  ++revision_;
  last_group_ = EditGroup::Standalone;
  return {pasted.removed, true, EditStatus::Ok};
}

namespace {

// Whether the cleaned text fits in front of a draft of `old_bytes` and `old_lines`.
bool prepend_fits(std::string_view clean, std::size_t old_bytes, std::size_t old_lines) noexcept {
  // A line feed separates the prepended text from a non-empty draft. The byte check subtracts
  // instead of adding, to avoid overflow. Example: with a 10-byte draft, the cleaned text plus 11
  // bytes must fit the cap.
  const std::size_t separator = old_bytes > 0 ? 1 : 0;
  return clean.size() <= kMaxDraftBytes && old_bytes + separator <= kMaxDraftBytes - clean.size() &&
         old_lines + separator + count_line_feeds(clean) <= kMaxDraftLines;
}

}  // namespace

bool PromptEditor::can_prepend(std::string_view prepended) const {
  return prepend_fits(prompt_editor::normalize_newlines(prepended).text, text_.size(), line_count_);
}

EditOutcome PromptEditor::prepend_text(std::string_view prepended) {
  const prompt_editor::NormalizedText clean = prompt_editor::normalize_newlines(prepended);
  if (clean.text.empty()) return {clean.removed, false, EditStatus::Ok};
  if (!prepend_fits(clean.text, text_.size(), line_count_)) {
    return {clean.removed, false, EditStatus::Rejected};
  }
  record_undo(EditGroup::Standalone);
  // Every existing marker, the cursor and any anchor move right by the prepended bytes plus the
  // separator.
  const bool separated = !text_.empty();
  const std::size_t shift = clean.text.size() + (separated ? 1 : 0);
  for (PasteMarker& marker : markers_) {
    marker.start += shift;
    marker.end += shift;
  }
  std::string joined;
  joined.reserve(shift + text_.size());
  joined += clean.text;
  if (separated) joined += '\n';
  joined += text_;
  text_ = std::move(joined);
  line_count_ += count_line_feeds(clean.text) + (separated ? 1 : 0);
  ++revision_;
  cursor_ = static_cast<std::size_t>(saturating_add(cursor_, shift));
  if (anchor_) anchor_ = static_cast<std::size_t>(saturating_add(*anchor_, shift));
  preferred_column_.reset();
  const std::uint64_t chars = count_scalars(clean.text);
  if (chars > kPasteMarkerMinChars && markers_.size() < kMaxPasteMarkers) {
    const std::uint64_t id = take_paste_id();
    // Appended and rotated to the front: the markers stay in text order.
    markers_.push_back(PasteMarker{0, clean.text.size(), id, chars,
                                   count_line_feeds(clean.text) + 1, clean.text.size()});
    // The new marker covers 0 up to the prepended size, which lies before all the shifted ones.
    std::rotate(markers_.begin(), markers_.end() - 1, markers_.end());
  }
  return {clean.removed, true, EditStatus::Ok};
}

void PromptEditor::clear() {
  // Clearing also drops both histories, so it cannot be undone.
  ++revision_;
  text_.clear();
  cursor_ = 0;
  anchor_.reset();
  preferred_column_.reset();
  markers_.clear();
  undo_.clear();
  redo_.clear();
  undo_bytes_ = 0;
  redo_bytes_ = 0;
  last_group_ = EditGroup::Standalone;
  line_count_ = 1;
}

EditOutcome PromptEditor::take_step(std::deque<UndoSnapshot>& from, std::uint64_t& from_bytes,
                                    std::deque<UndoSnapshot>& to, std::uint64_t& to_bytes) {
  // Any undo or redo ends the current edit group, so the next typed character starts a new
  // snapshot.
  last_group_ = EditGroup::Standalone;
  if (from.empty()) return {0, false, EditStatus::Ok};
  UndoSnapshot taken = std::move(from.back());
  from.pop_back();
  from_bytes = saturating_sub(from_bytes, taken.cost());
  // The current state leaves for good, so its text moves instead of being copied.
  push_snapshot(
      to, to_bytes,
      {anchor_, preferred_column_, std::move(text_), std::move(markers_), cursor_, next_paste_id_});
  // The state that was current goes onto the other queue before the taken one is restored. Undo
  // and redo are mirror images and can go back and forth.
  restore_snapshot(std::move(taken));
  ++revision_;
  return {0, true, EditStatus::Ok};
}

EditOutcome PromptEditor::undo() { return take_step(undo_, undo_bytes_, redo_, redo_bytes_); }

EditOutcome PromptEditor::redo() { return take_step(redo_, redo_bytes_, undo_, undo_bytes_); }

// --- Keys and motions
// -----------------------------------------------------------------------------

ByteRange PromptEditor::line_bounds() const noexcept {
  // Searching back from `cursor_ - 1` lets a cursor just after a line feed start its own line.
  // Example: "ab\ncd" with cursor 3 gives 3..5.
  const std::string_view text = text_;
  const std::size_t before = cursor_ == 0 ? std::string_view::npos : text.rfind('\n', cursor_ - 1);
  const std::size_t after = text.find('\n', cursor_);
  return {before == std::string_view::npos ? 0 : before + 1,
          after == std::string_view::npos ? text.size() : after};
}

// Only the marker goes; its raw text stays, so the pasted content shows in full again.
void PromptEditor::dissolve_marker(std::size_t index) {
  markers_.erase(markers_.begin() + static_cast<std::ptrdiff_t>(index));
  ++revision_;
}

void PromptEditor::dissolve_marker_around_cursor() {
  // `upper_bound` finds the first marker starting at or after the cursor. The marker before it is
  // the only one that can hold the cursor, and it is dissolved only when the cursor lies strictly
  // inside it.
  const auto after = std::upper_bound(
      markers_.begin(), markers_.end(), cursor_,
      [](std::size_t offset, const PasteMarker& marker) { return offset <= marker.start; });
  if (after == markers_.begin()) return;
  const auto holder = std::prev(after);
  if (holder->start < cursor_ && cursor_ < holder->end) {
    dissolve_marker(static_cast<std::size_t>(holder - markers_.begin()));
  }
}

void PromptEditor::move_vertical(VerticalDirection direction) {
  const ByteRange line = line_bounds();
  const std::string_view text = text_;
  // A stored preferred column beats the measured one, so moving through a short line and on does
  // not lose the column.
  const std::size_t column = preferred_column_.value_or(
      prompt_editor::columns_after(text.substr(line.start, cursor_ - line.start)));
  ByteRange target;
  if (direction == VerticalDirection::Up) {
    if (line.start == 0) return;
    // Example: "ab\ncd" with the cursor at 4 (column 1 of "cd") moving up searches from offset 1,
    // finds no feed, and targets 0..2. `offset_at_column` then gives 1.
    const std::size_t before =
        line.start == 1 ? std::string_view::npos : text.rfind('\n', line.start - 2);
    target = {before == std::string_view::npos ? 0 : before + 1, line.start - 1};
  } else {
    // On the last line, Down does nothing; on the first line, Up does nothing. The cursor and the
    // preferred column stay as they were.
    if (line.end == text.size()) return;
    const std::size_t after = text.find('\n', line.end + 1);
    target = {line.end + 1, after == std::string_view::npos ? text.size() : after};
  }
  cursor_ =
      target.start + offset_at_column(text.substr(target.start, target.end - target.start), column);
  dissolve_marker_around_cursor();
  preferred_column_ = column;
}

EditOutcome PromptEditor::motion(Motion motion, bool extend) {
  // A motion ends the current edit group. Extending sets the anchor at the current cursor only
  // when no selection exists yet.
  last_group_ = EditGroup::Standalone;
  const ByteRange selected = selection_range();
  const bool had_selection = has_selection();
  if (extend) {
    if (!anchor_) anchor_ = cursor_;
  } else {
    anchor_.reset();
  }
  // A plain left or right move with a selection jumps to that edge of the selection instead of
  // moving a cluster.
  const bool collapse =
      !extend && had_selection && (motion == Motion::ClusterLeft || motion == Motion::ClusterRight);
  if (collapse) {
    cursor_ = motion == Motion::ClusterLeft ? selected.start : selected.end;
  } else {
    switch (motion) {
      case Motion::ClusterLeft:
        cursor_ = prompt_editor::previous_grapheme_boundary(text_, cursor_).value_or(cursor_);
        break;
      case Motion::ClusterRight:
        cursor_ = prompt_editor::next_grapheme_boundary(text_, cursor_).value_or(cursor_);
        break;
      case Motion::WordLeft:
        cursor_ = prompt_editor::word_boundary(text_, cursor_, false);
        break;
      case Motion::WordRight:
        cursor_ = prompt_editor::word_boundary(text_, cursor_, true);
        break;
      case Motion::LineStart:
        cursor_ = line_bounds().start;
        break;
      case Motion::LineEnd:
        cursor_ = line_bounds().end;
        break;
      case Motion::TextStart:
        cursor_ = 0;
        break;
      case Motion::TextEnd:
        cursor_ = text_.size();
        break;
      case Motion::Up:
        move_vertical(VerticalDirection::Up);
        break;
      case Motion::Down:
        move_vertical(VerticalDirection::Down);
        break;
    }
  }
  // A cursor that lands inside a paste marker dissolves it, so the label shows as its raw text.
  dissolve_marker_around_cursor();
  // Only vertical moves keep the preferred column, so repeated Up and Down return to the starting
  // column.
  if (motion != Motion::Up && motion != Motion::Down) preferred_column_.reset();
  return {0, true, EditStatus::Ok};
}

EditOutcome PromptEditor::select_all() {
  last_group_ = EditGroup::Standalone;
  anchor_ = 0;
  cursor_ = text_.size();
  preferred_column_.reset();
  return {0, true, EditStatus::Ok};
}

EditOutcome PromptEditor::delete_cluster(bool forward) {
  // Delete and Backspace are separate undo groups, so a run of one undoes apart from the other.
  const EditGroup group = forward ? EditGroup::Delete : EditGroup::Backspace;
  if (has_selection()) {
    const ByteRange range = selection_range();
    return replace_range_in_group(range.start, range.end, {}, group);
  }
  const std::optional<std::size_t> other =
      forward ? prompt_editor::next_grapheme_boundary(text_, cursor_)
              : prompt_editor::previous_grapheme_boundary(text_, cursor_);
  if (!other) return {0, false, EditStatus::Ok};
  const ByteRange range{std::min(cursor_, *other), std::max(cursor_, *other)};
  // When the cluster touches a marker, the first one found is dissolved and no text is deleted.
  // The first Backspace into a paste shows its text; later ones delete it.
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    if (markers_[i].end > range.start && markers_[i].start < range.end) {
      dissolve_marker(i);
      return {0, true, EditStatus::Ok};
    }
  }
  return replace_range_in_group(range.start, range.end, {}, group);
}

EditOutcome PromptEditor::delete_to(std::size_t target) {
  if (has_selection()) {
    const ByteRange range = selection_range();
    return replace_range_in_group(range.start, range.end, {}, EditGroup::Standalone);
  }
  const ByteRange range{std::min(cursor_, target), std::max(cursor_, target)};
  if (range.start == range.end) return {0, false, EditStatus::Ok};
  bool dissolved = false;
  // Every overlapping marker is dissolved instead of deleting text. The loop counts down so that
  // erasing keeps the remaining indices valid.
  for (std::size_t i = markers_.size(); i-- > 0;) {
    if (markers_[i].end > range.start && markers_[i].start < range.end) {
      dissolve_marker(i);
      dissolved = true;
    }
  }
  if (dissolved) return {0, true, EditStatus::Ok};
  return replace_range_in_group(range.start, range.end, {}, EditGroup::Standalone);
}

EditOutcome PromptEditor::delete_word(WordDirection direction) {
  return delete_to(
      prompt_editor::word_boundary(text_, cursor_, direction == WordDirection::Forward));
}

EditOutcome PromptEditor::kill_line(KillDirection direction) {
  const ByteRange line = line_bounds();
  std::size_t target = 0;
  if (direction == KillDirection::ToLineEnd) {
    // At the line's end the kill takes the line feed and joins the next line; at its start it
    // takes the feed before. Example: "ab\ncd" with the cursor at 2 deletes only "\n".
    target = cursor_ == line.end ? std::min(line.end + 1, text_.size()) : line.end;
  } else {
    target = cursor_ == line.start ? (line.start > 0 ? line.start - 1 : 0) : line.start;
  }
  return delete_to(target);
}

EditOutcome PromptEditor::handle_key(const term::KeyEvent& key) {
  // Edits bump `revision_` themselves. Comparing the cursor and anchor afterwards also bumps it
  // for pure moves.
  const std::size_t cursor_before = cursor_;
  const std::optional<std::size_t> anchor_before = anchor_;
  const bool shift = term::contains(key.modifiers, KeyModifiers::Shift);
  const bool ctrl = term::contains(key.modifiers, KeyModifiers::Ctrl);
  const bool alt = term::contains(key.modifiers, KeyModifiers::Alt);
  const bool word = ctrl || alt;

  const auto outcome = [&]() -> EditOutcome {
    switch (key.code.key) {
      case Key::Backspace:
        return word ? delete_word(WordDirection::Backward) : delete_cluster(false);
      case Key::Delete:
        return word ? delete_word(WordDirection::Forward) : delete_cluster(true);
      case Key::Enter:
        // A plain Enter submits; Shift or Alt inserts a line feed.
        if (shift || alt) return insert_text("\n", EditGroup::Standalone);
        return {0, false, EditStatus::Submit};
      case Key::Tab:
        return insert_text("\t", EditGroup::Standalone);
      case Key::Left:
        return motion(word ? Motion::WordLeft : Motion::ClusterLeft, shift);
      case Key::Right:
        return motion(word ? Motion::WordRight : Motion::ClusterRight, shift);
      case Key::Up:
        return motion(Motion::Up, shift);
      case Key::Down:
        return motion(Motion::Down, shift);
      case Key::Home:
        return motion(word ? Motion::TextStart : Motion::LineStart, shift);
      case Key::End:
        return motion(word ? Motion::TextEnd : Motion::LineEnd, shift);
      case Key::Char:
        break;
      default:
        return {0, false, EditStatus::Unhandled};
    }
    const char32_t ch = key.code.ch;
    // The order matters: Ctrl+Shift+Z is checked for redo before Ctrl+Z undoes. Ctrl+J matches
    // only lowercase. Any other Ctrl chord goes unhandled, while an Alt chord not listed types its
    // character.
    if (is_letter(ch, U'a') && ctrl) return motion(Motion::LineStart, shift);
    if (is_letter(ch, U'a') && alt) return select_all();
    if (is_letter(ch, U'b') && alt) return motion(Motion::WordLeft, shift);
    if (is_letter(ch, U'd') && alt) return delete_word(WordDirection::Forward);
    if (is_letter(ch, U'e') && ctrl) return motion(Motion::LineEnd, shift);
    if (is_letter(ch, U'f') && alt) return motion(Motion::WordRight, shift);
    if (ch == U'j' && ctrl) return insert_text("\n", EditGroup::Standalone);
    if (is_letter(ch, U'k') && ctrl) return kill_line(KillDirection::ToLineEnd);
    if (is_letter(ch, U'u') && ctrl) return kill_line(KillDirection::ToLineStart);
    if (is_letter(ch, U'w') && ctrl) return delete_word(WordDirection::Backward);
    if (is_letter(ch, U'y') && ctrl && !alt) return redo();
    if (is_letter(ch, U'z') && ctrl && shift && !alt) return redo();
    if (is_letter(ch, U'z') && ctrl && !alt) return undo();
    if (ctrl) return {0, false, EditStatus::Unhandled};
    std::string typed;
    term::append_utf8(typed, ch);
    return insert_text(typed, EditGroup::Typing);
  }();

  if (cursor_ != cursor_before || anchor_ != anchor_before) ++revision_;
  return outcome;
}

// --- Display ----------------------------------------------------------------------------------

DisplayLayout PromptEditor::display_layout() const {
  // Without markers, the layout's text views `text_` directly. With markers, the display text is
  // built into a shared string held by `owned_text`, so the view stays valid while the layout
  // lives.
  DisplayLayout layout;
  layout.raw_len = text_.size();
  if (markers_.empty()) {
    layout.text = text_;
    if (!text_.empty()) {
      layout.segments.push_back({DisplaySegmentKind::Text, 0, 0, text_.size(), 0, text_.size()});
    }
  } else {
    auto owned = std::make_shared<std::string>();
    const std::string_view raw = text_;
    std::size_t position = 0;
    // Adds the raw text from `position` up to `until` as a text segment; segments hold kind, id,
    // display start and end, raw start and end.
    const auto push_text = [&](std::size_t until) {
      if (position >= until) return;
      layout.segments.push_back({DisplaySegmentKind::Text, 0, owned->size(),
                                 owned->size() + (until - position), position, until});
      owned->append(raw.substr(position, until - position));
    };
    for (const PasteMarker& marker : markers_) {
      push_text(marker.start);
      const std::string label = paste_label(marker);
      layout.segments.push_back({DisplaySegmentKind::Marker, marker.id, owned->size(),
                                 owned->size() + label.size(), marker.start, marker.end});
      *owned += label;
      position = marker.end;
    }
    push_text(raw.size());
    layout.text = *owned;
    layout.owned_text = std::move(owned);
  }

  // The cursor's row is the number of line feeds before its display offset. Its column is measured
  // from the last of them.
  const std::size_t shown = display_offset(layout.segments, cursor_, layout.text.size());
  const std::string_view before = layout.text.substr(0, shown);
  layout.cursor_row = count_line_feeds(before);
  const std::size_t line_start = before.rfind('\n');
  layout.cursor_column = prompt_editor::columns_after(
      line_start == std::string_view::npos ? before : before.substr(line_start + 1));
  if (has_selection()) {
    const ByteRange range = selection_range();
    // Selection edges inside a marker map to the label's edges, so a selection never cuts a label
    // in two.
    layout.selection = ByteRange{display_offset(layout.segments, range.start, layout.text.size()),
                                 display_offset(layout.segments, range.end, layout.text.size())};
  }
  return layout;
}

std::string PromptEditor::display_text() const {
  if (markers_.empty()) return text_;
  return std::string(display_layout().text);
}

// A display row past the last line changes nothing. A point past the last segment puts the cursor
// at the raw end. Clicking a label dissolves its marker and puts the cursor at the paste's raw
// start.
EditOutcome PromptEditor::offset_at_position(std::size_t line, std::size_t column) {
  last_group_ = EditGroup::Standalone;
  const DisplayLayout layout = display_layout();
  const std::string_view shown = layout.text;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < line; ++i) {
    const std::size_t feed = shown.find('\n', line_start);
    if (feed == std::string_view::npos) return {0, false, EditStatus::Ok};
    line_start = feed + 1;
  }
  const std::size_t feed = shown.find('\n', line_start);
  const std::string_view text_line = shown.substr(
      line_start, feed == std::string_view::npos ? std::string_view::npos : feed - line_start);
  const std::size_t at = line_start + offset_at_column(text_line, column);

  std::size_t raw = text_.size();
  bool dissolved = false;
  for (const DisplaySegment& segment : layout.segments) {
    if (at < segment.display_start || at >= segment.display_end) continue;
    if (segment.kind == DisplaySegmentKind::Text) {
      raw = segment.raw_start + (at - segment.display_start);
    } else {
      raw = segment.raw_start;
      const auto marker = std::find_if(markers_.begin(), markers_.end(), [&](const PasteMarker& m) {
        return m.start == segment.raw_start;
      });
      if (marker != markers_.end()) {
        dissolve_marker(static_cast<std::size_t>(marker - markers_.begin()));
        dissolved = true;
      }
    }
    break;
  }
  // Clicking where the cursor already is, with no selection or column to clear, changes nothing
  // beyond any marker dissolved.
  if (raw == cursor_ && !anchor_ && !preferred_column_) return {0, dissolved, EditStatus::Ok};
  cursor_ = raw;
  anchor_.reset();
  preferred_column_.reset();
  ++revision_;
  return {0, true, EditStatus::Ok};
}

// --- Free functions -----------------------------------------------------------------------------

namespace prompt_editor {

// CR and CRLF become LF. Example: "a\r\nb\rc" becomes "a\nb\nc". Invalid bytes become U+FFFD.
// Unsafe characters other than tab and line feed are dropped and counted in `removed`.
NormalizedText normalize_newlines(std::string_view text) {
  NormalizedText out;
  out.text.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char byte = text[pos];
    if (byte == '\r') {
      out.text += '\n';
      pos += pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
      continue;
    }
    const term::Utf8Char c = term::decode_utf8(text, pos);
    if (!c.valid) {
      term::append_utf8(out.text, term::kReplacementCharacter);
    } else if (c.scalar != U'\t' && c.scalar != U'\n' && display::is_unsafe_char(c.scalar)) {
      ++out.removed;
    } else {
      out.text.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::optional<std::size_t> previous_grapheme_boundary(std::string_view text,
                                                      std::size_t offset) noexcept {
  // Each returns none at its edge of the text, which callers treat as nothing to move or delete.
  if (offset == 0) return std::nullopt;
  return term::grapheme_start_before(text, offset);
}

std::optional<std::size_t> next_grapheme_boundary(std::string_view text,
                                                  std::size_t offset) noexcept {
  if (offset >= text.size()) return std::nullopt;
  return term::grapheme_end(text, offset);
}

std::size_t word_boundary(std::string_view text, std::size_t offset, bool forward) {
  offset = std::min(offset, text.size());
  // Forward returns the end of the first word segment after the offset, skipping white space.
  // Example: "foo bar" split into "foo", " ", "bar", from offset 3, gives 7.
  if (forward) {
    term::WordSegmenter segments(text.substr(offset));
    std::size_t position = offset;
    while (const std::optional<std::string_view> segment = segments.next()) {
      position += segment->size();
      if (is_word(*segment)) return position;
    }
    return text.size();
  }
  // A line feed is a segment of its own and no word, so each line before the offset is segmented
  // alone, the nearest first.
  std::size_t end = offset;
  while (end > 0) {
    const std::size_t feed = text.rfind('\n', end - 1);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    std::optional<std::size_t> last_word;
    term::WordSegmenter segments(text.substr(start, end - start));
    std::size_t position = start;
    while (const std::optional<std::string_view> segment = segments.next()) {
      // The last word segment on the nearest line before the offset wins. Example: "foo bar" from
      // 7 gives 4. A line with no word sends the search to the line before, and 0 is returned when
      // none has one.
      if (is_word(*segment)) last_word = position;
      position += segment->size();
    }
    if (last_word) return *last_word;
    if (feed == std::string_view::npos) return 0;
    end = feed;
  }
  return 0;
}

std::size_t columns_after(std::string_view text, std::size_t start_column) noexcept {
  std::size_t column = start_column;
  for (const std::string_view cluster : term::graphemes(text)) {
    // The widths are summed from `start_column` because a cluster's width may depend on where it
    // starts; the sum saturates instead of wrapping.
    column = saturating_add(column, display::cluster_columns(cluster, column));
  }
  return column;
}

}  // namespace prompt_editor
}  // namespace nimb::tui
