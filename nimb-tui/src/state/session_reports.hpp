// Projection of the session, session-tree and queue reports and of the history page, from their
// decoded records. The relations between fields that the reducers rely on are checked again here.
#pragma once

#include <string_view>

#include "state/field_readers.hpp"

namespace nimb::tui::event_projection {

// The projection of a session, tree, queue or history report of `type`; null for any other type.
Projector session_report_projector(std::string_view type);

}  // namespace nimb::tui::event_projection
