// What the controller does to the transcript view: scrolling from the navigation bindings, pulling
// older or newer history when a scroll runs past the loaded part and finishing that scroll when
// the page arrives, and browse mode over the foldable rows in view with the detail viewer.
#include <algorithm>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "controller/command_sink.hpp"
#include "nimb/protocol/fatal.hpp"
#include "render/exploration_group.hpp"
#include "screen/transcript_area.hpp"
#include "state/reducer.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kBrowseHint =
    "Browse: Tab select · Right expand · Left collapse · Enter details · Esc prompt";
constexpr std::string_view kNoFoldableRow = "No foldable transcript row is in view.";
constexpr std::string_view kHistoryLabel = "history request";

enum class HistoryPull : std::uint8_t { None, Projection, Before, After };

// A row the user may fold or open: card rows, group summaries and card bodies, never a line of
// thinking text.
bool foldable(const TranscriptRow& row) {
  const auto kind = static_cast<std::uint8_t>(row.kind);
  return row.anchor.kind != RowAnchorKind::ThinkingLine &&
         kind >= static_cast<std::uint8_t>(RowKind::Thinking) &&
         kind <= static_cast<std::uint8_t>(RowKind::CardNotice);
}

Action history_action(HistoryPull pull) {
  switch (pull) {
    case HistoryPull::Projection:
      return Action::ContinueHistoryProjection{};
    case HistoryPull::Before:
      return Action::HistoryBefore{};
    default:
      return Action::HistoryAfter{};
  }
}

// The direction of the history request in flight: true up, false down, none for neither.
std::optional<bool> pending_direction(const AppState& state) {
  if (!state.history_request) return std::nullopt;
  switch (state.history_request->kind()) {
    case HistoryRequestKind::Projection:
    case HistoryRequestKind::Before:
      return true;
    case HistoryRequestKind::After:
      return false;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<ScrollCommand> App::navigation_scroll(const term::KeyEvent& key) const {
  const auto action = keybindings.action_for_key(key);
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

std::expected<bool, FrontendError> App::handle_navigation_key(const term::KeyEvent& key) {
  const auto command = navigation_scroll(key);
  if (!command) protocol::fatal("navigation key is prefiltered");
  return scroll_transcript(*command);
}

std::expected<bool, FrontendError> App::scroll_transcript(ScrollCommand command) {
  const std::optional<PendingHistoryScroll> taken = std::exchange(pending_history_scroll, {});
  const Transcript& transcript = *state.transcript;
  const bool newer = state.history.newer_history;
  const ScrollOutcome outcome =
      transcript_view::scroll(scroll, command.kind, command.lines, transcript, layout_cache, newer);

  HistoryPull pull = HistoryPull::None;
  const bool upward = command.kind == ScrollKind::PageUp || command.kind == ScrollKind::Home ||
                      (command.kind == ScrollKind::Lines && command.lines < 0);
  const bool downward = command.kind == ScrollKind::PageDown ||
                        (command.kind == ScrollKind::Lines && command.lines > 0);
  if (upward) {
    if (transcript_view::history_boundary_in_view(scroll, transcript, layout_cache)) {
      pull = HistoryPull::Projection;
    } else if (transcript_view::reaches_top(scroll, transcript, layout_cache)) {
      pull = HistoryPull::Before;
    }
  } else if (downward) {
    if (newer && outcome.shortfall() > 0) pull = HistoryPull::After;
  } else if (command.kind == ScrollKind::Tail && newer) {
    pull = HistoryPull::After;
  }
  if (pull == HistoryPull::None) return false;

  const bool older = pull != HistoryPull::After;
  const bool boundary = pull == HistoryPull::Projection;
  const std::optional<bool> in_flight = pending_direction(state);
  const bool same_pending = in_flight == older;
  const bool other_pending = in_flight.has_value() && *in_flight != older;

  if (!other_pending) {
    if (command.kind == ScrollKind::Home) {
      pending_history_scroll = PendingHistoryScroll{PendingHistoryScroll::Mode::Top, 0,
                                                    outcome.generation, older, boundary};
    } else {
      std::uint64_t rows = outcome.shortfall();
      if (taken && taken->mode == PendingHistoryScroll::Mode::Rows && taken->older == older) {
        rows = tool_cards::saturating_add(rows, taken->rows);
      }
      if (rows > 0 || boundary) {
        pending_history_scroll = PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, rows,
                                                      outcome.generation, older, boundary};
      }
    }
    if (same_pending) return false;
  }

  const Action action = history_action(pull);
  auto refusal = preflight_action(action, kHistoryLabel);
  if (!refusal) return std::unexpected(std::move(refusal.error()));
  if (*refusal) {
    pending_history_scroll.reset();
    set_status(**refusal);
    return false;
  }
  return apply_action(history_action(pull));
}

void App::resume_history_scroll(HistoryPageDirection direction) {
  if (direction == HistoryPageDirection::None || !pending_history_scroll) return;
  if (pending_history_scroll->older != (direction == HistoryPageDirection::Older)) return;
  const PendingHistoryScroll pending = *std::exchange(pending_history_scroll, {});
  if (pending.generation != scroll.generation) return;
  const Transcript& transcript = *state.transcript;
  const bool newer = state.history.newer_history;

  if (pending.mode == PendingHistoryScroll::Mode::Top) {
    transcript_view::scroll(scroll, ScrollKind::Home, 0, transcript, layout_cache, newer);
    return;
  }
  if (pending.older) {
    const std::uint64_t moved =
        transcript_view::scroll_up(scroll, pending.rows, transcript, layout_cache);
    const std::uint64_t left = pending.rows - std::min(moved, pending.rows);
    const bool more = state.history.before_cursor.has_value() ||
                      (pending.boundary && transcript.history_source().has_value());
    if (left > 0 && more) {
      pending_history_scroll = PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, left,
                                                    pending.generation, true, pending.boundary};
    }
    return;
  }
  const std::uint64_t moved =
      transcript_view::scroll_down(scroll, pending.rows, !newer, transcript, layout_cache);
  const std::uint64_t left = pending.rows - std::min(moved, pending.rows);
  if (left > 0 && newer) {
    pending_history_scroll = PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, left,
                                                  pending.generation, false, pending.boundary};
  }
}

std::expected<Effects, FrontendError> App::continue_history_pull() {
  if (!pending_history_scroll) return Effects{};
  const PendingHistoryScroll pending = *pending_history_scroll;
  const bool projection_left = state.transcript->history_source().has_value();
  const bool current = pending.generation == scroll.generation;
  bool go = false;
  if (pending.older) {
    go = current &&
         (state.history.before_cursor.has_value() || (pending.boundary && projection_left));
  } else {
    go = current && state.history.newer_history;
  }
  if (!go) {
    pending_history_scroll.reset();
    return Effects{};
  }
  if (state.history_request) {
    const HistoryRequestKind kind = state.history_request->kind();
    if (kind == HistoryRequestKind::Projection || kind == HistoryRequestKind::Before ||
        kind == HistoryRequestKind::After) {
      return Effects{};
    }
  }
  const HistoryPull pull = pending.boundary && projection_left ? HistoryPull::Projection
                           : pending.older                     ? HistoryPull::Before
                                                               : HistoryPull::After;
  auto refusal = preflight_action(history_action(pull), kHistoryLabel);
  if (!refusal) return std::unexpected(std::move(refusal.error()));
  if (*refusal) {
    pending_history_scroll.reset();
    set_status(**refusal);
    return Effects{};
  }
  auto reduced = reducer::reduce(state, history_action(pull), command_counter);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  return std::move(*reduced);
}

std::vector<std::uint64_t> App::browse_rows_in_view() {
  std::vector<std::uint64_t> ids;
  for (const TranscriptRow& row : ui::rows_on_screen(state, scroll, layout_cache)) {
    if (foldable(row) && std::find(ids.begin(), ids.end(), row.anchor.entry_id) == ids.end()) {
      ids.push_back(row.anchor.entry_id);
    }
  }
  return ids;
}

std::vector<std::uint64_t> App::rows_to_browse() {
  std::vector<std::uint64_t> ids = browse_rows_in_view();
  if (ids.empty()) {
    browse_selection.reset();
    set_status(kNoFoldableRow);
  }
  return ids;
}

void App::begin_browse() {
  if (state.decision_pending()) return;
  const std::vector<std::uint64_t> ids = rows_to_browse();
  if (ids.empty()) return;
  const auto at =
      browse_selection ? std::find(ids.begin(), ids.end(), *browse_selection) : ids.end();
  browse_selection = at == ids.end() ? ids.back() : (at + 1 == ids.end() ? ids.front() : *(at + 1));
  set_status(kBrowseHint);
}

void App::browse_step(bool forward) {
  const std::vector<std::uint64_t> ids = rows_to_browse();
  if (ids.empty()) return;
  const auto at =
      browse_selection ? std::find(ids.begin(), ids.end(), *browse_selection) : ids.end();
  if (at == ids.end()) {
    browse_selection = forward ? ids.front() : ids.back();
  } else if (forward) {
    browse_selection = at + 1 == ids.end() ? ids.front() : *(at + 1);
  } else {
    browse_selection = at == ids.begin() ? ids.back() : *(at - 1);
  }
}

std::optional<std::uint64_t> App::collapsed_group_at_selection() const {
  if (!browse_selection) return std::nullopt;
  const auto group = transcript_view::exploration_group(*state.transcript, *browse_selection);
  if (!group || layout_cache.folds().expanded_groups().contains(group->first_id))
    return std::nullopt;
  return group->first_id;
}

void App::browse_expand() {
  if (!browse_selection) return;
  if (const auto first = collapsed_group_at_selection()) {
    layout_cache.folds().expand_group(*first);
    browse_selection = first;
  } else {
    layout_cache.folds().expand_entry(*browse_selection);
  }
  set_status(kBrowseHint);
}

void App::browse_collapse() {
  if (!browse_selection) return;
  if (layout_cache.folds().expanded_entries().contains(*browse_selection)) {
    layout_cache.folds().collapse_entry(*browse_selection);
  } else if (const auto group =
                 transcript_view::exploration_group(*state.transcript, *browse_selection)) {
    layout_cache.folds().collapse_group(group->first_id);
    browse_selection = group->first_id;
  }
  set_status(kBrowseHint);
}

void App::keep_browse_selection_in_view() {
  if (!browse_selection || overlays.contains<DetailView>()) return;
  const std::vector<std::uint64_t> ids = browse_rows_in_view();
  if (std::find(ids.begin(), ids.end(), *browse_selection) != ids.end()) return;
  if (ids.empty()) {
    browse_selection.reset();
    set_status(kNoFoldableRow);
    return;
  }
  browse_selection = ids.back();
  set_status(kBrowseHint);
}

bool App::exact_detail_requested(std::uint64_t entry_id) const {
  if (!state.history_request) return false;
  const auto* exact = std::get_if<HistoryRequest::ExactDetail>(&state.history_request->request);
  return exact != nullptr && exact->entry_id == entry_id;
}

void App::open_browse_detail() {
  if (!browse_selection) return;
  if (const ToolDetail* detail = state.retained_detail(*browse_selection)) {
    overlays.open<DetailView>().open(*browse_selection, detail->rows);
    clear_status();
    return;
  }
  keep_browse_selection_in_view();
}

std::expected<bool, FrontendError> App::handle_browse_key(const term::KeyEvent& key) {
  const term::Key code = key.code.key;
  if (code == term::Key::Enter || is_space_key(key)) {
    const std::uint64_t selected = browse_selection.value_or(0);
    // A collapsed group expands; an entry asks for its exact detail, else shows the retained one,
    // else expands.
    const bool on_entry = browse_selection && !collapsed_group_at_selection();
    if (on_entry && state.transcript->can_request_exact_detail(selected)) {
      const Action request = Action::RequestExactDetail{selected};
      auto refusal = preflight_action(request, "exact detail request");
      if (!refusal) return std::unexpected(std::move(refusal.error()));
      if (*refusal) {
        set_status(**refusal);
        return false;
      }
      return apply_action(Action::RequestExactDetail{selected});
    } else if (on_entry && state.retained_detail(selected) != nullptr) {
      open_browse_detail();
    } else {
      browse_expand();
    }
    return false;
  }
  if (code == term::Key::Right) {
    browse_expand();
  } else if (code == term::Key::Left) {
    browse_collapse();
  } else if (code == term::Key::Tab || code == term::Key::BackTab) {
    browse_step(code == term::Key::Tab &&
                !term::contains(key.modifiers, term::KeyModifiers::Shift));
  } else if (code == term::Key::Esc) {
    browse_selection.reset();
    clear_status();
  } else if (keybindings.action_for_key(key) == BindingAction::TranscriptBrowse) {
    browse_step(true);
  } else if (navigation_scroll(key)) {
    auto scrolled = handle_navigation_key(key);
    if (!scrolled || *scrolled) return scrolled;
    keep_browse_selection_in_view();
  }
  return false;
}

}  // namespace nimb::tui
