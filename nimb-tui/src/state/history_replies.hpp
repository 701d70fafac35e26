// The answers to the history pager's requests: the page and the command's finish, in either
// order, applied by the kind of request once both are in; every failure ends the request with one
// status text and leaves the transcript and the pager as they were.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/hydration_profile.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/history_state.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer {

inline constexpr std::string_view kHistoryFailurePrefix = "Session history request failed: ";
inline constexpr std::string_view kDuplicateHistoryReportText = "duplicate history report";
inline constexpr std::string_view kLatestElsewhereText =
    "latest history belongs to another session or branch";
inline constexpr std::string_view kNoPersistedSessionReportedText =
    "completed prompt did not report its persisted session";
inline constexpr std::string_view kAnotherPersistedSessionText =
    "completed prompt reported another persisted session";
inline constexpr std::string_view kStaleHistoryPageText =
    "stale, duplicate, or malformed history page";
inline constexpr std::string_view kUnmergeableHistoryPageText =
    "history page cannot be merged safely";
inline constexpr std::string_view kExactDetailMismatchText =
    "exact detail did not match the selected row";
inline constexpr std::string_view kNoToolDetailText = "selected persisted row has no tool detail";
inline constexpr std::string_view kToolDetailUnavailableText =
    "selected tool detail is unavailable";
inline constexpr std::string_view kProjectionChangedText =
    "live history changed or its durable page is unavailable; scroll up to retry";
inline constexpr std::string_view kRecoveryFailedPrefix = "live history could not be recovered: ";

// Takes the page, its projection failure and the finish of the history request in flight. Never
// refuses.
// A latest page is installed as a stage on `timer`.
SubReply apply_history_reply(AppState& state, const ClientEvent& event,
                             hydration_profile::StageTimer timer);

// The page belongs to the loaded history's session and, unless live work may have moved it, its
// active leaf.
bool history_page_matches(const HistoryPager& history, const MessagesPage& page, bool live_work);
// Some page entry is the cursor or is loaded already.
bool page_overlaps_history(std::span<const std::string> entry_ids, std::string_view cursor,
                           const EntryIdSet& index);
// The page moves the projection on: it starts at its own older cursor, which is not the one asked.
bool page_cursor_advances(std::span<const std::string> entry_ids,
                          const std::optional<std::string>& cursor,
                          std::string_view next_before_entry_id);
// The index becomes every persisted id the transcript's entries and the pager hold.
void rebuild_history_index(AppState& state);
// Forgets an exact detail whose transcript entry is gone.
void drop_stale_exact_detail(AppState& state);
// "Session history request failed: " and the text, the pending history scroll dropped, a redraw.
Effects history_failure_effects(std::string_view text);

}  // namespace nimb::tui::reducer
