// The client's knowledge of the model context: the statistics of the current context generation,
// the compaction notice, and the requests that refresh or change them (`get_session_stats`, the
// automatic-compaction `configure` and the manual `compact`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer {

// Marks a statistics refresh as wanted unless one is on its way; always one redraw.
Effects request_metadata_refresh(AppState& state);

namespace context {

inline constexpr std::string_view kContextGenerationExhaustedText = "context generation exhausted";
inline constexpr std::string_view kStatsUnavailableText =
    "Context statistics unavailable: missing or mismatched report. Use /context to retry.";
inline constexpr std::string_view kStatsTooLargeText =
    "Context refresh exceeds the negotiated frame limit.";
inline constexpr std::string_view kAutoCompactionBusyRefusal =
    "Wait for the current operation before changing automatic compaction.";
inline constexpr std::string_view kCompactBusyRefusal =
    "Wait for the current operation before compacting.";
inline constexpr std::string_view kCompactNeedsSessionRefusal =
    "Compaction requires an existing persisted session.";
inline constexpr std::string_view kAutoCompactionUnchangedText =
    "Automatic compaction unchanged; input was kept.";

// Forgets the statistics and the compaction notice of the current context and starts a new
// generation, so that an answer still pending for the old one is dropped; a new statistics request
// is wanted.
void invalidate_stats(AppState& state);

// Drops the compaction notice; the figures shown are no longer current.
void clear_notice(AppState& state);

// Whether a statistics request is owed and nothing would make its answer doubtful: the request
// that follows every successful action when this holds.
bool stats_request_owed(const AppState& state) noexcept;

// Issues `get_session_stats` for the current session and context generation. With
// `refresh_history` the latest history page is read again once it settles.
std::expected<Effects, std::string> request_stats(AppState& state, bool refresh_history,
                                                  std::uint64_t& counter);

// Settles the pending statistics request named `command_id`: its report is accepted only for the
// generation and the session it was asked for. Nothing happens for any other id.
std::expected<Effects, std::string> finish_stats_request(AppState& state,
                                                         std::string_view command_id, bool ok,
                                                         const std::optional<std::string>& error,
                                                         std::uint64_t& counter);

// Sends the automatic-compaction `configure` when the client is idle.
std::expected<Effects, std::string> set_auto_compaction(AppState& state, bool enabled,
                                                        std::uint64_t& counter);

// Starts a manual compaction of the persisted session when the client is idle.
std::expected<Effects, std::string> compact(AppState& state,
                                            std::optional<std::string> instructions,
                                            std::uint64_t& counter);

// Whether a compaction event for `session_id` belongs to what runs now: an automatic one to a
// prompt or `init`, a manual one to the user's own compaction.
bool compaction_matches_active(const AppState& state, std::string_view session_id,
                               bool automatic) noexcept;

// Takes statistics reports, context estimates, compaction events and the finishes of this
// module's own requests.
SubReply apply_event(AppState& state, const ClientEvent& event, std::uint64_t& counter);

}  // namespace context
}  // namespace nimb::tui::reducer
