// The main loop's wake-up: an eventfd that channel sends and closes signal, so that one poll()
// over it and the signal pipe waits for every source at once.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "runtime/unique_fd.hpp"

namespace nimb::tui {

// The fault stop when the runtime's threads or event descriptors cannot be made.
inline constexpr std::string_view kRuntimeBuildFailure = "Failed building the Runtime";

class Waker {
 public:
  // Stops the program with kRuntimeBuildFailure when no eventfd can be made.
  static std::shared_ptr<Waker> create();

  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Makes fd() readable until the next drain(); safe from any thread. Only the first wake-up after
  // a drain writes to the eventfd: the ones after it find that write still unread.
  void wake() noexcept;
  // Takes every wake-up so far; true when there was at least one. Whoever drains looks at every
  // source afterwards, which then shows what any skipped wake-up announced.
  bool drain() noexcept;
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit Waker(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

  UniqueFd fd_;
  // Set by the wake-up that writes, cleared by the drain after it has read.
  std::atomic<bool> pending_{false};
};

// Makes an eventfd for waking a poll(), non-blocking and closed on exec; the fault stop above when
// it cannot.
UniqueFd make_event_fd();

}  // namespace nimb::tui
