// Fuzz target: one backend frame through the inbound frame. Every frame ends in one client event
// holding the frame's permits, or in an invalid-object or projection error with nothing sent and
// the slot and permits returned.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"
#include "nimb/protocol/schema.hpp"
#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wait.hpp"
#include "state/inbound_frame.hpp"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken property: %s\n", what);
    std::abort();
  }
}

}  // namespace

// The embedded documents are compiled before the fuzzer starts, not once per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimb::protocol::live_event_schema();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::tui;
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(1);
  const auto permits = static_cast<std::uint32_t>(size);
  auto budget = Semaphore::create(permits);
  auto slot = sender.reserve(kNoDeadline);
  auto permit = budget->acquire(permits, kNoDeadline);
  require(slot.has_value() && permit.has_value(), "admission of an idle channel and budget");
  auto projected = event_projection::project_frame(frame, std::move(*slot), std::move(*permit));
  auto item = receiver.try_recv();
  if (!projected) {
    const auto kind = projected.error().kind();
    require(kind == FrontendErrorKind::InvalidJson || kind == FrontendErrorKind::Projection,
            "a refused frame is an invalid object or a failed projection");
    require(!item.has_value(), "nothing is sent for a refused frame");
    require(budget->available() == permits, "a refused frame returns its permits");
    require(sender.reserve(nimb::tui::Instant{}).has_value(), "a refused frame returns its slot");
    return 0;
  }
  require(item.has_value(), "a projected frame sends its event");
  require(item->permit.count() == permits, "the event holds its frame's permits");
  const ClientEvent copy = item->event.clone();
  require(copy.kind() == item->event.kind(), "a copy keeps its kind");
  return 0;
}
