// A watched boolean: the sender sets it, the receiver reads its value and a version that counts the
// sets, and sees when the sender has gone. Every set and the sender's going also make the
// receiver's wake descriptor readable, so that a receiver asleep in poll() sees the change at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/waker.hpp"

namespace nimb::tui {

class WatchSender;
class WatchReceiver;

class WatchFlag {
 public:
  static std::pair<WatchSender, WatchReceiver> create(bool initial);

  WatchFlag(const WatchFlag&) = delete;
  WatchFlag& operator=(const WatchFlag&) = delete;

 private:
  friend class WatchSender;
  friend class WatchReceiver;
  WatchFlag(bool initial, std::shared_ptr<Waker> waker) noexcept
      : value_(initial), waker_(std::move(waker)) {}

  mutable std::mutex mutex_;
  bool value_;
  std::uint64_t version_ = 0;
  bool sender_gone_ = false;
  std::shared_ptr<Waker> waker_;
};

class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender();

  void set(bool value);

 private:
  friend class WatchFlag;
  explicit WatchSender(std::shared_ptr<WatchFlag> flag) noexcept : flag_(std::move(flag)) {}
  void leave() noexcept;

  std::shared_ptr<WatchFlag> flag_;
};

class WatchReceiver {
 public:
  bool value() const;
  // Starts at 0; every set() adds one, also one that keeps the value.
  std::uint64_t version() const;
  bool sender_gone() const;
  // Readable after a set or the sender's going, until take_wake(); for a poll() beside other
  // sources. Take the wake-up before reading the value, so that a later set wakes again.
  int wake_fd() const noexcept;
  void take_wake() noexcept;

 private:
  friend class WatchFlag;
  explicit WatchReceiver(std::shared_ptr<WatchFlag> flag) noexcept : flag_(std::move(flag)) {}

  std::shared_ptr<WatchFlag> flag_;
};

}  // namespace nimb::tui
