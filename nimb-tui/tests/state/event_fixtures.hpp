// Recorded backend events for the projection tests: the protocol corpus's valid sample of every
// live-event type, and a run of one frame through the frame entry, the real reading and decoding
// included.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "runtime/channel.hpp"
#include "runtime/hydration_profile.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wait.hpp"
#include "state/event_projection.hpp"
#include "state/inbound_frame.hpp"

namespace nimb::tui::testing {

using protocol::Json;

// The corpus's one valid sample value of each event type, keyed by type.
inline const std::map<std::string, Json, std::less<>>& samples() {
  static const auto loaded = [] {
    std::map<std::string, Json, std::less<>> by_type;
    std::ifstream in(std::string(NIMB_PROTOCOL_TEST_DIR) + "/corpus/live_event.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto entry = protocol::read_strict_json(line);
      if (!entry) continue;
      const auto& label = (*entry)["label"].get_ref<const std::string&>();
      if (!label.ends_with(": sample")) continue;
      const Json& value = (*entry)["value"];
      by_type.emplace(value["type"].get<std::string>(), value);
    }
    return by_type;
  }();
  return loaded;
}

// A copy of the sample of `type`, to change before projecting.
inline Json sample(std::string_view type) {
  const auto& all = samples();
  const auto it = all.find(type);
  if (it == all.end()) {
    ADD_FAILURE() << "no sample of " << type;
    return Json::object();
  }
  return it->second;
}

inline std::string frame_of(const Json& value) { return protocol::to_compact_json(value).value(); }

// What the frame entry made of one frame: the event, or the run's error text.
struct FrameOutcome {
  std::optional<ClientEvent> event;
  std::string error;
  std::optional<FrontendErrorKind> error_kind;
};

// A history page's stages run on `timer`.
inline FrameOutcome project_frame_text(std::string_view frame,
                                       hydration_profile::StageTimer timer = {}) {
  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(1);
  auto budget = Semaphore::create(frame.size());
  auto slot = sender.reserve(kNoDeadline);
  auto permit = budget->acquire(static_cast<std::uint32_t>(frame.size()), kNoDeadline);
  FrameOutcome outcome;
  auto projected =
      event_projection::project_frame(frame, std::move(*slot), std::move(*permit), timer);
  if (!projected) {
    outcome.error = projected.error().display();
    outcome.error_kind = projected.error().kind();
    return outcome;
  }
  auto item = receiver.try_recv();
  if (item) outcome.event = std::move(item->event);
  return outcome;
}

inline FrameOutcome project_value(const Json& value, hydration_profile::StageTimer timer = {}) {
  return project_frame_text(frame_of(value), timer);
}

// The text the frame entry puts before a projection's refusal.
inline constexpr std::string_view kProjectionPrefix = "failed to project RPC event into UI state: ";

// The projection's refusal text for the frame of `value`, which must decode and then be refused.
inline std::string refusal(const Json& value) {
  FrameOutcome outcome = project_value(value);
  EXPECT_EQ(outcome.error_kind, FrontendErrorKind::Projection) << outcome.error;
  if (!outcome.error.starts_with(kProjectionPrefix)) return outcome.error;
  return outcome.error.substr(kProjectionPrefix.size());
}

// Whether the frame of `value` is refused by its reading and decoding, before any projection.
inline bool refused_before_projection(const Json& value) {
  return project_value(value).error_kind == FrontendErrorKind::InvalidJson;
}

// The projection's refusal of `value`, which the schema refuses, read as a typed event without the
// schema's checks: the projection holds to its own rules whatever the decoding lets through.
inline std::string refusal_without_schema(const Json& value) {
  EXPECT_TRUE(refused_before_projection(value)) << "the schema accepts " << value.dump();
  auto typed = protocol::NimbCurrentLiveEventOutput::deserialize(value);
  EXPECT_TRUE(typed.has_value()) << (typed ? std::string() : typed.error());
  if (!typed) return {};
  auto projection = event_projection::project_report(std::move(*typed));
  EXPECT_FALSE(projection.has_value());
  return projection ? std::string() : projection.error().display();
}

// Whether the frame of `value` becomes a client event; a failure carries its text.
inline ::testing::AssertionResult projects(const Json& value) {
  FrameOutcome outcome = project_value(value);
  if (outcome.event) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << outcome.error;
}

// The client event the frame entry makes of the frame of `value`, which must project; a history
// page's stages run on `timer`.
inline ClientEvent projected(const Json& value, hydration_profile::StageTimer timer = {}) {
  FrameOutcome outcome = project_value(value, timer);
  EXPECT_TRUE(outcome.event.has_value()) << outcome.error;
  return outcome.event ? std::move(*outcome.event) : ClientEvent(ClientEvent::Other{"<failed>"});
}

// The event inside a LiveMessage, or the event itself.
inline const ClientEvent& unwrapped(const ClientEvent& event) {
  if (const auto* live = event.get_if<ClientEvent::LiveMessage>()) return *live->event;
  return event;
}

}  // namespace nimb::tui::testing
