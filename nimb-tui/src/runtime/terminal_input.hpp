// The terminal input thread: reads terminal events, keeps the ones the client acts on, merges
// wheel bursts and hands them to the main loop through the bounded input channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>

#include "nimb/term/event_reader.hpp"
#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/input_event.hpp"
#include "runtime/watch.hpp"

namespace nimb::tui {

inline constexpr std::size_t kInputChannelCapacity = 16;

namespace runtime {

// An idle thread waits for input without a timeout: a change of the stop flag, or its sender's
// going, wakes it, and nothing else needs it awake.
inline constexpr std::chrono::milliseconds kInputPollPeriod = nimb::term::EventReader::kNoTimeout;
// Wheel events that follow each other within this long merge into one Scroll.
inline constexpr std::chrono::milliseconds kWheelMergeWindow{1};
inline constexpr std::int32_t kMaxMergedWheelSteps = 12;

// Runs until `stop` turns true (seen at once, also while idle), its sender goes, the input
// channel's receiver goes, or the terminal fails. Mouse and wheel events are passed on only when
// `mouse_enabled`. Ends with Io when polling fails, or a read fails while wheel events are merged;
// a read failure otherwise is sent as ReadError and ends it with success. A key the reader took as
// typed ahead is sent marked so.
std::expected<void, FrontendError> read_terminal_input(nimb::term::EventReader& reader,
                                                       ChannelSender<InputEvent> sender,
                                                       WatchReceiver& stop, bool mouse_enabled);

}  // namespace runtime
}  // namespace nimb::tui
