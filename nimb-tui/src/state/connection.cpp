// The connection requests and their replies.
#include "state/connection.hpp"

#include <utility>
#include <variant>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/effect_lists.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer {
namespace {

bool slot_idle(const AppState& state) noexcept {
  return std::holds_alternative<ConnectionIdle>(state.connection);
}

// Byte length from 1 to kMaxProviderIdBytes inclusive: 128 bytes pass, 129 are refused.
bool valid_provider(std::string_view provider) noexcept {
  return !provider.empty() && provider.size() <= kMaxProviderIdBytes;
}

// The busy test comes before the provider is looked at.
std::optional<Effects> refusal(const AppState& state, std::string_view provider) {
  if (!slot_idle(state)) return connection_busy();
  if (!valid_provider(provider)) return invalid_provider();
  return std::nullopt;
}

// Builder refusals come back as a ReducerError, whereas busy and provider refusals are returned as
// ordinary status effects.
std::unexpected<ReducerError> builder_refusal(const protocol::ProtocolError& error) {
  return std::unexpected(ReducerError::invalid_command(error.display()));
}

// Null for the idle slot, which makes owns reject every event while nothing is pending.
const std::string* pending_id(const ConnectionSlot& slot) noexcept {
  if (const auto* request = std::get_if<ConnectionRequest>(&slot)) return &request->command_id;
  if (const auto* login = std::get_if<DeviceLogin>(&slot)) return &login->command_id;
  return nullptr;
}

// Any slot that is not a ConnectionRequest is taken for a device login; owns calls this only after
// pending_id found a pending request.
std::string_view pending_type(const ConnectionSlot& slot) noexcept {
  if (const auto* request = std::get_if<ConnectionRequest>(&slot)) {
    return connection_request_type(request->kind);
  }
  return "begin_device_code";
}

// Whether the event answers the pending request: a report with its id, or the finish with its id
// and exactly its command type.
bool owns(const ConnectionSlot& slot, const ClientEvent& event) noexcept {
  const std::string* id = pending_id(slot);
  if (id == nullptr) return false;
  if (const auto* catalog = event.get_if<ClientEvent::ConnectionCatalog>()) {
    return catalog->command_id == *id;
  }
  if (const auto* code = event.get_if<ClientEvent::DeviceCode>()) return code->command_id == *id;
  if (const auto* progress = event.get_if<ClientEvent::DeviceCodeProgress>()) {
    return progress->command_id == *id;
  }
  if (const auto* finished = event.get_if<ClientEvent::CommandFinished>()) {
    return finished->command_id == *id && finished->command_type == pending_type(slot);
  }
  return false;
}

// The first catalog and the first finish count; later ones change nothing.
template <class Pending>
void record_common(Pending& pending, const ClientEvent& event) {
  if (const auto* catalog = event.get_if<ClientEvent::ConnectionCatalog>()) {
    if (!pending.providers) pending.providers = catalog->catalog.providers;
  } else if (const auto* finished = event.get_if<ClientEvent::CommandFinished>()) {
    if (!pending.outcome) pending.outcome = CommandOutcome{finished->error, finished->ok};
  }
}

// Works on the request taken out of the slot. Until a finish arrives it is put back; a failed
// finish shows the failure and leaves the slot idle; a catalog report installs that catalog. An ok
// store or disconnect with no catalog installs an empty provider list with a not-refreshed notice,
// while an ok catalog request without its catalog keeps waiting.
Effects settle_request(AppState& state, ConnectionRequest request, const ClientEvent& event) {
  record_common(request, event);
  if (!request.outcome) {
    state.connection = std::move(request);
    return {};
  }
  if (!request.outcome->ok) {
    return connection_failure_effects(kConnectionRequestLabel, request.outcome->error);
  }
  if (request.providers) return install_connection_catalog(state, std::move(*request.providers));
  if (request.kind == ConnectionRequestKind::Catalog) {
    // A catalog request is only done once its catalog has arrived.
    state.connection = std::move(request);
    return {};
  }
  Effects effects = install_connection_catalog(state, {});
  append_effects(effects, status_and_redraw(std::string(kCredentialsNotRefreshedText)));
  return effects;
}

// Reports for another provider, a second challenge and progress that does not move forward are
// ignored.
Effects record_login(DeviceLogin& login, const ClientEvent& event) {
  Effects effects;
  if (const auto* code = event.get_if<ClientEvent::DeviceCode>()) {
    if (code->challenge.provider == login.provider && !login.challenge) {
      login.challenge = code->challenge;
      effects = effects_of(Effect::DeviceCode{code->challenge}, Effect::Redraw{});
    }
  } else if (const auto* report = event.get_if<ClientEvent::DeviceCodeProgress>()) {
    const protocol::DeviceCodeProgress& progress = report->progress;
    // Progress is taken only when its attempt is higher than the last accepted one: after attempt
    // 3, a repeated 3 is ignored and 4 is shown.
    if (progress.provider == login.provider &&
        (!login.progress || progress.attempt > login.progress->attempt)) {
      login.progress = progress;
      effects =
          effects_of(Effect::DeviceProgress{progress.provider, progress.attempt}, Effect::Redraw{});
    }
  } else {
    record_common(login, event);
  }
  return effects;
}

// A finish yields no report effects here, since record_login emits them only for code and progress
// events. A failed finish shows the cancelled text when a cancel was sent and the error otherwise;
// an ok one reads "Connected: " plus the provider, with the not-refreshed suffix when no catalog
// arrived, and installs that catalog or an empty one. Both settled paths clear the request and
// leave the slot idle.
Effects settle_login(AppState& state, DeviceLogin login, const ClientEvent& event) {
  Effects effects = record_login(login, event);
  if (!login.outcome) {
    state.connection = std::move(login);
    return effects;
  }
  if (!login.outcome->ok) {
    effects.emplace_back(Effect::ClearConnectionRequest{});
    append_effects(effects,
                   login.cancel_sent
                       ? status_and_redraw(std::string(kDeviceLoginCancelledText))
                       : connection_failure_effects(kDeviceLoginLabel, login.outcome->error));
    return effects;
  }
  std::string status(kConnectedPrefix);
  status += login.provider;
  if (!login.providers) status += kStatusNotRefreshedSuffix;
  append_effects(effects,
                 install_connection_catalog(
                     state, login.providers ? std::move(*login.providers) : ConnectionProviders{}));
  effects.emplace_back(Effect::ClearConnectionRequest{});
  append_effects(effects, status_and_redraw(status_text(status)));
  return effects;
}

}  // namespace

// Redraw is added here because request_connection_catalog gives only the send; a builder refusal
// becomes an invalid-command error.
ConnectionResult refresh_connection_catalog(AppState& state, std::uint64_t& counter) {
  if (!slot_idle(state)) return connection_busy();
  auto effects = request_connection_catalog(state, counter);
  if (!effects) return std::unexpected(ReducerError::invalid_command(std::move(effects.error())));
  effects->emplace_back(Effect::Redraw{});
  return std::move(*effects);
}

ConnectionResult store_api_key(AppState& state, std::string_view provider,
                               protocol::CleansedString key, std::uint64_t& counter) {
  // Refusals return before next_command_id, so they use up no id.
  if (auto refused = refusal(state, provider)) return std::move(*refused);
  std::string id = next_command_id(counter, CommandKind::StoreApiKey);
  auto command = protocol::store_api_key_command(id, provider, key.view());
  // From here on the key lives only inside the command.
  key = protocol::CleansedString();
  // By now the key is already wiped and the id used, even when the builder refused.
  if (!command) return builder_refusal(command.error());
  state.connection = ConnectionRequest{std::move(id), std::nullopt, std::nullopt,
                                       ConnectionRequestKind::StoreApiKey};
  // The providers and outcome start empty and are filled by apply_connection_reply; the command
  // goes out as a credential send rather than a plain Send.
  return effects_of(Effect::SendCredential{std::move(*command)}, Effect::Redraw{});
}

ConnectionResult disconnect_provider(AppState& state, std::string_view provider,
                                     std::uint64_t& counter) {
  if (auto refused = refusal(state, provider)) return std::move(*refused);
  std::string id = next_command_id(counter, CommandKind::DisconnectProvider);
  auto command = protocol::disconnect_provider_command(id, provider);
  if (!command) return builder_refusal(command.error());
  state.connection = ConnectionRequest{std::move(id), std::nullopt, std::nullopt,
                                       ConnectionRequestKind::Disconnect};
  return send_and_redraw(std::move(*command));
}

ConnectionResult begin_device_code(AppState& state, std::string_view provider,
                                   std::uint64_t& counter) {
  if (auto refused = refusal(state, provider)) return std::move(*refused);
  std::string id = next_command_id(counter, CommandKind::BeginDeviceCode);
  auto command = protocol::begin_device_code_command(id, provider);
  if (!command) return builder_refusal(command.error());
  DeviceLogin login;
  login.command_id = std::move(id);
  login.provider = provider;
  state.connection = std::move(login);
  // The provider is stored so that codes and progress for other providers can be ignored.
  return send_and_redraw(std::move(*command));
}

ConnectionResult cancel_connection_request(AppState& state, std::uint64_t& counter) {
  auto* login = std::get_if<DeviceLogin>(&state.connection);
  // Nothing is sent unless a device login is pending and not yet cancelled, so repeated calls send
  // one cancel.
  if (login == nullptr || login->cancel_sent) return Effects{};
  const std::string id = next_command_id(counter, CommandKind::Cancel);
  auto command = protocol::cancel_command(id, login->command_id);
  if (!command) return builder_refusal(command.error());
  // Marked only after the command is built, so a refused build lets a later call try again. The
  // slot stays a DeviceLogin; its own finish then settles it, and this flag picks the cancelled
  // text.
  login->cancel_sent = true;
  return send_and_redraw(std::move(*command));
}

std::expected<Effects, std::string> rerequest_connection_catalog(AppState& state,
                                                                 std::uint64_t& counter) {
  // While busy only the wish is recorded in connection_catalog_wanted and the screen redrawn;
  // nothing is sent.
  if (!slot_idle(state)) {
    state.connection_catalog_wanted = true;
    return redraw();
  }
  state.connection_catalog_wanted = false;
  // The flag is cleared and the providers emptied before the command is built, so a builder
  // refusal still leaves both reset.
  state.connection_providers.clear();
  auto effects = request_connection_catalog(state, counter);
  if (!effects) return effects;
  effects->emplace_back(Effect::UpdateConnectionCatalog{});
  effects->emplace_back(Effect::Redraw{});
  return effects;
}

std::expected<Effects, std::string> request_connection_catalog(AppState& state,
                                                               std::uint64_t& counter) {
  // The slot is replaced without a busy check; both callers here test slot_idle first.
  std::string id = next_command_id(counter, CommandKind::GetConnectionCatalog);
  auto command = protocol::get_connection_catalog_command(id);
  if (!command) return std::unexpected(command.error().display());
  state.connection =
      ConnectionRequest{std::move(id), std::nullopt, std::nullopt, ConnectionRequestKind::Catalog};
  return effects_of(Effect::Send{std::move(*command)});
}

Effects connection_busy() { return status_and_redraw(std::string(kConnectionBusyRefusal)); }

Effects invalid_provider() { return status_and_redraw(std::string(kInvalidProviderRefusal)); }

std::optional<Effects> apply_connection_reply(AppState& state, const ClientEvent& event) {
  if (!owns(state.connection, event)) return std::nullopt;
  // The slot is idle while the reply is processed; whatever still waits is put back.
  ConnectionSlot slot = std::exchange(state.connection, ConnectionIdle{});
  if (auto* request = std::get_if<ConnectionRequest>(&slot)) {
    return settle_request(state, std::move(*request), event);
  }
  return settle_login(state, std::move(std::get<DeviceLogin>(slot)), event);
}

Effects install_connection_catalog(AppState& state, ConnectionProviders providers) {
  // The effect is built from the stored list, not from the moved-from argument.
  state.connection_providers = std::move(providers);
  Effects effects;
  effects.emplace_back(Effect::UpdateConnectionCatalog{state.connection_providers});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

Effects connection_failure_effects(std::string_view label,
                                   const std::optional<std::string>& error) {
  return status_and_redraw(failure_text(label, error));
}

}  // namespace nimb::tui::reducer
