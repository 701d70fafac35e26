// One bounded listing of the project's files and directories ("rpc.project_files").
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

enum class ProjectFileKind : std::uint8_t { File, Directory };

// One listed path, relative to the project root.
struct ProjectFileEntry {
  std::string path;
  ProjectFileKind kind{};

  static ReportResult<ProjectFileEntry> deserialize_from_value(const Json& value);
  friend bool operator==(const ProjectFileEntry&, const ProjectFileEntry&) = default;
};

// The listing of "rpc.project_files". `truncated` is set when the backend left entries out.
struct ProjectFileSnapshot {
  std::uint64_t generation = 0;
  std::vector<ProjectFileEntry> entries;
  bool truncated = false;

  static std::optional<ProjectFileSnapshot> from_event(const NimbCurrentLiveEventOutput& event,
                                                       std::string_view expected_command_id);
  static ReportResult<ProjectFileSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const ProjectFileSnapshot&, const ProjectFileSnapshot&) = default;
};

}  // namespace nimb::protocol

namespace nimb::protocol::wire {
template <>
struct EnumInfo<ProjectFileKind> {
  static constexpr std::array<std::string_view, 2> kNames{"file", "directory"};
};
}  // namespace nimb::protocol::wire
