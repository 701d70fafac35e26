// A watched boolean: the sender sets it, the receiver reads its value and a version that counts the
// sets, and sees when the sender has gone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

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
  explicit WatchFlag(bool initial) noexcept : value_(initial) {}

  mutable std::mutex mutex_;
  bool value_;
  std::uint64_t version_ = 0;
  bool sender_gone_ = false;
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

 private:
  friend class WatchFlag;
  explicit WatchReceiver(std::shared_ptr<WatchFlag> flag) noexcept : flag_(std::move(flag)) {}

  std::shared_ptr<WatchFlag> flag_;
};

}  // namespace nimb::tui
