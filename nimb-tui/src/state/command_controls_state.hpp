// The requests beside the prompt: the backend's command catalog, the agent mode report and a mode
// change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimb/protocol/reports.hpp"

namespace nimb::tui {

using CommandCatalog = std::shared_ptr<const std::vector<protocol::CommandDescriptor>>;

// The `get_commands` in flight.
struct CommandsRequest {
  std::string command_id;
  CommandCatalog catalog;  // null until "rpc.commands" arrives

  bool operator==(const CommandsRequest&) const = default;
};

// The `get_state` in flight.
struct StateRequest {
  std::string command_id;
  std::optional<protocol::AgentMode> mode;  // none until reported

  bool operator==(const StateRequest&) const = default;
};

// The mode `configure` in flight.
struct ModeRequest {
  std::string command_id;
  protocol::AgentMode mode = protocol::AgentMode::Build;  // as requested

  bool operator==(const ModeRequest&) const = default;
};

}  // namespace nimb::tui
