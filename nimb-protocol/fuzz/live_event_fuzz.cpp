// Fuzz target: a live-event frame through the whole inbound pipeline. A decoded event writes back
// into a frame that decodes again to the same event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "fuzz_target.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/protocol/schema.hpp"

// The embedded documents are compiled before the fuzzer starts forking, not once per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimb::protocol::live_event_schema();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::protocol;
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto event = decode_live_event_frame(frame);
  if (!event) {
    static constexpr ProtocolErrorKind kinds[] = {ProtocolErrorKind::Read,
                                                  ProtocolErrorKind::NoDiscriminator,
                                                  ProtocolErrorKind::UnknownDiscriminator,
                                                  ProtocolErrorKind::Schema,
                                                  ProtocolErrorKind::Invariant,
                                                  ProtocolErrorKind::ReportCheck,
                                                  ProtocolErrorKind::TypedRead};
    fuzz::require_known_refusal(event.error(), kinds);
    return 0;
  }
  fuzz::require(!command_id(*event).has_value() || !command_id(*event)->empty(),
                "a command id is a text");
  const Json written = live_event_to_value(*event);
  fuzz::require(written["type"] == event_type(*event), "the typed `type` is the written one");
  auto again = decode_live_event_frame(to_compact_json(written).value());
  fuzz::require(again.has_value(), "a written event decodes again");
  fuzz::require(wire_equal(live_event_to_value(*again), written), "a written event is stable");
  return 0;
}
