// How a transport task's final result reaches the session: a one-shot slot per task, whose
// receiving end the main loop and the teardown hold while they may still take it.
#pragma once

#include <expected>
#include <optional>

#include "runtime/frontend_error.hpp"
#include "runtime/oneshot.hpp"

namespace nimb::tui::transport {

// A transport task's final result.
using TaskOutcome = std::expected<void, FrontendError>;
using OutcomeSender = OneShotSender<TaskOutcome>;
using OutcomeReceiver = OneShotReceiver<TaskOutcome>;
// The receiving end while its outcome has not been taken; empty once it has.
using OutcomeSlot = std::optional<OutcomeReceiver>;

}  // namespace nimb::tui::transport
