// The one-shot slot and the watched flag.
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "runtime/watch.hpp"

namespace nimb::tui {
namespace {

using std::chrono::steady_clock;

// Thirty seconds ahead: far enough that any wait in these tests ends through a value or a close
// rather than this deadline.
Instant soon() { return steady_clock::now() + std::chrono::seconds(30); }

TEST(OneShot, ValueIsTakenOnceThenTheSlotIsClosed) {
  auto [tx, rx] = OneShot<std::string>::create();
  // An empty slot reports NotReady; a wait whose deadline has already passed returns TimedOut
  // instead of blocking.
  EXPECT_EQ(rx.try_take().error().kind, WaitErrorKind::NotReady);
  EXPECT_EQ(rx.wait(steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
  ASSERT_TRUE(std::move(tx).send("reply"));
  EXPECT_EQ(rx.try_take().value(), "reply");
  // Once the single value is taken, the slot reads Closed, not NotReady.
  EXPECT_EQ(rx.try_take().error().kind, WaitErrorKind::Closed);
}

TEST(OneShot, SenderGoneWithoutValueClosesTheSlot) {
  auto [tx, rx] = OneShot<int>::create();
  auto waiting = std::async(std::launch::async, [&, &rx = rx] { return rx.wait(soon()); });
  { auto gone = std::move(tx); }
  EXPECT_EQ(waiting.get().error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(rx.try_take().error().kind, WaitErrorKind::Closed);
}

TEST(OneShot, WaitingReceiverGetsTheValueAndTheWakerFires) {
  auto waker = Waker::create();
  auto [tx, rx] = OneShot<int>::create(waker);
  auto waiting = std::async(std::launch::async, [&, &rx = rx] { return rx.wait(soon()); });
  ASSERT_TRUE(std::move(tx).send(42));
  EXPECT_EQ(waiting.get().value(), 42);
  // The send fired the waker given at creation; `drain` reports that firing.
  EXPECT_TRUE(waker->drain());
}

TEST(OneShot, SenderSeesTheReceiverGo) {
  auto [tx, rx] = OneShot<int>::create();
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  // `send` fails with Closed once the receiver is gone.
  EXPECT_EQ(std::move(tx).send(1).error().kind, WaitErrorKind::Closed);
}

TEST(WatchFlag, VersionCountsEverySetAndTheSenderIsSeenToGo) {
  auto [tx, rx] = WatchFlag::create(false);
  EXPECT_FALSE(rx.value());
  EXPECT_EQ(rx.version(), 0u);
  // Setting the value it already holds still bumps the version: two sets give version 2.
  tx.set(false);
  tx.set(true);
  EXPECT_TRUE(rx.value());
  EXPECT_EQ(rx.version(), 2u);
  EXPECT_FALSE(rx.sender_gone());
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.sender_gone());
  // The last value set stays readable after the sender is gone.
  EXPECT_TRUE(rx.value());
}

}  // namespace
}  // namespace nimb::tui
