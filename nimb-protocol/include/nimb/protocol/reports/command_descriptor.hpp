// A discoverable slash command: the backend's commands of "rpc.commands", and any other command
// that is described the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/reports/common.hpp"

namespace nimb::protocol {

struct CommandDescriptor {
  std::string name;
  std::string description;
  // "/" followed by the name.
  std::string slash_command;
  // Other slash forms, each starting with "/" or ":".
  std::vector<std::string> slash_aliases;
  std::int64_t order = 0;

  // The descriptors of the "rpc.commands" report answering `expected_command_id`, in wire order;
  // none for any other event or when a descriptor does not read.
  static std::optional<std::vector<CommandDescriptor>> list_from_event(
      const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id);
  static ReportResult<CommandDescriptor> deserialize_from_value(const Json& value);
  friend bool operator==(const CommandDescriptor&, const CommandDescriptor&) = default;
};

}  // namespace nimb::protocol
