// Which error a run reports when one transport task's failure stopped another.
#include "runtime/task_outcome.hpp"

#include <gtest/gtest.h>

namespace nimb::tui::transport {
namespace {

// FirstTaskFailure keeps the first failure it is given and hands that failure back from cause_of
// in place of a WriterStopped or ReaderStopped error. Every other error passes through as its own
// cause.
TEST(FirstTaskFailure, OnlyAStoppedTaskYieldsToTheFirstFailure) {
  FirstTaskFailure failures;
  // With nothing recorded yet, a stopped error has no earlier failure to yield to, so it is
  // reported as itself.
  EXPECT_EQ(failures.cause_of(FrontendError::writer_stopped()).kind(),
            FrontendErrorKind::WriterStopped);
  // A success records nothing, so the incomplete frame on the next line becomes the first failure.
  failures.record({});
  failures.record(std::unexpected(FrontendError::incomplete_frame()));
  // This later failure is not kept: in the table below, a stopped writer still reports
  // IncompleteFrame rather than WriterTimeout.
  failures.record(std::unexpected(FrontendError::writer_timeout()));
  const struct {
    FrontendError error;
    FrontendErrorKind reported;
  } cases[] = {
      {FrontendError::writer_stopped(), FrontendErrorKind::IncompleteFrame},
      {FrontendError::reader_stopped(), FrontendErrorKind::IncompleteFrame},
      // The session's own error comes first.
      {FrontendError::stdout_ended(), FrontendErrorKind::StdoutEnded},
      {FrontendError::writer_timeout(), FrontendErrorKind::WriterTimeout},
  };
  // SCOPED_TRACE labels any mismatch with the error that was asked about.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.error.display());
    EXPECT_EQ(failures.cause_of(row.error).kind(), row.reported);
  }
}

// take_ready_outcome yields success for an empty slot and for one whose outcome has not arrived.
// It returns a sent outcome and empties the slot. A receiver whose sender went without sending
// yields the reader-stopped error.
TEST(TaskOutcome, TakeReadyOutcome) {
  transport::OutcomeSlot empty;
  EXPECT_TRUE(take_ready_outcome(empty));

  auto [pending_tx, pending_rx] = OneShot<transport::TaskOutcome>::create();
  transport::OutcomeSlot pending(std::move(pending_rx));
  EXPECT_TRUE(take_ready_outcome(pending));
  // A pending slot keeps its receiver, so it can be asked again later.
  EXPECT_TRUE(pending);

  ASSERT_TRUE(std::move(pending_tx).send(std::unexpected(FrontendError::writer_stopped())));
  auto failed = take_ready_outcome(pending);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FrontendErrorKind::WriterStopped);
  // Taking the outcome empties the slot, so each outcome is reported once.
  EXPECT_FALSE(pending);

  transport::OutcomeSlot abandoned;
  {
    // The sender is destroyed at the end of this block without having sent anything.
    auto [gone_tx, gone_rx] = OneShot<transport::TaskOutcome>::create();
    abandoned.emplace(std::move(gone_rx));
  }
  auto stopped = take_ready_outcome(abandoned);
  ASSERT_FALSE(stopped);
  // An abandoned outcome reads as a stopped reader, not as a success.
  EXPECT_EQ(stopped.error().display(), "RPC reader stopped unexpectedly");
}

}  // namespace
}  // namespace nimb::tui::transport
