// The prompt history: recording with its bounds, matching by case-folded substring, the search's
// keys and pastes, and the overlay.
#include "screen/prompt_history.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/list.hpp"
#include "nimb/term/unicode.hpp"
#include "text/display_safe.hpp"
#include "text/ui.hpp"
#include "transcript/argument_summary.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyModifiers;

// Only ASCII capitals are lowered before the lookup, so `letters` must be given in lower case; for
// example 'R' becomes 'r' and is found in U"cr".
bool is_letter(char32_t ch, std::u32string_view letters) noexcept {
  const char32_t lower = ch >= U'A' && ch <= U'Z' ? ch + (U'a' - U'A') : ch;
  return letters.find(lower) != std::u32string_view::npos;
}

// The query gets the same normalize-then-case_fold treatment as each entry's `search_key` in
// `record`, so the substring test in `refresh` compares like with like.
std::string search_key_of(std::string_view text) {
  return term::case_fold(prompt_history::normalize(text));
}

}  // namespace

// Linear search by id. Null when that id was replaced or evicted since it was matched;
// `draw_overlay` skips such ids.
const PromptHistoryEntry* PromptHistory::find(std::uint64_t id) const noexcept {
  const auto it = std::ranges::find(entries_, id, &PromptHistoryEntry::id);
  return it == entries_.end() ? nullptr : &*it;
}

// Checks run cheapest first. The byte cap comes before normalizing, so an oversized prompt is
// never normalized. A prompt that normalizes to nothing is refused, and so is one whose own cost
// exceeds the whole budget.
bool PromptHistory::record(std::string prompt) {
  if (prompt.size() > kMaxHistoryPromptBytes) return false;
  std::string normalized = prompt_history::normalize(prompt);
  if (normalized.empty()) return false;

  PromptHistoryEntry entry;
  entry.search_key = term::case_fold(normalized);
  // A normalized text of up to 160 characters is its own preview. A longer one keeps 159
  // characters plus "…", so the preview is at most 160 characters either way.
  entry.preview = display::char_count(normalized) <= kHistoryPreviewChars
                      ? std::move(normalized)
                      : prompt_history::take_chars(normalized, kHistoryPreviewChars - 1, U'…');
  entry.prompt = std::move(prompt);
  const std::uint64_t cost = entry.cost();
  if (cost > kHistoryByteBudget) return false;

  // The id is taken only after every refusal, so a refused prompt uses no id. Reaching the maximum
  // is fatal instead of wrapping, which keeps ids unique.
  if (next_id_ == std::numeric_limits<std::uint64_t>::max()) protocol::fatal(kHistoryIdsExhausted);
  entry.id = next_id_++;

  // Repeats are found by the exact prompt, not its normalized text, so prompts differing only in
  // white space are kept apart. The old copy's cost leaves the total before the new cost is added.
  const auto repeated = std::ranges::find(entries_, entry.prompt, &PromptHistoryEntry::prompt);
  if (repeated != entries_.end()) {
    total_bytes_ -= repeated->cost();
    entries_.erase(repeated);
  }
  // Appended and rotated to the front, the newest first.
  entries_.push_back(std::move(entry));
  // The just-appended element moves to index 0 and the others shift back by one, keeping
  // newest-first order.
  std::rotate(entries_.begin(), entries_.end() - 1, entries_.end());
  total_bytes_ += cost;

  // Drops the oldest entries until at most 100 remain within the byte budget. The new entry alone
  // fits the budget, so the loop stops before reaching it; an empty vector here means the total
  // drifted.
  while (entries_.size() > kMaxHistoryEntries || total_bytes_ > kHistoryByteBudget) {
    if (entries_.empty()) protocol::fatal(kHistoryOverBudget);
    total_bytes_ -= entries_.back().cost();
    entries_.pop_back();
  }
  return true;
}

// An empty query key is a substring of every key, so every entry matches. Matches keep history
// order. Forgetting the drawn mark makes Enter wait until the new state has been drawn.
void PromptHistorySearch::refresh(const PromptHistory& history) {
  const std::string key = search_key_of(query.text());
  matches.clear();
  for (const PromptHistoryEntry& entry : history.entries()) {
    if (entry.search_key.find(key) != std::string::npos) matches.push_back(entry.id);
  }
  if (!selected || std::ranges::find(matches, *selected) == matches.end()) {
    selected = matches.empty() ? std::nullopt : std::optional<std::uint64_t>(matches.front());
  }
  drawn.forget();
}

PromptHistoryOutcome PromptHistorySearch::handle_key(const term::KeyEvent& key,
                                                     const PromptHistory& history) {
  // Exact modifier sets: Ctrl with Alt or Shift is neither plain nor ctrl_only.
  const bool plain = key.modifiers == KeyModifiers::None;
  const bool ctrl_only = key.modifiers == KeyModifiers::Ctrl;
  bool edit = false;
  switch (key.code.key) {
    case Key::Esc:
      return {PromptHistoryOutcomeKind::Close, 0};
    case Key::Char:
      // Ctrl+C and Ctrl+R close; Ctrl+A and Ctrl+E, plain and Shift-only characters go to the
      // query editor; any other modified character does nothing.
      if (ctrl_only && is_letter(key.code.ch, U"cr")) return {PromptHistoryOutcomeKind::Close, 0};
      edit = (ctrl_only && is_letter(key.code.ch, U"ae")) || plain ||
             key.modifiers == KeyModifiers::Shift;
      break;
    case Key::Enter:
      // Restores only the entry the last draw showed selected; otherwise Enter is swallowed.
      if (plain && selected && drawn.shows(*selected)) {
        return {PromptHistoryOutcomeKind::Restore, *selected};
      }
      return {};
    case Key::Backspace:
    case Key::Left:
    case Key::Right:
    case Key::Delete:
      edit = plain;
      break;
    case Key::Up:
    case Key::Down:
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown: {
      // The page step is the list height from the last draw, at least 1 so paging still moves
      // before any draw, and capped so the cast fits. Home and End step by kFar, which
      // `move_selection` clamps to the first or last match.
      if (!plain) return {};
      const auto page = static_cast<std::ptrdiff_t>(
          std::min<std::size_t>(std::max<std::size_t>(page_rows, 1), PTRDIFF_MAX));
      constexpr std::ptrdiff_t kFar = std::numeric_limits<std::ptrdiff_t>::max();
      const std::ptrdiff_t step = key.code.key == Key::Up       ? -1
                                  : key.code.key == Key::Down   ? 1
                                  : key.code.key == Key::Home   ? -kFar
                                  : key.code.key == Key::End    ? kFar
                                  : key.code.key == Key::PageUp ? -page
                                                                : page;
      move_selection(step);
      return {};
    }
    default:
      return {};
  }
  // Edits go to a copy, so a key that would push the query past 1024 bytes leaves it unchanged.
  if (edit) {
    PromptEditor edited = query;
    edited.handle_key(key);
    accept_edit(std::move(edited), history);
  }
  return {};
}

// An oversized paste is refused whole and only raises the notice. Line breaks become spaces to
// keep the query on one line; a CRLF gives two spaces, which normalize collapses in the key.
void PromptHistorySearch::paste(std::string_view text, const PromptHistory& history) {
  if (text.size() > kMaxHistoryQueryBytes) {
    query_over_limit = true;
    return;
  }
  std::string flat(text);
  std::ranges::replace(flat, '\n', ' ');
  std::ranges::replace(flat, '\r', ' ');
  PromptEditor edited = query;
  edited.paste(flat);
  accept_edit(std::move(edited), history);
}

// A selection missing from the matches counts as index 0. The comparisons `back > at` and `forward
// > last - at` clamp without unsigned wrap: with 5 matches and at 3, step kFar gives target 4; at
// 0, step -1 gives 0.
void PromptHistorySearch::move_selection(std::ptrdiff_t step) {
  drawn.forget();
  if (matches.empty()) {
    selected.reset();
    return;
  }
  const auto found = selected ? std::ranges::find(matches, *selected) : matches.end();
  const std::size_t at =
      found == matches.end() ? 0 : static_cast<std::size_t>(found - matches.begin());
  const std::size_t last = matches.size() - 1;
  std::size_t target;
  if (step < 0) {
    const auto back = static_cast<std::size_t>(-step);
    target = back > at ? 0 : at - back;
  } else {
    const auto forward = static_cast<std::size_t>(step);
    target = forward > last - at ? last : at + forward;
  }
  selected = matches[target];
}

// Any accepted edit clears the over-limit flag. Only a changed text refreshes; a cursor move keeps
// the matches and selection. A change drops the selection so `refresh` picks the first match.
void PromptHistorySearch::accept_edit(PromptEditor edited, const PromptHistory& history) {
  query_over_limit = edited.text().size() > kMaxHistoryQueryBytes;
  if (query_over_limit) return;
  const bool changed = edited.text() != query.text();
  query = std::move(edited);
  if (changed) {
    selected.reset();
    refresh(history);
  }
}

namespace prompt_history {

// White space is collapsed before cutting, so the 16384-character limit counts collapsed text.
std::string normalize(std::string_view text) {
  return take_chars(tool_cards::collapse_whitespace(text), kMaxNormalizedChars, std::nullopt);
}

// Steps one decoded UTF-8 sequence per character and stops early at the end of a shorter text.
// `final_char` is appended whether or not anything was cut.
std::string take_chars(std::string_view text, std::size_t count,
                       std::optional<char32_t> final_char) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    end += term::decode_utf8(text, end).length;
  }
  std::string out(text.substr(0, end));
  if (final_char) term::append_utf8(out, *final_char);
  return out;
}

OverlayRowMap draw_overlay(PromptHistorySearch& search, term::Frame& frame, term::Rect area,
                           const PromptHistory& history, const ResolvedPalette& palette) {
  // Forgotten first, so a draw that returns before the list is rendered leaves Enter inert.
  search.drawn.forget();
  term::Buffer& buffer = frame.buffer();

  term::Block block;
  block.with_borders(term::BorderType::Plain)
      .with_border_style(term::Style{}.with_fg(palette.muted.value_or(term::Color::reset())))
      .with_title_top_left(term::Line(std::string(kTitle)))
      .with_title_bottom_left(term::Line(std::string(kFooter)));
  block.render(area, buffer);
  const term::Rect inner = block.inner(area);
  const std::size_t width = inner.width;
  // Two rows for the query, at least one for the list, one for the status.
  const auto [query_area, list_area, status_area] = term::vertical_layout(
      inner, {term::Constraint::length(2), term::Constraint::min(1), term::Constraint::length(1)});

  // The query line: a window of the query that always holds the cursor.
  const std::string& query = search.query.text();
  // The window scrolls so the cursor sits at most `reach` columns into it. With width 20: reach
  // 17, and cursor column 30 gives start 13, an 18-column window, and the cursor drawn at column
  // 19 after "> ".
  const std::size_t cursor_column =
      prompt_editor::columns_after(std::string_view(query).substr(0, search.query.cursor()));
  const std::size_t reach = width >= 3 ? width - 3 : 0;
  const std::size_t start = cursor_column > reach ? cursor_column - reach : 0;
  const display::ColumnSlice window =
      display::slice_columns(query, start, width >= 2 ? width - 2 : 0);
  if (query_area.height >= 1) {
    buffer.set_stringn(query_area.x, query_area.y, "> " + window.text, query_area.width,
                       term::Style{});
  }
  if (query_area.width >= 3 && query_area.height >= 1) {
    // The window starts at or after `start`, so the cursor stays within the area's width.
    const std::size_t offset = cursor_column >= window.column ? cursor_column - window.column : 0;
    const auto column = static_cast<std::uint16_t>(std::min<std::size_t>(2 + offset, reach + 2));
    frame.set_cursor_position({term::saturating_add(query_area.x, column), query_area.y});
  }

  // Saved for the PageUp and PageDown step.
  search.page_rows = list_area.height;

  const std::string status =
      search.query_over_limit
          ? std::string(kQueryLimitNotice)
          : std::to_string(search.matches.size()) + " matches · ↑↓ PgUp/PgDn · current TUI run";
  if (status_area.height >= 1) {
    buffer.set_stringn(status_area.x, status_area.y, fit_to_width(status, width), status_area.width,
                       term::Style{});
  }

  // With no matches, the text tells an empty history apart from a query that matched nothing.
  if (search.matches.empty()) {
    if (list_area.height >= 1) {
      buffer.set_stringn(list_area.x, list_area.y,
                         history.entries().empty() ? kNoPrompts : kNoMatches, list_area.width,
                         term::Style{});
    }
    return {};
  }
  if (list_area.height < 1 || list_area.width < 3) return {};

  std::vector<term::Line> rows;
  std::optional<std::size_t> selected_row;
  // Ids no longer in the history are skipped, so `selected_row` indexes the rows actually built.
  // Previews leave two columns for the highlight symbol.
  for (const std::uint64_t id : search.matches) {
    const PromptHistoryEntry* entry = history.find(id);
    if (entry == nullptr) continue;
    if (search.selected == id) selected_row = rows.size();
    rows.emplace_back(fit_to_width(entry->preview, width - 2));
  }
  if (rows.empty()) return {};
  term::ListState state{selected_row, 0};
  term::List(rows)
      .with_highlight_symbol(std::string(kHighlightSymbol))
      .with_highlight_style(display::selection_style(palette))
      .render(list_area, buffer, state);

  // Only a selection that appeared in the list is recorded as seen. Shown rows are the list height
  // or the rows left after the scroll offset, whichever is fewer.
  if (selected_row) search.drawn.record(*search.selected);
  const std::size_t shown = std::min<std::size_t>(list_area.height, rows.size() - state.offset);
  return OverlayRowMap{list_area, state.offset, shown, 1};
}

}  // namespace prompt_history
}  // namespace nimb::tui
