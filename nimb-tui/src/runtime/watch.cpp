// The watched boolean.
#include "runtime/watch.hpp"

namespace nimb::tui {

// One flag shared by a sender and a receiver, guarded by its mutex. Each set() and the sender's
// leaving wake the flag's waker, so a receiver polling wake_fd() notices. It drains with
// take_wake() and then reads the value, version or sender_gone.
std::pair<WatchSender, WatchReceiver> WatchFlag::create(bool initial) {
  auto shared = std::shared_ptr<WatchFlag>(new WatchFlag(initial, Waker::create()));
  return {WatchSender(shared), WatchReceiver(shared)};
}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    leave();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

WatchSender::~WatchSender() { leave(); }

void WatchSender::set(bool value) {
  const std::lock_guard lock(flag_->mutex_);
  flag_->value_ = value;
  // Counts every set, even one that writes the same value, so comparing versions shows each set.
  ++flag_->version_;
  flag_->waker_->wake();
}

void WatchSender::leave() noexcept {
  // A moved-from sender has no flag, so leaving it does nothing.
  if (!flag_) return;
  const std::lock_guard lock(flag_->mutex_);
  flag_->sender_gone_ = true;
  flag_->waker_->wake();
}

bool WatchReceiver::value() const {
  const std::lock_guard lock(flag_->mutex_);
  return flag_->value_;
}

std::uint64_t WatchReceiver::version() const {
  const std::lock_guard lock(flag_->mutex_);
  return flag_->version_;
}

bool WatchReceiver::sender_gone() const {
  const std::lock_guard lock(flag_->mutex_);
  return flag_->sender_gone_;
}

int WatchReceiver::wake_fd() const noexcept { return flag_->waker_->fd(); }

void WatchReceiver::take_wake() noexcept { (void)flag_->waker_->drain(); }

}  // namespace nimb::tui
