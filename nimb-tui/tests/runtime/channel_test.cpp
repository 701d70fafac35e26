// The bounded channel: admission by deadline, reserved slots, the receiver's close and drop.
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
  EXPECT_EQ(tx.try_reserve().error().kind, WaitErrorKind::NotReady);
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
  auto slot = tx.try_reserve();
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
  // Closed even with a place free.
  EXPECT_EQ(tx.try_reserve().error().kind, WaitErrorKind::Closed);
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

// A quiet send reaches the waker at the sender's announce(), before the sender waits for room, or
// when the last sender goes; a receiver in recv() gets the item at once all the same.
TEST(BoundedChannel, QuietSendsReachTheWakerWhenAnnounced) {
  auto waker = Waker::create();
  auto [tx, rx] = BoundedChannel<int>::create(2, waker);
  const auto send_quietly = [&tx](int value) {
    auto slot = tx.reserve(soon());
    ASSERT_TRUE(slot);
    slot->announce_later();
    std::move(*slot).send(value);
  };
  send_quietly(1);
  EXPECT_FALSE(waker->drain());
  EXPECT_EQ(rx.recv(soon()), 1);
  tx.announce();
  EXPECT_TRUE(waker->drain());
  tx.announce();
  EXPECT_FALSE(waker->drain());

  send_quietly(2);
  send_quietly(3);
  EXPECT_FALSE(waker->drain());
  // Full: only the receiver can make room, so it must hear of the queue before the wait.
  EXPECT_EQ(tx.reserve(steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
  EXPECT_TRUE(waker->drain());

  ASSERT_TRUE(rx.try_recv());
  send_quietly(4);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(waker->drain());
}

// Many hand-overs through a small channel, so that senders and the receiver keep finding it full
// or empty and go to sleep: a lost wake-up leaves a wait hanging until its 30-second deadline,
// which then shows as a failed send or receive. Senders that wait for room are woken in batches;
// every item must still arrive, in each sender's order. Half-way the receiver closes the channel:
// waiting senders end with Closed and what was queued still arrives.
TEST(BoundedChannel, SendersAndReceiverUnderStressLoseNoWakeUpAndNoItem) {
  constexpr int kSenders = 3;
  constexpr int kBeforeClose = 30000;
  auto [tx, rx] = BoundedChannel<std::pair<int, int>>::create(4);
  std::vector<std::future<std::pair<int, WaitErrorKind>>> senders;
  senders.reserve(kSenders);
  for (int id = 0; id < kSenders; ++id) {
    senders.push_back(std::async(std::launch::async, [id, tx = tx]() mutable {
      for (int n = 0;; ++n) {
        // One sender in three reserves first, as the reader does.
        if (id == 0) {
          auto slot = tx.reserve(soon());
          if (!slot) return std::pair{n, slot.error().kind};
          std::move(*slot).send({id, n});
        } else if (auto sent = tx.send({id, n}, soon()); !sent) {
          return std::pair{n, sent.error().kind};
        }
      }
    }));
  }
  { auto gone = std::move(tx); }

  std::vector<int> next(kSenders, 0);
  auto take = [&] {
    auto item = rx.recv(soon());
    if (item) {
      EXPECT_EQ(item->second, next[item->first]) << "sender " << item->first;
      next[item->first] = item->second + 1;
    }
    return item;
  };
  for (int received = 0; received < kBeforeClose; ++received) ASSERT_TRUE(take());
  rx.close();
  std::expected<std::pair<int, int>, WaitError> item;
  while ((item = take())) {}
  EXPECT_EQ(item.error().kind, WaitErrorKind::Closed);

  for (int id = 0; id < kSenders; ++id) {
    const auto [sent, ended] = senders[id].get();
    EXPECT_EQ(ended, WaitErrorKind::Closed) << "sender " << id;
    EXPECT_EQ(sent, next[id]) << "sender " << id;
  }
}

// The loop's way of receiving: poll() on the waker, drain it, then take what is queued. A sender
// skips the eventfd write while an earlier wake-up is still unread; none may be lost. Nor may
// quiet sends, announced every few items and before a wait for room, leave either side asleep.
class WakerPollReceiver : public ::testing::TestWithParam<bool> {};

TEST_P(WakerPollReceiver, MissesNoSend) {
  constexpr int kItems = 50000;
  const bool quiet = GetParam();
  auto waker = Waker::create();
  auto [tx, rx] = BoundedChannel<int>::create(8, waker);
  auto sender = std::async(std::launch::async, [quiet, tx = std::move(tx)]() mutable {
    // Gone with the last send, which the receiver sees as the end.
    auto own = std::move(tx);
    for (int n = 0; n < kItems; ++n) {
      if (!quiet) {
        if (!own.send(n, soon())) return n;
        continue;
      }
      auto slot = own.reserve(soon());
      if (!slot) return n;
      slot->announce_later();
      std::move(*slot).send(n);
      if (n % 7 == 0) own.announce();
    }
    return kItems;
  });
  int expected = 0;
  bool ended = false;
  while (!ended) {
    pollfd watched{waker->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 30000), 1) << "no wake-up after item " << expected;
    waker->drain();
    for (auto item = rx.try_recv(); item || item.error().kind != WaitErrorKind::NotReady;
         item = rx.try_recv()) {
      if (!item) {
        ended = true;
        break;
      }
      ASSERT_EQ(*item, expected++);
    }
  }
  EXPECT_EQ(sender.get(), kItems);
  EXPECT_EQ(expected, kItems);
}

INSTANTIATE_TEST_SUITE_P(BoundedChannel, WakerPollReceiver, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "Quiet" : "Plain";
                         });

}  // namespace
}  // namespace nimb::tui
