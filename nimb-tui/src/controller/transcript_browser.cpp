/*
 * Runs the transcript view's keys: scrolling, paging in older or newer history when a scroll runs
 * past what is loaded, and browsing the foldable rows in view. `handle_key` sends Enter, Space,
 * arrows, Tab, Esc and the browse binding to the browse steps, and the navigation bindings to
 * `scroll`. `scroll` moves the view through `transcript_view`, picks the history request to send,
 * and stores in `pending_scroll_` the rows it still owes. After the owner applies a page, it calls
 * `resume` to spend the owed rows, then `next_history_pull` for the next request, if any. Browse
 * steps keep the selection as an entry id and check it against `rows_in_view` each time.
 */
#include "controller/transcript_browser.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "controller/input_routing.hpp"
#include "overlays/detail_view.hpp"
#include "render/exploration_group.hpp"
#include "screen/transcript_area.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {

namespace {

// Which page a scroll needs: `Projection` continues the transcript's history projection at its
// boundary, `Before` is the page above, `After` the page below, and `None` means no request.
enum class HistoryPull : std::uint8_t { None, Projection, Before, After };

// A row the user may fold or open: card rows, group summaries and card bodies, never a line of
// thinking text.
bool foldable(const TranscriptRow& row) {
  // This relies on the declaration order of `RowKind`: the foldable kinds are the unbroken run
  // from `Thinking` to `CardNotice`, so reordering that enum changes which rows can be selected.
  const auto kind = static_cast<std::uint8_t>(row.kind);
  return row.anchor.kind != RowAnchorKind::ThinkingLine &&
         kind >= static_cast<std::uint8_t>(RowKind::Thinking) &&
         kind <= static_cast<std::uint8_t>(RowKind::CardNotice);
}

// `None` falls to the default and would give `HistoryAfter`, but `scroll` returns before calling
// this with `None`, and `next_history_pull` never passes it.
BrowseRequest history_request(HistoryPull pull) {
  switch (pull) {
    case HistoryPull::Projection:
      return {BrowseRequest::Kind::History, Action::ContinueHistoryProjection{}};
    case HistoryPull::Before:
      return {BrowseRequest::Kind::History, Action::HistoryBefore{}};
    default:
      return {BrowseRequest::Kind::History, Action::HistoryAfter{}};
  }
}

// The direction of the history request in flight: true up, false down, none for neither.
std::optional<bool> pending_direction(const AppState& state) {
  // With no request in flight there is no direction, so neither `same_pending` nor `other_pending`
  // in `scroll` can be true.
  if (!state.history_request) return std::nullopt;
  switch (state.history_request->kind()) {
    case HistoryRequestKind::Projection:
    case HistoryRequestKind::Before:
      return true;
    case HistoryRequestKind::After:
      return false;
    // Other request kinds, such as an exact-detail fetch, count as neither direction and do not
    // hold back a page pull.
    default:
      return std::nullopt;
  }
}

// An outcome that carries only a status note, with no request and no need for the selection to
// follow the view.
BrowseOutcome noting(BrowseNote note) { return {note, std::nullopt, false}; }

}  // namespace

// True only while the request in flight is an `ExactDetail` for this same entry; no request,
// another kind, or another entry gives false.
bool exact_detail_requested(const AppState& state, std::uint64_t entry_id) {
  if (!state.history_request) return false;
  const auto* exact = std::get_if<HistoryRequest::ExactDetail>(&state.history_request->request);
  return exact != nullptr && exact->entry_id == entry_id;
}

// Line steps carry -1 or 1 in `lines`; the page, home and tail kinds carry 0.
std::optional<ScrollCommand> TranscriptBrowser::navigation_scroll(const term::KeyEvent& key,
                                                                  const KeyBindings& bindings) {
  const auto action = bindings.action_for_key(key);
  if (!action) return std::nullopt;
  switch (*action) {
    case BindingAction::TranscriptPageUp:
      return ScrollCommand{ScrollKind::PageUp, 0};
    case BindingAction::TranscriptPageDown:
      return ScrollCommand{ScrollKind::PageDown, 0};
    case BindingAction::TranscriptHome:
      return ScrollCommand{ScrollKind::Home, 0};
    case BindingAction::TranscriptTail:
      return ScrollCommand{ScrollKind::Tail, 0};
    case BindingAction::TranscriptLineUp:
      return ScrollCommand{ScrollKind::Lines, -1};
    case BindingAction::TranscriptLineDown:
      return ScrollCommand{ScrollKind::Lines, 1};
    default:
      return std::nullopt;
  }
}

// The pending scroll is cleared up front, so every path below either stores a new one or leaves
// none. The old value is kept in `taken` only so that rows owed in the same direction can be added
// on.
std::optional<BrowseRequest> TranscriptBrowser::scroll(ScrollCommand command,
                                                       BrowseContext context) {
  // Any scroll replaces what a pending one still owed, unless it adds to it below.
  const std::optional<PendingHistoryScroll> taken = std::exchange(pending_scroll_, {});
  const AppState& state = context.state;
  const Transcript& transcript = *state.transcript;
  TranscriptScroll& view = context.scroll;
  const bool newer = state.history.newer_history;
  const ScrollOutcome outcome = transcript_view::scroll(view, command.kind, command.lines,
                                                        transcript, context.layout_cache, newer);

  HistoryPull pull = HistoryPull::None;
  // PageUp, Home and negative line steps go up; PageDown and positive line steps go down; Tail is
  // handled on its own. A line step of 0 is neither and never pulls history.
  const bool upward = command.kind == ScrollKind::PageUp || command.kind == ScrollKind::Home ||
                      (command.kind == ScrollKind::Lines && command.lines < 0);
  const bool downward = command.kind == ScrollKind::PageDown ||
                        (command.kind == ScrollKind::Lines && command.lines > 0);
  if (upward) {
    // When going up, the projection boundary being in view wins over reaching the top: the
    // projection is continued before any `Before` page is asked for.
    if (transcript_view::history_boundary_in_view(view, transcript, context.layout_cache)) {
      pull = HistoryPull::Projection;
    } else if (transcript_view::reaches_top(view, transcript, context.layout_cache)) {
      pull = HistoryPull::Before;
    }
  } else if (downward) {
    // Going down asks for a newer page only if newer history exists and the scroll came up short.
    if (newer && outcome.shortfall() > 0) pull = HistoryPull::After;
  } else if (command.kind == ScrollKind::Tail && newer) {
    // Tail asks for the newer page whenever one exists, even with no shortfall. In that case no
    // rows are recorded, so nothing is left pending.
    pull = HistoryPull::After;
  }
  if (pull == HistoryPull::None) return std::nullopt;

  const bool older = pull != HistoryPull::After;
  const bool boundary = pull == HistoryPull::Projection;
  const std::optional<bool> in_flight = pending_direction(state);
  // `optional<bool> == bool` is true only when a request is in flight and its direction matches,
  // so `same_pending` and `other_pending` are never both true.
  const bool same_pending = in_flight == older;
  const bool other_pending = in_flight.has_value() && *in_flight != older;

  // If a request in the other direction is in flight, no pending scroll is stored and the one
  // taken above is dropped, but the new request is still returned.
  if (!other_pending) {
    // Home waits in `Top` mode, so `resume` runs Home again once the page lands, whatever the
    // shortfall was.
    if (command.kind == ScrollKind::Home) {
      pending_scroll_ = PendingHistoryScroll{PendingHistoryScroll::Mode::Top, 0, outcome.generation,
                                             older, boundary};
    } else {
      std::uint64_t rows = outcome.shortfall();
      // Example: a line-up scroll that comes 1 short while 5 upward rows were still owed leaves 6.
      // Rows owed the other way, or a `Top` wait, are not added.
      if (taken && taken->mode == PendingHistoryScroll::Mode::Rows && taken->older == older) {
        rows = tool_cards::saturating_add(rows, taken->rows);
      }
      // A zero-row wait is still kept at the projection boundary, so `next_history_pull` goes on
      // pulling projection pages.
      if (rows > 0 || boundary) {
        pending_scroll_ = PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, rows,
                                               outcome.generation, older, boundary};
      }
    }
    // A page in this direction is already on its way; its arrival drives `resume`, so a second
    // request would be redundant.
    if (same_pending) return std::nullopt;
  }
  return history_request(pull);
}

// Only a pending scroll in the direction of the page just applied goes on. It is taken out first,
// so any early return below drops it.
void TranscriptBrowser::resume(HistoryPageDirection direction, BrowseContext context) {
  if (direction == HistoryPageDirection::None || !pending_scroll_) return;
  if (pending_scroll_->older != (direction == HistoryPageDirection::Older)) return;
  const PendingHistoryScroll pending = *std::exchange(pending_scroll_, {});
  TranscriptScroll& view = context.scroll;
  // A generation that differs from the one stored means the view changed after the scroll was
  // recorded, so the owed rows are not replayed.
  if (pending.generation != view.generation) return;
  const AppState& state = context.state;
  const Transcript& transcript = *state.transcript;
  const bool newer = state.history.newer_history;

  if (pending.mode == PendingHistoryScroll::Mode::Top) {
    transcript_view::scroll(view, ScrollKind::Home, 0, transcript, context.layout_cache, newer);
    return;
  }
  // Example: 10 rows owed and 4 moved leaves 6, stored again while a before cursor or an
  // unfinished projection remains. If 12 rows moved, `min` caps the count and 0 is left.
  if (pending.older) {
    const std::uint64_t moved =
        transcript_view::scroll_up(view, pending.rows, transcript, context.layout_cache);
    const std::uint64_t left = pending.rows - std::min(moved, pending.rows);
    const bool more = state.history.before_cursor.has_value() ||
                      (pending.boundary && transcript.history_source().has_value());
    if (left > 0 && more) {
      pending_scroll_ = PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, left,
                                             pending.generation, true, pending.boundary};
    }
    return;
  }
  const std::uint64_t moved =
      transcript_view::scroll_down(view, pending.rows, !newer, transcript, context.layout_cache);
  // Rows still owed downward wait only while newer history exists.
  const std::uint64_t left = pending.rows - std::min(moved, pending.rows);
  if (left > 0 && newer) {
    pending_scroll_ = PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, left,
                                           pending.generation, false, pending.boundary};
  }
}

// Unlike `resume`, this keeps the pending scroll when it returns a request; it is dropped only
// when it can no longer go on.
std::optional<BrowseRequest> TranscriptBrowser::next_history_pull(const AppState& state,
                                                                  const TranscriptScroll& scroll) {
  if (!pending_scroll_) return std::nullopt;
  const PendingHistoryScroll pending = *pending_scroll_;
  const bool projection_left = state.transcript->history_source().has_value();
  const bool current = pending.generation == scroll.generation;
  bool go = false;
  if (pending.older) {
    go = current &&
         (state.history.before_cursor.has_value() || (pending.boundary && projection_left));
  } else {
    go = current && state.history.newer_history;
  }
  // A stale generation, or nothing left to load in its direction, ends the wait for good.
  if (!go) {
    pending_scroll_.reset();
    return std::nullopt;
  }
  // Any page request already in flight blocks a new one; its arrival leads back here through
  // `resume`.
  if (state.history_request) {
    const HistoryRequestKind kind = state.history_request->kind();
    if (kind == HistoryRequestKind::Projection || kind == HistoryRequestKind::Before ||
        kind == HistoryRequestKind::After) {
      return std::nullopt;
    }
  }
  // An unfinished projection comes before the before cursor, which is why a boundary wait asks for
  // `Projection` while the projection source remains.
  return history_request(pending.boundary && projection_left ? HistoryPull::Projection
                         : pending.older                     ? HistoryPull::Before
                                                             : HistoryPull::After);
}

// An entry can span several rows on screen, such as a card header and its body. Each entry id is
// kept once, in the order it first appears.
std::vector<std::uint64_t> TranscriptBrowser::rows_in_view(BrowseContext context) {
  std::vector<std::uint64_t> ids;
  for (const TranscriptRow& row :
       ui::rows_on_screen(context.state, context.scroll, context.layout_cache)) {
    if (foldable(row) && std::find(ids.begin(), ids.end(), row.anchor.entry_id) == ids.end()) {
      ids.push_back(row.anchor.entry_id);
    }
  }
  return ids;
}

std::vector<std::uint64_t> TranscriptBrowser::rows_to_browse(BrowseContext context,
                                                             BrowseNote& note) {
  // The note is set only when no row is foldable. Otherwise the caller's note stays as it was.
  std::vector<std::uint64_t> ids = rows_in_view(context);
  if (ids.empty()) {
    selection_.reset();
    note = BrowseNote::NoFoldableRow;
  }
  return ids;
}

BrowseNote TranscriptBrowser::begin(BrowseContext context) {
  // Browsing does not start while a decision is pending.
  if (context.state.decision_pending()) return BrowseNote::Unchanged;
  BrowseNote note = BrowseNote::Unchanged;
  const std::vector<std::uint64_t> ids = rows_to_browse(context, note);
  if (ids.empty()) return note;
  const auto at = selection_ ? std::find(ids.begin(), ids.end(), *selection_) : ids.end();
  // Example with ids [3, 7, 9]: no selection, or one not in view, gives 9; 7 gives 9; 9 wraps to
  // 3.
  selection_ = at == ids.end() ? ids.back() : (at + 1 == ids.end() ? ids.front() : *(at + 1));
  return BrowseNote::Hint;
}

BrowseNote TranscriptBrowser::step(bool forward, BrowseContext context) {
  BrowseNote note = BrowseNote::Unchanged;
  const std::vector<std::uint64_t> ids = rows_to_browse(context, note);
  if (ids.empty()) return note;
  const auto at = selection_ ? std::find(ids.begin(), ids.end(), *selection_) : ids.end();
  // A selection no longer in view restarts at the front when stepping forward and at the back when
  // stepping backward. Example with [3, 7, 9]: backward from 3 wraps to 9.
  if (at == ids.end()) {
    selection_ = forward ? ids.front() : ids.back();
  } else if (forward) {
    selection_ = at + 1 == ids.end() ? ids.front() : *(at + 1);
  } else {
    selection_ = at == ids.begin() ? ids.back() : *(at - 1);
  }
  return note;
}

std::optional<std::uint64_t> TranscriptBrowser::collapsed_group_at_selection(
    BrowseContext context) const {
  if (!selection_) return std::nullopt;
  const auto group = transcript_view::exploration_group(*context.state.transcript, *selection_);
  // An expanded group returns none, so callers treat the selection as an ordinary entry.
  if (!group || context.layout_cache.folds().expanded_groups().contains(group->first_id)) {
    return std::nullopt;
  }
  return group->first_id;
}

BrowseNote TranscriptBrowser::expand(BrowseContext context) {
  if (!selection_) return BrowseNote::Unchanged;
  if (const auto first = collapsed_group_at_selection(context)) {
    context.layout_cache.folds().expand_group(*first);
    // The selection moves onto the group's first entry, the id the group is keyed by.
    selection_ = first;
  } else {
    context.layout_cache.folds().expand_entry(*selection_);
  }
  return BrowseNote::Hint;
}

BrowseNote TranscriptBrowser::collapse(BrowseContext context) {
  if (!selection_) return BrowseNote::Unchanged;
  FoldState& folds = context.layout_cache.folds();
  // An expanded entry collapses first. Only when the selection is not an expanded entry does its
  // exploration group collapse, and the selection moves to the group's first id. With neither, the
  // result is still `Hint`.
  if (folds.expanded_entries().contains(*selection_)) {
    folds.collapse_entry(*selection_);
  } else if (const auto group =
                 transcript_view::exploration_group(*context.state.transcript, *selection_)) {
    folds.collapse_group(group->first_id);
    selection_ = group->first_id;
  }
  return BrowseNote::Hint;
}

BrowseNote TranscriptBrowser::keep_in_view(BrowseContext context) {
  // While the detail viewer is open, the selection stays where it is, even if scrolled out of
  // view.
  if (!selection_ || context.overlays.contains<DetailView>()) return BrowseNote::Unchanged;
  const std::vector<std::uint64_t> ids = rows_in_view(context);
  if (std::find(ids.begin(), ids.end(), *selection_) != ids.end()) return BrowseNote::Unchanged;
  if (ids.empty()) {
    selection_.reset();
    return BrowseNote::NoFoldableRow;
  }
  // A selection that scrolled out of view moves to the last foldable row still shown.
  selection_ = ids.back();
  return BrowseNote::Hint;
}

BrowseNote TranscriptBrowser::open_detail(BrowseContext context) {
  if (!selection_) return BrowseNote::Unchanged;
  // The viewer gets the selected id and the retained rows. `Cleared` is returned once it opens;
  // with no retained detail the selection is only checked against the view.
  if (const ToolDetail* detail = context.state.retained_detail(*selection_)) {
    context.overlays.open<DetailView>().open(*selection_, detail->rows);
    return BrowseNote::Cleared;
  }
  return keep_in_view(context);
}

BrowseOutcome TranscriptBrowser::handle_key(const term::KeyEvent& key, BrowseContext context) {
  const term::Key code = key.code.key;
  // With no selection, `selected` is 0, but `on_entry` is then false, so only `expand` runs, and
  // it returns `Unchanged`.
  if (code == term::Key::Enter || is_space_key(key)) {
    const std::uint64_t selected = selection_.value_or(0);
    // A collapsed group expands; an entry asks for its exact detail, else shows the retained one,
    // else expands.
    const bool on_entry = selection_ && !collapsed_group_at_selection(context);
    // An exact-detail fetch is returned to the owner before anything changes locally. The retained
    // detail is shown only when no fetch can be made.
    if (on_entry && context.state.transcript->can_request_exact_detail(selected)) {
      return {BrowseNote::Unchanged,
              BrowseRequest{BrowseRequest::Kind::ExactDetail, Action::RequestExactDetail{selected}},
              false};
    }
    if (on_entry && context.state.retained_detail(selected) != nullptr) {
      return noting(open_detail(context));
    }
    return noting(expand(context));
  }
  if (code == term::Key::Right) return noting(expand(context));
  if (code == term::Key::Left) return noting(collapse(context));
  // Tab steps forward unless Shift is held; BackTab always steps backward.
  if (code == term::Key::Tab || code == term::Key::BackTab) {
    return noting(
        step(code == term::Key::Tab && !term::contains(key.modifiers, term::KeyModifiers::Shift),
             context));
  }
  if (code == term::Key::Esc) {
    selection_.reset();
    return noting(BrowseNote::Cleared);
  }
  // While browsing, the browse binding steps forward like Tab rather than restarting.
  if (context.bindings.action_for_key(key) == BindingAction::TranscriptBrowse) {
    return noting(step(true, context));
  }
  if (const auto command = navigation_scroll(key, context.bindings)) {
    // `follow_view` is true even when no request comes back, so the owner moves the selection into
    // the scrolled view.
    return {BrowseNote::Unchanged, scroll(*command, context), true};
  }
  // A default outcome: note `Unchanged`, no request, no view following.
  return {};
}

}  // namespace nimb::tui
