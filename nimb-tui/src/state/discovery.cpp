// Skills, MCP servers and permissions: one request of each kind at a time, its report collected
// and settled at its finish.
#include "state/discovery.hpp"

#include <optional>
#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/effect_lists.hpp"
#include "state/idle.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer::discovery {
namespace {

// On a builder refusal the error text is returned and the slot is left as it was, though the id is
// spent. On success the request replaces any pending one, with no result and not superseded, and
// the old notice is cleared.
template <class T, class Build>
std::expected<Effects, std::string> issue(DiscoverySlot<T>& slot, CommandKind kind,
                                          std::uint64_t& counter, Build build) {
  std::string id = next_command_id(counter, kind);
  auto command = build(std::string_view(id));
  if (!command) return std::unexpected(command.error().display());
  slot.pending = DiscoveryRequest<T>{std::move(id), std::nullopt, false};
  slot.notice.reset();
  return send_and_redraw(std::move(*command));
}

// A second report for one request makes the whole answer doubtful.
template <class T>
void record(DiscoverySlot<T>& slot, std::string_view command_id, const DiscoveryResult<T>& result) {
  // Reports for any id other than the pending one are ignored as stale.
  if (!slot.pending || slot.pending->command_id != command_id) return;
  // A second report replaces the first with a Duplicate failure, so neither is trusted.
  if (slot.pending->result) {
    slot.pending->result = DiscoveryResult<T>{DiscoveryFailure::Duplicate};
  } else {
    slot.pending->result = result;
  }
}

template <class T>
bool pending_with(const DiscoverySlot<T>& slot, std::string_view command_id) noexcept {
  return slot.pending && slot.pending->command_id == command_id;
}

// A failed refresh keeps the report shown before.
template <class T>
void settle(DiscoverySlot<T>& slot, const ClientEvent::CommandFinished& finished) {
  // The request is moved out and the slot freed before any check, so the next request can be
  // issued whatever the outcome. A superseded request is dropped without a notice, because a
  // catalog update already set the report.
  DiscoveryRequest<T> request = std::move(*slot.pending);
  slot.pending.reset();
  if (request.superseded) return;
  // In order: a failed finish gives the error text or kFailedText; success without a report gives
  // kNoReportText; a snapshot replaces the report and clears the notice; a failed result such as
  // Duplicate gives its own text.
  if (!finished.ok) {
    slot.notice = status_text_or(finished.error, kFailedText);
  } else if (!request.result) {
    slot.notice = std::string(kNoReportText);
  } else if (const auto* report = request.result->snapshot()) {
    slot.report = *report;
    slot.notice.reset();
  } else {
    slot.notice = std::string(request.result->failure_text());
  }
}

// Any change to skills emits the catalog-updated effect as well as the redraw.
Effects skills_changed() {
  Effects effects;
  effects.emplace_back(Effect::SkillCatalogUpdated{});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

Effects apply_catalog_update(SkillsSlot& slot,
                             const DiscoveryResult<protocol::SkillCatalogSnapshot>& catalog) {
  // The update already carries the newest catalog: the pending answer would be older.
  if (slot.pending) slot.pending->superseded = true;
  if (const auto* snapshot = catalog.snapshot()) {
    slot.report = *snapshot;
    slot.notice.reset();
  } else {
    // Unlike a failed refresh, a failed update also drops the report shown before.
    slot.report.reset();
    slot.notice = std::string(catalog.failure_text());
  }
  return skills_changed();
}

std::optional<Effects> apply_finish(AppState& state, const ClientEvent::CommandFinished& finished) {
  const std::string_view type = finished.command_type;
  const std::string_view id = finished.command_id;
  // A finish is settled only when both the command type and the pending id match. Get and set
  // permissions share one slot.
  if (type == "get_skills" && pending_with(state.skills_slot, id)) {
    settle(state.skills_slot, finished);
    return skills_changed();
  }
  if (type == "get_mcp_status" && pending_with(state.mcp_slot, id)) {
    settle(state.mcp_slot, finished);
    return redraw();
  }
  if ((type == "get_permissions" || type == "set_permissions") &&
      pending_with(state.permissions_slot, id)) {
    settle(state.permissions_slot, finished);
    return redraw();
  }
  // An empty optional lets apply_event answer not_mine for finishes that belong to other modules.
  return std::nullopt;
}

}  // namespace

std::expected<Effects, std::string> request_skills(AppState& state, std::uint64_t& counter) {
  // One request of a kind at a time: while one is pending, asking again sends nothing and returns
  // empty effects.
  if (state.skills_slot.pending) return Effects{};
  return issue(state.skills_slot, CommandKind::GetSkills, counter,
               [](std::string_view id) { return protocol::get_skills_command(id); });
}

std::expected<Effects, std::string> request_mcp_status(AppState& state, std::uint64_t& counter) {
  if (state.mcp_slot.pending) return Effects{};
  return issue(state.mcp_slot, CommandKind::GetMcpStatus, counter,
               [](std::string_view id) { return protocol::get_mcp_status_command(id); });
}

std::expected<Effects, std::string> request_permissions(AppState& state, PermissionsRequest request,
                                                        std::uint64_t& counter) {
  if (state.permissions_slot.pending) return Effects{};
  std::optional<protocol::commands::PermissionMode> mode;
  // Reading is allowed while busy, but a change needs idle. A refusal only sets the status and
  // leaves the slot untouched; a read sends no mode.
  if (request != PermissionsRequest::Read) {
    if (!idle_for_change(state)) {
      Effects effects;
      effects.emplace_back(Effect::SetStatus{std::string(kPermissionsBusyRefusal)});
      return effects;
    }
    mode = request == PermissionsRequest::SetAsk ? protocol::commands::PermissionMode::ask
                                                 : protocol::commands::PermissionMode::yolo;
  }
  return issue(state.permissions_slot, CommandKind::Permissions, counter,
               [mode](std::string_view id) { return protocol::permissions_command(id, mode); });
}

SubReply apply_event(AppState& state, const ClientEvent& event) {
  // Report events are always taken, even when record ignores them for a stale id.
  if (const auto* skills = event.get_if<ClientEvent::Skills>()) {
    record(state.skills_slot, skills->command_id, skills->catalog);
    return SubReply::taken({});
  }
  if (const auto* mcp = event.get_if<ClientEvent::McpStatus>()) {
    record(state.mcp_slot, mcp->command_id, mcp->status);
    return SubReply::taken({});
  }
  if (const auto* permissions = event.get_if<ClientEvent::Permissions>()) {
    record(state.permissions_slot, permissions->command_id, permissions->permissions);
    return SubReply::taken({});
  }
  if (const auto* update = event.get_if<ClientEvent::SkillCatalogUpdated>()) {
    return SubReply::taken(apply_catalog_update(state.skills_slot, update->catalog));
  }
  if (const auto* finished = event.get_if<ClientEvent::CommandFinished>()) {
    if (auto effects = apply_finish(state, *finished)) return SubReply::taken(std::move(*effects));
  }
  return SubReply::not_mine();
}

}  // namespace nimb::tui::reducer::discovery
