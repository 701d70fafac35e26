// The inbound frame: every frame the backend writes after the handshake is read strictly, decoded,
// projected into one client event and handed to the main loop with its share of the inbound byte
// budget. It runs on the reader task and keeps nothing between frames.
#pragma once

#include <expected>
#include <string_view>

#include "runtime/frontend_error.hpp"
#include "runtime/hydration_profile.hpp"
#include "runtime/reader.hpp"
#include "state/inbound_event.hpp"

namespace nimb::tui::event_projection {

// Reads, decodes and projects one frame (without its line feed) and sends the event through
// `slot`. On failure nothing is sent, the slot and the permit go back, and the error is
// InvalidJson (reading, decoding, trailing text) or Projection. A history page's stages run on
// `timer`.
std::expected<void, FrontendError> project_frame(std::string_view frame,
                                                 transport::EventChannelSlot<InboundEvent> slot,
                                                 InboundBytePermit permit,
                                                 hydration_profile::StageTimer timer = {});

// project_frame as the reader task runs it, with a history page's stages on `timer`.
transport::FrameProjection<InboundEvent> frame_projection(hydration_profile::StageTimer timer = {});

}  // namespace nimb::tui::event_projection
