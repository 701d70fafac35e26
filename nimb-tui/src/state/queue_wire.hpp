// The queue kinds and modes as the queue commands name them.
#pragma once

#include "nimb/protocol/generated/commands.hpp"
#include "state/queue_state.hpp"

namespace nimb::tui::queue {

// Only Steering maps to steering for pop_queue. Every other QueueKind value becomes follow_up.
inline protocol::PopQueueCommandKind pop_kind(QueueKind kind) noexcept {
  return kind == QueueKind::Steering ? protocol::PopQueueCommandKind::steering
                                     : protocol::PopQueueCommandKind::follow_up;
}

// This is the same two-way mapping, for the kind of a set_queue_mode command.
inline protocol::SetQueueModeCommandKind mode_kind(QueueKind kind) noexcept {
  return kind == QueueKind::Steering ? protocol::SetQueueModeCommandKind::steering
                                     : protocol::SetQueueModeCommandKind::follow_up;
}

// Only OneAtATime becomes one_at_a_time. Any other QueueMode is sent as all.
inline protocol::SetQueueModeCommandMode wire_mode(QueueMode mode) noexcept {
  return mode == QueueMode::OneAtATime ? protocol::SetQueueModeCommandMode::one_at_a_time
                                       : protocol::SetQueueModeCommandMode::all;
}

// This is the same two-way mapping as the other kinds, for clear_queue.
inline protocol::ClearQueueCommandKind clear_kind(QueueKind kind) noexcept {
  return kind == QueueKind::Steering ? protocol::ClearQueueCommandKind::steering
                                     : protocol::ClearQueueCommandKind::follow_up;
}

}  // namespace nimb::tui::queue
