// Copying a client event: everything owned is copied, shared holders are shared.
#include "state/client_event.hpp"

#include <type_traits>
#include <utility>

namespace nimb::tui {

std::string_view discovery_failure_text(DiscoveryFailure failure) noexcept {
  switch (failure) {
    case DiscoveryFailure::TooLarge:
      return kDiscoveryTooLargeText;
    case DiscoveryFailure::Undisplayable:
      return kDiscoveryUndisplayableText;
    case DiscoveryFailure::Duplicate:
      return kDiscoveryDuplicateText;
  }
  // A value outside the three enumerators gets the undisplayable text.
  return kDiscoveryUndisplayableText;
}

ClientEvent::~ClientEvent() = default;

namespace {

// Kinds without unique owners copy through their copy constructors; the two overloads below cover
// the kinds holding unique pointers.
template <class K>
K copy_kind(const K& kind) {
  return kind;
}

ClientEvent::LiveMessage copy_kind(const ClientEvent::LiveMessage& kind) {
  ClientEvent::LiveMessage copy;
  // Recurses through clone(), so nested events are copied at every depth. A null inner event stays
  // null.
  if (kind.event) copy.event = std::make_unique<ClientEvent>(kind.event->clone());
  copy.message_entry_id = kind.message_entry_id;
  copy.tool_call_keys = kind.tool_call_keys;
  return copy;
}

ClientEvent::ToolResult copy_kind(const ClientEvent::ToolResult& kind) {
  ClientEvent::ToolResult copy;
  // A null result stays null.
  if (kind.result) copy.result = std::make_unique<ToolResult>(*kind.result);
  return copy;
}

}  // namespace

ClientEvent ClientEvent::clone() const {
  // Overload resolution prefers the exact non-template overloads, so the copy keeps the same
  // alternative and kind().
  return std::visit([](const auto& kind) { return ClientEvent(copy_kind(kind)); }, value);
}

}  // namespace nimb::tui
