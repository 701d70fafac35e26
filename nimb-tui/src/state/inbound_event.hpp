// The item the reader task hands to the main loop.
#pragma once

#include "runtime/semaphore.hpp"
#include "state/client_event.hpp"

namespace nimb::tui {

// The item of the event channel: one client event and the frame's share of the inbound byte budget,
// which goes back when the item is dropped.
struct InboundEvent {
  ClientEvent event;
  InboundBytePermit permit;
};

}  // namespace nimb::tui
