// The frame entry: every frame the backend writes after the handshake is read strictly, decoded,
// projected into one client event and handed to the main loop with its share of the inbound byte
// budget. It runs on the reader task and keeps nothing between frames.
#pragma once

#include <expected>
#include <string_view>

#include "runtime/frontend_error.hpp"
#include "runtime/reader.hpp"
#include "state/inbound_event.hpp"

namespace nimb::tui::event_projection {

// Reads, decodes and projects one frame (without its line feed) and sends the event through
// `slot`. On failure nothing is sent, the slot and the permit go back, and the error is
// InvalidJson (reading, decoding, trailing text) or Projection.
std::expected<void, FrontendError> project_frame(std::string_view frame,
                                                 transport::EventChannelSlot<InboundEvent> slot,
                                                 InboundBytePermit permit);

}  // namespace nimb::tui::event_projection
