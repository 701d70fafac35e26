// Which error a run reports when one transport task's failure stopped another.
#include "runtime/task_outcome.hpp"

#include <gtest/gtest.h>

namespace nimb::tui::transport {
namespace {

TEST(FirstTaskFailure, OnlyAStoppedTaskYieldsToTheFirstFailure) {
  FirstTaskFailure failures;
  EXPECT_EQ(failures.cause_of(FrontendError::writer_stopped()).kind(),
            FrontendErrorKind::WriterStopped);
  failures.record({});
  failures.record(std::unexpected(FrontendError::incomplete_frame()));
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
  for (const auto& row : cases) {
    SCOPED_TRACE(row.error.display());
    EXPECT_EQ(failures.cause_of(row.error).kind(), row.reported);
  }
}

}  // namespace
}  // namespace nimb::tui::transport
