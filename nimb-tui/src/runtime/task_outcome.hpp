// How a transport task's final result reaches the session: a one-shot slot per task, whose
// receiving end the main loop and the teardown hold while they may still take it; and which of the
// tasks failed first.
#pragma once

#include <expected>
#include <mutex>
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

// The first failure among the transport tasks, in the order they ended. One task's failure often
// stops another: a reader that refuses a frame stops reading the backend's output, the backend
// exits when its next write fails, and the writer then fails on the backend's closed input, which
// whoever hands the writer a frame sees only as a writer that stopped. The first is the cause.
// A task's outcome once it has arrived (the slot then empties); success while it has not.
TaskOutcome take_ready_outcome(OutcomeSlot& slot);

class FirstTaskFailure {
 public:
  // Keeps the error of `outcome` unless a task failed before.
  void record(const TaskOutcome& outcome);
  // What `error` stands for: an error that only says a task stopped (WriterStopped,
  // ReaderStopped) yields to the first task failure when there was one; any other is its own.
  FrontendError cause_of(FrontendError error) const;

 private:
  mutable std::mutex mutex_;
  std::optional<FrontendError> first_;
};

}  // namespace nimb::tui::transport
