// The stream-event projection entered by a caller that has read the event's type already.
#pragma once

#include <string_view>

#include "state/field_readers.hpp"

namespace nimb::tui::event_projection {

// project_event for a value whose `type` member the caller has read; `type` views that member. A
// value the caller gives up has its message text moved out rather than copied.
Projected project_typed_event(const Json& value, std::string_view type);
Projected project_typed_event(Json&& value, std::string_view type);

}  // namespace nimb::tui::event_projection
