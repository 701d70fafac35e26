// The queue view's rows, keys and drawing.
#include "overlays/queue_view.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/list.hpp"
#include "nimb/term/unicode.hpp"
#include "text/overlay_area.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using Outcome = QueueViewOutcome;

// Rows 0 to 5 are the actions; items follow.
constexpr std::size_t kSwitchRow = 0;
constexpr std::size_t kModeRow = 1;
constexpr std::size_t kRestoreRow = 2;
constexpr std::size_t kClearRow = 3;
constexpr std::size_t kClearBothRow = 4;
constexpr std::size_t kRefreshRow = 5;
// Items start at this row, so item i sits on row 6 + i.
constexpr std::size_t kActionRows = 6;
// In a confirmation only two rows exist, matching `row_lines`: row 0 is Cancel and row 1 is
// Confirm clear.
constexpr std::size_t kConfirmRow = 1;
constexpr std::size_t kConfirmationRows = 2;

constexpr std::string_view kMarker = "› ";
constexpr std::string_view kNoItems = "No pending items";
constexpr std::string_view kPending = "Pending…";
constexpr std::string_view kRefreshing = "Refreshing…";
constexpr std::string_view kEditableHint = "↑↓ select · Enter · Esc";
constexpr std::string_view kReadOnlyHint = "Read-only · Esc close";

const std::vector<QueueItem>& items_of(const QueueSnapshot& queue, QueueKind kind) {
  return kind == QueueKind::Steering ? queue.steering : queue.follow_up;
}

QueueMode mode_of(const QueueSnapshot& queue, QueueKind kind) {
  return kind == QueueKind::Steering ? queue.steering_mode : queue.follow_up_mode;
}

// Counts rows the way `row_lines` builds them: 2 in a confirmation, otherwise 6 actions plus the
// items, or one placeholder row when there are none. For example, 3 items give 9 rows and an empty
// queue gives 7.
std::size_t rows_of(const QueueView& view, const AppState& state) {
  if (view.confirmation) return kConfirmationRows;
  return kActionRows + std::max<std::size_t>(items_of(state.queue, view.shown).size(), 1);
}

// The first 160 characters on one line: terminal-safe, each line break or tab one space.
std::string one_line(std::string_view text) {
  // Counts decoded characters, not bytes, advancing `end` by each decoded length so that the cut
  // falls after the 160th character.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < queue_view::kShownChars; ++chars) {
    end += term::decode_utf8(text, end).length;
  }
  // Only the cut prefix is sanitized; any line break or tab left in it then becomes a space, so
  // that an item takes exactly one list line.
  std::string line = display::sanitize_text(text.substr(0, end));
  std::ranges::replace_if(
      line, [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return line;
}

std::vector<term::Line> row_lines(const QueueView& view, const AppState& state) {
  std::vector<term::Line> lines;
  if (view.confirmation) {
    lines.emplace_back("Cancel");
    lines.emplace_back("Confirm clear");
    return lines;
  }
  const QueueSnapshot& queue = state.queue;
  // Shows both queue sizes, steering first, for example "Switch queue (2/0)".
  lines.emplace_back("Switch queue (" + std::to_string(queue.steering.size()) + "/" +
                     std::to_string(queue.follow_up.size()) + ")");
  lines.emplace_back("Change drain mode");
  lines.emplace_back("Restore newest");
  lines.emplace_back("Clear this queue…");
  lines.emplace_back("Clear both queues…");
  lines.emplace_back("Refresh");
  const std::vector<QueueItem>& items = items_of(queue, view.shown);
  // The placeholder takes row 6, which is the row that the max with 1 in `rows_of` counts.
  if (items.empty()) lines.emplace_back(std::string(kNoItems));
  for (std::size_t i = 0; i < items.size(); ++i) {
    lines.emplace_back(std::to_string(i + 1) + ". " + one_line(items[i].text));
  }
  return lines;
}

std::string top_title(const QueueView& view, const AppState& state) {
  const QueueSnapshot& queue = state.queue;
  if (view.confirmation) {
    const std::optional<QueueKind>& kind = view.confirmation->kind;
    std::size_t count = 0;
    std::string_view name = "both";
    // No kind means clear both, so the count sums the two queues: 2 steering and 3 follow-up items
    // give "Clear both: 5 items?".
    if (!kind) {
      count = queue.steering.size() + queue.follow_up.size();
    } else {
      count = items_of(queue, *kind).size();
      name = *kind == QueueKind::Steering ? "steering" : "follow-up";
    }
    return "Clear " + std::string(name) + ": " + std::to_string(count) + " items?";
  }
  std::string title = view.shown == QueueKind::Steering ? "Steering" : "Follow-up";
  title += ": " + std::to_string(items_of(queue, view.shown).size()) + " · ";
  title += mode_of(queue, view.shown) == QueueMode::All ? "All" : "One at a time";
  return title;
}

std::string bottom_title(const QueueView& view, const AppState& state,
                         const QueueSnapshotKey& key) {
  // The first match wins: an operation or restoration in flight, then a refresh, then the queue's
  // own notice, then the view's notice, and only then a hint. The edit hint needs both editability
  // and a token.
  if (key.busy) return std::string(kPending);
  if (state.queue.refresh_request) return std::string(kRefreshing);
  if (state.queue.notice) return one_line(*state.queue.notice);
  if (view.notice) return one_line(*view.notice);
  if (key.editable && key.token) return std::string(kEditableHint);
  return std::string(kReadOnlyHint);
}

// An edit needs an editable run, nothing pending, no restoration and a token to send with the
// change.
bool changes_allowed(const AppState& state) {
  return state.run_queue_editability() && !state.queue.pending_operation &&
         !state.queue_restoration && state.queue.token;
}

}  // namespace

// Each field a draw shows is recorded here; any difference between the key drawn and the key at
// Enter or at a click voids the action.
QueueSnapshotKey QueueView::snapshot_key(const AppState& state) {
  QueueSnapshotKey key;
  key.token = state.queue.token;
  if (state.session) key.session = state.session->session_id;
  // Holds only while a prompt runs.
  key.editable = state.run_queue_editability();
  key.busy = state.queue.pending_operation.has_value() || state.queue_restoration.has_value();
  return key;
}

QueueViewOutcome QueueView::handle_key(term::KeyCode key, const AppState& state) {
  // Taken from the current state before moving, so Down and End stop at the rows that `row_lines`
  // would build now.
  const std::size_t last = rows_of(*this, state) - 1;
  switch (key.key) {
    case Key::Esc:
      return {Outcome::Close{}};
    case Key::Up:
      selected = selected == 0 ? 0 : selected - 1;
      break;
    case Key::Down:
      selected = std::min(selected + 1, last);
      break;
    case Key::Home:
      selected = 0;
      break;
    case Key::End:
      selected = last;
      break;
    case Key::Enter:
      break;
    default:
      return {};
  }
  // A move forgets the drawn key, so Enter acts only after a frame has shown the new selection.
  if (key.key != Key::Enter) {
    drawn_key.reset();
    return {};
  }

  // A stale Enter is dropped without touching anything; the next draw records a fresh key.
  if (!drawn_key || *drawn_key != snapshot_key(state)) return {};
  // Used up, so a second Enter before the next frame does nothing.
  drawn_key.reset();
  // The confirmation is cleared whichever row is picked, and the selection goes back to row 0.
  // Confirm sends a Clear carrying the token taken when the clear was asked, not the current
  // token.
  if (std::optional<QueueConfirmation> pending = std::exchange(confirmation, std::nullopt)) {
    const bool confirmed = selected == kConfirmRow;
    selected = 0;
    if (!confirmed) return {};
    return {
        Outcome::Change{std::move(pending->token), QueueChange{QueueChange::Clear{pending->kind}}}};
  }

  // Switch and Refresh act even when read-only; the four editing rows go on to the permission
  // check, and item rows do nothing on Enter.
  switch (selected) {
    case kSwitchRow:
      shown = shown == QueueKind::Steering ? QueueKind::FollowUp : QueueKind::Steering;
      // The other queue's list is shown from its top.
      offset = 0;
      return {};
    case kRefreshRow:
      return {Outcome::Refresh{}};
    case kModeRow:
    case kRestoreRow:
    case kClearRow:
    case kClearBothRow:
      break;
    default:
      return {};
  }
  // The notice shows in the bottom title unless a busy state, a refresh or a queue notice outranks
  // it.
  if (!changes_allowed(state)) {
    notice = std::string(queue_view::kReadOnlyNotice);
    return {};
  }
  std::string token = *state.queue.token;
  switch (selected) {
    case kModeRow: {
      // Toggles the mode: All becomes OneAtATime, and any other mode becomes All.
      const QueueMode mode =
          mode_of(state.queue, shown) == QueueMode::All ? QueueMode::OneAtATime : QueueMode::All;
      return {Outcome::Change{std::move(token), QueueChange{QueueChange::SetMode{shown, mode}}}};
    }
    case kRestoreRow:
      return {Outcome::Change{std::move(token), QueueChange{QueueChange::Pop{shown}}}};
    // Both clear rows ask first. `kind` stays empty for clear both, and the view switches to the
    // two confirmation rows with Cancel highlighted.
    default: {
      std::optional<QueueKind> kind;
      if (selected == kClearRow) kind = shown;
      confirmation = QueueConfirmation{kind, std::move(token)};
      selected = 0;
      offset = 0;
      return {};
    }
  }
}

bool QueueView::select_row(std::size_t row, const AppState& state) {
  // `row` is an absolute row index; it must be below the row count of the last draw, and that
  // draw's state must still be current.
  if (!drawn_key || *drawn_key != snapshot_key(state) || row >= row_count) return false;
  selected = row;
  return true;
}

namespace queue_view {

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, QueueView& view,
                           const AppState& state, const ResolvedPalette& palette) {
  const QueueSnapshotKey key = QueueView::snapshot_key(state);
  // A confirmation is withdrawn when the token has changed or gone, editing has stopped, or an
  // operation is busy.
  const bool stale_confirmation =
      view.confirmation &&
      (!key.token || *key.token != view.confirmation->token || !key.editable || key.busy);
  // A session change is found by comparing with the previous frame's key, before this frame
  // overwrites it.
  const bool session_changed = view.drawn_key && view.drawn_key->session != key.session;
  if (stale_confirmation || session_changed) {
    view.confirmation.reset();
    view.selected = 0;
    // The titles are built after this, so the withdrawal notice appears on this same frame.
    view.notice = std::string(kConfirmationCancelled);
  }

  term::Block block;
  block.with_borders()
      .with_style(display::overlay_style(palette))
      .with_title_top_left(term::Line(top_title(view, state)))
      .with_title_bottom_left(term::Line(bottom_title(view, state, key)));
  block.render(area, buffer);
  const term::Rect inner = block.inner(area);

  const std::size_t rows = rows_of(view, state);
  // Clamps the selection when rows have shrunk: going from 9 rows to 7 moves selection 8 to 6.
  view.selected = std::min(view.selected, rows - 1);
  // The list may move the offset to keep the selection visible; it is written back so that
  // scrolling persists between frames.
  term::ListState list_state{view.selected, view.offset};
  term::List(row_lines(view, state))
      .with_highlight_symbol(std::string(kMarker))
      .with_highlight_style(display::selection_style(palette))
      .render(inner, buffer, list_state);
  view.offset = list_state.offset;
  view.row_count = rows;
  // Recorded last, so Enter and clicks from now on are checked against what this frame showed.
  view.drawn_key = key;

  // The rows from the offset that fit: with 9 rows, offset 2 and 5 lines, 5 are shown. An inner
  // area with no lines returns the all-zero map.
  const std::size_t shown = std::min<std::size_t>(rows - std::min(view.offset, rows), inner.height);
  if (shown == 0) return {};
  OverlayRowMap map;
  map.area = inner;
  map.first_row = view.offset;
  map.row_count = shown;
  map.row_height = 1;
  return map;
}

}  // namespace queue_view
}  // namespace nimb::tui
