// Tasks: outcomes, exceptions as failures, cancellation at the next wait, the join's deadline.
#include "runtime/task.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/semaphore.hpp"

namespace nimb::tui {
namespace {

// Ids grow with each spawn: the task spawned second has the larger id.
TEST(Task, ValueArrivesThroughTheJoinAndIdsCountUp) {
  auto first = Task<int>::spawn("first", [] { return 7; });
  auto second = Task<void>::spawn("second", [] {});
  EXPECT_GT(second.id(), first.id());
  EXPECT_EQ(first.name(), "first");
  // For Task<int>, the join returns the body's value; for Task<void>, it returns bare success. The
  // hour-long deadline is never reached by these short bodies.
  EXPECT_EQ(
      runtime::join_task_with_deadline(BackgroundTask::RpcReader, first, std::chrono::hours(1)), 7);
  EXPECT_TRUE(
      runtime::join_task_with_deadline(BackgroundTask::RpcWriter, second, std::chrono::hours(1)));
}

TEST(Task, ExceptionIsTheTaskFailureAfterThePanicCallback) {
  std::vector<std::string> seen;
  // set_task_panic_callback returns the callback it replaced. That callback is put back before any
  // assertion, so a failing check cannot leave this test's callback installed for other tests.
  auto previous = set_task_panic_callback([&seen](const TaskPanic& panic) {
    seen.push_back(std::to_string(panic.task_id) + " " + std::string(panic.task_name) + " " +
                   std::string(panic.message.value_or("<none>")));
  });
  auto with_message = Task<void>::spawn("thrower", [] { throw std::runtime_error("boom \"x\""); });
  const auto failed = runtime::join_task_with_deadline(BackgroundTask::RpcReader, with_message,
                                                       std::chrono::hours(1));
  // One at a time, so that the callback's record is in task order.
  auto without = Task<int>::spawn("other", []() -> int { throw 3; });
  const auto bare =
      runtime::join_task_with_deadline(BackgroundTask::RpcReader, without, std::chrono::hours(1));
  set_task_panic_callback(std::move(previous));

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FrontendErrorKind::TaskFailed);
  // The text boom "x" appears quoted, with each inner quote written as \".
  EXPECT_EQ(failed.error().display(), "background task failed: task " +
                                          std::to_string(with_message.id()) +
                                          " panicked with message \"boom \\\"x\\\"\"");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(),
            "background task failed: task " + std::to_string(without.id()) + " panicked");
  // The callback runs once for each failing task, in the order the tasks were joined.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::to_string(with_message.id()) + " thrower boom \"x\"");
  EXPECT_EQ(seen[1], std::to_string(without.id()) + " other <none>");
}

// Each body blocks in one kind of wait with no deadline of its own.
struct BlockingWait {
  // Labels the SCOPED_TRACE of each row.
  const char* name;
  // Returns the kind of error with which the body's wait ended.
  std::function<WaitErrorKind()> wait;
};

// Each body waits with no deadline, and the join is given zero seconds. By the time the join
// returns its error, the body's wait has ended as Cancelled, so cancellation reached every kind of
// wait.
TEST(Task, CancelledTaskEndsAtItsNextWait) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  // The first channel already holds its one item (sent below), so a send blocks; the second stays
  // empty, so a receive blocks.
  auto [full_tx, full_rx] = BoundedChannel<int>::create(1);
  auto [empty_tx, empty_rx] = BoundedChannel<int>::create(1);
  // slot_tx stays alive to the end of the test, so the one-shot wait cannot end early because its
  // sender went.
  auto [slot_tx, slot_rx] = OneShot<int>::create();
  // With zero permits, acquire(1) can only end by cancellation.
  auto budget = Semaphore::create(0);
  ASSERT_TRUE(full_tx.try_send(1));

  const std::vector<BlockingWait> waits = {
      {"channel send", [&, &tx = full_tx] { return tx.send(2, kNoDeadline).error().kind; }},
      {"channel receive", [&, &rx = empty_rx] { return rx.recv(kNoDeadline).error().kind; }},
      {"one-shot", [&, &slot_rx = slot_rx] { return slot_rx.wait().error().kind; }},
      {"semaphore", [&] { return budget->acquire(1, kNoDeadline).error().kind; }},
      {"poll",
       [&] {
         pollfd watched{read_end.get(), POLLIN, 0};
         // Only a Cancelled poll maps to Cancelled; any other outcome becomes NotReady and fails
         // the check.
         return poll_until({&watched, 1}, kNoDeadline) == PollOutcome::Cancelled
                    ? WaitErrorKind::Cancelled
                    : WaitErrorKind::NotReady;
       }},
  };
  for (const auto& blocking : waits) {
    SCOPED_TRACE(blocking.name);
    // It starts as NotReady, so a body that never ran or never finished its wait fails the
    // expectation.
    std::atomic<WaitErrorKind> ended{WaitErrorKind::NotReady};
    auto task = Task<void>::spawn(blocking.name, [&] { ended = blocking.wait(); });
    const auto joined = runtime::join_task_with_deadline(BackgroundTask::StderrDrainer, task,
                                                         std::chrono::seconds(0));
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().display(), "stderr drainer task did not stop within 1 second");
    EXPECT_EQ(ended.load(), WaitErrorKind::Cancelled);
  }
}

// request_stop comes before the join. The body ignores its receive's result and returns normally,
// yet the join still reports the task as cancelled instead of returning success.
TEST(Task, TaskStoppedBeforeItsJoinWasCancelled) {
  auto [tx, rx] = BoundedChannel<int>::create(1);
  auto task = Task<void>::spawn("waiter", [&, &rx = rx] { (void)rx.recv(); });
  task.request_stop();
  const auto joined =
      runtime::join_task_with_deadline(BackgroundTask::RpcWriter, task, std::chrono::hours(1));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().display(),
            "background task failed: task " + std::to_string(task.id()) + " was cancelled");
}

}  // namespace
}  // namespace nimb::tui
