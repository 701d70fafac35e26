// Reading the model catalog and selection, and the catalog and agent-mode projections.
#include "nimb/protocol/reports/model_catalog.hpp"

#include "report_reading.hpp"

namespace nimb::protocol {

using report_reading::member;

ReportResult<ModelCatalogEntry> ModelCatalogEntry::deserialize_from_value(const Json& value) {
  using R = ModelCatalogEntry;
  static constexpr report_reading::Fields<R, 3> fields{{
      {"id", false, member<&R::id>},
      {"lifecycle", true, member<&R::lifecycle>},
      {"effort_levels", false, member<&R::effort_levels>},
  }};
  return report_reading::read_record(value, "ModelCatalogEntry", fields);
}

ReportResult<ModelCatalogProvider> ModelCatalogProvider::deserialize_from_value(const Json& value) {
  using R = ModelCatalogProvider;
  static constexpr report_reading::Fields<R, 5> fields{{
      {"name", false, member<&R::name>},
      {"display_name", false, member<&R::display_name>},
      {"default_model", false, member<&R::default_model>},
      {"available", false, member<&R::available>},
      {"models", false, member<&R::models>},
  }};
  return report_reading::read_record(value, "ModelCatalogProvider", fields);
}

ReportResult<ModelSelection> ModelSelection::deserialize_from_value(const Json& value) {
  using R = ModelSelection;
  static constexpr report_reading::Fields<R, 5> fields{{
      {"provider", false, member<&R::provider>},
      {"model", true, member<&R::model>},
      {"effective_model", true, member<&R::effective_model>},
      {"catalog_model", true, member<&R::catalog_model>},
      {"effort", true, member<&R::effort>},
  }};
  return report_reading::read_record(value, "ModelSelection", fields);
}

ReportResult<ModelCatalogSnapshot> ModelCatalogSnapshot::deserialize_from_value(const Json& value) {
  using R = ModelCatalogSnapshot;
  static constexpr report_reading::Fields<R, 2> fields{{
      {"selection", false, member<&R::selection>},
      {"providers", false, member<&R::providers>},
  }};
  return report_reading::read_record(value, "ModelCatalogSnapshot", fields);
}

std::optional<ModelCatalogSnapshot> ModelCatalogSnapshot::from_event(const NimbCurrentLiveEventOutput& event,
                                                                     std::string_view expected_command_id) {
  return report_reading::project<ModelCatalogSnapshot>(event, "rpc.model_catalog", &expected_command_id,
                                                       "catalog", &deserialize_from_value,
                                                       model_catalog_mismatch_text);
}

std::optional<AgentMode> agent_mode_from_state_event(const NimbCurrentLiveEventOutput& event,
                                                     std::string_view expected_command_id) {
  return report_reading::project<AgentMode>(event, "rpc.state", &expected_command_id, "state",
                                            [](const Json& state) {
                                              return deserialize_from_value<AgentMode>(
                                                  report_reading::member_or_null(state, "mode"));
                                            });
}

}  // namespace nimb::protocol
