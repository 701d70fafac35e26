// Reading the session statistics and their projection.
#include "nimb/protocol/reports/session_stats.hpp"

#include "report_reading.hpp"

namespace nimb::protocol {

using report_reading::member;

ReportResult<SessionTokenUsage> SessionTokenUsage::deserialize_from_value(const Json& value) {
  using R = SessionTokenUsage;
  // The three main counts are unflagged. The two cache counts carry the flag, which read_record
  // interprets.
  static constexpr report_reading::Fields<R, 5> fields{{
      {"input_tokens", false, member<&R::input_tokens>},
      {"output_tokens", false, member<&R::output_tokens>},
      {"total_tokens", false, member<&R::total_tokens>},
      {"cache_read_input_tokens", true, member<&R::cache_read_input_tokens>},
      {"cache_write_input_tokens", true, member<&R::cache_write_input_tokens>},
  }};
  return report_reading::read_record(value, "SessionTokenUsage", fields);
}

ReportResult<SessionCostSummary> SessionCostSummary::deserialize_from_value(const Json& value) {
  using R = SessionCostSummary;
  // Four cost rows, none flagged. complete sits beside the priced and unpriced record counts, and
  // known_usd holds the summed amount.
  static constexpr report_reading::Fields<R, 4> fields{{
      {"known_usd", false, member<&R::known_usd>},
      {"complete", false, member<&R::complete>},
      {"priced_record_count", false, member<&R::priced_record_count>},
      {"unpriced_record_count", false, member<&R::unpriced_record_count>},
  }};
  return report_reading::read_record(value, "SessionCostSummary", fields);
}

ReportResult<SessionStats> SessionStats::deserialize_from_value(const Json& value) {
  using R = SessionStats;
  // Nests three records: usage, context and cost are unflagged, while compaction is flagged like
  // session_id. Each nested record is read through the same member<> mapping.
  static constexpr report_reading::Fields<R, 7> fields{{
      {"session_id", true, member<&R::session_id>},
      {"active_message_count", false, member<&R::active_message_count>},
      {"compaction_count", false, member<&R::compaction_count>},
      {"usage", false, member<&R::usage>},
      {"context", false, member<&R::context>},
      {"compaction", true, member<&R::compaction>},
      {"cost", false, member<&R::cost>},
  }};
  return report_reading::read_record(value, "SessionStats", fields);
}

std::optional<SessionStats> SessionStats::from_event(const NimbCurrentLiveEventOutput& event,
                                                     std::string_view expected_command_id) {
  // Matches "session.stats" against the caller's command id, then reads the record from the
  // event's "stats" member with SessionStats' own reader.
  return report_reading::project<SessionStats>(event, "session.stats", &expected_command_id,
                                               "stats", &deserialize_from_value);
}

}  // namespace nimb::protocol
