// The prompts submitted in this run, newest first and bounded in count and bytes, and the search
// overlay that finds one again and hands it back for the composer without sending it. Nothing of it
// is ever written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/prompt_editor.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/terminal.hpp"
#include "overlays/drawn_mark.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

inline constexpr std::size_t kMaxHistoryEntries = 100;
// Prompt, preview and search key bytes of all entries together.
inline constexpr std::uint64_t kHistoryByteBudget = 4194304;
// A longer prompt is not considered at all.
inline constexpr std::size_t kMaxHistoryPromptBytes = 4194304;
inline constexpr std::size_t kMaxNormalizedChars = 16384;
inline constexpr std::size_t kHistoryPreviewChars = 160;
inline constexpr std::size_t kMaxHistoryQueryBytes = 1024;

// Invariant breaches that ordinary use cannot reach.
inline constexpr std::string_view kHistoryIdsExhausted = "prompt history IDs exhausted";
inline constexpr std::string_view kHistoryOverBudget = "history exceeds its budget";

struct PromptHistoryEntry {
  // Exactly as it was sent.
  std::string prompt;
  // One line for the list.
  std::string preview;
  // The normalized text, case-folded.
  std::string search_key;
  std::uint64_t id = 0;

  std::uint64_t cost() const noexcept {
    return std::uint64_t{prompt.size()} + preview.size() + search_key.size();
  }
};

class PromptHistory {
 public:
  // Keeps the prompt as the newest entry; a prompt already kept moves to the front with a new id.
  // False, with nothing changed, for a prompt too long, only white space, or too costly.
  bool record(std::string prompt);

  // Newest first.
  const std::vector<PromptHistoryEntry>& entries() const noexcept { return entries_; }
  std::uint64_t total_bytes() const noexcept { return total_bytes_; }
  std::uint64_t next_id() const noexcept { return next_id_; }
  const PromptHistoryEntry* find(std::uint64_t id) const noexcept;

 private:
  std::vector<PromptHistoryEntry> entries_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t next_id_ = 0;
};

enum class PromptHistoryOutcomeKind : std::uint8_t { Nothing, Close, Restore };

struct PromptHistoryOutcome {
  PromptHistoryOutcomeKind kind = PromptHistoryOutcomeKind::Nothing;
  // The entry to restore, for `Restore`.
  std::uint64_t id = 0;

  friend bool operator==(const PromptHistoryOutcome&, const PromptHistoryOutcome&) = default;
};

// The overlay's state while it is open.
struct PromptHistorySearch {
  // One line in practice, at most 1024 bytes.
  PromptEditor query;
  std::optional<std::uint64_t> selected;
  // The entry the last draw showed selected, none when it showed no selection: Enter restores
  // only what the user has seen.
  DrawnMark<std::uint64_t> drawn;
  // Entry ids in history order.
  std::vector<std::uint64_t> matches;
  // The list's height at the last draw: the page step.
  std::size_t page_rows = 0;
  // The last edit or paste was refused for the query's byte limit.
  bool query_over_limit = false;

  // Recomputes the matches for the query, keeping the selection while it still matches.
  void refresh(const PromptHistory& history);
  PromptHistoryOutcome handle_key(const term::KeyEvent& key, const PromptHistory& history);
  // Pastes into the query with every line break turned into a space.
  void paste(std::string_view text, const PromptHistory& history);

 private:
  // Moves the selection by `step` matches, stopping at the first and the last.
  void move_selection(std::ptrdiff_t step);
  // Takes an edited copy of the query unless it broke the byte limit.
  void accept_edit(PromptEditor edited, const PromptHistory& history);
};

namespace prompt_history {

inline constexpr std::string_view kTitle = " Prompt history ";
inline constexpr std::string_view kFooter = " Enter restore · Esc/Ctrl-R close ";
inline constexpr std::string_view kQueryLimitNotice =
    "Search is limited to 1024 bytes; input kept.";
inline constexpr std::string_view kNoPrompts = "No prompts submitted in this TUI run.";
inline constexpr std::string_view kNoMatches = "No matching prompts.";
inline constexpr std::string_view kHighlightSymbol = "› ";

// Runs of white space become one space, white space at either end goes, and the result stops after
// 16384 characters.
std::string normalize(std::string_view text);
// The first `count` characters, then `final_char` once when given.
std::string take_chars(std::string_view text, std::size_t count,
                       std::optional<char32_t> final_char);
// Draws the overlay in `area` and places the cursor in its query; returns the list's rows, all zero
// when no list was drawn.
OverlayRowMap draw_overlay(PromptHistorySearch& search, term::Frame& frame, term::Rect area,
                           const PromptHistory& history, const ResolvedPalette& palette);

}  // namespace prompt_history
}  // namespace nimb::tui
