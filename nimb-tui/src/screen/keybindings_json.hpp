// The reader of a keybinding snapshot: one JSON object whose members are arrays of strings, read in
// document order. A general JSON value cannot serve here: it forgets the order of the members, and
// the strict reader refuses a repeated name before the entries limit has been checked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui::keybindings {

// One member of the snapshot: an action name as written and its chord texts.
struct SnapshotEntry {
  std::string name;
  std::vector<std::string> chords;

  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

enum class SnapshotReadErrorKind : std::uint8_t {
  Syntax,          // not JSON, or more than whitespace after it
  Type,            // JSON of another shape
  TooManyEntries,  // an entry after the 64th
  DuplicateName,   // a name written twice
};

struct SnapshotReadError {
  SnapshotReadErrorKind kind;
  // The JSON reader's words with the line and column for syntax and type errors; a fixed text for
  // the entries limit and a repeated name (the name as written, not yet sanitized).
  std::string text;
};

inline constexpr std::string_view kSnapshotShape =
    "a JSON object mapping action IDs to chord arrays";
inline constexpr std::string_view kTooManyEntries =
    "keybinding configuration has more than 64 entries";

std::expected<std::vector<SnapshotEntry>, SnapshotReadError> parse_json(std::string_view text);

}  // namespace nimb::tui::keybindings
