// The model catalog and model configuration requests and their replies.
#include "state/model_selection.hpp"

#include <utility>

#include "state/command_ids.hpp"
#include "state/context.hpp"
#include "state/effect_lists.hpp"
#include "state/idle.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer::model_selection {
namespace {

using Result = std::expected<Effects, std::string>;

// Takes the selection from the catalog and clears the refetch flag that an unanswered configure
// sets. The picker is handed a copy before the state keeps the catalog itself.
void accept_catalog(AppState& state, protocol::ModelCatalogSnapshot catalog, Effects& effects) {
  state.provider = catalog.selection.provider;
  state.model = catalog.selection.model;
  state.effort = catalog.selection.effort;
  state.model_catalog_refetch = false;
  effects.emplace_back(Effect::SetModelCatalog{catalog});
  state.model_catalog = std::move(catalog);
}

// Appends the effects of a new catalog request, or gives its builder's refusal.
Result then_request_catalog(AppState& state, std::uint64_t& counter, Effects effects) {
  auto requested = request_catalog(state, counter);
  // A builder refusal discards the effects gathered so far, and the caller gets only the error.
  if (!requested) return requested;
  append_effects(effects, std::move(*requested));
  return effects;
}

// The status line names the request with kRequestLabel and gives the finish's error.
Effects failed(const ClientEvent::CommandFinished& finished) {
  return effects_of(Effect::AppendStatus{failure_text(kRequestLabel, finished.error)});
}

Result finish_catalog(AppState& state, ModelRequest request,
                      const ClientEvent::CommandFinished& finished, std::uint64_t& counter) {
  // An owed refresh overrides this finish: whatever catalog or error came, only a new catalog is
  // requested. apply_event has already emptied the slot, so request_catalog does issue one.
  if (request.refresh_owed) return request_catalog(state, counter);
  Effects effects;
  if (!finished.ok) {
    effects.emplace_back(Effect::ResetModelPicker{});
    append_effects(effects, failed(finished));
  } else if (request.reply) {
    accept_catalog(state, std::move(*request.reply), effects);
  } else {
    effects.emplace_back(Effect::ResetModelPicker{});
    effects.emplace_back(Effect::AppendStatus{std::string(kCatalogUnavailableText)});
  }
  return effects;
}

Result finish_configure(AppState& state, ModelRequest request,
                        const ClientEvent::CommandFinished& finished, std::uint64_t& counter) {
  if (!finished.ok) {
    // A failed configure that owes a refresh still fetches the catalog, and its failure is not
    // shown.
    if (request.refresh_owed) return request_catalog(state, counter);
    return failed(finished);
  }
  // A successful configure makes the held statistics out of date, whichever branch follows.
  context::invalidate_stats(state);
  Effects effects = effects_of(Effect::ModelSelectionApplied{});
  if (request.refresh_owed) return then_request_catalog(state, counter, std::move(effects));
  if (request.reply) {
    accept_catalog(state, std::move(*request.reply), effects);
    return effects;
  }
  // The backend applied the selection without saying what it now holds: ask, and until the answer
  // take context estimates from whichever provider sends them.
  state.model_catalog.reset();
  state.model_catalog_refetch = true;
  return then_request_catalog(state, counter, std::move(effects));
}

}  // namespace

std::expected<Effects, std::string> request_catalog(AppState& state, std::uint64_t& counter) {
  // Returns no effects rather than an error, so a call made while any model request is in flight
  // does nothing. refresh_after_reply marks the refresh owed for that case.
  if (state.model_request.kind != ModelRequestKind::None) return Effects{};
  std::string id = next_command_id(counter, CommandKind::GetModelCatalog);
  auto command = protocol::get_model_catalog_command(id);
  if (!command) return std::unexpected(command.error().display());
  // The request is recorded under its id before the send, so the catalog report and the finish can
  // be matched by command id.
  state.model_request = ModelRequest{ModelRequestKind::Catalog, false, std::nullopt, std::move(id)};
  Effects effects;
  effects.emplace_back(Effect::ModelPickerLoading{});
  append_effects(effects, send_and_redraw(std::move(*command)));
  return effects;
}

std::expected<Effects, std::string> open_picker(AppState& state, std::uint64_t& counter) {
  if (!idle_for_change(state)) return busy();
  Effects effects;
  effects.emplace_back(Effect::OpenModelPicker{});
  return then_request_catalog(state, counter, std::move(effects));
}

std::expected<Effects, std::string> apply_selection(
    AppState& state, const protocol::ModelConfiguration& configuration, std::uint64_t& counter) {
  // Unlike open_picker, this also refuses while a catalog request is pending, because only one
  // model request is held at a time.
  if (!idle_for_change(state) || state.model_request.kind != ModelRequestKind::None) return busy();
  std::string id = next_command_id(counter, CommandKind::Configure);
  auto command = protocol::configure_model_command(id, configuration);
  if (!command) return std::unexpected(command.error().display());
  state.model_request =
      ModelRequest{ModelRequestKind::Configure, false, std::nullopt, std::move(id)};
  return send_and_redraw(std::move(*command));
}

Effects abandon_request(AppState& state, std::string_view command_id, std::string text) {
  if (state.model_request.kind == ModelRequestKind::None ||
      state.model_request.command_id != command_id) {
    return {};
  }
  // Read before the reset, because only a catalog request leaves a loading picker that needs
  // resetting.
  const bool catalog = state.model_request.kind == ModelRequestKind::Catalog;
  state.model_request = ModelRequest{};
  Effects effects;
  effects.emplace_back(Effect::AppendStatus{std::move(text)});
  effects.emplace_back(Effect::Redraw{});
  if (catalog) effects.emplace_back(Effect::ResetModelPicker{});
  return effects;
}

std::expected<Effects, std::string> refresh_after_reply(AppState& state, std::uint64_t& counter) {
  state.model_catalog.reset();
  state.model_catalog_refetch = false;
  // With a request in flight, the request_catalog call below does nothing, and the refresh is
  // issued when that request finishes.
  if (state.model_request.kind != ModelRequestKind::None) state.model_request.refresh_owed = true;
  Effects effects;
  effects.emplace_back(Effect::ModelPickerLoading{});
  return then_request_catalog(state, counter, std::move(effects));
}

Effects busy() { return status_and_redraw(std::string(kBusyRefusal)); }

SubReply apply_event(AppState& state, const ClientEvent& event, std::uint64_t& counter) {
  ModelRequest& request = state.model_request;
  if (request.kind == ModelRequestKind::None) return SubReply::not_mine();
  if (const auto* catalog = event.get_if<ClientEvent::ModelCatalog>()) {
    if (catalog->command_id != request.command_id) return SubReply::not_mine();
    // A catalog for a request that owes a refresh is already stale.
    if (!request.refresh_owed && !request.reply) request.reply = catalog->catalog;
    return SubReply::taken({});
  }
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  // A finish must match both the request's command id and the type for its kind. For example, a
  // configure request takes only a finish whose type is "configure".
  const std::string_view type =
      request.kind == ModelRequestKind::Catalog ? "get_model_catalog" : "configure";
  if (finished == nullptr || finished->command_id != request.command_id ||
      finished->command_type != type) {
    return SubReply::not_mine();
  }
  // The slot is emptied before the finish is handled, so a follow-up request_catalog can issue a
  // new request.
  ModelRequest settled = std::exchange(request, ModelRequest{});
  auto effects = settled.kind == ModelRequestKind::Catalog
                     ? finish_catalog(state, std::move(settled), *finished, counter)
                     : finish_configure(state, std::move(settled), *finished, counter);
  if (!effects) return SubReply::refused(std::move(effects.error()));
  // Every taken finish ends with a redraw; one is appended unless the last effect already is one.
  if (effects->empty() || !effects->back().get_if<Effect::Redraw>()) {
    effects->emplace_back(Effect::Redraw{});
  }
  return SubReply::taken(std::move(*effects));
}

}  // namespace nimb::tui::reducer::model_selection
