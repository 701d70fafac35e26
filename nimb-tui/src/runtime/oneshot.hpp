// A one-value slot between two threads: empty, holding its value, or closed because the sender
// went without sending (or the value was taken). Each side sees the other go.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

template <class T>
class OneShot {
 public:
  // `waker`, when given, is signalled by the send and by the sender going.
  static std::pair<OneShotSender<T>, OneShotReceiver<T>> create(
      std::shared_ptr<Waker> waker = nullptr) {
    auto shared = std::shared_ptr<OneShot>(new OneShot(std::move(waker)));
    return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
  }

  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

 private:
  friend class OneShotSender<T>;
  friend class OneShotReceiver<T>;
  explicit OneShot(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}

  std::expected<T, WaitError> take(std::unique_lock<std::mutex>&) {
    if (value_) {
      T value = std::move(*value_);
      value_.reset();
      taken_ = true;
      return value;
    }
    if (sender_gone_ || taken_) return std::unexpected(WaitError{WaitErrorKind::Closed});
    return std::unexpected(WaitError{WaitErrorKind::NotReady});
  }

  void settle() {
    done_.notify_all();
    if (waker_) waker_->wake();
  }

  std::mutex mutex_;
  WaitQueue done_;
  std::optional<T> value_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
  bool taken_ = false;
  const std::shared_ptr<Waker> waker_;
};

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      leave();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { leave(); }

  // Delivers `value` and spends the sender; Closed (the value dropped) when the receiver is gone.
  std::expected<void, WaitError> send(T value) && {
    auto slot = std::move(slot_);
    {
      const std::lock_guard lock(slot->mutex_);
      slot->sender_gone_ = true;
      if (slot->receiver_gone_) return std::unexpected(WaitError{WaitErrorKind::Closed});
      slot->value_.emplace(std::move(value));
    }
    slot->settle();
    return {};
  }

  bool receiver_gone() const {
    const std::lock_guard lock(slot_->mutex_);
    return slot_->receiver_gone_;
  }

 private:
  friend class OneShot<T>;
  explicit OneShotSender(std::shared_ptr<OneShot<T>> slot) : slot_(std::move(slot)) {}

  void leave() noexcept {
    if (!slot_) return;
    {
      const std::lock_guard lock(slot_->mutex_);
      slot_->sender_gone_ = true;
    }
    slot_->settle();
    slot_.reset();
  }

  std::shared_ptr<OneShot<T>> slot_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { leave(); }

  // The value if it is there now: NotReady while the sender may still send, Closed when it went
  // without a value or the value was already taken.
  std::expected<T, WaitError> try_take() {
    std::unique_lock lock(slot_->mutex_);
    return slot_->take(lock);
  }

  // The value, waiting for it until `deadline`.
  std::expected<T, WaitError> wait(Instant deadline = kNoDeadline) {
    std::unique_lock lock(slot_->mutex_);
    const auto woken = slot_->done_.wait(lock, deadline, [this] {
      return slot_->value_.has_value() || slot_->sender_gone_ || slot_->taken_;
    });
    if (woken == detail::Woken::Cancelled) {
      return std::unexpected(WaitError{WaitErrorKind::Cancelled});
    }
    auto taken = slot_->take(lock);
    if (!taken && taken.error().kind == WaitErrorKind::NotReady) {
      return std::unexpected(WaitError{WaitErrorKind::TimedOut});
    }
    return taken;
  }

 private:
  friend class OneShot<T>;
  explicit OneShotReceiver(std::shared_ptr<OneShot<T>> slot) : slot_(std::move(slot)) {}

  void leave() noexcept {
    if (!slot_) return;
    std::optional<T> unread;
    {
      const std::lock_guard lock(slot_->mutex_);
      slot_->receiver_gone_ = true;
      unread.swap(slot_->value_);
    }
    slot_.reset();
  }

  std::shared_ptr<OneShot<T>> slot_;
};

}  // namespace nimb::tui
