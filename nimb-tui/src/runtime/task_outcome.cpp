// The first transport task failure, and the errors that yield to it.
#include "runtime/task_outcome.hpp"

#include <utility>

namespace nimb::tui::transport {

TaskOutcome take_ready_outcome(OutcomeSlot& slot) {
  // An empty slot means the outcome was already taken, so success is given again.
  if (!slot) return {};
  auto outcome = slot->try_take();
  // Not ready leaves the slot in place for a later call.
  if (!outcome && outcome.error().kind == WaitErrorKind::NotReady) return {};
  slot.reset();
  // Any other receive error also empties the slot and is reported as a reader that stopped.
  if (!outcome) return std::unexpected(FrontendError::reader_stopped());
  return std::move(*outcome);
}

void FirstTaskFailure::record(const TaskOutcome& outcome) {
  if (outcome) return;
  const std::lock_guard lock(mutex_);
  // Only the first failure is kept; later failures and every success leave it unchanged.
  if (!first_) first_.emplace(outcome.error());
}

FrontendError FirstTaskFailure::cause_of(FrontendError error) const {
  if (error.kind() != FrontendErrorKind::WriterStopped &&
      error.kind() != FrontendErrorKind::ReaderStopped) {
    return error;
  }
  const std::lock_guard lock(mutex_);
  // With no recorded failure, the error is given back unchanged.
  return first_ ? *first_ : std::move(error);
}

}  // namespace nimb::tui::transport
