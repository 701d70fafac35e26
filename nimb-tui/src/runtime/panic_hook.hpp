// The client's panic hook: whatever way a failure ends the process (an exception that reaches
// std::terminate, a stop through fatal(), an exception that leaves a background task), the terminal
// is restored before anything about it is printed.
#pragma once

#include <exception>
#include <memory>

#include "runtime/task.hpp"

namespace nimb::tui {

// The hooks that were in force before the client's.
struct PreviousPanicHook {
  std::terminate_handler terminate = nullptr;
  TaskPanicCallback task_panic;
};

// Installs the client's hook: a terminate handler and a task panic callback that restore the
// terminal, then hand over to the previous ones, and fatal()'s pre-stop callback. Returns the
// previous ones, for `restore_panic_hook`.
std::shared_ptr<const PreviousPanicHook> install_panic_hook();

// Puts the previous hooks back and clears fatal()'s pre-stop callback; from then on a panic writes
// nothing to the terminal.
void restore_panic_hook(const std::shared_ptr<const PreviousPanicHook>& previous);

}  // namespace nimb::tui
