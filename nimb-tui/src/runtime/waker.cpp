// The eventfd behind the main loop's wake-up and the tasks' stop requests.
#include "runtime/waker.hpp"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {

UniqueFd make_event_fd() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) nimb::protocol::fatal(kRuntimeBuildFailure, std::strerror(errno));
  return fd;
}

std::shared_ptr<Waker> Waker::create() {
  return std::shared_ptr<Waker>(new Waker(make_event_fd()));
}

void Waker::wake() noexcept {
  // The fences pair with the one in drain(): either this wake-up sees the drain's clear and
  // writes, or the drainer's look at the sources comes after what the caller published.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (pending_.exchange(true, std::memory_order_relaxed)) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is still readable, which is all a wake-up has to say.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {}
}

bool Waker::drain() noexcept {
  std::uint64_t count = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd_.get(), &count, sizeof count);
  } while (got < 0 && errno == EINTR);
  pending_.store(false, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return got == static_cast<ssize_t>(sizeof count);
}

}  // namespace nimb::tui
