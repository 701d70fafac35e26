// Applying actions: the dry run and its refusals, the event count, the views repaired after the
// reducer ran, and the stages of history loading timed on the App's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "runtime/profile_fixture.hpp"
#include "state/reducer.hpp"
#include "state/reducer_fixtures.hpp"
#include "state/session_fixtures.hpp"
#include "state/session_switch.hpp"

namespace nimb::tui {
namespace {

using testing::approval_request;
using testing::make_app;
using testing::RecordingWriter;

constexpr std::uint64_t kLimit = 65536;

// The length of the first frame the action would send from this state.
std::uint64_t first_frame_size(const App& app, Action action) {
  AppState trial = app.state.clone();
  std::uint64_t counter = app.command_counter;
  auto effects = reducer::reduce(trial, std::move(action), counter);
  EXPECT_TRUE(effects);
  for (const Effect& effect : *effects) {
    if (const auto* send = effect.get_if<Effect::Send>()) {
      return protocol::command_frame_size(send->command);
    }
  }
  ADD_FAILURE() << "the action sends nothing";
  return 0;
}

TEST(ApplyAction, AnAutomaticDenialTooLargeToSendIsRefusedUntilOneFits) {
  App app = make_app();
  RecordingWriter writer;
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  app.state.cancel_requested = true;
  const std::uint64_t size = first_frame_size(app, Action::Event{approval_request("call-2")});

  app.connect(CommandSink(writer.writer(), size - 1));
  auto applied = app.apply_action(Action::Event{approval_request("call-2")});
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  EXPECT_EQ(app.status, "Esc/Ctrl-C again exits. Skipped automatic approval denial: its " +
                            std::to_string(size) + "-byte RPC frame exceeds the negotiated " +
                            std::to_string(size - 1) +
                            "-byte limit; the response remains pending.");
  EXPECT_EQ(app.refused_target, (DecisionTarget{DecisionTarget::Kind::RunningCommand, "prompt-1"}));
  EXPECT_TRUE(app.refusal_is_current());
  EXPECT_EQ(app.command_counter, 0U);
  EXPECT_EQ(app.events_applied, 1U);
  EXPECT_TRUE(writer.frames().empty());
  EXPECT_EQ(app.state.transcript->generation(), 0U);

  // The next one fits: it is applied with the id the dry run measured, and the refusal goes.
  app.connect(CommandSink(writer.writer(), size));
  applied = app.apply_action(Action::Event{approval_request("call-3")});
  ASSERT_TRUE(applied);
  const auto frames = writer.frames();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_NE(frames[0].find("\"id\":\"approval-1\""), std::string::npos);
  EXPECT_EQ(app.refused_target.kind, DecisionTarget::Kind::None);
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.events_applied, 2U);
}

// An action applied without a dry run of its caller's still never sends a command too large for
// the frame limit, which would end the run: the App's own dry run refuses it before anything
// changes. A request whose refusal is answered where it is sent keeps that way.
TEST(ApplyAction, ACommandTooLargeToSendIsRefusedOnTheOneRoad) {
  App app = make_app();
  app.state.session = SessionRef{"s-1", "/home/u/.nimb/sessions/s-1.jsonl", std::nullopt};
  RecordingWriter writer;
  const Action::Compact compact{std::string(200, 'c')};
  const std::uint64_t size = first_frame_size(app, compact);
  app.connect(CommandSink(writer.writer(), size - 1));
  auto applied = app.apply_action(compact);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_FALSE(*applied);
  EXPECT_EQ(app.status, "Esc/Ctrl-C again exits. Skipped command: its " + std::to_string(size) +
                            "-byte RPC frame exceeds the negotiated " + std::to_string(size - 1) +
                            "-byte limit; the response remains pending.");
  EXPECT_FALSE(app.state.active_command);
  EXPECT_EQ(app.command_counter, 0U);
  EXPECT_TRUE(writer.frames().empty());

  // The skills request is answered as a failed finish when it is sent, as before.
  app.connect(CommandSink(writer.writer(), 8));
  testing::internals(app).clear_status();
  applied = app.apply_action(Action::RequestSkills{});
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_TRUE(writer.frames().empty());
  EXPECT_NE(app.command_counter, 0U);
}

TEST(ApplyAction, ASelectionIsRefusedForItsFollowUpHistoryFrame) {
  App app = make_app();
  app.command_counter = 8;
  // The selection takes select_session-9; its history request get_messages-10.
  auto history = protocol::get_messages_latest_command("get_messages-10", "session-1");
  ASSERT_TRUE(history);
  const std::uint64_t size = protocol::command_frame_size(*history);

  RecordingWriter writer;
  app.connect(CommandSink(writer.writer(), size - 1));
  auto refusal = testing::internals(app).preflight_action(Action::SelectSession{"session-1"},
                                                          "session selection");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, "Skipped session selection: its " + std::to_string(size) +
                          "-byte get_messages frame exceeds the negotiated " +
                          std::to_string(size - 1) + "-byte limit; selection was not sent.");
  EXPECT_EQ(app.command_counter, 8U);
}

TEST(ApplyAction, ADecisionClosesEveryOverlayAndClearsTheDrawnRecords) {
  App app = make_app();
  RecordingWriter writer;
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  app.overlays.open<ModelPicker>().drawn.record({});
  app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
  app.overlays.open<PromptHistorySearch>();
  app.overlays.open<CommandsOverlay>();
  app.overlays.open<ContextOverlay>();
  app.overlays.open<DiscoveryView>(DiscoveryView::skills(nullptr));
  app.browser.select(2);
  app.state.project_discovery.active = true;
  app.drawn.surface = ActiveSurface::ModelPicker;
  app.drawn.decision_marker = 1;
  app.decision_highlight = 1;
  app.overlays.open<KeyHelp>(KeyHelp{});

  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.apply_action(Action::Event{approval_request("call-5")}));
  EXPECT_EQ(app.state.run_state, RunState::AwaitingApproval);
  EXPECT_FALSE(app.overlays.find<ModelPicker>());
  EXPECT_FALSE(app.overlays.find<ThemePicker>());
  EXPECT_FALSE(app.overlays.find<PromptHistorySearch>());
  EXPECT_FALSE(app.overlays.contains<CommandsOverlay>());
  EXPECT_FALSE(app.overlays.contains<ContextOverlay>());
  EXPECT_FALSE(app.overlays.find<DiscoveryView>());
  EXPECT_FALSE(app.browser.selection());
  EXPECT_TRUE(app.completion.dismissed);
  EXPECT_FALSE(app.state.project_discovery.active);
  EXPECT_EQ(app.drawn.surface, ActiveSurface::None);
  EXPECT_FALSE(app.drawn.decision_marker);
  EXPECT_FALSE(app.decision_highlight);
  EXPECT_FALSE(app.overlays.find<KeyHelp>());
  EXPECT_EQ(app.input_owner(), InputOwner(InputOwner::Approval{"call-5"}));
}

TEST(ApplyAction, KeyHelpClosesWhenTheInputOwnerChanges) {
  App app = make_app();
  RecordingWriter writer;
  app.overlays.open<KeyHelp>(KeyHelp{});
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.apply_action(Action::RequestState{}));
  EXPECT_TRUE(app.overlays.find<KeyHelp>());

  app.connect(CommandSink(writer.writer(), kLimit));
  const Outcome opened = app.apply(Action::OpenConnectionPanel{});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, Handled{});
  EXPECT_TRUE(app.overlays.find<ConnectionPanel>());
  EXPECT_FALSE(app.overlays.find<KeyHelp>());
}

TEST(ApplyAction, AnUnfinishedSelectionTellsThePicker) {
  App app = make_app();
  RecordingWriter writer;
  app.overlays.open<SessionPicker>(SessionPicker::Clock::time_point{});
  app.overlays.get<SessionPicker>().mark_selecting();
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.apply_action(Action::RequestState{}));
  EXPECT_EQ(app.overlays.get<SessionPicker>().error(), std::string(kSelectionIncompleteText));
}

TEST(ApplyAction, EventsCountedAsApplied) {
  const auto counted = [](ClientEvent event) {
    return counts_as_applied_event(Action::Event{std::move(event)});
  };
  EXPECT_TRUE(counted(approval_request("call-1")));
  EXPECT_TRUE(counted(ClientEvent::ToolExecutionEnded{"call-1"}));
  EXPECT_FALSE(counted(ClientEvent::MessageDelta{}));
  EXPECT_FALSE(counted(ClientEvent::MessageStarted{}));
  EXPECT_FALSE(counted(ClientEvent::Error{}));
  EXPECT_FALSE(counted(ClientEvent::Other{"agent.unknown"}));
  // Wrapped with its message entry id, a delta counts.
  EXPECT_TRUE(counted(testing::wrapped(ClientEvent::MessageDelta{}, "entry-1")));
  EXPECT_FALSE(counts_as_applied_event(Action::RequestState{}));
}

// Whatever reaches the reducer owes a frame, whatever its effects: an event it answers with
// nothing, one whose only effect is a send, and one that changed what is shown alike.
TEST(ApplyAction, EveryReducedActionOwesAFrame) {
  const struct {
    const char* name;
    Action (*action)();
  } cases[] = {
      {"a report nobody asked for",
       []() -> Action { return Action::Event{ClientEvent::ToolExecutionEnded{"call-1"}}; }},
      {"an unknown event",
       []() -> Action { return Action::Event{ClientEvent::Other{"agent.unknown"}}; }},
      {"an approval request", []() -> Action { return Action::Event{approval_request("call-1")}; }},
      {"a request that only sends", []() -> Action { return Action::RequestState{}; }},
  };
  for (const auto& c : cases) {
    App app = make_app();
    RecordingWriter writer;
    app.connect(CommandSink(writer.writer(), kLimit));
    const Outcome applied = app.apply(c.action());
    ASSERT_TRUE(applied) << c.name;
    EXPECT_EQ(*applied, Handled{}) << c.name;
  }
}

// The reducer hands the history's stages to the App's timer: the App times them on its clock and
// writes them to the profile, one step of that clock each.
TEST(ApplyAction, HistoryStagesAreTimedOnTheAppsClock) {
  const testing::ProfileDirectory profile;
  testing::SteppingClock clock(std::chrono::milliseconds(1));
  App app = make_app();
  app.stage_timer = hydration_profile::StageTimer(clock);
  RecordingWriter writer;
  app.connect(CommandSink(writer.writer(), kLimit));
  const SessionRef target = testing::session_ref("s2");
  ASSERT_TRUE(reducer::request_startup_history(app.state, target, std::nullopt, "Session switch",
                                               app.command_counter));

  const auto answer = [&](const std::string& id, MessagesPage page) {
    ASSERT_TRUE(app.apply_action(Action::Event{testing::messages_event(id, std::move(page))}));
    ASSERT_TRUE(app.apply_action(Action::Event{testing::finished(id, "get_messages", true)}));
  };
  answer("get_messages-1", testing::page_of(testing::prompts(3, 5), {target, "l", "u3", {}, true}));
  EXPECT_TRUE(profile.lines().empty());
  answer("get_messages-3", testing::page_of(testing::prompts(1, 2), {target, "l"}));

  EXPECT_EQ(testing::texts(*app.state.transcript),
            (std::vector<std::string>{"prompt 1", "prompt 2", "prompt 3", "prompt 4", "prompt 5"}));
  EXPECT_EQ(profile.lines(), (std::vector<std::string>{
                                 testing::profile_line("zarn.final_projection", 5, "1.0"),
                                 testing::profile_line("zarn.history_install", 5, "1.0"),
                             }));
}

}  // namespace
}  // namespace nimb::tui
