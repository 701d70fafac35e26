// The event projection: a decoded live event becomes one bounded client event, built from the
// event's typed record. Reports are read through the protocol's public projections, every other
// event by the stream projection (stream_events.hpp). Nothing is kept between events; the frame
// entry (inbound_frame.hpp) runs it on the reader task.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/reports.hpp"
#include "runtime/hydration_profile.hpp"
#include "state/client_event.hpp"
#include "state/event_projection_error.hpp"
#include "state/field_readers.hpp"

namespace nimb::tui::event_projection {

using protocol::Json;

// The largest compact JSON text of a discovery payload the client shows.
inline constexpr std::uint64_t kDiscoveryBudgetBytes = 1048576;

// The client event of a decoded live event the caller gives up: reports here, everything else by
// project_stream_event. Its large texts are moved out of the event, not copied. A history page's
// stages run on `timer`.
std::expected<ClientEvent, EventProjectionError> project_report(
    protocol::NimbCurrentLiveEventOutput&& event, hydration_profile::StageTimer timer = {});

// Stable: by `order`, then by the bytes of `name`.
void sort_commands_by_order(std::vector<protocol::CommandDescriptor>& commands);

// Whether the compact JSON text of `value` is at most `budget` bytes, counted as it is produced
// and never kept.
bool fits_discovery_budget(const Json& value, std::uint64_t budget = kDiscoveryBudgetBytes);

// A discovery payload `value` checked against the budget, then projected by `project` (which
// yields an optional snapshot) into a shared holder.
template <class T, class Project>
DiscoveryResult<T> discovery_result(const Json& value, Project&& project) {
  if (!fits_discovery_budget(value)) return {DiscoveryFailure::TooLarge};
  std::optional<T> projected = std::forward<Project>(project)();
  if (!projected) return {DiscoveryFailure::Undisplayable};
  return {std::make_shared<const T>(std::move(*projected))};
}

}  // namespace nimb::tui::event_projection
