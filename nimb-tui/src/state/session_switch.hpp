// Switching to another session: the old session's state dropped at once, then the new one's
// history read in pages, newest first, projected once after the last page and installed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/hydration_profile.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer_error.hpp"
#include "state/session_state.hpp"
#include "transcript/history.hpp"

namespace nimb::tui::reducer {

inline constexpr std::string_view kMalformedHistoryCursorText =
    "backend returned a malformed history cursor";
inline constexpr std::string_view kHistoryChangedText =
    "history changed or the backend returned a duplicate page";
inline constexpr std::string_view kSessionHydrationLabel = "session history hydration";

// Commits the switch to `target`: the state of the old session goes, the latest page of the new
// one is asked for and a `CommittedSession` waits for it. `label` names the switch in texts.
std::expected<Effects, ReducerError> request_startup_history(
    AppState& state, SessionRef target, std::optional<std::string> restore_text,
    std::string_view label, std::uint64_t& counter);

// Adds `page` to the history gathered so far. The result's page still has an older cursor while
// more pages are needed; once the last one is in, its transcript and entry ids cover every page.
// The projection of the whole history runs as the stage "zarn.final_projection" on `timer`.
std::expected<HistoryBackfill, std::string> merge_history_page(
    std::optional<HistoryBackfill> backfill, MessagesPage page,
    hydration_profile::StageTimer timer = {});

// Makes a finished page the transcript and the loaded history, as the stage
// "zarn.history_install" on `timer`.
void install_history(AppState& state, MessagesPage page, hydration_profile::StageTimer timer = {});

// The status of a committed switch whose history did not load.
Effects fail_session_history(AppState& state, std::string_view session_id, std::string_view label,
                             std::string_view error);

std::string history_page_error_text(const HistoryPageError& error);

}  // namespace nimb::tui::reducer
