// A bounded channel: fixed capacity, many senders, one receiver. A sender may reserve a slot
// first and fill it later without waiting; the receiver may close the channel and still take what
// is queued.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "nimb/protocol/fatal.hpp"
#include "runtime/wait.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
class ChannelSlot;

// The state both ends share; made by create() and reached only through the ends.
template <class T>
class BoundedChannel {
 public:
  // `waker`, when given, is signalled by every send (a quiet send: by its announcement), by the
  // last sender going and by a close. `room_waker`, when given, is signalled whenever a place frees
  // and by the receiver's close, so that a sender can wait for room in the same poll() as for
  // everything else.
  static std::pair<ChannelSender<T>, ChannelReceiver<T>> create(
      std::size_t capacity, std::shared_ptr<Waker> waker = nullptr,
      std::shared_ptr<Waker> room_waker = nullptr) {
    if (capacity == 0) nimb::protocol::fatal("channel capacity must be positive");
    auto shared = std::shared_ptr<BoundedChannel>(
        new BoundedChannel(capacity, std::move(waker), std::move(room_waker)));
    return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
  }

  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

 private:
  friend class ChannelSender<T>;
  friend class ChannelReceiver<T>;
  friend class ChannelSlot<T>;

  BoundedChannel(std::size_t capacity, std::shared_ptr<Waker> waker,
                 std::shared_ptr<Waker> room_waker)
      : ring_(capacity),
        capacity_(capacity),
        waker_(std::move(waker)),
        room_waker_(std::move(room_waker)) {}

  std::size_t free_slots() const { return capacity_ - queued_ - reserved_; }
  // Whether a place can be taken without waiting; the caller holds the lock.
  std::expected<void, WaitError> room_now() const {
    if (closed_) return std::unexpected(WaitError{WaitErrorKind::Closed});
    if (free_slots() == 0) return std::unexpected(WaitError{WaitErrorKind::NotReady});
    return {};
  }
  // Nothing more can arrive: no sender or a closed receiver, and no reserved slot to fill.
  bool drained_of_senders() const { return (senders_ == 0 || closed_) && reserved_ == 0; }
  void wake() const noexcept {
    if (waker_) waker_->wake();
  }
  void wake_room() const noexcept {
    if (room_waker_) room_waker_->wake();
  }
  // Signals the waker for quiet sends not yet announced.
  void announce() noexcept {
    if (unannounced_.exchange(false, std::memory_order_acq_rel)) wake();
  }

  // Hands over one free place (its value, or a reservation); the caller holds the lock.
  template <class Take>
  std::expected<void, WaitError> wait_for_room(std::unique_lock<AdaptiveMutex>& lock,
                                               Instant deadline, Take take) {
    // Only the receiver makes room, and it may be asleep until it hears of what is queued.
    if (!closed_ && free_slots() == 0) announce();
    auto woken = detail::woken_result(
        room_.wait(lock, deadline, [this] { return closed_ || free_slots() > 0; }));
    if (!woken) return woken;
    if (closed_) return std::unexpected(WaitError{WaitErrorKind::Closed});
    take();
    return {};
  }

  // A quiet push leaves the waker for a later announce().
  void push(T value, std::unique_lock<AdaptiveMutex>& lock, bool quiet = false) {
    ring_[(head_ + queued_) % capacity_].emplace(std::move(value));
    ++queued_;
    lock.unlock();
    items_.notify_all();
    if (quiet) {
      unannounced_.store(true, std::memory_order_release);
    } else {
      wake();
    }
  }

  // The oldest queued item; the caller holds the lock and has checked that there is one.
  T take_oldest() {
    std::optional<T>& place = ring_[head_];
    T value = std::move(*place);
    place.reset();
    head_ = (head_ + 1) % capacity_;
    --queued_;
    return value;
  }

  // Marks the receiver's close; queued items stay unless `drop_queue`.
  void close(bool drop_queue) {
    // Nothing is queued once the receiver is gone, so the places go with the items.
    std::vector<std::optional<T>> dropped;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop_queue) {
        receiver_gone_ = true;
        dropped.swap(ring_);
        queued_ = 0;
      }
    }
    room_.notify_all();
    closed_source_.request_stop();
    wake();
    wake_room();
    // Dropped items release what they hold (budget permits) outside the channel's lock.
  }

  AdaptiveMutex mutex_;
  WaitQueue room_;
  WaitQueue items_;
  // The queue: a ring of `capacity_` places made once, so that passing an item allocates
  // nothing; `queued_` items from `head_` on.
  std::vector<std::optional<T>> ring_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  const std::size_t capacity_;
  std::size_t reserved_ = 0;
  std::size_t senders_ = 1;
  bool closed_ = false;
  bool receiver_gone_ = false;
  std::stop_source closed_source_;
  // Set by a quiet send, cleared when the waker is signalled for it.
  std::atomic<bool> unannounced_{false};
  const std::shared_ptr<Waker> waker_;
  const std::shared_ptr<Waker> room_waker_;
};

// A reserved place in the channel: send() never waits or fails; dropping it unsent frees it.
template <class T>
class ChannelSlot {
 public:
  ChannelSlot(ChannelSlot&& other) noexcept = default;
  ChannelSlot& operator=(ChannelSlot&& other) noexcept {
    if (this != &other) {
      release();
      channel_ = std::move(other.channel_);
      quiet_ = other.quiet_;
    }
    return *this;
  }
  ChannelSlot(const ChannelSlot&) = delete;
  ChannelSlot& operator=(const ChannelSlot&) = delete;
  ~ChannelSlot() { release(); }

  // Queues `value` in the reserved place. A slot reserved before the receiver closed still
  // delivers; after the receiver is gone the value is dropped.
  void send(T value) && {
    auto channel = std::move(channel_);
    std::unique_lock lock(channel->mutex_);
    --channel->reserved_;
    if (channel->receiver_gone_) return;
    channel->push(std::move(value), lock, quiet_);
  }

  // Makes send() quiet: the waker hears of the item only at the sender's next announce(), before
  // the sender waits for room, or when the last sender goes. A sender with more items at hand
  // saves the receiver a wake-up per item; receivers in recv() are told at once all the same.
  void announce_later() noexcept { quiet_ = true; }

 private:
  friend class ChannelSender<T>;
  explicit ChannelSlot(std::shared_ptr<BoundedChannel<T>> channel) : channel_(std::move(channel)) {}

  void release() noexcept {
    if (!channel_) return;
    {
      const std::lock_guard lock(channel_->mutex_);
      --channel_->reserved_;
    }
    channel_->room_.notify_all();
    channel_->wake_room();
    // The receiver may be waiting to learn that nothing more can arrive.
    channel_->items_.notify_all();
    channel_->wake();
    channel_.reset();
  }

  std::shared_ptr<BoundedChannel<T>> channel_;
  bool quiet_ = false;
};

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : channel_(other.channel_) {
    const std::lock_guard lock(channel_->mutex_);
    ++channel_->senders_;
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) *this = ChannelSender(other);
    return *this;
  }
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      leave();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelSender() { leave(); }

  // Queues `value` if a place is free now. `value` is moved from only on success.
  std::expected<void, WaitError> try_send(T&& value) {
    std::unique_lock lock(channel_->mutex_);
    if (auto room = channel_->room_now(); !room) return room;
    channel_->push(std::move(value), lock);
    return {};
  }

  // Queues `value`, waiting for a place until `deadline`; on failure the value is dropped.
  std::expected<void, WaitError> send(T value, Instant deadline) {
    std::unique_lock lock(channel_->mutex_);
    auto placed = channel_->wait_for_room(lock, deadline, [] {});
    if (!placed) return placed;
    channel_->push(std::move(value), lock);
    return {};
  }

  // Takes a place for a later send, waiting for one until `deadline`.
  std::expected<ChannelSlot<T>, WaitError> reserve(Instant deadline) {
    std::unique_lock lock(channel_->mutex_);
    auto placed = channel_->wait_for_room(lock, deadline, [this] { ++channel_->reserved_; });
    if (!placed) return std::unexpected(placed.error());
    return ChannelSlot<T>(channel_);
  }

  // Takes a place for a later send if one is free now: NotReady when none is, Closed once the
  // receiver has closed the channel.
  std::expected<ChannelSlot<T>, WaitError> try_reserve() {
    const std::lock_guard lock(channel_->mutex_);
    if (auto room = channel_->room_now(); !room) return std::unexpected(room.error());
    ++channel_->reserved_;
    return ChannelSlot<T>(channel_);
  }

  // Signals the waker for every quiet send so far.
  void announce() noexcept { channel_->announce(); }

  // Requested once the receiver has closed the channel or gone: an abort condition for waits
  // that must end with the channel.
  std::stop_token closed_token() const noexcept { return channel_->closed_source_.get_token(); }
  // Read without the channel's lock, which a sender checking after every send would otherwise
  // fight the receiver for; a close is seen once close() has returned.
  bool is_closed() const noexcept { return channel_->closed_source_.stop_requested(); }

 private:
  friend class BoundedChannel<T>;
  explicit ChannelSender(std::shared_ptr<BoundedChannel<T>> channel)
      : channel_(std::move(channel)) {}

  void leave() noexcept {
    if (!channel_) return;
    bool last = false;
    {
      const std::lock_guard lock(channel_->mutex_);
      last = --channel_->senders_ == 0;
    }
    if (last) {
      channel_->items_.notify_all();
      channel_->wake();
    } else {
      channel_->announce();
    }
    channel_.reset();
  }

  std::shared_ptr<BoundedChannel<T>> channel_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& other) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  // Queued items are dropped with the receiver.
  ~ChannelReceiver() { leave(); }

  // The oldest item if there is one now; Closed once nothing more can arrive.
  std::expected<T, WaitError> try_recv() {
    std::unique_lock lock(channel_->mutex_);
    if (channel_->queued_ != 0) return pop(lock);
    if (channel_->drained_of_senders()) return std::unexpected(WaitError{WaitErrorKind::Closed});
    return std::unexpected(WaitError{WaitErrorKind::NotReady});
  }

  // The oldest item, waiting for one until `deadline`; Closed once nothing more can arrive.
  std::expected<T, WaitError> recv(Instant deadline = kNoDeadline) {
    std::unique_lock lock(channel_->mutex_);
    const auto woken = channel_->items_.wait(lock, deadline, [this] {
      return channel_->queued_ != 0 || channel_->drained_of_senders();
    });
    if (woken == detail::Woken::Cancelled) {
      return std::unexpected(WaitError{WaitErrorKind::Cancelled});
    }
    if (channel_->queued_ != 0) return pop(lock);
    if (channel_->drained_of_senders()) return std::unexpected(WaitError{WaitErrorKind::Closed});
    return std::unexpected(WaitError{WaitErrorKind::TimedOut});
  }

  // No further sends or reservations; waiting ones end with Closed. What is queued, and what
  // slots reserved before now deliver, is still taken one item at a time.
  void close() { channel_->close(false); }

  // Places taken: queued items and reserved slots.
  std::size_t len() const {
    const std::lock_guard lock(channel_->mutex_);
    return channel_->queued_ + channel_->reserved_;
  }
  std::size_t capacity() const noexcept { return channel_->capacity_; }

 private:
  friend class BoundedChannel<T>;
  explicit ChannelReceiver(std::shared_ptr<BoundedChannel<T>> channel)
      : channel_(std::move(channel)) {}

  T pop(std::unique_lock<AdaptiveMutex>& lock) {
    T value = channel_->take_oldest();
    lock.unlock();
    // A sender waits only while every place is taken: the place just freed ends its wait. The
    // notification costs nothing when no sender sleeps.
    channel_->room_.notify_all();
    channel_->wake_room();
    return value;
  }

  void leave() noexcept {
    if (!channel_) return;
    channel_->close(true);
    channel_.reset();
  }

  std::shared_ptr<BoundedChannel<T>> channel_;
};

}  // namespace nimb::tui
