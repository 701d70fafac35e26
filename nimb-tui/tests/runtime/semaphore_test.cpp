// The weighted semaphore: waiting for enough permits, its deadline, close and abort.
#include "runtime/semaphore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace nimb::tui {
namespace {

using std::chrono::steady_clock;

// Thirty seconds ahead, so the acquisitions meant to succeed never time out.
Instant soon() { return steady_clock::now() + std::chrono::seconds(30); }

// Of 5 permits, 4 are held; the waiter wants 3 and must wait until the 4 come back, then takes 3,
// leaving 2.
TEST(Semaphore, AcquisitionWaitsForEnoughPermitsAtOnce) {
  auto budget = Semaphore::create(5);
  auto held = budget->acquire(4, soon());
  ASSERT_TRUE(held);
  auto waiting = std::async(std::launch::async, [&] { return budget->acquire(3, soon()); });
  // One permit free is not enough for three.
  EXPECT_EQ(budget->acquire(3, steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
  { auto released = std::move(*held); }
  auto granted = waiting.get();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->count(), 3u);
  EXPECT_EQ(budget->available(), 2u);
}

// A refused or timed-out request takes none of the permits; a request for zero is granted at once.
TEST(Semaphore, FailedAcquisitionTakesNothing) {
  auto budget = Semaphore::create(2);
  EXPECT_EQ(budget->acquire(3, steady_clock::now()).error().kind, WaitErrorKind::TimedOut);
  EXPECT_EQ(budget->available(), 2u);
  auto none = budget->acquire(0, steady_clock::now());
  ASSERT_TRUE(none);
  EXPECT_EQ(budget->available(), 2u);
  EXPECT_EQ(budget->try_acquire(3).error().kind, WaitErrorKind::NotReady);
  EXPECT_EQ(budget->available(), 2u);
  auto both = budget->try_acquire(2);
  ASSERT_TRUE(both);
  EXPECT_EQ(budget->available(), 0u);
  { auto released = std::move(*both); }
  EXPECT_EQ(budget->available(), 2u);
}

// Close ends the waiter and refuses even a request for zero, yet a permit held before the close is
// still returned.
TEST(Semaphore, CloseEndsWaitingAndLaterAcquisitions) {
  auto budget = Semaphore::create(1);
  auto held = budget->acquire(1, soon());
  ASSERT_TRUE(held);
  auto waiting = std::async(std::launch::async, [&] { return budget->acquire(1, soon()); });
  budget->close();
  EXPECT_EQ(waiting.get().error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(budget->acquire(0, soon()).error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(budget->try_acquire(0).error().kind, WaitErrorKind::Closed);
  { auto released = std::move(*held); }
  EXPECT_EQ(budget->available(), 1u);
}

// The stop is requested before the call, so the free permit is not taken and the result is Closed.
TEST(Semaphore, AbortWinsOverAGrantAtTheSameMoment) {
  auto budget = Semaphore::create(1);
  std::stop_source abort;
  abort.request_stop();
  EXPECT_EQ(budget->acquire(1, soon(), abort.get_token()).error().kind, WaitErrorKind::Closed);
  EXPECT_EQ(budget->available(), 1u);
}

}  // namespace
}  // namespace nimb::tui
