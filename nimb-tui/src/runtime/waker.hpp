// The main loop's wake-up: an eventfd that channel sends and closes signal, so that one poll()
// over it and the signal pipe waits for every source at once.
#pragma once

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

  // Makes fd() readable until the next drain(); safe from any thread.
  void wake() noexcept;
  // Takes every wake-up so far; true when there was at least one.
  bool drain() noexcept;
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit Waker(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

// Makes an eventfd for waking a poll(), non-blocking and closed on exec; the fault stop above when
// it cannot.
UniqueFd make_event_fd();

}  // namespace nimb::tui
