// The transcript view's own keys: scrolling from the navigation bindings, the scroll that waits
// for an older or newer history page and finishes when it arrives, and browse mode over the
// foldable rows in view with the detail viewer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "controller/overlay_stack.hpp"
#include "nimb/term/key.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/keybindings.hpp"
#include "state/action.hpp"
#include "state/app_state.hpp"

namespace nimb::tui {

// A scroll that ran past the loaded history and resumes when the page arrives.
struct PendingHistoryScroll {
  enum class Mode : std::uint8_t { Rows = 0, Top = 1 };
  Mode mode = Mode::Rows;
  std::uint64_t rows = 0;        // still to scroll; a saturating sum
  std::uint64_t generation = 0;  // the scroll generation right after the scroll that recorded it
  bool older = false;            // the page lies above
  bool boundary = false;         // it continues the transcript's history projection

  bool operator==(const PendingHistoryScroll&) const = default;
};

// What a navigation key asks of the transcript view: a scroll kind, and lines for `Lines`
// (negative up).
struct ScrollCommand {
  ScrollKind kind = ScrollKind::Lines;
  std::int32_t lines = 0;

  bool operator==(const ScrollCommand&) const = default;
};

// What the transcript's keys may read and change: the session's state, the view's scroll and
// layout, the overlays (the detail viewer opens there) and the bindings.
struct BrowseContext {
  const AppState& state;
  TranscriptScroll& scroll;
  TranscriptLayoutCache& layout_cache;
  OverlayStack& overlays;
  const KeyBindings& bindings;
};

// What the status line says after a browse step.
enum class BrowseNote : std::uint8_t { Unchanged, Hint, NoFoldableRow, Cleared };

// A request a step needs sent; the owner checks it with the dry run, then applies it.
struct BrowseRequest {
  enum class Kind : std::uint8_t { History, ExactDetail };
  Kind kind = Kind::History;
  Action action;
};

// What a key did: the status note, the request to send, and whether the selection must follow a
// view the key scrolled once that request went.
struct BrowseOutcome {
  BrowseNote note = BrowseNote::Unchanged;
  std::optional<BrowseRequest> request;
  bool follow_view = false;
};

// The exact detail of the entry is asked for and its reply has not arrived.
bool exact_detail_requested(const AppState& state, std::uint64_t entry_id);

class TranscriptBrowser {
 public:
  // The selected row's entry while browsing.
  std::optional<std::uint64_t> selection() const { return selection_; }
  void select(std::uint64_t entry_id) { selection_ = entry_id; }
  // Browsing ends.
  void end() { selection_.reset(); }

  // Scrolling.
  const std::optional<PendingHistoryScroll>& pending_scroll() const { return pending_scroll_; }
  // The page a scroll waits for will not come, or no longer scrolls.
  void drop_pending_scroll() { pending_scroll_.reset(); }
  // The scroll command of a navigation binding.
  static std::optional<ScrollCommand> navigation_scroll(const term::KeyEvent& key,
                                                        const KeyBindings& bindings);
  // Scrolls; the history request to send when the scroll ran past the loaded part, unless the
  // same one is already on its way. What the scroll still owes waits for the page.
  std::optional<BrowseRequest> scroll(ScrollCommand command, BrowseContext context);
  // The pending scroll continued after a history page in `direction` was applied.
  void resume(HistoryPageDirection direction, BrowseContext context);
  // The next history request the pending scroll still needs, none while one is on its way; a
  // pending scroll that can no longer go on is dropped.
  std::optional<BrowseRequest> next_history_pull(const AppState& state,
                                                 const TranscriptScroll& scroll);

  // Browsing.
  // The entry ids of the foldable rows in view, in display order.
  static std::vector<std::uint64_t> rows_in_view(BrowseContext context);
  // The browse binding: selects the row after the selection, wrapping, or the last one in view.
  BrowseNote begin(BrowseContext context);
  // Moves the selection onto a foldable row in view, or ends browsing when there is none; not
  // while the detail viewer shows it.
  BrowseNote keep_in_view(BrowseContext context);
  // Opens the detail viewer on the selection's retained detail, else keeps the selection in view.
  BrowseNote open_detail(BrowseContext context);
  // A key of the transcript while a row is selected.
  BrowseOutcome handle_key(const term::KeyEvent& key, BrowseContext context);

  bool operator==(const TranscriptBrowser&) const = default;

 private:
  // The foldable rows in view for a browse step; with none, browsing ends.
  std::vector<std::uint64_t> rows_to_browse(BrowseContext context, BrowseNote& note);
  BrowseNote step(bool forward, BrowseContext context);
  BrowseNote expand(BrowseContext context);
  BrowseNote collapse(BrowseContext context);
  // The first entry of the collapsed exploration group holding the selection.
  std::optional<std::uint64_t> collapsed_group_at_selection(BrowseContext context) const;

  std::optional<std::uint64_t> selection_;
  std::optional<PendingHistoryScroll> pending_scroll_;
};

}  // namespace nimb::tui
