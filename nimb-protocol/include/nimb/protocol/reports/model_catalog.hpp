// The model catalog with its current selection, and the agent mode of the state report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/reports/common.hpp"

namespace nimb::protocol {

enum class ModelLifecycle : std::uint8_t { Stable, Preview, Legacy };

enum class AgentMode : std::uint8_t { Build, Plan };

// One model of a provider.
struct ModelCatalogEntry {
  std::string id;
  std::optional<ModelLifecycle> lifecycle;
  std::vector<std::string> effort_levels;

  static ReportResult<ModelCatalogEntry> deserialize_from_value(const Json& value);
  friend bool operator==(const ModelCatalogEntry&, const ModelCatalogEntry&) = default;
};

// One provider and its models.
struct ModelCatalogProvider {
  std::string name;
  std::string display_name;
  std::string default_model;
  bool available = false;
  std::vector<ModelCatalogEntry> models;

  static ReportResult<ModelCatalogProvider> deserialize_from_value(const Json& value);
  friend bool operator==(const ModelCatalogProvider&, const ModelCatalogProvider&) = default;
};

// The provider, model and effort as the backend holds them.
struct ModelSelection {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> effective_model;
  std::optional<std::string> catalog_model;
  std::optional<std::string> effort;

  static ReportResult<ModelSelection> deserialize_from_value(const Json& value);
  friend bool operator==(const ModelSelection&, const ModelSelection&) = default;
};

// The backend's effective model catalog and current selection ("rpc.model_catalog").
struct ModelCatalogSnapshot {
  ModelSelection selection;
  std::vector<ModelCatalogProvider> providers;

  // None unless `event` is the catalog report answering `expected_command_id`. A matching report
  // whose catalog does not read stops the program: validation has already guaranteed that it does.
  static std::optional<ModelCatalogSnapshot> from_event(const NimbCurrentLiveEventOutput& event,
                                                        std::string_view expected_command_id);
  static ReportResult<ModelCatalogSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const ModelCatalogSnapshot&, const ModelCatalogSnapshot&) = default;
};

inline constexpr std::string_view kModelCatalogMismatchText =
    "validated model catalog must match its public projection";

// The agent mode of the "rpc.state" report answering `expected_command_id`; none for any other
// event and for a mode that does not read.
std::optional<AgentMode> agent_mode_from_state_event(const NimbCurrentLiveEventOutput& event,
                                                     std::string_view expected_command_id);

}  // namespace nimb::protocol

namespace nimb::protocol::wire {
template <>
struct EnumInfo<ModelLifecycle> {
  static constexpr std::array<std::string_view, 3> kNames{"stable", "preview", "legacy"};
};
template <>
struct EnumInfo<AgentMode> {
  static constexpr std::array<std::string_view, 2> kNames{"build", "plan"};
};
}  // namespace nimb::protocol::wire
