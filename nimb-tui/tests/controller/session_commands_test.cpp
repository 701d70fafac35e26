// Ctrl+C and Esc as cancel-or-deny: when they quit, when they do nothing, and the refusal of a
// cancel too large for the frame limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"

namespace nimb::tui {
namespace {

using testing::make_app;
using testing::RecordingWriter;

App running_prompt() {
  App app = make_app();
  app.state.active_command = ActiveCommand{"prompt-1", ActiveCommandKind::Prompt};
  app.state.run_state = RunState::Running;
  app.state.activity = Activity::Working;
  return app;
}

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
      App app = make_app();
      app.state = row.app.state.clone();
      app.connect(CommandSink(writer.writer(), 1 << 20));
      auto quit = app.cancel_or_deny(ctrl_c);
      ASSERT_TRUE(quit.has_value());
      EXPECT_EQ(*quit, ctrl_c);
    }
  }
  EXPECT_TRUE(writer.frames().empty());
}

TEST(CancelOrDeny, ACancelThatDoesNotFitIsRefused) {
  RecordingWriter writer;
  App app = running_prompt();
  app.connect(CommandSink(writer.writer(), 10));
  auto first = app.cancel_or_deny(false);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);
  EXPECT_EQ(app.status,
            "Skipped prompt cancellation because the negotiated 10-byte RPC frame "
            "limit is too small.");
  EXPECT_EQ(app.command_counter, 0u);

  EXPECT_TRUE(writer.frames().empty());
}

// A backend that never answers the cancel must not keep the user in: once the cancel is out, Esc
// does nothing more and the next Ctrl+C ends the session, whichever way the first one came (the
// key, or an approval denied while the cancel was already out).
TEST(CancelOrDeny, CtrlCQuitsWhileTheCancelIsUnanswered) {
  const auto press = [](App& app, RecordingWriter& writer, term::KeyEvent key) {
    app.connect(CommandSink(writer.writer(), 1 << 20));
    auto handled = app.handle_key(InputEvent{InputEvent::Key{key}}, Instant{});
    EXPECT_TRUE(handled.has_value());
    return handled.value_or(Handled{}).quit;
  };
  const term::KeyEvent ctrl_c{term::KeyCode::character(U'c'), term::KeyModifiers::Ctrl};
  const term::KeyEvent esc{term::KeyCode::of(term::Key::Esc), term::KeyModifiers::None};

  RecordingWriter writer;
  App app = running_prompt();
  EXPECT_FALSE(press(app, writer, ctrl_c));
  EXPECT_EQ(writer.types(), std::vector<std::string>{"cancel"});
  EXPECT_EQ(app.status, "Cancelling… Ctrl-C again quits.");
  EXPECT_FALSE(press(app, writer, esc));
  EXPECT_TRUE(press(app, writer, ctrl_c));
  EXPECT_TRUE(writer.frames().empty());

  // An approval that arrives while the cancel is out is denied first; then Ctrl+C quits.
  App asked = running_prompt();
  asked.state.cancel_requested = true;
  testing::await_approval(asked);
  EXPECT_FALSE(press(asked, writer, ctrl_c));
  EXPECT_EQ(writer.types(), std::vector<std::string>{"approval"});
  EXPECT_EQ(asked.status, "Cancelling… Ctrl-C again quits.");
  EXPECT_TRUE(press(asked, writer, ctrl_c));

  // The cancel's answer ends the run, and the notice with it.
  app.connect(CommandSink(writer.writer(), 1 << 20));
  ASSERT_TRUE(app.apply_action(Action::Event{
      testing::finished("prompt-1", "prompt", false, "RPC command cancelled: user")}));
  EXPECT_EQ(app.state.run_state, RunState::Idle);
  EXPECT_NE(app.status, "Cancelling… Ctrl-C again quits.");
}

}  // namespace
}  // namespace nimb::tui
