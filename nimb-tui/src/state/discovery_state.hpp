// The on-demand discovery reports (skills, MCP servers, permissions) and the project-file listing,
// each with the one request in flight for it. Accepted reports are shared read-only with the views.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/reports.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"

namespace nimb::tui {

template <class T>
struct DiscoveryRequest {
  std::string command_id;
  std::optional<DiscoveryResult<T>> result;  // the report, or why it cannot be shown
  // Skills only: a catalog update arrived meanwhile and already carries the newest catalog.
  bool superseded = false;

  bool operator==(const DiscoveryRequest&) const = default;
};

inline constexpr std::string_view kDiscoveryClosedText =
    "Connection closed before discovery finished.";

template <class T>
struct DiscoverySlot {
  std::optional<std::string> notice;  // an error, a refusal or a fixed failure text
  std::optional<DiscoveryRequest<T>> pending;
  std::shared_ptr<const T> report;  // the last accepted report; null before the first

  // Ends a pending request once the connection has closed; without one nothing changes.
  void close() {
    if (!pending) return;
    pending.reset();
    notice = std::string(kDiscoveryClosedText);
  }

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

inline constexpr std::string_view kProjectDiscoveryFailedText = "Project discovery failed.";
inline constexpr std::string_view kProjectDiscoveryDuplicateText =
    "Project discovery returned duplicate reports.";
inline constexpr std::string_view kProjectDiscoveryNoSnapshotText =
    "Project discovery returned no current snapshot.";
inline constexpr std::string_view kProjectDiscoveryObsoleteText =
    "Project discovery returned an obsolete snapshot.";

// The project's files for the file picker, kept current while discovery is switched on.
struct ProjectDiscovery {
  using Snapshot = std::shared_ptr<const protocol::ProjectFileSnapshot>;

  std::optional<std::string> notice;  // at most 1024 bytes and 8 lines
  std::optional<ProjectFilesRequest> pending;
  Snapshot snapshot;             // null before the first
  std::uint64_t generation = 0;  // the highest accepted or announced
  bool active = false;
  bool wanted = false;  // a request is owed

  // Switching on starts afresh and owes a request; switching off only discards the answer of a
  // pending request, keeping the snapshot and the notice.
  void set_active(bool on);
  // Drops the snapshot and the notice and discards the answer of a pending request.
  void clear();
  // For a closed connection: switched off, and nothing pending or held but the notice.
  void reset();
  // The snapshot, unless an invalidation newer than it has been seen.
  static std::expected<Snapshot, std::string_view> check_generation(Snapshot snapshot,
                                                                    std::uint64_t current);
  // Takes the reports, invalidations and finishes of `get_project_files`; none for any other
  // event.
  std::optional<Effects> apply_event(const ClientEvent& event);

  bool operator==(const ProjectDiscovery&) const = default;
};

}  // namespace nimb::tui
