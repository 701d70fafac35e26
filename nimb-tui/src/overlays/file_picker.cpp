// The file picker: finding the "@" reference under the cursor, ranking the project's entries
// against it, the picker's keys and its drawing.
#include "overlays/file_picker.hpp"

#include <algorithm>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/term/block.hpp"
#include "nimb/term/paragraph.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/overlay_list.hpp"
#include "overlays/theme_preferences.hpp"
#include "text/overlay_area.hpp"
#include "text/ui.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {
namespace {

using protocol::ProjectFileEntry;
using protocol::ProjectFileKind;
using term::Key;
using term::KeyModifiers;
using Kind = FilePickerKeyOutcome::Kind;

// A key the picker used without accepting anything: no replacement text and an empty range.
FilePickerKeyOutcome handled() { return {Kind::Handled, {}, 0, 0}; }

constexpr std::string_view kFuzzyTitle = " @ files: fuzzy ";
constexpr std::string_view kTreeTitle = " @ files: tree ";
constexpr std::string_view kFooter = " ↑↓ Enter Tab Esc ";
constexpr std::string_view kExpandedFolder = "▾ ";
constexpr std::string_view kCollapsedFolder = "▸ ";
constexpr std::string_view kFileIndent = "  ";

// Bytes of the character at `pos`; a malformed byte counts alone.
std::size_t char_length(std::string_view text, std::size_t pos) noexcept {
  // Never 0, so every loop that steps by it moves forward even on a malformed or cut-off sequence.
  return std::max<std::size_t>(term::decode_utf8(text, pos).length, 1);
}

// An invalid byte never counts as white space, so it stays inside the token around it.
bool is_space_at(std::string_view text, std::size_t pos) noexcept {
  const term::Utf8Char c = term::decode_utf8(text, pos);
  return c.valid && term::is_white_space(c.scalar);
}

// The first white space at or after `pos`, or `end`.
std::size_t token_end(std::string_view text, std::size_t pos, std::size_t end) noexcept {
  while (pos < end && !is_space_at(text, pos)) pos += char_length(text, pos);
  // A multi-byte character that runs past `end` would leave `pos` beyond it, so the result is
  // clamped back to `end`.
  return std::min(pos, end);
}

// The end of a quoted reference that starts at `start` with "@\"": past the closing quote and on
// to the next white space, or the line's end when the quote is never closed.
std::size_t quoted_end(std::string_view text, std::size_t start, std::size_t end) noexcept {
  // Skips the "@\"" that opens the reference.
  std::size_t pos = start + 2;
  while (pos < end) {
    // A backslash takes the character after it along, so an escaped quote does not close the
    // reference.
    if (text[pos] == '\\') {
      pos += 1;
      if (pos < end) pos += char_length(text, pos);
    } else if (text[pos] == '"') {
      // After the closing quote the reference runs on to the next white space. For example, `@"a
      // b".txt` ends after ".txt".
      return token_end(text, pos + 1, end);
    } else {
      pos += char_length(text, pos);
    }
  }
  // An unclosed quote reaches the line's end, so white space typed inside an unfinished quote
  // stays part of the reference.
  return end;
}

// Tries the strictest reading first. A quoted raw query is parsed as a complete JSON string, then
// as an unfinished one with a closing quote added, and as a last resort it is the raw text after
// its opening quote. For example, `"my fi` becomes "my fi" through the second step.
std::string decode_query(std::string_view raw, bool quoted) {
  if (!quoted || !raw.starts_with('"')) return std::string(raw);
  if (auto value = parse_json_string(raw)) return std::move(*value);
  if (auto value = file_picker::decode_quoted_reference(raw)) return std::move(*value);
  return std::string(file_picker::reference_query(raw));
}

// Scans only the cursor's line, one white-space-separated token at a time. It returns the token
// that starts with "@" and whose range holds the cursor, or none.
std::optional<FileReference> find_reference(std::string_view text, std::size_t cursor) {
  cursor = std::min(cursor, text.size());
  std::size_t pos = 0;
  if (cursor > 0) {
    // Searching back from `cursor - 1` means a line feed just before the cursor makes the line
    // start at the cursor.
    const std::size_t line_feed = text.rfind('\n', cursor - 1);
    if (line_feed != std::string_view::npos) pos = line_feed + 1;
  }
  const std::size_t line_end = std::min(text.find('\n', cursor), text.size());

  while (pos < line_end) {
    while (pos < line_end && is_space_at(text, pos)) pos += char_length(text, pos);
    // A token must start before the cursor to hold it, so the scan stops once tokens start at or
    // past the cursor.
    if (pos >= line_end || pos >= cursor) break;
    const std::size_t start = pos;
    const bool quoted = text.substr(start).starts_with("@\"");
    const bool reference = text[start] == '@';
    const std::size_t end =
        quoted ? quoted_end(text, start, line_end) : token_end(text, start, line_end);
    // `cursor <= end` lets a cursor just after the token count, which is where it stands while
    // typing "@src".
    if (reference && start < cursor && cursor <= end) {
      // Only the part before the cursor becomes the query, while `end` covers the whole token. For
      // "@src/ma|in.c" the raw query is "src/ma" and the range spans "@src/main.c".
      const std::string_view raw = text.substr(start + 1, cursor - start - 1);
      FileReference found;
      found.start = start;
      found.end = end;
      // An over-long query is left empty and not decoded, but the range is still reported so the
      // picker can show its message.
      if (raw.size() > file_picker::kMaxQueryBytes) {
        found.too_long = true;
      } else {
        found.query = decode_query(raw, quoted);
      }
      return found;
    }
    // Moves on to the next token.
    pos = end;
  }
  return std::nullopt;
}

// Smart case: a query with a capital letter is matched as typed.
bool has_uppercase(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    // ASCII capitals are checked directly; term::is_uppercase covers the other scripts.
    if (c.valid && ((c.scalar >= U'A' && c.scalar <= U'Z') || term::is_uppercase(c.scalar))) {
      return true;
    }
    pos += std::max<std::size_t>(c.length, 1);
  }
  return false;
}

// Decodes the character at `pos`, ASCII without a call: scoring runs over every path per keystroke.
term::Utf8Char char_at(std::string_view text, std::size_t pos) noexcept {
  const auto byte = static_cast<unsigned char>(text[pos]);
  // Bytes below 0x80 are one-byte characters whose scalar is the byte itself.
  if (byte < 0x80) return {byte, 1, true};
  return term::decode_utf8(text, pos);
}

bool is_word_separator(char32_t c) noexcept {
  // A match right after one of these scores as the start of a word in score_candidate.
  return c == U'/' || c == U'_' || c == U'-' || c == U'.' || c == U' ';
}

// Indents two spaces per "/" in the path, capped at kMaxTreeDepth levels. For example,
// "src/ui/app.cpp" gets 4 spaces, then the file indent, then "app.cpp".
std::string tree_row_text(const FilePicker& picker, std::size_t entry_index) {
  const ProjectFileEntry& entry = picker.snapshot->entries[entry_index];
  const auto depth = static_cast<std::size_t>(std::ranges::count(entry.path, '/'));
  std::string text(2 * std::min(depth, file_picker::kMaxTreeDepth), ' ');
  if (entry.kind == ProjectFileKind::Directory) {
    text += picker.expanded.contains(entry_index) ? kExpandedFolder : kCollapsedFolder;
  } else {
    text += kFileIndent;
  }
  const std::size_t slash = entry.path.rfind('/');
  // Only the last path component is written; the indent stands for the folders above it.
  display::push_display_safe(
      slash == std::string::npos ? entry.path : std::string_view(entry.path).substr(slash + 1),
      text);
  return text;
}

}  // namespace

void FilePicker::open(const PromptEditor& composer) {
  std::optional<FileReference> found;
  // While a range is selected no reference is looked up, so the picker drops its reference and is
  // no longer open.
  const bool selecting = composer.anchor() && *composer.anchor() != composer.cursor();
  if (!selecting) found = find_reference(composer.text(), composer.cursor());
  // The same query and range as before keep the mode, selection and dismissal untouched.
  if (found == reference) return;
  // Only a reference that appears from none resets to fuzzy mode with every folder shut; moving
  // from one reference to another keeps the mode.
  if (!reference) {
    mode = FilePickerMode::Fuzzy;
    expanded.clear();
  }
  reference = std::move(found);
  dismissed = false;
  selected = 0;
  rank_rows();
}

// Keeps `reference`, so `open` on the same reference returns early and the picker stays dismissed
// until the reference changes or Tab is pressed.
void FilePicker::close() {
  dismissed = true;
  drawn.forget();
  snapshot.reset();
  rows.clear();
  parent_index.clear();
  expanded.clear();
  mode = FilePickerMode::Fuzzy;
  display_paths_.clear();
  lowered_paths_.clear();
  paths_ready_ = false;
}

void FilePicker::set_snapshot(ProjectFiles files) {
  // Compares the shared pointers, so only a different snapshot object rebuilds the state.
  if (files == snapshot) return;
  snapshot = std::move(files);
  // Entry indices belong to one snapshot, so the open folders and the path caches from the old one
  // are dropped.
  expanded.clear();
  parent_index.clear();
  display_paths_.clear();
  lowered_paths_.clear();
  paths_ready_ = false;
  if (snapshot) {
    // These keys view the new snapshot's paths and are used only within this call.
    const auto folders = file_picker::snapshot_paths(*snapshot);
    parent_index.reserve(snapshot->entries.size());
    for (const ProjectFileEntry& entry : snapshot->entries) {
      const std::size_t slash = entry.path.rfind('/');
      std::optional<std::size_t> parent;
      // A top-level entry, or one whose folder is not listed, gets no parent and shows as a root
      // in tree mode.
      if (slash != std::string::npos) {
        const auto folder = folders.find(std::string_view(entry.path).substr(0, slash));
        if (folder != folders.end()) parent = folder->second;
      }
      parent_index.push_back(parent);
    }
  }
  selected = 0;
  rank_rows();
}

void FilePicker::rank_rows() {
  // The rows are about to change, so Enter must wait for a frame that shows the new ones.
  drawn.forget();
  rows.clear();
  if (snapshot && reference && !reference->too_long) {
    if (mode == FilePickerMode::Tree) {
      rank_tree();
    } else {
      rank_fuzzy();
    }
  }
  // Keeps `selected` in range. For example, with 3 rows and `selected` 7 it becomes 2; with no
  // rows it becomes 0.
  selected = std::min(selected, rows.empty() ? 0 : rows.size() - 1);
}

void FilePicker::prepare_paths() {
  // Filled lazily, and only for a non-empty query.
  if (paths_ready_) return;
  display_paths_.reserve(snapshot->entries.size());
  lowered_paths_.reserve(snapshot->entries.size());
  for (const ProjectFileEntry& entry : snapshot->entries) {
    display_paths_.push_back(file_picker::display_path(entry));
    lowered_paths_.push_back(term::to_lowercase(display_paths_.back()));
  }
  paths_ready_ = true;
}

void FilePicker::rank_fuzzy() {
  const auto& entries = snapshot->entries;
  const std::string& query = reference->query;
  // An empty query lists the first kMaxFuzzyRows entries in snapshot order without scoring them.
  if (query.empty()) {
    for (std::size_t i = 0; i < entries.size() && rows.size() < file_picker::kMaxFuzzyRows; ++i) {
      rows.push_back(i);
    }
    return;
  }
  prepare_paths();
  // For example, "Src" is matched against the display paths as they are, while "src" is matched
  // against the lowercased copies.
  const bool case_sensitive = has_uppercase(query);
  const std::string needle = case_sensitive ? query : term::to_lowercase(query);
  const std::vector<std::string>& haystacks = case_sensitive ? display_paths_ : lowered_paths_;

  struct Match {
    std::uint64_t score;
    std::size_t entry;
  };
  std::vector<Match> matches;
  matches.reserve(haystacks.size());
  for (std::size_t i = 0; i < haystacks.size(); ++i) {
    if (const auto score = file_picker::score_candidate(haystacks[i], needle)) {
      matches.push_back({*score, i});
    }
  }
  // Higher scores first, then shorter paths, then paths in byte order; the snapshot's order
  // settles equal paths.
  const auto better = [&](const Match& a, const Match& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::string& pa = entries[a.entry].path;
    const std::string& pb = entries[b.entry].path;
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    if (pa != pb) return pa < pb;
    return a.entry < b.entry;
  };
  const std::size_t kept = std::min(matches.size(), file_picker::kMaxFuzzyRows);
  // Only the kept top matches are put in order; the rest stay unsorted.
  std::ranges::partial_sort(matches, matches.begin() + static_cast<std::ptrdiff_t>(kept), better);
  for (std::size_t i = 0; i < kept; ++i) rows.push_back(matches[i].entry);
}

void FilePicker::rank_tree() {
  for (std::size_t i = 0; i < snapshot->entries.size(); ++i) {
    bool shown = true;
    // An entry is shown only while every listed ancestor up its parent chain is open.
    for (auto parent = parent_index[i]; parent && shown; parent = parent_index[*parent]) {
      shown = expanded.contains(*parent);
    }
    if (shown) rows.push_back(i);
  }
}

std::optional<std::size_t> FilePicker::row_of(std::size_t entry) const {
  // A linear search over the rows.
  const auto found = std::ranges::find(rows, entry);
  if (found == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows.begin());
}

std::optional<std::size_t> FilePicker::selected_entry() const {
  if (selected >= rows.size()) return std::nullopt;
  return rows[selected];
}

// Keeps the highlighted entry across the switch. In tree mode its ancestors are opened so it is
// visible, and an entry that is not among the new rows falls back to row 0.
void FilePicker::toggle_mode() {
  const std::optional<std::size_t> entry = selected_entry();
  mode = mode == FilePickerMode::Fuzzy ? FilePickerMode::Tree : FilePickerMode::Fuzzy;
  if (entry && mode == FilePickerMode::Tree) {
    for (auto parent = parent_index[*entry]; parent; parent = parent_index[*parent]) {
      expanded.insert(*parent);
    }
  }
  rank_rows();
  selected = entry ? row_of(*entry).value_or(0) : 0;
}

// Needs a reference and a valid entry. The replacement covers the whole reference, including any
// text after the cursor.
FilePickerKeyOutcome FilePicker::accept(std::size_t entry) const {
  return {Kind::Accept,
          file_picker::quote_reference(file_picker::display_path(snapshot->entries[entry])),
          reference->start, reference->end};
}

FileReferenceKeyOutcome FilePicker::handle_key(const term::KeyEvent& key, PromptEditor& composer) {
  // Handles a key once the picker has accepted a file. The accepted range must end inside the
  // composer text and on a character boundary, or the program stops through protocol::fatal.
  FilePickerKeyOutcome outcome = accept_selection(key);
  if (outcome.kind == FilePickerKeyOutcome::Kind::NotHandled) return {};
  if (outcome.kind == FilePickerKeyOutcome::Kind::Handled) return {.taken = true, .edit = {}};
  const std::string& text = composer.text();
  if (outcome.end > text.size() || !tool_cards::is_char_boundary(text, outcome.end)) {
    protocol::fatal("file reference ends on a character boundary");
  }
  // A space is added only when the reference reaches the end of the text.
  if (outcome.end == text.size()) outcome.replacement += ' ';
  EditOutcome edit = composer.replace_range_in_group(outcome.start, outcome.end,
                                                     outcome.replacement, EditGroup::Standalone);
  if (edit.status == EditStatus::Ok) {
    // After a successful edit, `open` records the reference now under the cursor and `close`
    // dismisses the picker for it. The picker then stays hidden until a different reference is
    // found.
    open(composer);
    close();
  }
  return {.taken = true, .edit = std::move(edit)};
}

FilePickerKeyOutcome FilePicker::accept_selection(const term::KeyEvent& key) {
  if (!reference) return {};
  if (dismissed) {
    // While dismissed, only a plain Tab brings the picker back. Every other key goes to the
    // composer.
    if (key.code.key != Key::Tab || key.modifiers != KeyModifiers::None) return {};
    dismissed = false;
    return handled();
  }
  // Keys with modifiers are left to the composer.
  if (key.modifiers != KeyModifiers::None) return {};

  switch (key.code.key) {
    case Key::Esc:
      close();
      return handled();
    case Key::Up:
      selected = selected == 0 ? 0 : selected - 1;
      // The highlight moved, so Enter is ignored until a frame has drawn the new one.
      drawn.forget();
      return handled();
    case Key::Down:
      selected = rows.empty() ? 0 : std::min(selected + 1, rows.size() - 1);
      drawn.forget();
      return handled();
    case Key::Tab:
      toggle_mode();
      return handled();
    case Key::Enter:
    case Key::Left:
    case Key::Right:
      break;
    default:
      return {};
  }

  const bool tree = mode == FilePickerMode::Tree;
  // In fuzzy mode Left and Right stay cursor moves in the composer.
  if (!tree && key.code.key != Key::Enter) return {};
  const std::optional<std::size_t> entry = selected_entry();
  // A selection the last frame did not draw is swallowed without acting.
  if (!entry || !drawn.shows(*entry)) return handled();
  if (!tree) return accept(*entry);

  const bool folder = snapshot->entries[*entry].kind == ProjectFileKind::Directory;
  switch (key.code.key) {
    case Key::Left:
      // Left closes an open folder. Otherwise it jumps to the parent's row, falling back to 0 if
      // that row is not listed.
      if (folder && expanded.contains(*entry)) {
        expanded.erase(*entry);
      } else if (const auto parent = parent_index[*entry]) {
        selected = row_of(*parent).value_or(0);
      }
      rank_rows();
      break;
    case Key::Right:
      if (folder) {
        expanded.insert(*entry);
        rank_rows();
      }
      break;
    default:
      if (!folder) return accept(*entry);
      // Enter on a folder toggles it: `erase` returns 0 when the folder was shut, and then it is
      // opened.
      if (!expanded.erase(*entry)) expanded.insert(*entry);
      rank_rows();
      break;
  }
  return handled();
}

namespace file_picker {

std::string display_path(const ProjectFileEntry& entry) {
  // A folder gets a trailing "/" so that accepting it yields a path marked as a folder.
  return entry.kind == ProjectFileKind::Directory ? entry.path + "/" : entry.path;
}

// Invalid bytes do not force quoting. For example, "src/a.c" gives @src/a.c, while "my file.txt"
// is written as "@" followed by the path as a JSON string.
std::string quote_reference(std::string_view path) {
  bool plain = true;
  for (std::size_t pos = 0; pos < path.size() && plain;) {
    const term::Utf8Char c = term::decode_utf8(path, pos);
    plain = !(c.valid && (term::is_white_space(c.scalar) || term::is_control(c.scalar) ||
                          c.scalar == U'"' || c.scalar == U'\\'));
    pos += std::max<std::size_t>(c.length, 1);
  }
  std::string out = "@";
  if (plain) {
    out += path;
  } else {
    protocol::append_json_string(out, path);
  }
  return out;
}

std::string_view reference_query(std::string_view text) {
  // Drops the opening quote, measured as one character so that a malformed byte is also removed
  // whole.
  return text.empty() ? text : text.substr(char_length(text, 0));
}

std::optional<std::string> decode_quoted_reference(std::string_view text) {
  // Adds the closing quote that an unfinished quoted reference lacks.
  std::string closed(text);
  closed += '"';
  auto value = parse_json_string(closed);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Example: with haystack "src/app.cpp" and needle "app", the "a" after "/" scores 20 + 6 = 26. The
// first "p" scores 8 + 8 + 6 = 22 and the second 8 + 16 + 6 = 30, for a total of 78.
std::optional<std::uint64_t> score_candidate(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  const std::size_t slash = haystack.rfind('/');
  const std::size_t basename = slash == std::string_view::npos ? 0 : slash + 1;
  std::uint64_t score = 0;
  std::uint64_t run = 0;
  // Starting with "/" makes the haystack's first character count as a word start.
  char32_t previous = U'/';
  std::size_t next = 0;
  term::Utf8Char wanted = char_at(needle, next);
  for (std::size_t pos = 0; pos < haystack.size();) {
    const term::Utf8Char c = char_at(haystack, pos);
    if (c.scalar == wanted.scalar) {
      score += (is_word_separator(previous) ? 20 : 8) + 8 * run;
      if (pos >= basename) score += 6;
      next += std::max<std::size_t>(wanted.length, 1);
      // Returns as soon as the last needle character has matched; the rest of the haystack is not
      // scored.
      if (next >= needle.size()) return score;
      wanted = char_at(needle, next);
      ++run;
    } else {
      // A mismatch ends the run, so the next match earns no run bonus.
      run = 0;
    }
    previous = c.scalar;
    pos += std::max<std::size_t>(c.length, 1);
  }
  return std::nullopt;
}

// The keys view the entries' paths and stay valid only while `files` lives. A duplicate folder
// path keeps its last index.
std::map<std::string_view, std::size_t> snapshot_paths(const protocol::ProjectFileSnapshot& files) {
  std::map<std::string_view, std::size_t> folders;
  for (std::size_t i = 0; i < files.entries.size(); ++i) {
    const ProjectFileEntry& entry = files.entries[i];
    if (entry.kind == ProjectFileKind::Directory) folders.insert_or_assign(entry.path, i);
  }
  return folders;
}

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, FilePicker& picker,
                           const ProjectDiscovery& discovery, const ResolvedPalette& palette) {
  // Forgotten first, so a frame that shows a message or no rows leaves Enter without a target.
  picker.drawn.forget();
  display::clear_overlay_area(buffer, area, palette);
  const bool tree = picker.mode == FilePickerMode::Tree;
  const term::Block block =
      overlay_list::muted_box(tree ? kTreeTitle : kFuzzyTitle, kFooter, palette);
  block.render(area, buffer);
  const term::Rect inner = block.inner(area);
  if (inner.is_empty()) return {};

  const bool truncated = picker.snapshot && picker.snapshot->truncated;
  std::optional<std::string> message;
  // Only one message is shown, in this order of precedence: an over-long query, loading, a
  // discovery notice, then no rows.
  if (picker.reference && picker.reference->too_long) {
    message = std::string(kTooLong);
  } else if (discovery.pending || (discovery.active && discovery.wanted)) {
    message = std::string(kLoading);
  } else if (discovery.notice) {
    message = display::sanitize_text(*discovery.notice) + std::string(kRetrySuffix);
  } else if (picker.rows.empty()) {
    message = std::string(truncated ? kNoMatchesLimited : kNoMatches);
  }
  if (message) {
    term::Paragraph(term::Text::from(*message)).wrapped().render(inner, buffer);
    return {};
  }

  const std::string_view hint = truncated ? kLimitedHint : tree ? kTreeHint : kFuzzyHint;
  buffer.set_stringn(inner.x, inner.y, hint, inner.width, term::Style{});
  // The hint takes the first line, so the list needs at least two lines.
  if (inner.height < 2) return {};

  const term::Rect list_area(inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width,
                             static_cast<std::uint16_t>(inner.height - 1));
  const std::size_t lines = list_area.height;
  // Scrolls so the selected row sits on the last line. For example, with 5 lines and `selected` 7,
  // rows 3 to 7 are shown.
  const std::size_t first = picker.selected > lines - 1 ? picker.selected - (lines - 1) : 0;
  const std::size_t shown =
      std::min(lines, picker.rows.size() - std::min(first, picker.rows.size()));
  std::vector<term::Line> items;
  items.reserve(shown);
  for (std::size_t row = first; row < first + shown; ++row) {
    const std::size_t entry = picker.rows[row];
    std::string text;
    if (tree) {
      text = tree_row_text(picker, entry);
    } else {
      display::push_display_safe(display_path(picker.snapshot->entries[entry]), text);
    }
    items.emplace_back(std::move(text));
  }
  // Records the highlighted entry only once its row is actually drawn.
  if (picker.selected < picker.rows.size()) picker.drawn.record(picker.rows[picker.selected]);
  return overlay_list::draw_rows(buffer, list_area, std::move(items), first, picker.selected,
                                 palette);
}

}  // namespace file_picker
}  // namespace nimb::tui
