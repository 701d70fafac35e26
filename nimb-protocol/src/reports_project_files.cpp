// Reading the project file listing and its projection.
#include "nimb/protocol/reports/project_files.hpp"

#include "report_reading.hpp"

namespace nimb::protocol {

using report_reading::member;

ReportResult<ProjectFileEntry> ProjectFileEntry::deserialize_from_value(const Json& value) {
  using R = ProjectFileEntry;
  // Both path and kind are listed unflagged. Kind is read through whatever type the kind member
  // has.
  static constexpr report_reading::Fields<R, 2> fields{{
      {"path", false, member<&R::path>},
      {"kind", false, member<&R::kind>},
  }};
  return report_reading::read_record(value, "ProjectFileEntry", fields);
}

ReportResult<ProjectFileSnapshot> ProjectFileSnapshot::deserialize_from_value(const Json& value) {
  using R = ProjectFileSnapshot;
  // generation, entries and truncated are all unflagged. entries is read as a list of
  // ProjectFileEntry through the same member<> mapping.
  static constexpr report_reading::Fields<R, 3> fields{{
      {"generation", false, member<&R::generation>},
      {"entries", false, member<&R::entries>},
      {"truncated", false, member<&R::truncated>},
  }};
  return report_reading::read_record(value, "ProjectFileSnapshot", fields);
}

std::optional<ProjectFileSnapshot> ProjectFileSnapshot::from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // The project-files reply is matched by name and expected command id. The record is the event's
  // whole payload, since no member name is given.
  return report_reading::project<ProjectFileSnapshot>(
      event, "rpc.project_files", &expected_command_id, {}, &deserialize_from_value);
}

}  // namespace nimb::protocol
