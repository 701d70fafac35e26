// The lifetime usage and active-context statistics of one session ("session.stats").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/reports/common.hpp"
#include "nimb/protocol/reports/context.hpp"

namespace nimb::protocol {

// Provider-reported token counts over the session's lifetime.
struct SessionTokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_write_input_tokens;

  static ReportResult<SessionTokenUsage> deserialize_from_value(const Json& value);
  friend bool operator==(const SessionTokenUsage&, const SessionTokenUsage&) = default;
};

// Cumulative list-price accounting. `known_usd` is the backend's decimal text, kept exactly as
// sent: it is shown, never computed with.
struct SessionCostSummary {
  std::string known_usd;
  bool complete = false;
  std::uint64_t priced_record_count = 0;
  std::uint64_t unpriced_record_count = 0;

  static ReportResult<SessionCostSummary> deserialize_from_value(const Json& value);
  friend bool operator==(const SessionCostSummary&, const SessionCostSummary&) = default;
};

struct SessionStats {
  std::optional<std::string> session_id;
  std::uint64_t active_message_count = 0;
  std::uint64_t compaction_count = 0;
  SessionTokenUsage usage;
  ContextBudget context;
  std::optional<CompactionPolicyStatus> compaction;
  SessionCostSummary cost;

  // None unless `event` is the statistics report answering `expected_command_id` and its statistics
  // read.
  static std::optional<SessionStats> from_event(const NimbCurrentLiveEventOutput& event,
                                                std::string_view expected_command_id);
  static ReportResult<SessionStats> deserialize_from_value(const Json& value);
  friend bool operator==(const SessionStats&, const SessionStats&) = default;
};

}  // namespace nimb::protocol
