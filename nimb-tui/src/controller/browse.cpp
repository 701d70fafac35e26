// The App's side of the transcript view: the browser's notes on the status line, and the history
// and exact-detail requests its keys ask for, checked by the dry run before they go.
#include <utility>

#include "controller/app.hpp"
#include "controller/transcript_browser.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kBrowseHint =
    "Browse: Tab select · Right expand · Left collapse · Enter details · Esc prompt";
constexpr std::string_view kNoFoldableRow = "No foldable transcript row is in view.";

// Names the request in the dry run's refusal text; any kind other than History is called an exact
// detail request.
std::string_view request_label(BrowseRequest::Kind kind) {
  return kind == BrowseRequest::Kind::History ? "history request" : "exact detail request";
}

}  // namespace

// Gathers the App's state, scroll position, layout cache, overlays and key bindings that the
// browser works from on each call.
BrowseContext App::browse_context() { return {state, scroll, layout_cache, overlays, keybindings}; }

// Unchanged leaves the status line as it is, so a refusal message set just before survives a key
// that has nothing new to say.
void App::note_browse(BrowseNote note) {
  switch (note) {
    case BrowseNote::Hint:
      set_status(kBrowseHint);
      break;
    case BrowseNote::NoFoldableRow:
      set_status(kNoFoldableRow);
      break;
    case BrowseNote::Cleared:
      clear_status();
      break;
    case BrowseNote::Unchanged:
      break;
  }
}

// True means refused: the dry run found a frame over the limit and its message is now on the
// status line. False means the request fits. Errors from the dry run pass through unchanged.
std::expected<bool, FrontendError> App::refuse_browse_request(const BrowseRequest& request) {
  auto refusal = preflight_action(request.action, request_label(request.kind));
  if (!refusal) return std::unexpected(std::move(refusal.error()));
  if (!*refusal) return false;
  // A scroll that waits for a page nobody asked for would never finish.
  if (request.kind == BrowseRequest::Kind::History) browser.drop_pending_scroll();
  set_status(**refusal);
  return true;
}

// Returns true only when applying the action reports a quit; a refused request gives false, so the
// caller keeps running.
std::expected<bool, FrontendError> App::send_browse_request(BrowseRequest request) {
  auto refused = refuse_browse_request(request);
  if (!refused) return refused;
  if (*refused) return false;
  return apply_action(std::move(request.action));
}

// When the browser needs no request for this scroll, the view was moved locally and nothing is
// sent.
std::expected<bool, FrontendError> App::scroll_transcript(ScrollCommand command) {
  auto request = browser.scroll(command, browse_context());
  if (!request) return false;
  return send_browse_request(std::move(*request));
}

void App::keep_browse_selection_in_view() { note_browse(browser.keep_in_view(browse_context())); }

// An error or a quit from the request returns at once; otherwise the selection is still brought
// into view when the outcome asks for it.
std::expected<bool, FrontendError> App::handle_browse_key(const term::KeyEvent& key) {
  BrowseOutcome outcome = browser.handle_key(key, browse_context());
  note_browse(outcome.note);
  if (outcome.request) {
    auto sent = send_browse_request(std::move(*outcome.request));
    if (!sent || *sent) return sent;
  }
  if (outcome.follow_view) keep_browse_selection_in_view();
  return false;
}

// Reduces the next history page request without running it and hands its effects back, so
// App::apply runs them itself. A refused request yields no effects, which ends the pull.
std::expected<Effects, FrontendError> App::continue_history_pull() {
  auto request = browser.next_history_pull(state, scroll);
  if (!request) return Effects{};
  auto refused = refuse_browse_request(*request);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) return Effects{};
  auto reduced = reducer::reduce(state, std::move(request->action), command_counter);
  if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
  return std::move(*reduced);
}

}  // namespace nimb::tui
