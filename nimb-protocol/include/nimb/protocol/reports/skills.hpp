// The skill catalog, the MCP server status, and the check that tells a usable skill name.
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

enum class SkillSource : std::uint8_t {
  ProjectNimb,
  ProjectAgents,
  UserNimb,
  UserAgents,
  PackageNimb
};

enum class SkillDiagnosticSeverity : std::uint8_t { Warning, Error };

enum class McpServerStatus : std::uint8_t { Connected, Disconnected, Unavailable };

// One available skill. `name` is any text here; test it with `is_valid_skill_name` before use.
struct SkillCatalogEntry {
  std::string name;
  std::string description;
  SkillSource source{};

  static ReportResult<SkillCatalogEntry> deserialize_from_value(const Json& value);
  friend bool operator==(const SkillCatalogEntry&, const SkillCatalogEntry&) = default;
};

// One problem met while discovering skills. `code` keeps the wire's code text ("shadowed", ...).
struct SkillDiagnostic {
  std::string code;
  SkillDiagnosticSeverity severity{};
  std::string message;
  SkillSource source{};
  std::optional<std::string> path;

  static ReportResult<SkillDiagnostic> deserialize_from_value(const Json& value);
  friend bool operator==(const SkillDiagnostic&, const SkillDiagnostic&) = default;
};

// The skill catalog of "rpc.skills" and "skill.catalog.updated".
struct SkillCatalogSnapshot {
  std::vector<SkillCatalogEntry> entries;
  std::vector<SkillDiagnostic> diagnostics;
  bool project_trusted = false;

  static std::optional<SkillCatalogSnapshot> from_skills_event(
      const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id);
  static std::optional<SkillCatalogSnapshot> from_catalog_updated_event(
      const NimbCurrentLiveEventOutput& event);
  static ReportResult<SkillCatalogSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const SkillCatalogSnapshot&, const SkillCatalogSnapshot&) = default;
};

// One configured MCP server. The backend gives `error` exactly when the server is unavailable.
struct McpServerSnapshot {
  std::string name;
  McpServerStatus status{};
  std::vector<std::string> tool_names;
  std::optional<std::string> error;

  static ReportResult<McpServerSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const McpServerSnapshot&, const McpServerSnapshot&) = default;
};

// The MCP status of "rpc.mcp".
struct McpStatusSnapshot {
  std::vector<McpServerSnapshot> servers;

  static std::optional<McpStatusSnapshot> from_event(const NimbCurrentLiveEventOutput& event,
                                                     std::string_view expected_command_id);
  static ReportResult<McpStatusSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const McpStatusSnapshot&, const McpStatusSnapshot&) = default;
};

// The longest skill name, in bytes.
inline constexpr std::size_t kMaxSkillNameBytes = 64;

// Lower-case ASCII letters and digits in pieces joined by single hyphens, 1 to 64 bytes.
bool is_valid_skill_name(std::string_view name);

}  // namespace nimb::protocol

namespace nimb::protocol::wire {
template <>
struct EnumInfo<SkillSource> {
  static constexpr std::array<std::string_view, 5> kNames{
      "project:nimb", "project:agents", "user:nimb", "user:agents", "package:nimb"};
};
template <>
struct EnumInfo<SkillDiagnosticSeverity> {
  static constexpr std::array<std::string_view, 2> kNames{"warning", "error"};
};
template <>
struct EnumInfo<McpServerStatus> {
  static constexpr std::array<std::string_view, 3> kNames{"connected", "disconnected",
                                                          "unavailable"};
};
}  // namespace nimb::protocol::wire
