// Ctrl+C and Esc as cancel-or-deny: when they quit, when they do nothing, and the refusal of a
// cancel too large for the frame limit.
#include <gtest/gtest.h>

#include <string>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"

namespace nimb::tui {
namespace {

using testing::make_app;
using testing::RecordingWriter;

// Has a prompt that is active, running and working, so Ctrl+C or Esc has something to cancel.
App running_prompt() {
  App app = make_app();
  app.state.active_command = ActiveCommand{"prompt-1", ActiveCommandKind::Prompt};
  app.state.run_state = RunState::Running;
  app.state.activity = Activity::Working;
  return app;
}

// With nothing to cancel, whether idle or closed, Ctrl+C quits and Esc does not; neither sends a
// frame.
TEST(CancelOrDeny, NothingToCancelQuitsOnCtrlCOnly) {
  RecordingWriter writer;
  const struct {
    const char* name;
    App app;
  } cases[] = {
      {"idle", make_app()},
      {"closed",
       [] {
         App app = running_prompt();
         app.state.run_state = RunState::Closed;
         return app;
       }()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    for (const bool ctrl_c : {true, false}) {
      // Each pass takes a fresh App holding a clone of the row's state, so one pass cannot affect
      // the next.
      App app = make_app();
      app.state = row.app.state.clone();
      auto quit = app.cancel_or_deny(ctrl_c, writer.writer(), 1 << 20);
      ASSERT_TRUE(quit.has_value());
      EXPECT_EQ(*quit, ctrl_c);
    }
  }
  EXPECT_TRUE(writer.frames().empty());
}

TEST(CancelOrDeny, ACancelThatDoesNotFitIsRefused) {
  RecordingWriter writer;
  App app = running_prompt();
  // Cleared first so the test can see that the refusal sets it.
  app.redraw = false;
  // A 10-byte limit is too small for the cancel frame.
  auto first = app.cancel_or_deny(false, writer.writer(), 10);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);
  EXPECT_EQ(app.status,
            "Skipped prompt cancellation because the negotiated 10-byte RPC frame "
            "limit is too small.");
  EXPECT_TRUE(app.redraw);
  // The refused cancel uses no command id.
  EXPECT_EQ(app.command_counter, 0u);

  EXPECT_TRUE(writer.frames().empty());
}

}  // namespace
}  // namespace nimb::tui
