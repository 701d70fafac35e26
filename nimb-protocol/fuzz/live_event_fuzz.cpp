// Fuzz target: a live-event frame through the whole inbound pipeline. A decoded event writes back into
// a value that decodes again to the same event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_reader.hpp"

// The embedded documents are compiled before the fuzzer starts forking, not once per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimb::protocol::live_event_schema();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::protocol;
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto value = read_strict_json(frame);
  if (!value) {
    fuzz::require_known_error(value.error().message, {fuzz::reader_errors});
    return 0;
  }
  auto event = decode_live_event(std::move(*value));
  if (!event) {
    fuzz::require_known_error(event.error(), {fuzz::decode_errors});
    return 0;
  }
  const Json written = live_event_to_value(*event);
  auto again = decode_live_event(written);
  fuzz::require(again.has_value(), "a written event decodes again");
  fuzz::require(wire_equal(live_event_to_value(*again), written), "a written event is stable");
  return 0;
}
