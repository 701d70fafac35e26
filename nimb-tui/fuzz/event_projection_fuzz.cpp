// Fuzz target for the event projection without the transport: any bytes that decode as a live
// event are projected from the decoded record. A refusal must name itself, and a wrapped event must
// keep its bounds and hold a bare event.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/schema.hpp"
#include "state/event_projection.hpp"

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
  auto decoded = nimb::protocol::decode_live_event_frame(frame);
  if (!decoded) return 0;

  auto projected = event_projection::project_report(std::move(*decoded));
  if (!projected) {
    require(!projected.error().display().empty(), "a refusal has a text");
    return 0;
  }
  if (const auto* live = projected->get_if<ClientEvent::LiveMessage>()) {
    require(live->event != nullptr, "a wrapped event is present");
    require(live->event->kind() != ClientEventKind::LiveMessage, "a wrapped event is bare");
    require(live->message_entry_id.size() <= event_projection::kIdentifierBytes,
            "the entry id keeps its bound");
    require(live->tool_call_keys.size() <= 128, "at most 128 tool call keys");
  }
  const ClientEvent copy = projected->clone();
  require(copy.kind() == projected->kind(), "a copy keeps its kind");
  return 0;
}
