// Reading the model catalog and selection, and the catalog and agent-mode projections.
#include "nimb/protocol/reports/model_catalog.hpp"

#include <variant>

#include "report_reading.hpp"

namespace nimb::protocol {
namespace {

using report_reading::member;

// Turns any pointer-like optional text holding a str() method into std::optional<std::string>. An
// empty input gives std::nullopt rather than an empty string.
std::optional<std::string> optional_text(const auto& text) {
  return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

// The catalog straight from its typed record, without writing it back: it is the largest report by
// far. None when a lifecycle has no public counterpart; the written-back road then names the fault.
std::optional<ModelCatalogSnapshot> convert_catalog(
    const events::RpcModelCatalogSnapshot& catalog) {
  ModelCatalogSnapshot out;
  const auto& selection = catalog.selection;
  // Copies the selection field by field. The provider is always present, while model,
  // effective_model, catalog_model and effort each pass through optional_text.
  out.selection =
      ModelSelection{selection.provider.str(), optional_text(selection.model),
                     optional_text(selection.effective_model),
                     optional_text(selection.catalog_model), optional_text(selection.effort)};
  // Reserving to the source sizes keeps the outer and inner vectors from regrowing while this
  // large report is copied.
  out.providers.reserve(catalog.providers.size());
  for (const auto& provider : catalog.providers) {
    // emplace_back returns the new element, and it is filled in place through this reference
    // before the next provider is appended.
    ModelCatalogProvider& converted = out.providers.emplace_back();
    converted.name = provider.name.str();
    converted.display_name = provider.display_name.str();
    converted.default_model = provider.default_model.str();
    converted.available = provider.available;
    converted.models.reserve(provider.models.size());
    for (const auto& model : provider.models) {
      ModelCatalogEntry& entry = converted.models.emplace_back();
      entry.id = model.id.str();
      if (model.lifecycle) {
        // The lifecycle is turned to its wire text and parsed back as a ModelLifecycle. A text
        // with no matching enumerator leaves entry.lifecycle empty.
        entry.lifecycle = wire::enum_from_text<ModelLifecycle>(wire::wire_text(*model.lifecycle));
        if (!entry.lifecycle) {
          // One unknown lifecycle abandons the whole catalog, not just that model. from_event then
          // falls back to the JSON road.
          return std::nullopt;
        }
      }
      // Effort levels are copied as plain strings, in source order, with no check against any
      // list.
      entry.effort_levels.reserve(model.effort_levels.size());
      for (const auto& level : model.effort_levels) {
        entry.effort_levels.push_back(level.str());
      }
    }
  }
  return out;
}

}  // namespace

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

std::optional<ModelCatalogSnapshot> ModelCatalogSnapshot::from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // Fast road: only an event whose value holds the typed RpcModelCatalogReported alternative, and
  // which matches "rpc.model_catalog" and the expected command id, is converted directly.
  const auto* reported = std::get_if<events::RpcModelCatalogReported>(&event.value);
  if (reported != nullptr &&
      report_reading::matches(event, "rpc.model_catalog", &expected_command_id)) {
    // If conversion yields std::nullopt, control falls through to the generic projection below
    // instead of returning empty.
    if (auto converted = convert_catalog(reported->catalog)) {
      return converted;
    }
  }
  // The generic road reads the "catalog" member with the field-table reader. It also hands project
  // kModelCatalogMismatchText, so an unconvertible lifecycle gets reported there.
  return report_reading::project<ModelCatalogSnapshot>(
      event, "rpc.model_catalog", &expected_command_id, "catalog", &deserialize_from_value,
      kModelCatalogMismatchText);
}

std::optional<AgentMode> agent_mode_from_state_event(const NimbCurrentLiveEventOutput& event,
                                                     std::string_view expected_command_id) {
  // Reads the "state" member of a "rpc.state" event that matches the expected command id. It then
  // keeps only its "mode" member.
  return report_reading::project<AgentMode>(
      event, "rpc.state", &expected_command_id, "state", [](const Json& state) {
        // member_or_null passes on whatever it finds for "mode", absent included, so the AgentMode
        // reader alone decides what counts as a valid mode.
        return deserialize_from_value<AgentMode>(member_or_null(state, "mode"));
      });
}

}  // namespace nimb::protocol
