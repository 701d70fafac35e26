// Reading the connection catalog, device-code and permission reports, and their projections.
#include "nimb/protocol/reports/connection.hpp"

#include <limits>

#include "report_reading.hpp"

namespace nimb::protocol {
namespace {

using report_reading::member;

// A poll attempt is a 32-bit count.
std::optional<std::string> read_attempt(DeviceCodeProgress& record, const Json& value) {
  // Unsigned values are checked first. The signed branch below then only needs to reject
  // negatives.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // The top of the range is 4294967295. For example, 5000000000 is refused as an invalid value.
    if (n <= std::numeric_limits<std::uint32_t>::max()) {
      record.attempt = static_cast<std::uint32_t>(n);
      return std::nullopt;
    }
    return wire::invalid_value(wire::describe_unexpected(value), "u32");
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // A negative count such as -1 fails the n >= 0 test and is refused as an invalid value.
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      record.attempt = static_cast<std::uint32_t>(n);
      return std::nullopt;
    }
    return wire::invalid_value(wire::describe_unexpected(value), "u32");
  }
  // Floats, strings and any other non-integer values are refused as the wrong type.
  return wire::invalid_type(value, "u32");
}

}  // namespace

ReportResult<ConnectionMethodSnapshot> ConnectionMethodSnapshot::deserialize_from_value(
    const Json& value) {
  using R = ConnectionMethodSnapshot;
  // environment_variable and oauth_expires_at may be absent from the object form. The array form
  // still needs all seven elements.
  static constexpr report_reading::Fields<R, 7> fields{{
      {"provider", false, member<&R::provider>},
      {"label", false, member<&R::label>},
      {"kind", false, member<&R::kind>},
      {"source", false, member<&R::source>},
      {"environment_variable", true, member<&R::environment_variable>},
      {"oauth_expires_at", true, member<&R::oauth_expires_at>},
      {"has_stored_credential", false, member<&R::has_stored_credential>},
  }};
  return report_reading::read_record(value, "ConnectionMethodSnapshot", fields);
}

ReportResult<ConnectionProviderSnapshot> ConnectionProviderSnapshot::deserialize_from_value(
    const Json& value) {
  using R = ConnectionProviderSnapshot;
  // methods is a list of nested records, read through the Reader specialization for public
  // records.
  static constexpr report_reading::Fields<R, 3> fields{{
      {"id", false, member<&R::id>},
      {"label", false, member<&R::label>},
      {"methods", false, member<&R::methods>},
  }};
  return report_reading::read_record(value, "ConnectionProviderSnapshot", fields);
}

ReportResult<ConnectionCatalogSnapshot> ConnectionCatalogSnapshot::deserialize_from_value(
    const Json& value) {
  using R = ConnectionCatalogSnapshot;
  static constexpr report_reading::Fields<R, 1> fields{{
      {"providers", false, member<&R::providers>},
  }};
  return report_reading::read_record(value, "ConnectionCatalogSnapshot", fields);
}

ReportResult<DeviceCodeChallenge> DeviceCodeChallenge::deserialize_from_value(const Json& value) {
  using R = DeviceCodeChallenge;
  static constexpr report_reading::Fields<R, 3> fields{{
      {"provider", false, member<&R::provider>},
      {"verification_uri", false, member<&R::verification_uri>},
      {"user_code", false, member<&R::user_code>},
  }};
  return report_reading::read_record(value, "DeviceCodeChallenge", fields);
}

ReportResult<DeviceCodeProgress> DeviceCodeProgress::deserialize_from_value(const Json& value) {
  using R = DeviceCodeProgress;
  // attempt uses read_attempt in place of the generic member reader, to hold it to the 32-bit
  // range.
  static constexpr report_reading::Fields<R, 2> fields{{
      {"provider", false, member<&R::provider>},
      {"attempt", false, &read_attempt},
  }};
  return report_reading::read_record(value, "DeviceCodeProgress", fields);
}

ReportResult<PermissionState> PermissionState::deserialize_from_value(const Json& value) {
  using R = PermissionState;
  // Only mode is required. saved_mode and project_path stay empty when absent.
  static constexpr report_reading::Fields<R, 3> fields{{
      {"mode", false, member<&R::mode>},
      {"saved_mode", true, member<&R::saved_mode>},
      {"project_path", true, member<&R::project_path>},
  }};
  return report_reading::read_record(value, "PermissionState", fields);
}

std::optional<ConnectionCatalogSnapshot> ConnectionCatalogSnapshot::from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // Reads the "catalog" member of a matching "rpc.connection_catalog" reply. A catalog that does
  // not read ends the program through fatal with the mismatch text.
  return report_reading::project<ConnectionCatalogSnapshot>(
      event, "rpc.connection_catalog", &expected_command_id, "catalog", &deserialize_from_value,
      kConnectionCatalogMismatchText);
}

std::optional<DeviceCodeChallenge> DeviceCodeChallenge::from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // The empty payload name reads the whole written-back event. Members this record does not know,
  // such as the event's type, are skipped by the object reader.
  return report_reading::project<DeviceCodeChallenge>(
      event, "rpc.device_code", &expected_command_id, {}, &deserialize_from_value,
      kDeviceCodeMismatchText);
}

std::optional<DeviceCodeProgress> DeviceCodeProgress::from_event(
    const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id) {
  // Like the challenge, the whole event is read. An unreadable progress report ends the program
  // with its mismatch text instead of yielding none.
  return report_reading::project<DeviceCodeProgress>(
      event, "rpc.device_code.progress", &expected_command_id, {}, &deserialize_from_value,
      kDeviceCodeProgressMismatchText);
}

}  // namespace nimb::protocol
