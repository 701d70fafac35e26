// The projection of every event that is not a report, from its decoded record.
#pragma once

#include <string_view>

#include "state/field_readers.hpp"

namespace nimb::tui::event_projection {

// The client event of a stream, session, queue or history event of `type`, the type `event`
// carries, wrapped when it names a message entry. The record's large texts (a message's text, a
// tool's output and streams, a call's arguments) are moved out of `event`, not copied. A history
// page's stages run on `timer`.
Projected project_stream_event(NimbCurrentLiveEventOutput& event, std::string_view type,
                               hydration_profile::StageTimer timer);

}  // namespace nimb::tui::event_projection
