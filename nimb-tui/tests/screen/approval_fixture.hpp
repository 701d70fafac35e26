// Approval prompts as the running client gets them: the backend's live event written as a frame,
// read, validated and projected by the inbound frame, then applied by the reducer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "nimb/protocol/json_writer.hpp"
#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wait.hpp"
#include "state/inbound_frame.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::testing {

// The client event of one backend frame, through the inbound frame.
inline ClientEvent projected_frame(const protocol::Json& value) {
  const std::string frame = protocol::to_compact_json(value).value();
  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(1);
  auto budget = Semaphore::create(frame.size());
  auto slot = sender.reserve(kNoDeadline);
  auto permit = budget->acquire(static_cast<std::uint32_t>(frame.size()), kNoDeadline);
  auto sent = event_projection::project_frame(frame, std::move(*slot), std::move(*permit));
  EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().display());
  auto item = receiver.try_recv();
  if (!item) return ClientEvent::Other{"<not projected>"};
  return std::move(item->event);
}

// The state after the backend's frame `value` was applied.
inline void apply_frame(AppState& state, const protocol::Json& value) {
  std::uint64_t counter = 0;
  auto effects = reducer::reduce(state, Action::Event{projected_frame(value)}, counter);
  EXPECT_TRUE(effects.has_value()) << (effects ? "" : effects.error().display());
}

inline protocol::Json approval_event(std::string_view tool, protocol::Json arguments,
                                     std::string_view call_id = "call-1",
                                     std::string_view safety = "mutating") {
  return {{"type", "tool.approval.requested"},
          {"timestamp", "2025-01-01T00:00:00Z"},
          {"call_id", call_id},
          {"name", tool},
          {"arguments", std::move(arguments)},
          {"safety", safety}};
}

// A running prompt whose tool call `tool` with `arguments` waits for the user's approval.
inline AppState approval_state(std::string_view tool, protocol::Json arguments) {
  AppState state;
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  apply_frame(state, approval_event(tool, std::move(arguments)));
  return state;
}

}  // namespace nimb::tui::testing
