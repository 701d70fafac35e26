// Reading the context budget and compaction reports, and their projections.
#include "nimb/protocol/reports/context.hpp"

#include "report_reading.hpp"

namespace nimb::protocol {

using report_reading::member;

ReportResult<ContextEstimate> ContextEstimate::deserialize_from_value(const Json& value) {
  using R = ContextEstimate;
  // The table is static constexpr, so it is built once and shared by every call. The count in
  // Fields must stay equal to the number of rows listed whenever a field is added or removed.
  static constexpr report_reading::Fields<R, 1> fields{{
      {"total_tokens", false, member<&R::total_tokens>},
  }};
  // The shared record reader fills each listed member from its wire key. It uses the name
  // "ContextEstimate" to label this record in the result it reports.
  return report_reading::read_record(value, "ContextEstimate", fields);
}

ReportResult<ContextBudget> ContextBudget::deserialize_from_value(const Json& value) {
  using R = ContextBudget;
  // Each row maps a wire key to a member through member<>. The boolean is set only on
  // observed_tokens, effective_tokens and context_window, and read_record decides what that flag
  // does.
  static constexpr report_reading::Fields<R, 7> fields{{
      {"estimate", false, member<&R::estimate>},
      {"observed_tokens", true, member<&R::observed_tokens>},
      {"observed_is_current", false, member<&R::observed_is_current>},
      {"effective_tokens", true, member<&R::effective_tokens>},
      {"accounting_method", false, member<&R::accounting_method>},
      {"context_window", true, member<&R::context_window>},
      {"reserve_tokens", false, member<&R::reserve_tokens>},
  }};
  return report_reading::read_record(value, "ContextBudget", fields);
}

// The optional form does not use the field table. It goes through the generic wire reader for
// std::optional<ContextBudget>, so how an absent budget is treated is up to that reader.
ReportResult<std::optional<ContextBudget>> ContextBudget::deserialize_option_from_value(
    const Json& value) {
  return wire::read_value<std::optional<ContextBudget>>(value);
}

ReportResult<ContextEstimated> ContextEstimated::deserialize_from_value(const Json& value) {
  using R = ContextEstimated;
  // The flag is set on model alone. budget is a whole ContextBudget, read through the same
  // member<> mapping as the scalar rows.
  static constexpr report_reading::Fields<R, 3> fields{{
      {"provider", false, member<&R::provider>},
      {"model", true, member<&R::model>},
      {"budget", false, member<&R::budget>},
  }};
  return report_reading::read_record(value, "ContextEstimated", fields);
}

ReportResult<CompactionStarted> CompactionStarted::deserialize_from_value(const Json& value) {
  using R = CompactionStarted;
  static constexpr report_reading::Fields<R, 3> fields{{
      {"session_id", false, member<&R::session_id>},
      {"reason", false, member<&R::reason>},
      {"trigger_budget", true, member<&R::trigger_budget>},
  }};
  return report_reading::read_record(value, "CompactionStarted", fields);
}

ReportResult<CompactionCompleted> CompactionCompleted::deserialize_from_value(const Json& value) {
  using R = CompactionCompleted;
  // A finished compaction carries seven rows. Only error has its flag set; outcome, both entry
  // counts and will_retry are listed unflagged.
  static constexpr report_reading::Fields<R, 7> fields{{
      {"session_id", false, member<&R::session_id>},
      {"reason", false, member<&R::reason>},
      {"outcome", false, member<&R::outcome>},
      {"replaced_entry_count", false, member<&R::replaced_entry_count>},
      {"retained_entry_count", false, member<&R::retained_entry_count>},
      {"error", true, member<&R::error>},
      {"will_retry", false, member<&R::will_retry>},
  }};
  return report_reading::read_record(value, "CompactionCompleted", fields);
}

ReportResult<CompactionPolicyStatus> CompactionPolicyStatus::deserialize_from_value(
    const Json& value) {
  using R = CompactionPolicyStatus;
  // Only threshold_ineligible_reason is flagged here. The three booleans around it are read
  // unflagged.
  static constexpr report_reading::Fields<R, 4> fields{{
      {"auto_compaction_enabled", false, member<&R::auto_compaction_enabled>},
      {"threshold_eligible", false, member<&R::threshold_eligible>},
      {"threshold_ineligible_reason", true, member<&R::threshold_ineligible_reason>},
      {"overflow_recovery_enabled", false, member<&R::overflow_recovery_enabled>},
  }};
  return report_reading::read_record(value, "CompactionPolicyStatus", fields);
}

std::optional<ContextEstimated> ContextEstimated::from_event(
    const NimbCurrentLiveEventOutput& event) {
  // Projects a live event onto ContextEstimated under the event name "context.estimated". nullptr
  // takes the place of the expected command id that the rpc projections pass, and the empty fourth
  // argument takes the place of a member name such as "catalog".
  return report_reading::project<ContextEstimated>(event, "context.estimated", nullptr, {},
                                                   &deserialize_from_value);
}

std::optional<CompactionStarted> CompactionStarted::from_event(
    const NimbCurrentLiveEventOutput& event) {
  // Same projection shape as ContextEstimated::from_event, keyed on "compaction.started". The
  // result is std::nullopt whenever project does not produce a record.
  return report_reading::project<CompactionStarted>(event, "compaction.started", nullptr, {},
                                                    &deserialize_from_value);
}

std::optional<CompactionCompleted> CompactionCompleted::from_event(
    const NimbCurrentLiveEventOutput& event) {
  // Keyed on "compaction.completed", with no command id and no member name. The record is read by
  // CompactionCompleted's own reader passed as the last argument.
  return report_reading::project<CompactionCompleted>(event, "compaction.completed", nullptr, {},
                                                      &deserialize_from_value);
}

}  // namespace nimb::protocol
