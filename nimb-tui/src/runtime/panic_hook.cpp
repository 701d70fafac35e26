// The panic hook over std::set_terminate, fatal()'s pre-stop callback and the task panic callback.
#include "runtime/panic_hook.hpp"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "runtime/terminal_guard.hpp"

namespace nimb::tui {

namespace {

// Read by the terminate handler on whatever thread fails, so it is a plain atomic pointer rather
// than the shared handle.
std::atomic<std::terminate_handler> previous_terminate{nullptr};

[[noreturn]] void terminal_panic_hook() noexcept {
  restore_terminal();
  if (const std::terminate_handler previous = previous_terminate.load()) previous();
  std::abort();
}

}  // namespace

std::shared_ptr<const PreviousPanicHook> install_panic_hook() {
  auto previous = std::make_shared<PreviousPanicHook>();
  previous->task_panic = set_task_panic_callback({});
  previous_terminate.store(std::get_terminate());
  previous->terminate = std::set_terminate(terminal_panic_hook);
  nimb::protocol::set_fatal_pre_stop(restore_terminal);
  std::shared_ptr<const PreviousPanicHook> handle = std::move(previous);
  set_task_panic_callback([handle](const TaskPanic& panic) {
    // A failing task ends the run only when the session notices; the terminal comes back now.
    restore_terminal();
    if (handle->task_panic) handle->task_panic(panic);
  });
  return handle;
}

void restore_panic_hook(const std::shared_ptr<const PreviousPanicHook>& previous) {
  std::set_terminate(previous->terminate);
  set_task_panic_callback(previous->task_panic);
  nimb::protocol::set_fatal_pre_stop(nullptr);
}

}  // namespace nimb::tui
