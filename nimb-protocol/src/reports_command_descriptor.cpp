// Reading command descriptors and the "rpc.commands" projection.
#include "nimb/protocol/reports/command_descriptor.hpp"

#include "report_reading.hpp"

namespace nimb::protocol {

using report_reading::member;

// All five members are required. The object form skips unknown keys, and the array form needs
// exactly five elements in this order.
ReportResult<CommandDescriptor> CommandDescriptor::deserialize_from_value(const Json& value) {
  using R = CommandDescriptor;
  static constexpr report_reading::Fields<R, 5> fields{{
      {"name", false, member<&R::name>},
      {"description", false, member<&R::description>},
      {"slash_command", false, member<&R::slash_command>},
      {"slash_aliases", false, member<&R::slash_aliases>},
      {"order", false, member<&R::order>},
  }};
  return report_reading::read_record(value, "CommandDescriptor", fields);
}

std::optional<std::vector<CommandDescriptor>> CommandDescriptor::list_from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // Projects an "rpc.commands" reply whose command id matches, reading its "commands" member as a
  // list. No mismatch text is given, so an unreadable list yields none.
  return report_reading::project<std::vector<CommandDescriptor>>(
      event, "rpc.commands", &expected_command_id, "commands", [](const Json& commands) {
        return wire::read_value<std::vector<CommandDescriptor>>(commands);
      });
}

}  // namespace nimb::protocol
