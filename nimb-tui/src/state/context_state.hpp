// What the client keeps about the model context: the statistics request in flight, the
// automatic-compaction request and the reason of a compaction in progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimb/protocol/reports.hpp"

namespace nimb::tui {

// The statistics report accepted for one context generation.
using ContextReport = protocol::SessionStats;

// The `get_session_stats` in flight.
struct StatsRequest {
  std::string command_id;
  // The persisted session id it was asked for, else the history's session id, else none.
  std::optional<std::string> session_key;
  std::uint64_t generation = 0;  // `context_generation` when it was issued
  std::optional<ContextReport> report;
  bool duplicate = false;        // a second report arrived
  bool refresh_history = false;  // read the latest history page again afterwards

  bool operator==(const StatsRequest&) const = default;
};

// The automatic-compaction `configure` in flight.
struct AutoCompactionRequest {
  std::string command_id;
  bool enabled = false;  // the requested value

  bool operator==(const AutoCompactionRequest&) const = default;
};

// Reason of the compaction in progress; the numbers are those of `compaction_kind`.
enum class CompactionKind : std::uint8_t { Manual = 0, Threshold = 1, Overflow = 2, None = 3 };

}  // namespace nimb::tui
