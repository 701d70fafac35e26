// The reader's item where tests and benchmarks stop short of client events: the decoded live event
// and the budget share it holds, and the projection that makes it.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "nimb/protocol/codec.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/reader.hpp"
#include "runtime/semaphore.hpp"

namespace nimb::tui::transport {

// The reader's item: the decoded live event
// and the budget share it holds.
struct DecodedEvent {
  nimb::protocol::NimbCurrentLiveEventOutput event;
  InboundBytePermit permit;
};

// A frame that is not one valid live event is InvalidJson.
inline std::expected<void, FrontendError> decode_event_frame(std::string_view frame,
                                                             EventChannelSlot<DecodedEvent> slot,
                                                             InboundBytePermit permit) {
  auto event = nimb::protocol::decode_live_event_frame(frame);
  if (!event) return std::unexpected(FrontendError::invalid_json(std::move(event.error())));
  std::move(slot).send(DecodedEvent{std::move(*event), std::move(permit)});
  return {};
}

}  // namespace nimb::tui::transport
