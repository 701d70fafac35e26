// Provider connections: the connection catalog, the device-code challenge and its progress, and the
// permission state of the active project.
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

// One way of authenticating with a provider. `kind` ("api_key", "device_code") and `source`
// ("environment", "stored", "missing") stay texts: consumers compare them.
struct ConnectionMethodSnapshot {
  std::string provider;
  std::string label;
  std::string kind;
  std::string source;
  std::optional<std::string> environment_variable;
  std::optional<std::string> oauth_expires_at;
  bool has_stored_credential = false;

  static ReportResult<ConnectionMethodSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const ConnectionMethodSnapshot&,
                         const ConnectionMethodSnapshot&) = default;
};

// One provider family and its connection methods.
struct ConnectionProviderSnapshot {
  std::string id;
  std::string label;
  std::vector<ConnectionMethodSnapshot> methods;

  static ReportResult<ConnectionProviderSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const ConnectionProviderSnapshot&,
                         const ConnectionProviderSnapshot&) = default;
};

// The provider connection catalog ("rpc.connection_catalog").
struct ConnectionCatalogSnapshot {
  std::vector<ConnectionProviderSnapshot> providers;

  static std::optional<ConnectionCatalogSnapshot> from_event(
      const NimbCurrentLiveEventOutput& event, std::string_view expected_command_id);
  static ReportResult<ConnectionCatalogSnapshot> deserialize_from_value(const Json& value);
  friend bool operator==(const ConnectionCatalogSnapshot&,
                         const ConnectionCatalogSnapshot&) = default;
};

// The challenge the user completes in a browser ("rpc.device_code").
struct DeviceCodeChallenge {
  std::string provider;
  std::string verification_uri;
  std::string user_code;

  static std::optional<DeviceCodeChallenge> from_event(const NimbCurrentLiveEventOutput& event,
                                                       std::string_view expected_command_id);
  static ReportResult<DeviceCodeChallenge> deserialize_from_value(const Json& value);
  friend bool operator==(const DeviceCodeChallenge&, const DeviceCodeChallenge&) = default;
};

// One poll attempt of the backend's device-code loop ("rpc.device_code.progress").
struct DeviceCodeProgress {
  std::string provider;
  std::uint32_t attempt = 0;

  static std::optional<DeviceCodeProgress> from_event(const NimbCurrentLiveEventOutput& event,
                                                      std::string_view expected_command_id);
  static ReportResult<DeviceCodeProgress> deserialize_from_value(const Json& value);
  friend bool operator==(const DeviceCodeProgress&, const DeviceCodeProgress&) = default;
};

inline constexpr std::string_view kConnectionCatalogMismatchText =
    "validated connection catalog must match its public projection";
inline constexpr std::string_view kDeviceCodeMismatchText =
    "validated device-code event must match its public projection";
inline constexpr std::string_view kDeviceCodeProgressMismatchText =
    "validated device-code progress must match its public projection";

enum class PermissionMode : std::uint8_t { Ask, Yolo };

// The effective and saved approval mode of the active project (member "permissions" of
// "rpc.permissions"). It has no projection: it is read from that member directly.
struct PermissionState {
  PermissionMode mode{};
  std::optional<PermissionMode> saved_mode;
  std::optional<std::string> project_path;

  static ReportResult<PermissionState> deserialize_from_value(const Json& value);
  friend bool operator==(const PermissionState&, const PermissionState&) = default;
};

}  // namespace nimb::protocol

namespace nimb::protocol::wire {
template <>
struct EnumInfo<PermissionMode> {
  static constexpr std::array<std::string_view, 2> kNames{"ask", "yolo"};
};
}  // namespace nimb::protocol::wire
