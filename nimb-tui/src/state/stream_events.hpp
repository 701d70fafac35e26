// The stream-event projection entered by a caller that has read the event's type already.
#pragma once

#include <string_view>

#include "nimb/protocol/generated/events.hpp"
#include "runtime/hydration_profile.hpp"
#include "state/field_readers.hpp"

namespace nimb::tui::event_projection {

// project_event for a value whose `type` member the caller has read; `type` views that member. A
// value the caller gives up has its message text moved out rather than copied.
Projected project_typed_event(const Json& value, std::string_view type,
                              hydration_profile::StageTimer timer);
Projected project_typed_event(Json&& value, std::string_view type,
                              hydration_profile::StageTimer timer);

// A message delta read straight from its decoded record: the client event its JSON value would
// give, with the record's text moved out of it.
Projected project_message_delta(protocol::MessageDelta& delta);

}  // namespace nimb::tui::event_projection
