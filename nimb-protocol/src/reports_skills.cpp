// Reading the skill catalog and MCP status, their projections, and the skill name check.
#include "nimb/protocol/reports/skills.hpp"

#include "report_reading.hpp"

namespace nimb::protocol {

using report_reading::member;

ReportResult<SkillCatalogEntry> SkillCatalogEntry::deserialize_from_value(const Json& value) {
  using R = SkillCatalogEntry;
  // Three unflagged rows: a skill's name, description and source.
  static constexpr report_reading::Fields<R, 3> fields{{
      {"name", false, member<&R::name>},
      {"description", false, member<&R::description>},
      {"source", false, member<&R::source>},
  }};
  return report_reading::read_record(value, "SkillCatalogEntry", fields);
}

ReportResult<SkillDiagnostic> SkillDiagnostic::deserialize_from_value(const Json& value) {
  using R = SkillDiagnostic;
  // Only path is flagged here. code, severity, message and source are always listed.
  static constexpr report_reading::Fields<R, 5> fields{{
      {"code", false, member<&R::code>},
      {"severity", false, member<&R::severity>},
      {"message", false, member<&R::message>},
      {"source", false, member<&R::source>},
      {"path", true, member<&R::path>},
  }};
  return report_reading::read_record(value, "SkillDiagnostic", fields);
}

ReportResult<SkillCatalogSnapshot> SkillCatalogSnapshot::deserialize_from_value(const Json& value) {
  using R = SkillCatalogSnapshot;
  // A snapshot pairs the entries with the diagnostics gathered while building them, plus the
  // project_trusted flag.
  static constexpr report_reading::Fields<R, 3> fields{{
      {"entries", false, member<&R::entries>},
      {"diagnostics", false, member<&R::diagnostics>},
      {"project_trusted", false, member<&R::project_trusted>},
  }};
  return report_reading::read_record(value, "SkillCatalogSnapshot", fields);
}

ReportResult<McpServerSnapshot> McpServerSnapshot::deserialize_from_value(const Json& value) {
  using R = McpServerSnapshot;
  static constexpr report_reading::Fields<R, 4> fields{{
      {"name", false, member<&R::name>},
      {"status", false, member<&R::status>},
      {"tool_names", false, member<&R::tool_names>},
      {"error", true, member<&R::error>},
  }};
  return report_reading::read_record(value, "McpServerSnapshot", fields);
}

ReportResult<McpStatusSnapshot> McpStatusSnapshot::deserialize_from_value(const Json& value) {
  using R = McpStatusSnapshot;
  static constexpr report_reading::Fields<R, 1> fields{{
      {"servers", false, member<&R::servers>},
  }};
  return report_reading::read_record(value, "McpStatusSnapshot", fields);
}

std::optional<SkillCatalogSnapshot> SkillCatalogSnapshot::from_skills_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // The same SkillCatalogSnapshot reader serves two events. This one answers a command, so it
  // checks the expected command id.
  return report_reading::project<SkillCatalogSnapshot>(event, "rpc.skills", &expected_command_id,
                                                       "catalog", &deserialize_from_value);
}

std::optional<SkillCatalogSnapshot> SkillCatalogSnapshot::from_catalog_updated_event(
    const NimbCurrentLiveEventOutput& event) {
  // The update event carries its catalog under the same "catalog" member, but no command id is
  // checked, since nullptr is passed.
  return report_reading::project<SkillCatalogSnapshot>(event, "skill.catalog.updated", nullptr,
                                                       "catalog", &deserialize_from_value);
}

std::optional<McpStatusSnapshot> McpStatusSnapshot::from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // The MCP reply holds its record under "status", matched by "rpc.mcp" and the expected command
  // id.
  return report_reading::project<McpStatusSnapshot>(event, "rpc.mcp", &expected_command_id,
                                                    "status", &deserialize_from_value);
}

// Accepts lowercase ASCII letters and digits grouped into pieces joined by single hyphens. For
// example, "web-fetch2" passes, while "-x", "x-", "a--b" and "Ab" fail.
bool is_valid_skill_name(std::string_view name) {
  // The length limit counts bytes. Any non-ASCII byte is rejected by the loop anyway.
  if (name.empty() || name.size() > kMaxSkillNameBytes) {
    return false;
  }
  // Tracks whether the current piece has at least one letter or digit. This rejects a leading
  // hyphen or two hyphens in a row.
  bool piece_started = false;
  for (const char c : name) {
    if (c == '-') {
      if (!piece_started) {
        return false;
      }
      // Each hyphen starts a new piece that must itself be non-empty.
      piece_started = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      piece_started = true;
    } else {
      return false;
    }
  }
  // False here means the name ended on a hyphen, as in "abc-".
  return piece_started;
}

}  // namespace nimb::protocol
