// The inbound frame on the reader task.
#include "state/inbound_frame.hpp"

#include <utility>

#include "nimb/protocol/codec.hpp"
#include "state/event_projection.hpp"

namespace nimb::tui::event_projection {

std::expected<void, FrontendError> project_frame(std::string_view frame,
                                                 transport::EventChannelSlot<InboundEvent> slot,
                                                 InboundBytePermit permit,
                                                 hydration_profile::StageTimer timer) {
  // Reading, decoding and the check that only white space follows, in that order.
  auto decoded = protocol::decode_live_event_frame(frame);
  // A decode failure returns before anything is sent, so the slot and the permit are dropped
  // unused. Its error becomes InvalidJson.
  if (!decoded) return std::unexpected(FrontendError::invalid_json(std::move(decoded.error())));
  auto event = project_report(std::move(*decoded), timer);
  // Only the projection error's display text is carried into the FrontendError.
  if (!event) return std::unexpected(FrontendError::projection(event.error().display()));
  // The permit travels with the event, so the frame's share of the byte budget stays held until
  // the main loop drops the item.
  std::move(slot).send(InboundEvent{std::move(*event), std::move(permit)});
  return {};
}

transport::FrameProjection<InboundEvent> frame_projection(hydration_profile::StageTimer timer) {
  // The timer is captured by value, so every frame the reader task projects through this callable
  // uses the same timer.
  return [timer](std::string_view frame, transport::EventChannelSlot<InboundEvent> slot,
                 InboundBytePermit permit) {
    return project_frame(frame, std::move(slot), std::move(permit), timer);
  };
}

}  // namespace nimb::tui::event_projection
