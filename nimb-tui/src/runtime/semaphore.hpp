// A weighted counting semaphore: a holder takes many permits at once and gives them back when its
// permit goes. The inbound byte budget is one, with a permit per frame byte.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>

#include "runtime/wait.hpp"

namespace nimb::tui {

class Semaphore;

// Permits held; returned to their semaphore when this goes.
class SemaphorePermit {
 public:
  SemaphorePermit(SemaphorePermit&& other) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

  std::uint32_t count() const noexcept { return count_; }

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<Semaphore> semaphore, std::uint32_t count) noexcept
      : semaphore_(std::move(semaphore)), count_(count) {}
  void release() noexcept;

  std::shared_ptr<Semaphore> semaphore_;
  std::uint32_t count_ = 0;
};

// The share of the inbound byte budget that one queued event holds.
using InboundBytePermit = SemaphorePermit;

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  static std::shared_ptr<Semaphore> create(std::uint64_t permits);

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes `count` permits at once, waiting until enough are free, the deadline passes, the
  // semaphore is closed or `abort` is requested (the last two end with Closed, before a grant
  // that comes at the same moment).
  std::expected<SemaphorePermit, WaitError> acquire(std::uint32_t count, Instant deadline,
                                                    std::stop_token abort = {});
  // Takes `count` permits if that many are free now: NotReady when they are not, Closed once the
  // semaphore is closed.
  std::expected<SemaphorePermit, WaitError> try_acquire(std::uint32_t count);
  // Ends every waiting acquisition and refuses later ones; held permits still come back.
  void close();
  std::uint64_t available() const;

 private:
  friend class SemaphorePermit;
  explicit Semaphore(std::uint64_t permits) noexcept : available_(permits) {}
  // Hands out `count` of the free permits; the caller holds the lock and has checked there are.
  SemaphorePermit grant(std::uint32_t count);
  void release(std::uint32_t count) noexcept;

  mutable AdaptiveMutex mutex_;
  WaitQueue freed_;
  std::uint64_t available_;
  bool closed_ = false;
};

}  // namespace nimb::tui
