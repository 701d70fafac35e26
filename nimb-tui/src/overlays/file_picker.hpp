// The project file picker: while the composer's cursor stands in an "@" reference it offers the
// project's files and folders above the composer, either the best fuzzy matches of the typed query
// or a folder tree, and turns the chosen entry into the reference's replacement text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editor/prompt_editor.hpp"
#include "nimb/protocol/reports/project_files.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "overlays/drawn_mark.hpp"
#include "state/discovery_state.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

using ProjectFiles = std::shared_ptr<const protocol::ProjectFileSnapshot>;

// The reference under the composer's cursor.
struct FileReference {
  // The decoded text between the "@" and the cursor; empty when it was too long.
  std::string query;
  // The byte range of the whole reference in the composer text, "@" included.
  std::size_t start = 0;
  std::size_t end = 0;
  // The raw query exceeded 4096 bytes.
  bool too_long = false;

  friend bool operator==(const FileReference&, const FileReference&) = default;
};

enum class FilePickerMode : std::uint8_t { Fuzzy, Tree };

struct FilePickerKeyOutcome {
  enum class Kind : std::uint8_t { NotHandled, Handled, Accept };
  Kind kind = Kind::NotHandled;
  // For `Accept`: the text that replaces the composer's bytes [start, end).
  std::string replacement;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const FilePickerKeyOutcome&, const FilePickerKeyOutcome&) = default;
};

// What a key did: whether the picker took it, and the edit of the composer an accepted file made.
struct FileReferenceKeyOutcome {
  bool taken = false;
  std::optional<EditOutcome> edit;
};

class FilePicker {
 public:
  std::optional<FileReference> reference;
  // Shared with the reducer, never changed here.
  ProjectFiles snapshot;
  // For each entry, the entry index of the folder that holds it, if the snapshot lists it.
  std::vector<std::optional<std::size_t>> parent_index;
  // Folders shown open in tree mode.
  std::set<std::size_t> expanded;
  // Entry indices; at most 30 in fuzzy mode.
  std::vector<std::size_t> rows;
  std::size_t selected = 0;
  // The entry of the highlighted row as the last frame drew it; Enter, Left and Right in the tree
  // act only while it still matches.
  DrawnMark<std::size_t> drawn;
  // Closed by the user for this reference.
  bool dismissed = false;
  FilePickerMode mode = FilePickerMode::Fuzzy;

  // Wanted and drawn: on a reference, and not dismissed.
  bool is_open() const noexcept { return reference.has_value() && !dismissed; }

  // Finds the reference under the composer's cursor; a different one than before shows the picker
  // again from its first row.
  void open(const PromptEditor& composer);
  // Dismisses the picker and drops the snapshot, rows and folder state; the reference stays.
  void close();
  // Installs a snapshot (or none) unless it is the one already held.
  void set_snapshot(ProjectFiles files);
  // Recomputes the rows for the mode, the query and the open folders.
  void rank_rows();
  FilePickerKeyOutcome accept_selection(const term::KeyEvent& key);
  // The picker's keys with the composer it completes: an accepted file replaces the reference in
  // `composer` (followed by a space at the end of the text) and the picker closes for it.
  FileReferenceKeyOutcome handle_key(const term::KeyEvent& key, PromptEditor& composer);

 private:
  // The display paths of the snapshot's entries, lowercased once per snapshot for case-blind
  // matching; filled on first use.
  std::vector<std::string> display_paths_;
  std::vector<std::string> lowered_paths_;
  bool paths_ready_ = false;

  void prepare_paths();
  void rank_fuzzy();
  void rank_tree();
  std::optional<std::size_t> row_of(std::size_t entry) const;
  std::optional<std::size_t> selected_entry() const;
  void toggle_mode();
  FilePickerKeyOutcome accept(std::size_t entry) const;
};

namespace file_picker {

// Raw queries longer than this are not matched.
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxFuzzyRows = 30;
// Tree rows indent two spaces per level, up to this many levels.
inline constexpr std::size_t kMaxTreeDepth = 12;

inline constexpr std::string_view kTooLong =
    "Reference query exceeds 4096 bytes; shorten it to browse.";
inline constexpr std::string_view kLoading = "Loading project files…";
inline constexpr std::string_view kRetrySuffix = " Close/reopen to retry.";
inline constexpr std::string_view kNoMatchesLimited = "No matches in limited snapshot.";
inline constexpr std::string_view kNoMatches = "No matching project files.";
inline constexpr std::string_view kLimitedHint = "Limited snapshot • paths omitted";
inline constexpr std::string_view kFuzzyHint = "Top 30 matches • Tab tree";
inline constexpr std::string_view kTreeHint = "←/→ folders • Tab fuzzy";

// A folder's path with "/" after it; a file's path as it is.
std::string display_path(const protocol::ProjectFileEntry& entry);
// "@" and the path, written as a JSON string when it holds white space, a double quote, a
// backslash or a control character.
std::string quote_reference(std::string_view path);
// The text after its first character.
std::string_view reference_query(std::string_view text);
// The text read as a JSON string once a closing double quote is added to it.
std::optional<std::string> decode_quoted_reference(std::string_view text);
// How well `haystack` matches `needle` taken as a subsequence, greedily from the left: a match at a
// word start or in the last path component scores more, and so does a run of matches. None when
// the needle is not a subsequence; 0 for an empty needle.
std::optional<std::uint64_t> score_candidate(std::string_view haystack, std::string_view needle);
// The snapshot's folders by path.
std::map<std::string_view, std::size_t> snapshot_paths(const protocol::ProjectFileSnapshot& files);

// Draws the picker into `area`: its rows, or the one message that replaces them.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, FilePicker& picker,
                           const ProjectDiscovery& discovery, const ResolvedPalette& palette);

}  // namespace file_picker
}  // namespace nimb::tui
