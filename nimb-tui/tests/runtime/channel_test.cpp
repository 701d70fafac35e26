// The bounded channel: admission by deadline, reserved slots, the receiver's close and drop.
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "runtime/semaphore.hpp"

namespace nimb::tui {
namespace {

using std::chrono::steady_clock;

constexpr auto kLongWait = std::chrono::seconds(30);

Instant soon() { return steady_clock::now() + kLongWait; }

TEST(BoundedChannel, FullChannelRefusesAtOnceAndAtItsDeadline) {
  auto [tx, rx] = BoundedChannel<std::string>::create(1);
  ASSERT_TRUE(tx.try_send("one"));
  std::string kept = "two";
  EXPECT_EQ(tx.try_send(std::move(kept)).error().kind, WaitErrorKind::NotReady);
  EXPECT_EQ(kept, "two");  // NOLINT(bugprone-use-after-move): a refused send leaves the value
  EXPECT_EQ(tx.send("three", steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
  EXPECT_EQ(tx.reserve(steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
  EXPECT_EQ(rx.try_recv().value(), "one");
  EXPECT_EQ(rx.try_recv().error().kind, WaitErrorKind::NotReady);
}

TEST(BoundedChannel, DroppedSlotFreesItsPlaceAndSentSlotDelivers) {
  auto [tx, rx] = BoundedChannel<std::string>::create(1);
  {
    auto slot = tx.reserve(soon());
    ASSERT_TRUE(slot);
    EXPECT_EQ(tx.try_send("x").error().kind, WaitErrorKind::NotReady);
  }
  auto slot = tx.reserve(steady_clock::now());
  ASSERT_TRUE(slot);
  std::move(*slot).send("sent");
  EXPECT_EQ(rx.try_recv().value(), "sent");
}

TEST(BoundedChannel, LenCountsItemsAndReservations) {
  auto [tx, rx] = BoundedChannel<int>::create(4);
  EXPECT_EQ(rx.len(), 0u);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  auto slot = tx.reserve(soon());
  ASSERT_TRUE(slot);
  EXPECT_EQ(rx.len(), 3u);
  ASSERT_TRUE(rx.try_recv());
  EXPECT_EQ(rx.len(), 2u);
  std::move(*slot).send(3);
  EXPECT_EQ(rx.len(), 2u);
  EXPECT_EQ(rx.capacity(), 4u);
}

TEST(BoundedChannel, ReceiverCloseWakesEveryWaiterAndLeavesTheQueue) {
  auto [tx, rx] = BoundedChannel<int>::create(1);
  auto budget = Semaphore::create(1);
  auto held = budget->acquire(1, soon());
  ASSERT_TRUE(held);
  ASSERT_TRUE(tx.try_send(7));

  auto send = std::async(std::launch::async, [&, &tx = tx] { return tx.send(8, soon()); });
  auto reserve = std::async(std::launch::async, [&, &tx = tx] { return tx.reserve(soon()); });
  auto acquire = std::async(
      std::launch::async, [&, &tx = tx] { return budget->acquire(1, soon(), tx.closed_token()); });
  rx.close();

  EXPECT_EQ(send.get().error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(reserve.get().error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(acquire.get().error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(tx.try_send(9).error().kind, WaitErrorKind::Closed);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(rx.try_recv().value(), 7);
  EXPECT_EQ(rx.try_recv().error().kind, WaitErrorKind::Closed);
}

TEST(BoundedChannel, SlotReservedBeforeCloseStillDelivers) {
  auto [tx, rx] = BoundedChannel<int>::create(2);
  auto slot = tx.reserve(soon());
  ASSERT_TRUE(slot);
  rx.close();
  EXPECT_EQ(rx.try_recv().error().kind, WaitErrorKind::NotReady);
  std::move(*slot).send(5);
  EXPECT_EQ(rx.try_recv().value(), 5);
  EXPECT_EQ(rx.recv(soon()).error().kind, WaitErrorKind::Closed);
}

TEST(BoundedChannel, DroppingTheReceiverReturnsThePermitsOfQueuedItems) {
  auto budget = Semaphore::create(10);
  {
    auto [tx, rx] = BoundedChannel<InboundBytePermit>::create(4);
    for (std::uint32_t bytes : {3u, 4u}) {
      auto permit = budget->acquire(bytes, soon());
      ASSERT_TRUE(permit);
      ASSERT_TRUE(tx.try_send(std::move(*permit)));
    }
    EXPECT_EQ(budget->available(), 3u);
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count(), 3u);
  }
  EXPECT_EQ(budget->available(), 10u);
}

TEST(BoundedChannel, LastSenderGoingEndsTheReceiveAfterTheQueue) {
  auto [tx, rx] = BoundedChannel<int>::create(2);
  auto copy = tx;
  ASSERT_TRUE(copy.try_send(1));
  auto waiting = std::async(std::launch::async, [&, &rx = rx] {
    EXPECT_EQ(rx.recv(soon()).value(), 1);
    return rx.recv(soon());
  });
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(waiting.get().error().kind, WaitErrorKind::Closed);
}

TEST(BoundedChannel, ReceiveTimesOutOnAnOpenEmptyChannel) {
  auto [tx, rx] = BoundedChannel<int>::create(1);
  EXPECT_EQ(rx.recv(steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
}

TEST(BoundedChannel, WakerIsSignalledBySendsAndEnds) {
  auto waker = Waker::create();
  auto [tx, rx] = BoundedChannel<int>::create(2, waker);
  EXPECT_FALSE(waker->drain());
  ASSERT_TRUE(tx.try_send(1));
  EXPECT_TRUE(waker->drain());
  EXPECT_FALSE(waker->drain());
  { auto gone = std::move(tx); }
  EXPECT_TRUE(waker->drain());
}

}  // namespace
}  // namespace nimb::tui
