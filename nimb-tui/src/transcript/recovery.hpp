// Recovery of the live part of a session from its persisted history: a projected page repaired
// where the live transcript already shows part of a process, then merged into the live transcript,
// newest entry first, each recovered entry either merged into the live entry it stands for or
// inserted where it belongs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "transcript/history.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui::recovery {

// The field a refusal names when a partly known process has no message left to rebuild it from.
inline constexpr std::string_view kProcessFragmentsField = "recovery process fragments";

// The page's entries, each process card the live transcript knows only in part replaced by the
// projection of the messages it does not know.
std::expected<Transcript, HistoryPageError> recover_live_history(
    const Transcript& live, const Transcript& projected, std::span<const protocol::Json> messages);

// Merges recovered entries into the live transcript and advances or completes the recovery in its
// `history_source`. Returns the first recovery marker and the entry that followed it before the
// merge, for keeping the view in place; nothing, and no change, without a recovery in progress.
std::optional<std::pair<std::uint64_t, std::uint64_t>> merge_recovered_history(
    Transcript& live, const Transcript& recovered, std::span<const std::string> page_entry_ids,
    std::optional<std::string> next_cursor);

// Whether the recovered entry stands for the live one.
bool entries_match(const TranscriptEntry& live, const TranscriptEntry& recovered);

// The names, in order, that the live entry lists neither as persisted ids nor as origins.
std::vector<std::string> unlisted_names(std::span<const std::string> names,
                                        const TranscriptEntry& live);

// Whether some persisted id or origin of the live entry is a persisted id of the recovered one.
bool any_name_listed(const TranscriptEntry& live, const TranscriptEntry& recovered);

}  // namespace nimb::tui::recovery
