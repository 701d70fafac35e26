// The session picker's requests, answers, keys and drawing.
#include "overlays/session_picker.hpp"

#include <algorithm>
#include <utility>

#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/overlay_draw.hpp"
#include "text/display_safe.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using Kind = SessionPickerOutcome::Kind;
using term::Key;
using term::KeyModifiers;

// A zero delay: a refresh scheduled with it is due at once.
constexpr std::chrono::milliseconds kNow{0};
constexpr std::int64_t kPageStep = 10;
constexpr std::size_t kIdClusters = 12;
constexpr std::uint16_t kWideFooterWidth = 60;
constexpr std::string_view kTitle = " resume session ";
constexpr std::string_view kSearchLabel = "Search: ";
constexpr std::string_view kSelectingText = "Selecting session…";
constexpr std::string_view kLoadingText = "Loading sessions…";
constexpr std::string_view kNoSessionsText = "No matching sessions.";
constexpr std::string_view kUnnamed = "Unnamed";
constexpr std::string_view kWideFooter =
    "↑/↓ move · Enter select · Esc close\nCtrl+←/→ page · Ctrl+R refresh · Ctrl+Y retry";
constexpr std::string_view kNarrowFooter = "↑↓ move · Enter · Esc\n^←/→ page ^R fresh ^Y retry";

// The first `count` grapheme clusters of `text`.
std::string_view first_clusters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Stops after `count` clusters or at the end of the text, so an id of 12 clusters or fewer is
  // kept whole.
  for (; count > 0 && end < text.size(); --count) end = term::grapheme_end(text, end);
  return text.substr(0, end);
}

}  // namespace

// The first page, with no cursor, is scheduled to be due at once.
SessionPicker::SessionPicker(Clock::time_point now) { schedule_refresh(std::nullopt, kNow, now); }

std::optional<SessionPicker::Clock::time_point> SessionPicker::due_at() const noexcept {
  if (!schedule_) return std::nullopt;
  return schedule_->due;
}

// Idle means nothing scheduled, nothing in flight and no error; moves and Enter need it.
bool SessionPicker::is_idle() const noexcept { return !schedule_ && !in_flight_ && !error_; }

void SessionPicker::forget_drawn() noexcept { drawn_.forget(); }

// Bumping the generation makes `apply_page` and `fail_request` drop the answer to any request
// already in flight. The new schedule replaces any earlier one and clears the error.
void SessionPicker::schedule_refresh(std::optional<std::string> cursor,
                                     std::chrono::milliseconds delay, Clock::time_point now) {
  ++generation_;
  forget_drawn();
  error_.reset();
  schedule_ = Scheduled{std::move(cursor), now + delay};
}

std::optional<SessionPickerRequest> SessionPicker::due_request(Clock::time_point now) const {
  // Nothing is sent while a request is in flight, while a selection is under way, or before the
  // due time. The search sent is the one at sending time, not the one at scheduling time.
  if (!schedule_ || in_flight_ || selecting_ || now < schedule_->due) return std::nullopt;
  return SessionPickerRequest{search_, schedule_->cursor};
}

void SessionPicker::begin_request(std::string_view command_id) {
  // Set only once, by the first request.
  if (!first_request_id_) first_request_id_ = std::string(command_id);
  // The schedule's cursor is moved out and kept for Ctrl+Y retry; the schedule is used up.
  last_request_cursor_ = schedule_ ? std::move(schedule_->cursor) : std::nullopt;
  schedule_.reset();
  in_flight_ = InFlight{std::string(command_id), generation_};
}

void SessionPicker::apply_page(std::string_view command_id, std::vector<SessionSummary> rows,
                               std::optional<std::string> next_cursor,
                               std::optional<std::string> previous_cursor,
                               const std::optional<std::string>& preferred_session_id) {
  if (!in_flight_ || in_flight_->command_id != command_id) return;
  const std::uint64_t sent_at = in_flight_->generation;
  // In-flight is cleared even for a stale answer, so the next due request can go out.
  in_flight_.reset();
  // The user has asked for something newer since this request went out.
  if (sent_at != generation_) return;

  if (rows.size() > kMaxRows) rows.resize(kMaxRows);
  // The current selection is preferred, then the preferred id, but either counts only if it is on
  // the new page. Otherwise the first row is selected, and an empty page clears the selection.
  const std::optional<std::string>& candidate = selected_ ? selected_ : preferred_session_id;
  const bool kept = candidate && std::ranges::any_of(rows, [&](const SessionSummary& row) {
                      return row.session_id == *candidate;
                    });
  if (kept) {
    selected_ = candidate;
  } else if (!rows.empty()) {
    selected_ = rows.front().session_id;
  } else {
    selected_.reset();
  }
  rows_ = std::move(rows);
  next_cursor_ = std::move(next_cursor);
  previous_cursor_ = std::move(previous_cursor);
  error_.reset();
  // `sent_at` equals the generation here, so this is a bump by one; it voids any drawn mark.
  generation_ = sent_at + 1;
  forget_drawn();
}

void SessionPicker::fail_request(std::string_view command_id, std::string_view text) {
  if (!in_flight_ || in_flight_->command_id != command_id) return;
  const std::uint64_t sent_at = in_flight_->generation;
  in_flight_.reset();
  if (sent_at != generation_) return;
  error_ = std::string(text);
  ++generation_;
  forget_drawn();
}

void SessionPicker::set_error(std::string_view text) {
  // Also ends a selection under way, so keys and requests work again.
  selecting_ = false;
  error_ = std::string(text);
  ++generation_;
  forget_drawn();
}

void SessionPicker::confirm_selection() {
  // Marks the current generation and selection as drawn; it does nothing while busy, errored or
  // selecting.
  if (!is_idle() || selecting_) return;
  drawn_.record(DrawnSelection{generation_, selected_});
}

std::optional<std::string> SessionPicker::pending_selection() const {
  // The drawn mark must match both the generation and the id, so any refresh, answer, error or row
  // move since the last confirm withholds Enter.
  if (!is_idle() || selecting_ || !selected_ ||
      !drawn_.shows(DrawnSelection{generation_, selected_})) {
    return std::nullopt;
  }
  return selected_;
}

void SessionPicker::edit_search(std::string_view text, Clock::time_point now) {
  if (selecting_) return;
  bool appended = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    // Takes at least one byte, so the loop advances even on a decoded length of 0.
    const std::size_t length = std::max<std::size_t>(c.length, 1);
    // Malformed bytes are no characters: skipped like control characters.
    if (c.valid && !term::is_control(c.scalar)) {
      // The whole paste stops at the first character that would pass `kMaxSearchBytes`, so no
      // character is split.
      if (search_.size() + length > kMaxSearchBytes) break;
      search_.append(text.substr(pos, length));
      appended = true;
    }
    pos += length;
  }
  // Each append restarts the debounce, so steady typing keeps postponing the request.
  if (appended) schedule_refresh(std::nullopt, kDebounce, now);
}

std::optional<std::size_t> SessionPicker::selected_index() const {
  if (!selected_) return std::nullopt;
  const auto found = std::ranges::find(rows_, *selected_, &SessionSummary::session_id);
  if (found == rows_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows_.begin());
}

void SessionPicker::select_row(std::size_t index) {
  // An index out of range or the row already selected changes nothing, so the drawn mark stays
  // valid.
  if (index >= rows_.size() || selected_ == rows_[index].session_id) return;
  selected_ = rows_[index].session_id;
  // The new highlight has to be drawn before Enter takes it.
  if (const auto& shown = drawn_.shown()) drawn_.record(DrawnSelection{shown->generation, {}});
}

SessionPickerOutcome SessionPicker::handle_key(const term::KeyEvent& key, Clock::time_point now) {
  // Esc closes even while selecting; every other key is ignored then.
  if (key.code.key == Key::Esc) return {Kind::Close, {}};
  if (selecting_) return {};

  // Only exactly Ctrl counts here. Paging needs idle and a cursor, while Ctrl+R, Ctrl+U and Ctrl+Y
  // act at any time. Every other Ctrl key is swallowed.
  if (key.modifiers == KeyModifiers::Ctrl) {
    if (key.code.key == Key::Left && is_idle() && previous_cursor_) {
      schedule_refresh(previous_cursor_, kNow, now);
    } else if (key.code.key == Key::Right && is_idle() && next_cursor_) {
      schedule_refresh(next_cursor_, kNow, now);
    } else if (key.code.key == Key::Char && key.code.ch == U'r') {
      schedule_refresh(std::nullopt, kNow, now);
    } else if (key.code.key == Key::Char && key.code.ch == U'u') {
      search_.clear();
      schedule_refresh(std::nullopt, kDebounce, now);
    } else if (key.code.key == Key::Char && key.code.ch == U'y') {
      // Retries with the cursor of the last sent request; none means the first page.
      schedule_refresh(last_request_cursor_, kNow, now);
    }
    return {};
  }
  // Shift alone is let through, so capital letters type into the search.
  const KeyModifiers held =
      key.modifiers & (KeyModifiers::Ctrl | KeyModifiers::Alt | KeyModifiers::Super);
  if (held != KeyModifiers::None) return {};

  switch (key.code.key) {
    case Key::Backspace:
      if (!search_.empty()) {
        // Removes the whole last grapheme cluster, not just a byte.
        search_.resize(term::grapheme_start_before(search_, search_.size()));
        schedule_refresh(std::nullopt, kDebounce, now);
      }
      return {};
    case Key::Enter:
      if (auto id = pending_selection()) return {Kind::Select, std::move(*id)};
      return {};
    case Key::Char: {
      std::string text;
      term::append_utf8(text, key.code.ch);
      edit_search(text, now);
      return {};
    }
    default:
      break;
  }
  // Navigation needs idle. When the selected id is not on the page, it starts from row 0.
  if (!is_idle()) return {};
  const std::size_t i = selected_index().value_or(0);
  const std::size_t last = rows_.empty() ? 0 : rows_.size() - 1;
  switch (key.code.key) {
    case Key::Up:
      select_row(overlay_draw::clamped_step(i, -1, last));
      break;
    case Key::Down:
      select_row(overlay_draw::clamped_step(i, 1, last));
      break;
    case Key::Home:
      select_row(0);
      break;
    case Key::End:
      select_row(last);
      break;
    case Key::PageUp:
      select_row(overlay_draw::clamped_step(i, -kPageStep, last));
      break;
    case Key::PageDown:
      select_row(overlay_draw::clamped_step(i, kPageStep, last));
      break;
    default:
      // Any other key selects row `i`: this is a no-op when that row is already selected, but it
      // picks row 0 when the selection was off the page.
      select_row(i);
      break;
  }
  return {};
}

namespace session_picker {

std::vector<term::Line> row_lines(std::span<const SessionSummary> visible, std::size_t first,
                                  const SessionPicker& picker, const ResolvedPalette& palette,
                                  std::size_t width) {
  const std::optional<std::size_t> selected = picker.selected_index();
  std::vector<term::Line> lines;
  lines.reserve(visible.size());
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const SessionSummary& row = visible[i];
    // Compares against the absolute index, since `visible` starts at row `first`.
    const bool is_selected = selected == first + i;
    std::string text = is_selected ? ">" : " ";
    text += " [";
    text += first_clusters(row.session_id, kIdClusters);
    text += "] ";
    text += row.name ? std::string_view(*row.name) : kUnnamed;
    text += " · " + std::to_string(row.entry_count) + " entries · " + row.updated_at;
    lines.emplace_back(fit_to_width(text, width),
                       is_selected ? display::selection_style(palette) : term::Style{});
  }
  return lines;
}

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, const SessionPicker& picker,
                           const ResolvedPalette& palette) {
  using term::Constraint;
  const term::Style muted = overlay_draw::colour_style(palette.muted);
  const auto [search_line, list, footer] = term::vertical_layout(
      area, {Constraint::length(1), Constraint::min(2), Constraint::length(2)});
  overlay_draw::draw_fitted(buffer, search_line, std::string(kSearchLabel) + picker.search());

  term::Block block;
  block.with_borders().with_border_style(muted).with_title_top_left(
      term::Line(std::string(kTitle)));
  block.render(list, buffer);
  const term::Rect inside = block.inner(list);

  std::optional<std::string_view> message;
  // The first match wins: selecting, then an error, then loading while scheduled or in flight,
  // then an empty page.
  if (picker.selecting()) {
    message = kSelectingText;
  } else if (picker.error()) {
    message = *picker.error();
  } else if (picker.due_at() || picker.in_flight()) {
    message = kLoadingText;
  } else if (picker.rows().empty()) {
    message = kNoSessionsText;
  }

  OverlayRowMap map;
  map.area = inside;
  map.row_height = 1;
  if (message) {
    overlay_draw::draw_fitted(buffer, inside, *message);
  } else {
    const std::size_t usable = overlay_draw::inner_extent(list.height);
    const std::size_t rows = picker.rows().size();
    const std::optional<std::size_t> selected = picker.selected_index();
    map.first_row = selected ? overlay_draw::first_shown(*selected, usable) : 0;
    // The inner min stops the subtraction from wrapping when `first_row` lies past the row count.
    const std::size_t shown = std::min(rows - std::min(map.first_row, rows), usable);
    const std::vector<term::Line> lines =
        row_lines(std::span(picker.rows()).subspan(map.first_row, shown), map.first_row, picker,
                  palette, overlay_draw::inner_extent(list.width));
    overlay_draw::draw_rows(buffer, inside, lines);
    // Capped by the inner height, so only rows that were actually drawn are mapped.
    map.row_count = std::min(shown, std::size_t{inside.height});
  }

  // The long footer needs at least 60 columns; the prev and next marks appear only on it.
  const bool wide = area.width >= kWideFooterWidth;
  std::string hints(wide ? kWideFooter : kNarrowFooter);
  if (wide && picker.previous_cursor()) hints += " · prev";
  if (wide && picker.next_cursor()) hints += " · next";
  // Both footers hold one line break: the part before it goes on the first line, and the part
  // after it is drawn only when the footer has a second line.
  const std::size_t split = hints.find('\n');
  overlay_draw::draw_fitted(buffer, footer, std::string_view(hints).substr(0, split), muted);
  if (footer.height > 1) {
    overlay_draw::draw_fitted(
        buffer, term::Rect(footer.x, static_cast<std::uint16_t>(footer.y + 1), footer.width, 1),
        std::string_view(hints).substr(split + 1), muted);
  }
  return map;
}

}  // namespace session_picker
}  // namespace nimb::tui
