// Fuzz target for the event projection without the transport: any bytes that decode as a live
// event are projected twice, once from the decoded event and once from an event given up to the
// projection (whose large texts are moved, not copied). Both must agree, a refusal must name
// itself, and a wrapped event must keep its bounds and hold a bare event.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// The event inside a wrapper, or the event itself.
const nimb::tui::ClientEvent& bare(const nimb::tui::ClientEvent& event) {
  const auto* live = event.get_if<nimb::tui::ClientEvent::LiveMessage>();
  return live != nullptr && live->event != nullptr ? *live->event : event;
}

// The text a message event carries: moved on one path, copied on the other.
std::optional<std::string_view> message_text(const nimb::tui::ClientEvent& event) {
  using nimb::tui::ClientEvent;
  if (const auto* delta = event.get_if<ClientEvent::MessageDelta>()) return delta->delta;
  if (const auto* completed = event.get_if<ClientEvent::MessageCompleted>()) {
    return completed->content;
  }
  return std::nullopt;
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

  auto read = event_projection::project_report(*decoded);
  auto taken = event_projection::project_report(std::move(*decoded));
  require(read.has_value() == taken.has_value(), "moving the texts keeps the outcome");
  if (!read) {
    require(!read.error().display().empty(), "a refusal has a text");
    require(read.error().display() == taken.error().display(), "both refusals agree");
    return 0;
  }
  require(read->kind() == taken->kind(), "both projections give the same kind");
  require(message_text(bare(*read)) == message_text(bare(*taken)),
          "a message's text is the same moved or copied");

  if (const auto* live = taken->get_if<ClientEvent::LiveMessage>()) {
    require(live->event != nullptr, "a wrapped event is present");
    require(live->event->kind() != ClientEventKind::LiveMessage, "a wrapped event is bare");
    require(live->message_entry_id.size() <= event_projection::kIdentifierBytes,
            "the entry id keeps its bound");
    require(live->tool_call_keys.size() <= 128, "at most 128 tool call keys");
  }
  const ClientEvent copy = taken->clone();
  require(copy.kind() == taken->kind(), "a copy keeps its kind");
  return 0;
}
