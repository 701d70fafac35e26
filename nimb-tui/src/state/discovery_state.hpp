// The on-demand discovery reports (skills, MCP servers, permissions) and the project-file listing,
// each with the one request in flight for it. Accepted reports are shared read-only with the views.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nimb/protocol/reports.hpp"
#include "state/client_event.hpp"

namespace nimb::tui {

template <class T>
struct DiscoveryRequest {
  std::string command_id;
  std::optional<DiscoveryResult<T>> result;  // the report, or why it cannot be shown
  // Skills only: a catalog update arrived meanwhile and already carries the newest catalog.
  bool superseded = false;

  bool operator==(const DiscoveryRequest&) const = default;
};

template <class T>
struct DiscoverySlot {
  std::optional<std::string> notice;  // an error, a refusal or a fixed failure text
  std::optional<DiscoveryRequest<T>> pending;
  std::shared_ptr<const T> report;  // the last accepted report; null before the first

  bool operator==(const DiscoverySlot&) const = default;
};

using SkillsSlot = DiscoverySlot<protocol::SkillCatalogSnapshot>;
using McpSlot = DiscoverySlot<protocol::McpStatusSnapshot>;
using PermissionsSlot = DiscoverySlot<protocol::PermissionState>;

// The `get_project_files` in flight.
struct ProjectFilesRequest {
  std::string command_id;
  // Once received: the snapshot, or null when the report could not be shown
  // (kProjectFilesFailureText).
  std::optional<std::shared_ptr<const protocol::ProjectFileSnapshot>> result;
  bool duplicate = false;  // a second report arrived
  bool discarded = false;  // the answer is to be ignored

  bool operator==(const ProjectFilesRequest&) const = default;
};

// The project's files for the file picker, kept current while discovery is switched on.
struct ProjectDiscovery {
  std::optional<std::string> notice;  // at most 1024 bytes and 8 lines
  std::optional<ProjectFilesRequest> pending;
  std::shared_ptr<const protocol::ProjectFileSnapshot> snapshot;  // null before the first
  std::uint64_t generation = 0;  // the highest accepted or announced
  bool active = false;
  bool wanted = false;  // a request is owed

  bool operator==(const ProjectDiscovery&) const = default;
};

}  // namespace nimb::tui
