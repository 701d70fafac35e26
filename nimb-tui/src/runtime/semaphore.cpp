// The weighted semaphore and its permits.
#include "runtime/semaphore.hpp"

#include <utility>

namespace nimb::tui {

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    semaphore_ = std::move(other.semaphore_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() noexcept {
  if (!semaphore_) return;
  semaphore_->release(count_);
  semaphore_.reset();
  count_ = 0;
}

// The constructor is private, so every Semaphore is owned by a shared_ptr; grant() relies on that
// for shared_from_this.
std::shared_ptr<Semaphore> Semaphore::create(std::uint64_t permits) {
  return std::shared_ptr<Semaphore>(new Semaphore(permits));
}

std::expected<SemaphorePermit, WaitError> Semaphore::acquire(std::uint32_t count, Instant deadline,
                                                             std::stop_token abort) {
  std::unique_lock lock(mutex_);
  // The predicate also becomes true on close, so closed_ is checked after waking. A close that
  // coincides with enough permits being free therefore still ends with Closed.
  auto woken = detail::woken_result(freed_.wait(
      lock, deadline, [&] { return closed_ || available_ >= count; }, std::move(abort)));
  if (!woken) return std::unexpected(woken.error());
  if (closed_) return std::unexpected(WaitError{WaitErrorKind::Closed});
  return grant(count);
}

std::expected<SemaphorePermit, WaitError> Semaphore::try_acquire(std::uint32_t count) {
  const std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(WaitError{WaitErrorKind::Closed});
  if (available_ < count) return std::unexpected(WaitError{WaitErrorKind::NotReady});
  return grant(count);
}

// The caller holds the lock and has checked that available_ >= count, so this subtraction cannot
// wrap.
SemaphorePermit Semaphore::grant(std::uint32_t count) {
  available_ -= count;
  return SemaphorePermit(shared_from_this(), count);
}

void Semaphore::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  freed_.notify_all();
}

std::uint64_t Semaphore::available() const {
  const std::lock_guard lock(mutex_);
  return available_;
}

// A moved-from or already released permit calls this with 0; it takes no lock and wakes nobody.
void Semaphore::release(std::uint32_t count) noexcept {
  if (count == 0) return;
  {
    const std::lock_guard lock(mutex_);
    available_ += count;
  }
  // All waiters are woken because they want different counts. For example, if 5 permits are freed
  // while one waiter wants 10 and another wants 3, only the one wanting 3 proceeds.
  freed_.notify_all();
}

}  // namespace nimb::tui
