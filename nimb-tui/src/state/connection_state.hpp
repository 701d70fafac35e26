// The one provider-connection request in flight (catalog, API key, disconnect or device login),
// with the reports and the finish gathered for it until it settles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimb/protocol/reports.hpp"
#include "state/command_outcome.hpp"

namespace nimb::tui {

using ConnectionProviders = std::vector<protocol::ConnectionProviderSnapshot>;

enum class ConnectionRequestKind : std::uint8_t { Catalog, StoreApiKey, Disconnect };

// The wire name of the command, which its finish carries as the command type.
constexpr std::string_view connection_request_type(ConnectionRequestKind kind) noexcept {
  switch (kind) {
    case ConnectionRequestKind::Catalog:
      return "get_connection_catalog";
    case ConnectionRequestKind::StoreApiKey:
      return "store_api_key";
    case ConnectionRequestKind::Disconnect:
      return "disconnect_provider";
  }
  return {};
}

struct ConnectionIdle {
  bool operator==(const ConnectionIdle&) const = default;
};

// A `get_connection_catalog`, `store_api_key` or `disconnect_provider` in flight.
struct ConnectionRequest {
  std::string command_id;
  std::optional<ConnectionProviders> providers;  // of the first matching catalog report
  std::optional<CommandOutcome> outcome;         // of the first matching finish
  ConnectionRequestKind kind = ConnectionRequestKind::Catalog;

  bool operator==(const ConnectionRequest&) const = default;
};

// A `begin_device_code` in flight.
struct DeviceLogin {
  std::string command_id;
  std::string provider;  // the login was started for
  std::optional<ConnectionProviders> providers;
  std::optional<protocol::DeviceCodeChallenge> challenge;  // the first matching one
  std::optional<protocol::DeviceCodeProgress> progress;    // the latest accepted one
  std::optional<CommandOutcome> outcome;
  bool cancel_sent = false;  // the panel was closed and a `cancel` went out for the login

  bool operator==(const DeviceLogin&) const = default;
};

using ConnectionSlot = std::variant<ConnectionIdle, ConnectionRequest, DeviceLogin>;

}  // namespace nimb::tui
