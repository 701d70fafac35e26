// The command catalog, agent mode and mode change requests and their replies.
#include "state/command_controls.hpp"

#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/context.hpp"
#include "state/effect_lists.hpp"
#include "state/idle.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer {
namespace {

// The mode is copied out before the slot is reset, since the reset destroys the StateRequest that
// holds it. It is adopted only when the finish is ok and an AgentMode report with the request's id
// came first; an ok finish without that report leaves mode and mode_known as they were. Either way
// only a redraw follows.
Effects finish_state_request(AppState& state, const ClientEvent::CommandFinished& finished) {
  const std::optional<protocol::AgentMode> reported = state.state_request->mode;
  state.state_request.reset();
  if (finished.ok && reported) {
    state.mode = *reported;
    state.mode_known = true;
  }
  Effects effects;
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

// On an ok finish the requested mode becomes the known mode, the context statistics are
// invalidated and the status reads, for a Plan request, "plan mode enabled.". On a failed finish
// the mode is kept, and when it was never known a get_state goes out to learn it; if that command
// cannot be built, the whole reply becomes a refusal carrying the builder's text.
SubReply finish_mode_request(AppState& state, const ClientEvent::CommandFinished& finished,
                             std::uint64_t& counter) {
  const protocol::AgentMode requested = state.mode_request->mode;
  state.mode_request.reset();
  Effects effects;
  if (finished.ok) {
    context::invalidate_stats(state);
    state.mode = requested;
    state.mode_known = true;
    effects.emplace_back(Effect::ModeApplied{});
    std::string status(command_controls::mode_name(requested));
    status += kModeEnabledSuffix;
    append_effects(effects, status_and_redraw(std::move(status)));
    return SubReply::taken(std::move(effects));
  }
  effects.emplace_back(Effect::SetStatus{status_text_or(finished.error, kModeChangeFailedText)});
  if (!state.mode_known) {
    // This runs after the mode slot was reset above, so request_state's guard against a mode
    // change in flight does not stop it.
    auto sent = request_state(state, counter);
    if (!sent) return SubReply::refused(std::move(sent.error()));
    for (Effect& effect : *sent) effects.push_back(std::move(effect));
  }
  effects.emplace_back(Effect::Redraw{});
  return SubReply::taken(std::move(effects));
}

// An ok finish counts only when an rpc.commands reply with this id filled the catalog first;
// otherwise the notice is set from the finish's error text or the fixed fallback. The completion
// is cleared in both cases.
Effects finish_commands_request(AppState& state, const ClientEvent::CommandFinished& finished) {
  CommandCatalog received = std::move(state.commands_request->catalog);
  state.commands_request.reset();
  if (finished.ok && received) {
    state.commands_catalog = std::move(received);
    state.commands_notice.reset();
  } else {
    state.commands_notice = status_text_or(finished.error, kNoCommandCatalogText);
  }
  Effects effects;
  effects.emplace_back(Effect::ClearCompletion{});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

}  // namespace

std::expected<Effects, std::string> request_commands(AppState& state, std::uint64_t& counter) {
  // A second call while one is in flight returns no effects and leaves the counter alone; past
  // this point the id is used up even if the builder refuses.
  if (state.commands_request) return Effects{};
  std::string id = next_command_id(counter, CommandKind::GetCommands);
  auto command = protocol::get_commands_command(id);
  if (!command) return std::unexpected(command.error().display());
  // The catalog stays null until apply_reply stores the matching report, and an old discovery
  // notice is dropped while the new request waits.
  state.commands_request = CommandsRequest{std::move(id), nullptr};
  state.commands_notice.reset();
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(*command)});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

std::expected<Effects, std::string> request_state(AppState& state, std::uint64_t& counter) {
  if (state.state_request || state.mode_request) return Effects{};
  std::string id = next_command_id(counter, CommandKind::GetState);
  auto command = protocol::get_state_command(id);
  if (!command) return std::unexpected(command.error().display());
  state.state_request = StateRequest{std::move(id), std::nullopt};
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(*command)});
  return effects;
}

namespace command_controls {

std::string_view mode_name(protocol::AgentMode mode) noexcept {
  return mode == protocol::AgentMode::Plan ? "plan" : "build";
}

// A busy client gets the refusal as ordinary status effects, not as an error. Any get_state in
// flight is dropped before the mode slot is filled, so its later report and finish match no slot
// and cannot replace the requested mode.
std::expected<Effects, std::string> set_mode(AppState& state, protocol::AgentMode mode,
                                             std::uint64_t& counter) {
  if (!idle_for_change(state)) return status_and_redraw(std::string(kModeBusyRefusal));
  std::string id = next_command_id(counter, CommandKind::Configure);
  auto command = protocol::configure_mode_command(id, mode == protocol::AgentMode::Plan
                                                          ? protocol::commands::AgentMode::plan
                                                          : protocol::commands::AgentMode::build);
  if (!command) return std::unexpected(command.error().display());
  state.state_request.reset();
  state.mode_request = ModeRequest{std::move(id), mode};
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(*command)});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

// Reports are only stored in their slot and yield no effects; the finish whose id and command type
// both match settles the request. Anything that matches no pending slot is not_mine, so other
// reducers can take it, and a repeated Commands report with the same id replaces the stored
// catalog.
SubReply apply_reply(AppState& state, const ClientEvent& event, std::uint64_t& counter) {
  if (const auto* commands = event.get_if<ClientEvent::Commands>()) {
    if (!state.commands_request || state.commands_request->command_id != commands->command_id) {
      return SubReply::not_mine();
    }
    state.commands_request->catalog = commands->commands;
    return SubReply::taken({});
  }
  if (const auto* reported = event.get_if<ClientEvent::AgentMode>()) {
    if (!state.state_request || state.state_request->command_id != reported->command_id) {
      return SubReply::not_mine();
    }
    state.state_request->mode = reported->mode;
    return SubReply::taken({});
  }
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  if (finished == nullptr) return SubReply::not_mine();
  const std::string_view type = finished->command_type;
  const std::string_view id = finished->command_id;
  if (type == "get_state" && state.state_request && state.state_request->command_id == id) {
    return SubReply::taken(finish_state_request(state, *finished));
  }
  if (type == "configure" && state.mode_request && state.mode_request->command_id == id) {
    return finish_mode_request(state, *finished, counter);
  }
  if (type == "get_commands" && state.commands_request &&
      state.commands_request->command_id == id) {
    return SubReply::taken(finish_commands_request(state, *finished));
  }
  return SubReply::not_mine();
}

}  // namespace command_controls
}  // namespace nimb::tui::reducer
