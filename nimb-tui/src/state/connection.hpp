// Provider connections: the catalog, storing an API key, removing a stored credential and the
// device-code login, one request at a time in the `connection` slot, and the replies that settle
// them in whatever order they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/cleansed_string.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui::reducer {

inline constexpr std::size_t kMaxProviderIdBytes = 128;
inline constexpr std::string_view kConnectionBusyRefusal =
    "Wait for the current connection request to finish.";
inline constexpr std::string_view kInvalidProviderRefusal =
    "Provider ID is empty or exceeds the 128-byte limit.";
inline constexpr std::string_view kConnectionRequestLabel = "Connection request";
inline constexpr std::string_view kDeviceLoginLabel = "Device login";
inline constexpr std::string_view kCredentialsNotRefreshedText =
    "Credentials updated, but connection status could not be refreshed.";
inline constexpr std::string_view kDeviceLoginCancelledText = "Device login cancelled.";
inline constexpr std::string_view kConnectedPrefix = "Connected: ";
inline constexpr std::string_view kStatusNotRefreshedSuffix =
    ". Connection status could not be refreshed.";

using ConnectionResult = std::expected<Effects, ReducerError>;

ConnectionResult refresh_connection_catalog(AppState& state, std::uint64_t& counter);
// The key is wiped as soon as the command that carries it is built, or when it is refused.
ConnectionResult store_api_key(AppState& state, std::string_view provider,
                               protocol::CleansedString key, std::uint64_t& counter);
ConnectionResult disconnect_provider(AppState& state, std::string_view provider,
                                     std::uint64_t& counter);
ConnectionResult begin_device_code(AppState& state, std::string_view provider,
                                   std::uint64_t& counter);
// Leaving the panel's request view: a device login in flight is cancelled once; the other
// requests are left to finish.
ConnectionResult cancel_connection_request(AppState& state, std::uint64_t& counter);

// Asks for the catalog again with the panel emptied meanwhile, or owes the request while the slot
// is busy.
std::expected<Effects, std::string> rerequest_connection_catalog(AppState& state,
                                                                 std::uint64_t& counter);
// Occupies the slot with a catalog request; the effects are its send only.
std::expected<Effects, std::string> request_connection_catalog(AppState& state,
                                                               std::uint64_t& counter);
Effects connection_busy();
Effects invalid_provider();

// Takes the reports and the finish of the pending connection request; none for any other event.
std::optional<Effects> apply_connection_reply(AppState& state, const ClientEvent& event);
Effects install_connection_catalog(AppState& state, ConnectionProviders providers);
Effects connection_failure_effects(std::string_view label, const std::optional<std::string>& error);

}  // namespace nimb::tui::reducer
