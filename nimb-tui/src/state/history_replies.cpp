// The history request in flight meets its page and its finish.
#include "state/history_replies.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "state/effect_lists.hpp"
#include "state/session_replies.hpp"
#include "state/session_switch.hpp"
#include "state/status_text.hpp"
#include "transcript/recovery.hpp"

namespace nimb::tui::reducer {
namespace {

// A linear scan; page and pager id lists are compared this way.
bool contains(std::span<const std::string> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The effects of a before or after page merged into the pager: the direction it grew in, then a
// redraw.
Effects applied(HistoryPageDirection direction) {
  Effects effects;
  effects.emplace_back(Effect::HistoryPageApplied{direction});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

// Applies a complete answer by the kind of its request.
struct Completion {
  AppState& state;
  const HistoryRequest& request;
  // A reference so the visitors can move members out of the page; complete() has already detached
  // it from the request.
  MessagesPage& page;
  hydration_profile::StageTimer timer;

  // The page replaces the loaded history only when its session and, without live work, its active
  // leaf match the pager's; the views are reset because the transcript is replaced.
  Effects operator()(const HistoryRequest::Latest& /*kind*/) const {
    if (!history_page_matches(state.history, page, request.live_work)) {
      return history_failure_effects(kLatestElsewhereText);
    }
    install_history(state, std::move(page), timer);
    Effects effects;
    effects.emplace_back(Effect::ResetTranscriptViews{});
    effects.emplace_back(Effect::Redraw{});
    return effects;
  }

  // Only the session is learned: the page's messages stay out of the transcript.
  Effects operator()(const HistoryRequest::MetadataRefresh& /*kind*/) const {
    if (!page.session) return history_failure_effects(kNoPersistedSessionReportedText);
    // The live session takes precedence over the pager's; when one is known, a page of another
    // session is refused, and when none is known any session is accepted.
    const std::optional<SessionRef>& known = state.session ? state.session : state.history.session;
    if (known && !same_session(*known, *page.session)) {
      return history_failure_effects(kAnotherPersistedSessionText);
    }
    SessionRef session = std::move(*page.session);
    // The reported session keeps the known session's name, or none when no session was known.
    session.name = known ? known->name : std::nullopt;
    state.history_session_id = session.session_id;
    state.session = session;
    state.history.session = std::move(session);
    state.history.active_leaf_id = std::move(page.active_leaf_id);
    return redraw();
  }

  // Older entries go to the front of both the transcript (index 0) and the pager's id list, and
  // the before cursor moves to the page's next one.
  Effects operator()(const HistoryRequest::Before& kind) const {
    if (!fits_beside_loaded(kind.cursor)) return history_failure_effects(kStaleHistoryPageText);
    // The pager is changed only after the transcript accepts the page, so a refused merge leaves
    // the pager as it was.
    if (!Transcript::make_mut(state.transcript).insert_history_entries(*page.transcript, 0)) {
      return history_failure_effects(kUnmergeableHistoryPageText);
    }
    HistoryPager& history = state.history;
    history.active_leaf_id = std::move(page.active_leaf_id);
    std::vector<std::string>& entries = history.entries.mut();
    entries.insert(entries.begin(), page.entry_ids.begin(), page.entry_ids.end());
    history.before_cursor = std::move(page.next_before_entry_id);
    // The index covers both pager ids and the transcript's persisted ids, so it is rebuilt after
    // the ids change, and detail whose entry is gone is dropped.
    rebuild_history_index(state);
    drop_stale_exact_detail(state);
    return applied(HistoryPageDirection::Older);
  }

  Effects operator()(const HistoryRequest::After& kind) const {
    if (!fits_beside_loaded(kind.cursor)) return history_failure_effects(kStaleHistoryPageText);
    if (!Transcript::make_mut(state.transcript).append_history_entries(*page.transcript)) {
      return history_failure_effects(kUnmergeableHistoryPageText);
    }
    HistoryPager& history = state.history;
    history.active_leaf_id = std::move(page.active_leaf_id);
    std::vector<std::string>& entries = history.entries.mut();
    entries.insert(entries.end(), page.entry_ids.begin(), page.entry_ids.end());
    history.after_cursor = std::move(page.next_after_entry_id);
    // A page without a next after-cursor marks that no newer history is left.
    history.newer_history = history.after_cursor.has_value();
    rebuild_history_index(state);
    drop_stale_exact_detail(state);
    return applied(HistoryPageDirection::Newer);
  }

  Effects operator()(const HistoryRequest::ExactDetail& kind) const {
    const Transcript& transcript = *state.transcript;
    const auto persisted = transcript.persisted_entry_id(kind.entry_id);
    // Every check must hold: the page matches the pager, holds exactly the asked persisted id, the
    // transcript entry still maps to that id, and detail can still be requested for it.
    if (!history_page_matches(state.history, page, request.live_work) ||
        page.entry_ids.size() != 1 || page.entry_ids.front() != kind.persisted_entry_id ||
        !persisted || *persisted != kind.persisted_entry_id ||
        !transcript.can_request_exact_detail(kind.entry_id)) {
      return history_failure_effects(kExactDetailMismatchText);
    }
    if (!page.exact_result) return history_failure_effects(kNoToolDetailText);
    auto detail = transcript.tool_detail(kind.entry_id, *page.exact_result);
    if (!detail) return history_failure_effects(kToolDetailUnavailableText);
    state.history.active_leaf_id = std::move(page.active_leaf_id);
    // Kept with its entry id so drop_stale_exact_detail can discard it once that entry leaves the
    // transcript.
    state.history.exact_detail = RetainedExactDetail{std::move(*detail), kind.entry_id};
    return effects_of(Effect::OpenExactDetail{kind.entry_id}, Effect::Redraw{});
  }

  Effects operator()(const HistoryRequest::Projection& kind) const {
    // The page must answer the transcript's pending history source before anything is merged.
    if (!projection_page_fits(kind.source)) return history_failure_effects(kProjectionChangedText);
    return merge_projection(kind.source);
  }

  // A before or after page of the loaded session, not empty, and new to the pager.
  bool fits_beside_loaded(std::string_view cursor) const {
    // A page that repeats the cursor or any already indexed id is refused as stale, as is an empty
    // one.
    return history_page_matches(state.history, page, request.live_work) &&
           !page.entry_ids.empty() &&
           !page_overlaps_history(page.entry_ids, cursor, *state.history.entry_index);
  }

  bool projection_page_fits(const HistorySource& asked) const {
    if (!history_page_matches(state.history, page, request.live_work)) return false;
    const auto& pending = state.transcript->history_source();
    if (!pending || *pending != asked) return false;
    const std::vector<std::string>& ids = page.entry_ids;
    // Without a page cursor exactly one entry was asked for, so the page must be that entry alone.
    if (!asked.page_cursor) return ids.size() == 1 && ids.front() == asked.first_entry_id;
    // An empty page fits only when the request runs to the session start and no further cursor is
    // given.
    if (ids.empty() && (!asked.to_session_start || page.next_before_entry_id)) return false;
    if (contains(ids, *asked.page_cursor) || contains(ids, asked.first_entry_id)) return false;
    // The next cursor must be the page's first id and differ from the asked cursor: cursor "e5",
    // page ["e3","e4"] and next "e3" fit.
    if (page.next_before_entry_id) {
      return page_cursor_advances(ids, asked.page_cursor, *page.next_before_entry_id);
    }
    // With no next cursor, the page must reach the boundary entry unless the request runs to the
    // session start.
    return contains(ids, asked.boundary_entry_id) || asked.to_session_start;
  }

  Effects merge_projection(const HistorySource& asked) const {
    std::optional<std::string> next_cursor;
    // A single-entry request continues from the page's own first entry; a paged one from the
    // backend's next cursor.
    if (!asked.page_cursor) {
      if (!page.entry_ids.empty()) next_cursor = page.entry_ids.front();
    } else {
      next_cursor = page.next_before_entry_id;
    }
    // Static so the reference passed below stays valid when the page holds no messages.
    static const std::vector<protocol::Json> kNoMessages;
    auto recovered = recovery::recover_live_history(*state.transcript, *page.transcript,
                                                    page.messages ? *page.messages : kNoMessages);
    if (!recovered) {
      std::string text(kRecoveryFailedPrefix);
      text += history_page_error_text(recovered.error());
      return history_failure_effects(text);
    }
    std::optional<std::string> resume;
    // Copied into an owned string before the merge changes the transcript.
    if (const auto id = state.transcript->projection_resume_entry_id()) resume = std::string(*id);
    const auto reanchor = recovery::merge_recovered_history(
        Transcript::make_mut(state.transcript), *recovered, page.entry_ids, next_cursor);

    HistoryPager& history = state.history;
    std::vector<std::string>& entries = history.entries.mut();
    // These facts describe the pager before its ids are rewritten below.
    const bool had_entries = !entries.empty();
    const bool page_holds_oldest = had_entries && contains(page.entry_ids, entries.front());
    const bool cursor_was_oldest = had_entries && asked.page_cursor == entries.front();

    // Where the page goes, found before the pager changes.
    std::size_t position = entries.size();
    // The page goes where the first loaded id that is in the page or equals the cursor was;
    // failing that, at the resume entry (the end when it is not loaded); failing that, at the end.
    const auto in_page = std::find_if(entries.begin(), entries.end(), [&](const std::string& id) {
      return contains(page.entry_ids, id) || asked.page_cursor == id;
    });
    if (in_page != entries.end()) {
      position = static_cast<std::size_t>(in_page - entries.begin());
    } else if (resume) {
      const auto at = std::find(entries.begin(), entries.end(), *resume);
      position = static_cast<std::size_t>(at - entries.begin());
    }
    // Loaded copies of page ids are removed so each id appears once; removal can shorten the list,
    // hence the clamp.
    std::erase_if(entries, [&](const std::string& id) { return contains(page.entry_ids, id); });
    position = std::min(position, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), page.entry_ids.begin(),
                   page.entry_ids.end());

    // With an empty pager only a request that does not extend the loaded range moves the before
    // cursor; otherwise it moves when the page held the oldest id, the request does not extend the
    // range, or its cursor was the oldest id.
    if (!had_entries ? !asked.extends_loaded_range
                     : page_holds_oldest || !asked.extends_loaded_range || cursor_was_oldest) {
      history.before_cursor = std::move(next_cursor);
    }
    history.active_leaf_id = std::move(page.active_leaf_id);
    rebuild_history_index(state);
    drop_stale_exact_detail(state);

    const Effect::HistoryPageApplied applied{HistoryPageDirection::Older};
    if (!reanchor) return effects_of(applied, Effect::Redraw{});
    // The reanchor comes first, so the view anchors before the page is announced.
    return effects_of(Effect::Reanchor{reanchor->first, reanchor->second}, applied,
                      Effect::Redraw{});
  }
};

// The request has ended: it is not put back, and a metadata refresh is no longer owed.
SubReply end_request(AppState& state, const HistoryRequest& request, Effects effects) {
  // The request was already taken out of state; returning without put_back drops it.
  if (request.kind() == HistoryRequestKind::MetadataRefresh) {
    state.metadata_refresh_pending = false;
  }
  return SubReply::taken(std::move(effects));
}

// Reached only once both the page and the finish have arrived; the page is moved out before the
// kind is visited.
SubReply complete(AppState& state, HistoryRequest request, hydration_profile::StageTimer timer) {
  MessagesPage page = std::move(*request.page);
  request.page.reset();
  Effects effects = std::visit(Completion{state, request, page, timer}, request.request);
  return end_request(state, request, std::move(effects));
}

}  // namespace

SubReply apply_history_reply(AppState& state, const ClientEvent& event,
                             hydration_profile::StageTimer timer) {
  // The request is taken out of state first; every path that does not end it goes through
  // put_back, which stores it back with the page or finish flag it gained.
  if (!state.history_request) return SubReply::not_mine();
  HistoryRequest request = std::move(*state.history_request);
  state.history_request.reset();
  const auto put_back = [&](SubReply reply) {
    state.history_request = std::move(request);
    return reply;
  };

  // The page and the finish may arrive in either order; the second to arrive completes the
  // request, and a second page ends it with a duplicate error.
  if (const auto* messages = event.get_if<ClientEvent::Messages>();
      messages != nullptr && messages->command_id == request.command_id) {
    if (request.page) {
      return end_request(state, request, history_failure_effects(kDuplicateHistoryReportText));
    }
    request.page = messages->page;
    if (!request.finished) return put_back(SubReply::taken({}));
    return complete(state, std::move(request), timer);
  }
  if (const auto* failed = event.get_if<ClientEvent::MessagesFailed>();
      failed != nullptr && failed->command_id == request.command_id) {
    // A failure report for this command ends the request at once.
    return end_request(state, request, history_failure_effects(failed->error));
  }
  if (const auto* finished = event.get_if<ClientEvent::CommandFinished>();
      finished != nullptr && finished->command_id == request.command_id &&
      finished->command_type == "get_messages") {
    if (!finished->ok) {
      // A failure with no error text is shown as kBackendReportedFailure.
      const std::string error = status_text_or(finished->error, kBackendReportedFailure);
      return end_request(state, request, history_failure_effects(error));
    }
    request.finished = true;
    if (!request.page) return put_back(SubReply::taken({}));
    return complete(state, std::move(request), timer);
  }
  // Events of other commands leave the request in place untouched.
  return put_back(SubReply::not_mine());
}

bool history_page_matches(const HistoryPager& history, const MessagesPage& page, bool live_work) {
  // Both sides must have a session or neither; live work skips the active-leaf comparison.
  if (history.session.has_value() != page.session.has_value()) return false;
  if (history.session && !same_session(*history.session, *page.session)) return false;
  return live_work || history.active_leaf_id == page.active_leaf_id;
}

bool page_overlaps_history(std::span<const std::string> entry_ids, std::string_view cursor,
                           const EntryIdSet& index) {
  // True when any page id equals the cursor or is already indexed.
  return std::any_of(entry_ids.begin(), entry_ids.end(),
                     [&](const std::string& id) { return id == cursor || index.contains(id); });
}

bool page_cursor_advances(std::span<const std::string> entry_ids,
                          const std::optional<std::string>& cursor,
                          std::string_view next_before_entry_id) {
  return !entry_ids.empty() && entry_ids.front() == next_before_entry_id &&
         cursor != next_before_entry_id;
}

void rebuild_history_index(AppState& state) {
  // Rebuilt from scratch: the pager's ids followed by every persisted id of each transcript entry.
  std::vector<std::string> ids = *state.history.entries;
  for (const TranscriptEntry& entry : state.transcript->entries()) {
    ids.insert(ids.end(), entry.persisted_entry_ids.begin(), entry.persisted_entry_ids.end());
  }
  state.history.entry_index = EntryIdSet(std::move(ids));
}

void drop_stale_exact_detail(AppState& state) {
  const auto& detail = state.history.exact_detail;
  // Dropped only when its entry is no longer in the transcript.
  if (detail && state.transcript->entry(detail->entry_id) == nullptr) {
    state.history.exact_detail.reset();
  }
}

Effects history_failure_effects(std::string_view text) {
  // Every history failure sets a prefixed status, clears any pending history scroll and redraws.
  std::string status(kHistoryFailurePrefix);
  status += text;
  Effects effects;
  effects.emplace_back(Effect::SetStatus{status_text(status)});
  effects.emplace_back(Effect::ClearPendingHistoryScroll{});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

}  // namespace nimb::tui::reducer
