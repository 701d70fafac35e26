// The poll() wait and deadlines.
#include "runtime/wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/unique_fd.hpp"

namespace nimb::tui {
namespace {

// With the deadline already at now and nothing written, the poll times out. After one byte is
// written, even a wait with no deadline returns Ready at once, with POLLIN set in revents.
TEST(PollUntil, ReportsReadyDescriptorsOrTheDeadline) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  pollfd watched{read_end.get(), POLLIN, 0};
  EXPECT_EQ(poll_until({&watched, 1}, std::chrono::steady_clock::now()).value(),
            PollOutcome::TimedOut);
  ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
  EXPECT_EQ(poll_until({&watched, 1}, kNoDeadline).value(), PollOutcome::Ready);
  EXPECT_TRUE(watched.revents & POLLIN);
}

// deadline_after clamps rather than overflowing: the largest duration gives kNoDeadline, and a
// negative one gives `now` itself. Otherwise the result is now plus the duration.
TEST(DeadlineAfter, SaturatesInsteadOfWrapping) {
  const Instant now = std::chrono::steady_clock::now();
  EXPECT_EQ(deadline_after(std::chrono::nanoseconds::max(), now), kNoDeadline);
  EXPECT_EQ(deadline_after(std::chrono::nanoseconds(-5), now), now);
  EXPECT_EQ(deadline_after(std::chrono::seconds(1), now), now + std::chrono::seconds(1));
}

}  // namespace
}  // namespace nimb::tui
