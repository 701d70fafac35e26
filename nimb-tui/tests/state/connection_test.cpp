// The connection requests and their replies through the reducer entry: reports and finish in either
// order, the device login's challenge and progress, and the catalog refresh owed while busy.
#include "state/connection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::finished;
using Names = std::vector<std::string>;

// A provider list holding one snapshot with the given id and the display name "Acme".
ConnectionProviders providers_named(std::string id) {
  return {protocol::ConnectionProviderSnapshot{std::move(id), "Acme", {}}};
}

// A connection catalog report for the given command id, naming one provider, "acme" by default.
ClientEvent catalog(std::string command_id, std::string provider = "acme") {
  return ClientEvent::ConnectionCatalog{std::move(command_id),
                                        {providers_named(std::move(provider))}};
}

// A device-code challenge for the provider, with a verification URL and a user code, "ABCD" by
// default.
ClientEvent challenge(std::string command_id, std::string provider, std::string code = "ABCD") {
  return ClientEvent::DeviceCode{
      std::move(command_id),
      {std::move(provider), "https://login.example/device", std::move(code)}};
}

// A device-login progress report carrying the poll attempt number.
ClientEvent progress(std::string command_id, std::string provider, std::uint32_t attempt) {
  return ClientEvent::DeviceCodeProgress{std::move(command_id), {std::move(provider), attempt}};
}

// idle() is true only while the connection slot holds ConnectionIdle. store sends StoreApiKey with
// a sample key wrapped in CleansedString.
struct Connection : testing::ReducerFixture {
  bool idle() const { return std::holds_alternative<ConnectionIdle>(state.connection); }
  Names store(std::string provider, std::string_view key = "sk-test-0123456789abcdef") {
    return act(Action::StoreApiKey{std::move(provider), protocol::CleansedString(key)});
  }
};

// A finish that arrives before the catalog does not settle the request. The slot stays busy and
// refuses another refresh until the catalog lands, and then the list is updated and the slot goes
// idle.
TEST_F(Connection, ACatalogSettlesOnlyOnceItHasArrived) {
  EXPECT_EQ(act(Action::RefreshConnectionCatalog{}),
            (Names{"Send get_connection_catalog get_connection_catalog-1", "Redraw"}));
  EXPECT_EQ(event(finished("get_connection_catalog-1", "get_connection_catalog", true)), Names{});
  EXPECT_FALSE(idle());
  EXPECT_EQ(act(Action::RefreshConnectionCatalog{}),
            (Names{"SetStatus Wait for the current connection request to finish.", "Redraw"}));
  EXPECT_EQ(event(catalog("get_connection_catalog-1")),
            (Names{"UpdateConnectionCatalog", "Redraw"}));
  EXPECT_TRUE(idle());
  EXPECT_EQ(state.connection_providers, providers_named("acme"));

  // Catalog first, then the finish.
  act(Action::RefreshConnectionCatalog{});
  // A catalog that arrives before the finish is held without effects.
  EXPECT_EQ(event(catalog("get_connection_catalog-2", "zenith")), Names{});
  // A second catalog for the same request is dropped: the first one, "zenith", is the one applied
  // at the finish.
  EXPECT_EQ(event(catalog("get_connection_catalog-2", "other")), Names{});
  EXPECT_EQ(event(finished("get_connection_catalog-2", "get_connection_catalog", true)),
            (Names{"UpdateConnectionCatalog", "Redraw"}));
  EXPECT_EQ(state.connection_providers, providers_named("zenith"));
}

// With disconnect_provider-1 pending, a catalog under another id and a finish with the right id
// but the wrong type are both ignored. state_digest confirms that nothing in the state changed.
TEST_F(Connection, ForeignEventsAreNotTaken) {
  act(Action::DisconnectProvider{"acme"});
  const std::string before = testing::state_digest(state);
  EXPECT_EQ(event(catalog("get_connection_catalog-9")), Names{});
  EXPECT_EQ(event(finished("disconnect_provider-1", "store_api_key", true)), Names{});
  EXPECT_FALSE(idle());
  EXPECT_EQ(testing::state_digest(state), before);
}

TEST_F(Connection, AStoredKeyWithoutACatalogEmptiesTheList) {
  state.connection_providers = providers_named("acme");
  // The key send is a SendCredential effect, not a plain Send.
  EXPECT_EQ(store("acme"), (Names{"SendCredential", "Redraw"}));
  // The store succeeded but no catalog arrived, so the list is replaced by an empty one and a
  // warning follows. Both the update and the status carry their own Redraw.
  EXPECT_EQ(event(finished("store_api_key-1", "store_api_key", true)),
            (Names{"UpdateConnectionCatalog", "Redraw",
                   "SetStatus Credentials updated, but connection status could not be refreshed.",
                   "Redraw"}));
  EXPECT_TRUE(state.connection_providers.empty());
  EXPECT_TRUE(idle());

  act(Action::DisconnectProvider{"acme"});
  // The disconnect is numbered 2 because the store took 1. Its failure shows the backend error and
  // frees the slot.
  EXPECT_EQ(event(finished("disconnect_provider-2", "disconnect_provider", false, "not stored")),
            (Names{"SetStatus Connection request failed: not stored", "Redraw"}));
  EXPECT_TRUE(idle());
}

// The key appears only in the serialized credential command. The request takes exactly one id, and
// the slot records only the request kind.
TEST_F(Connection, TheKeyTravelsOnlyInsideTheCredentialSend) {
  std::uint64_t counter_before = counter;
  auto effects = reducer::reduce(
      state, Action::StoreApiKey{"acme", protocol::CleansedString("sk-test-0123456789abcdef")},
      counter);
  ASSERT_TRUE(effects);
  EXPECT_EQ(counter, counter_before + 1);
  const auto* send = (*effects)[0].get_if<Effect::SendCredential>();
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->command.serialize()["api_key"], "sk-test-0123456789abcdef");
  EXPECT_EQ(send->command.serialize()["provider"], "acme");
  // The slot keeps the request, never the key.
  const auto* request = std::get_if<ConnectionRequest>(&state.connection);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->kind, ConnectionRequestKind::StoreApiKey);
}

// Each handler checks the slot before the provider id, and the provider id before taking an id.
TEST_F(Connection, RefusalsComeInOrder) {
  // 128 bytes is the longest provider id accepted; 129 bytes and the empty string are refused.
  const std::string busy = "SetStatus Wait for the current connection request to finish.";
  const std::string invalid = "SetStatus Provider ID is empty or exceeds the 128-byte limit.";
  const std::string longest(128, 'p');
  const std::string too_long(129, 'p');

  // While the slot is idle, each action rejects an invalid provider id before taking an id, so the
  // counter stays at 0.
  EXPECT_EQ(store(too_long), (Names{invalid, "Redraw"}));
  EXPECT_EQ(act(Action::DisconnectProvider{""}), (Names{invalid, "Redraw"}));
  EXPECT_EQ(act(Action::BeginDeviceCode{too_long}), (Names{invalid, "Redraw"}));
  EXPECT_EQ(counter, 0U);

  EXPECT_EQ(act(Action::DisconnectProvider{longest}),
            (Names{"Send disconnect_provider disconnect_provider-1", "Redraw"}));
  // Once a request is pending, the busy refusal comes first even for ids that would also be
  // invalid, and the counter stays at 1.
  EXPECT_EQ(store(too_long), (Names{busy, "Redraw"}));
  EXPECT_EQ(act(Action::DisconnectProvider{""}), (Names{busy, "Redraw"}));
  EXPECT_EQ(act(Action::BeginDeviceCode{"acme"}), (Names{busy, "Redraw"}));
  EXPECT_EQ(counter, 1U);
}

TEST_F(Connection, ADeviceLogin) {
  EXPECT_EQ(act(Action::BeginDeviceCode{"acme"}),
            (Names{"Send begin_device_code begin_device_code-1", "Redraw"}));
  // A challenge naming another provider than the one being logged in to is dropped.
  EXPECT_EQ(event(challenge("begin_device_code-1", "zenith")), Names{});
  EXPECT_EQ(event(challenge("begin_device_code-1", "acme", "FIRST")),
            (Names{"DeviceCode", "Redraw"}));
  // Only the first matching challenge is shown; later ones leave "FIRST" in place.
  EXPECT_EQ(event(challenge("begin_device_code-1", "acme", "SECOND")), Names{});
  EXPECT_EQ(std::get<DeviceLogin>(state.connection).challenge->user_code, "FIRST");

  // Attempts 1, 3, 2: only the first two move the panel.
  EXPECT_EQ(event(progress("begin_device_code-1", "acme", 1)), (Names{"DeviceProgress", "Redraw"}));
  EXPECT_EQ(event(progress("begin_device_code-1", "acme", 3)), (Names{"DeviceProgress", "Redraw"}));
  // Attempt 2 arrives after attempt 3 and is dropped; a progress report for another provider is
  // dropped too. The stored attempt stays at 3.
  EXPECT_EQ(event(progress("begin_device_code-1", "acme", 2)), Names{});
  EXPECT_EQ(event(progress("begin_device_code-1", "zenith", 9)), Names{});
  EXPECT_EQ(std::get<DeviceLogin>(state.connection).progress->attempt, 3U);

  // The catalog that arrives during the login is held and applied at the finish, before the
  // request is cleared and "Connected: acme" is shown.
  event(catalog("begin_device_code-1"));
  EXPECT_EQ(event(finished("begin_device_code-1", "begin_device_code", true)),
            (Names{"UpdateConnectionCatalog", "Redraw", "ClearConnectionRequest",
                   "SetStatus Connected: acme", "Redraw"}));
  EXPECT_TRUE(idle());
  EXPECT_EQ(state.connection_providers, providers_named("acme"));
}

// Each row ends a fresh login begun as begin_device_code-1, and every ending returns the slot to
// idle.
TEST_F(Connection, HowADeviceLoginEnds) {
  const struct Row {
    const char* name;
    bool ok;
    std::optional<std::string> error;
    bool cancel_sent;
    Names effects;
  } rows[] = {
      {"ok without a catalog",
       true,
       {},
       false,
       {"UpdateConnectionCatalog", "Redraw", "ClearConnectionRequest",
        "SetStatus Connected: acme. Connection status could not be refreshed.", "Redraw"}},
      {"failed",
       false,
       "code expired",
       false,
       {"ClearConnectionRequest", "SetStatus Device login failed: code expired", "Redraw"}},
      {"failed without error",
       false,
       {},
       false,
       {"ClearConnectionRequest", "SetStatus Device login failed: backend reported failure",
        "Redraw"}},
      {"cancelled by the user",
       false,
       "RPC command cancelled: user",
       true,
       {"ClearConnectionRequest", "SetStatus Device login cancelled.", "Redraw"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    counter = 0;
    act(Action::BeginDeviceCode{"acme"});
    // cancel_sent is set on the DeviceLogin directly. With it set, the cancelled error reads
    // "Device login cancelled."; without an error, the text falls back to "backend reported
    // failure".
    std::get<DeviceLogin>(state.connection).cancel_sent = row.cancel_sent;
    EXPECT_EQ(event(finished("begin_device_code-1", "begin_device_code", row.ok, row.error)),
              row.effects);
    EXPECT_TRUE(idle());
  }
}

TEST_F(Connection, ARefreshOwedWhileBusyFollowsTheSettlement) {
  act(Action::BeginDeviceCode{"acme"});
  state.connection_providers = providers_named("acme");
  // A configuration applied during the login owes the catalog and leaves the list as it is.
  event(ClientEvent::ProjectConfigApplied{"acme", std::nullopt, std::nullopt});
  // The configuration arrived while the slot was busy, so the catalog refresh is owed and the list
  // is left unchanged.
  EXPECT_TRUE(state.connection_catalog_wanted);
  EXPECT_EQ(state.connection_providers, providers_named("acme"));

  // After the failed login clears the slot, the owed catalog request goes out at once, and the
  // list is emptied in the same pass.
  EXPECT_EQ(event(finished("begin_device_code-1", "begin_device_code", false, "denied")),
            (Names{"ClearConnectionRequest", "SetStatus Device login failed: denied", "Redraw",
                   "Send get_connection_catalog get_connection_catalog-4",
                   "UpdateConnectionCatalog", "Redraw"}));
  EXPECT_FALSE(state.connection_catalog_wanted);
  EXPECT_TRUE(state.connection_providers.empty());
  // The slot now holds the new catalog request, so it is not idle.
  EXPECT_FALSE(idle());
}

}  // namespace
}  // namespace nimb::tui
