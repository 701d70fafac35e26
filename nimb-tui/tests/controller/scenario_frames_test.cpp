// The frame owed after each step of the recorded runs, checked against a fresh render: every step
// is applied to an App as the front door applies it, then the whole screen is drawn anew on a blank
// terminal. A step after which the screen shows something else must not have answered that the
// screen is unchanged, or the front door would leave the old frame up.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "controller/draw_fixture.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "state/scenario_steps.hpp"

namespace nimb::tui {
namespace {

// A clock that stands still, so that the running prompt's timer reads the same in every frame.
class StillClock final : public Clock {
 public:
  Instant now() override { return Instant{}; }
  void sleep_for(std::chrono::nanoseconds /*duration*/) override {}
  std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> /*fds*/,
                                                         Instant /*deadline*/) override {
    return PollOutcome::TimedOut;
  }
};

// The whole screen drawn from nothing, as the App stands now.
testing::Rows fresh_frame(App& app, StillClock& clock) {
  testing::Screen screen(100, 30);
  screen.context.clock = &clock;
  EXPECT_TRUE(screen.draw(app));
  return screen.rows();
}

class ScenarioFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioFrames, AStepThatChangesTheScreenOwesAFrame) {
  std::ifstream in(testing::scenario_dir() / (GetParam() + ".jsonl"));
  ASSERT_TRUE(in);
  StillClock clock;
  testing::RecordingWriter writer;
  App app = testing::make_app();
  testing::Rows shown = fresh_frame(app, clock);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = protocol::read_strict_json(line);
    ASSERT_TRUE(parsed) << line;
    const protocol::Json& step = *parsed;
    SCOPED_TRACE(step["step"].get<std::string>());

    std::optional<Screen> answered;
    if (!testing::apply_setup_step(app.state, step)) {
      std::optional<Action> action = testing::step_action(step);
      ASSERT_TRUE(action);
      app.connect(CommandSink(writer.writer(), 1 << 20));
      const Outcome outcome = app.apply(std::move(*action));
      ASSERT_TRUE(outcome) << outcome.error().display();
      answered = outcome->screen;
      writer.frames();
    }
    testing::Rows now = fresh_frame(app, clock);
    if (answered == Screen::Unchanged) {
      for (std::size_t row = 0; row < now.size(); ++row) {
        ASSERT_EQ(now[row], shown[row]) << "answered unchanged, but row " << row << " differs";
      }
    }
    shown = std::move(now);
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, ScenarioFrames, ::testing::ValuesIn(testing::scenario_names()));

}  // namespace
}  // namespace nimb::tui
