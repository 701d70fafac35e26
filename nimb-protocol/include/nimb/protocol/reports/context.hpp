// The context budget before a provider request, and the start and end of a history compaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/reports/common.hpp"

namespace nimb::protocol {

// The enumerator order must match kNames in the EnumInfo specialisation below. wire_text indexes
// that array by the enumerator's underlying value, and enum_from_text turns the matching index
// back into the enumerator. So ProviderObserved, value 1, is written and found as
// "provider_observed".
enum class ContextAccountingMethod : std::uint8_t {
  FullyEstimated,
  ProviderObserved,
  ProviderObservedPlusEstimate,
};

// Read by the generic wire enum reader, which accepts the bare text such as "threshold" or an
// object whose single member is that text holding null.
enum class CompactionReason : std::uint8_t { Manual, Threshold, Overflow };

enum class CompactionOutcome : std::uint8_t { Completed, Failed, Cancelled };

// Kept as its own record with its own reader rather than as a bare count inside ContextBudget; the
// defaulted equality compares total_tokens alone.
struct ContextEstimate {
  std::uint64_t total_tokens = 0;

  static ReportResult<ContextEstimate> deserialize_from_value(const Json& value);
  friend bool operator==(const ContextEstimate&, const ContextEstimate&) = default;
};

// The current estimate, the latest provider observation and the model-window budget.
struct ContextBudget {
  ContextEstimate estimate;
  std::optional<std::uint64_t> observed_tokens;
  bool observed_is_current = false;
  std::optional<std::uint64_t> effective_tokens;
  ContextAccountingMethod accounting_method{};
  std::optional<std::uint64_t> context_window;
  std::uint64_t reserve_tokens = 0;

  static ReportResult<ContextBudget> deserialize_from_value(const Json& value);
  // Null is none; anything else reads as a budget.
  static ReportResult<std::optional<ContextBudget>> deserialize_option_from_value(
      const Json& value);
  // Defaulted equality compares every member in declaration order. An optional member is equal
  // only when both sides are none or both hold equal values.
  friend bool operator==(const ContextBudget&, const ContextBudget&) = default;
};

// "context.estimated": the budget just before a provider request.
struct ContextEstimated {
  std::string provider;
  std::optional<std::string> model;
  ContextBudget budget;

  // Takes no command id, unlike the command reports, so a match cannot be tied to a particular
  // request.
  static std::optional<ContextEstimated> from_event(const NimbCurrentLiveEventOutput& event);
  static ReportResult<ContextEstimated> deserialize_from_value(const Json& value);
  friend bool operator==(const ContextEstimated&, const ContextEstimated&) = default;
};

// "compaction.started". A manual compaction has no trigger budget.
struct CompactionStarted {
  std::string session_id;
  CompactionReason reason{};
  std::optional<ContextBudget> trigger_budget;

  static std::optional<CompactionStarted> from_event(const NimbCurrentLiveEventOutput& event);
  static ReportResult<CompactionStarted> deserialize_from_value(const Json& value);
  friend bool operator==(const CompactionStarted&, const CompactionStarted&) = default;
};

// "compaction.completed".
struct CompactionCompleted {
  std::string session_id;
  CompactionReason reason{};
  CompactionOutcome outcome{};
  std::uint64_t replaced_entry_count = 0;
  std::uint64_t retained_entry_count = 0;
  std::optional<std::string> error;
  bool will_retry = false;

  static std::optional<CompactionCompleted> from_event(const NimbCurrentLiveEventOutput& event);
  static ReportResult<CompactionCompleted> deserialize_from_value(const Json& value);
  friend bool operator==(const CompactionCompleted&, const CompactionCompleted&) = default;
};

// The automatic-compaction policy and whether the threshold currently applies.
struct CompactionPolicyStatus {
  bool auto_compaction_enabled = false;
  bool threshold_eligible = false;
  std::optional<std::string> threshold_ineligible_reason;
  bool overflow_recovery_enabled = false;

  static ReportResult<CompactionPolicyStatus> deserialize_from_value(const Json& value);
  friend bool operator==(const CompactionPolicyStatus&, const CompactionPolicyStatus&) = default;
};

}  // namespace nimb::protocol

namespace nimb::protocol::wire {
// Each name sits at the index of its enumerator. An enumerator added without a name here would
// make wire_text index past the end of kNames.
template <>
struct EnumInfo<ContextAccountingMethod> {
  static constexpr std::array<std::string_view, 3> kNames{"fully_estimated", "provider_observed",
                                                          "provider_observed_plus_estimate"};
};
template <>
struct EnumInfo<CompactionReason> {
  // The same order rule applies: enum_from_text("overflow") finds index 2, which casts to
  // CompactionReason::Overflow.
  static constexpr std::array<std::string_view, 3> kNames{"manual", "threshold", "overflow"};
};
template <>
struct EnumInfo<CompactionOutcome> {
  // enum_from_text compares texts exactly, so only the lower-case forms listed here are found.
  static constexpr std::array<std::string_view, 3> kNames{"completed", "failed", "cancelled"};
};
}  // namespace nimb::protocol::wire
