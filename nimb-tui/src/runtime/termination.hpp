// The signals that end the client: SIGTERM, SIGHUP, SIGQUIT, and SIGINT while no SIGINT stream
// takes it. While the terminal is entered, each restores it before it ends the process; while the
// run owns a backend, each is deferred instead: counted and announced on an eventfd, so that the
// run gives the terminal back and stops the backend first, and only then ends the process with
// the signal. A signal that was ignored when the handlers were installed (nohup) stays ignored.
#pragma once

#include <cstdint>

#include "runtime/unique_fd.hpp"

namespace nimb::tui::termination {

// Gives the terminal back from inside a signal handler: async-signal-safe.
using SignalRestore = void (*)() noexcept;

// From `set_signal_restore` to `clear_signal_restore`, a signal that is not deferred calls
// `restore` before it ends the process. Called on the main thread.
void set_signal_restore(SignalRestore restore) noexcept;
void clear_signal_restore() noexcept;

// While it lives, the terminating signals are deferred. One at a time; a second is a programming
// fault.
class Deferral {
 public:
  Deferral();
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;
  // From here on a terminating signal ends the process again.
  ~Deferral();

  // The first signal deferred, 0 while none was.
  int signal() const noexcept;
  // Readable from the first deferred signal on, and never drained: a wait that watches it ends
  // once a signal was deferred.
  int fd() const noexcept { return announced_.get(); }

 private:
  UniqueFd announced_;
};

// A point in the stream of deferred signals, to tell the ones that came after it.
class Mark {
 public:
  static Mark now() noexcept;
  // Whether a signal was deferred after this mark.
  bool passed() const noexcept;

 private:
  explicit Mark(std::uint64_t seen) noexcept : seen_(seen) {}

  std::uint64_t seen_;
};

// Ends the process as `signal` does by default: default disposition, unblocked, raised.
[[noreturn]] void end_with(int signal) noexcept;

}  // namespace nimb::tui::termination
