// The App record: its start, the surface and input owner it reports, its readiness and decision
// predicates, the activity animation, the prompt timer and the status bound.
#include "controller/app.hpp"
#include "render/transcript_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "controller/app_fixture.hpp"
#include "state/reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::approval_request;
using testing::await_approval;
using testing::make_app;

// Starts a Prompt command under the id "prompt-1"; the decision test expects that id once the
// command is being cancelled.
void run_prompt(AppState& state) { state.start_command("prompt-1", ActiveCommandKind::Prompt); }

// A fresh App asks to draw a random startup logo, while the drawn logo starts as MavoBraille.
TEST(App, StartsOnTheComposerReadyToDraw) {
  App app = make_app();
  EXPECT_EQ(app.overlay_surface(), ActiveSurface::None);
  EXPECT_EQ(app.input_owner(), InputOwner(InputOwner::Composer{}));
  EXPECT_EQ(app.command_counter, 0U);
  EXPECT_EQ(app.events_applied, 0U);
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.startup_logo, StartupLogo::Random);
  EXPECT_EQ(app.drawn_logo, StartupLogo::MavoBraille);
  EXPECT_FALSE(app.state.provider);
  EXPECT_TRUE(app.scroll.follow_tail);
  EXPECT_EQ(testing::internals(app).decision_target().kind, DecisionTarget::Kind::None);
}

TEST(App, OverlaySurfaceAndInputOwnerTakeTheFirstOpenOverlay) {
  struct Case {
    const char* name;
    std::function<void(App&)> open;
    ActiveSurface surface;
    InputOwner owner;
  };
  // Each case opens two or more surfaces in a fresh App. The second and third cases open the
  // winner last, so the App's fixed ranking picks the surface, not the order of opening.
  const std::vector<Case> cases = {
      {"theme picker before queue",
       [](App& app) {
         app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
         app.overlays.open<QueueView>();
       },
       ActiveSurface::ThemePicker, InputOwner::Overlay{ActiveSurface::ThemePicker}},
      {"queue before context",
       [](App& app) {
         app.overlays.open<ContextOverlay>();
         app.overlays.open<QueueView>();
       },
       ActiveSurface::Queue, InputOwner::Overlay{ActiveSurface::Queue}},
      {"session tree before session picker",
       [](App& app) {
         app.overlays.open<SessionPicker>(SessionPicker::Clock::time_point{});
         app.overlays.open<SessionTreePicker>(SessionTreePage{});
       },
       ActiveSurface::SessionTree, InputOwner::Overlay{ActiveSurface::SessionTree}},
      {"approval hides the model picker",
       [](App& app) {
         app.overlays.open<ModelPicker>();
         // A pending approval takes the input and leaves no overlay surface, although the model
         // picker stays open.
         await_approval(app, "call-7");
       },
       ActiveSurface::None, InputOwner::Approval{"call-7"}},
      {"trust",
       [](App& app) {
         app.overlays.open<PromptHistorySearch>();
         app.state.run_state = RunState::AwaitingTrust;
         app.state.pending_trust = "trust-2";
       },
       ActiveSurface::None, InputOwner::Trust{"trust-2"}},
      {"a decision state without its record still skips the overlays",
       [](App& app) {
         app.overlays.open<ModelPicker>();
         // The run state alone, with no pending approval record, still hides the overlays, but
         // input falls back to the composer rather than to an approval.
         app.state.run_state = RunState::AwaitingApproval;
       },
       ActiveSurface::None, InputOwner::Composer{}},
      {"browse", [](App& app) { app.browser.select(4); }, ActiveSurface::None,
       InputOwner::Browse{}},
      {"commands overlay before browse",
       [](App& app) {
         // A browser selection gives input to Browse; an open overlay still ranks above it.
         app.browser.select(4);
         app.overlays.open<CommandsOverlay>();
       },
       ActiveSurface::CommandsOverlay, InputOwner::Overlay{ActiveSurface::CommandsOverlay}},
  };
  // A new App for each case, so overlays opened by one case cannot leak into the next.
  for (const auto& c : cases) {
    App app = make_app();
    c.open(app);
    EXPECT_EQ(app.overlay_surface(), c.surface) << c.name;
    EXPECT_EQ(app.input_owner(), c.owner) << c.name;
  }
}

// The state's own table covers each input-ready condition; here the split between a draft that
// starts a run and one that steers the running prompt.
TEST(App, EditableAndSteerableSplitOnTheActiveCommand) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> set;
    bool submit;
    bool editable;
    bool steerable;
  };
  // Columns are submit, editable, steerable. A running prompt allows a submission that steers it,
  // though the draft does not count as editable. A pending mode change, a cancel or a compaction
  // blocks all three.
  const std::vector<Case> cases = {
      {"idle", [](AppState&) {}, true, true, false},
      {"idle, mode change pending",
       [](AppState& s) { s.mode_request = ModeRequest{"configure-1"}; }, false, false, false},
      {"prompt running", run_prompt, true, false, true},
      {"prompt running, cancelling",
       [](AppState& s) {
         run_prompt(s);
         s.cancel_requested = true;
       },
       false, false, false},
      {"compaction running",
       [](AppState& s) { s.start_command("compact-1", ActiveCommandKind::Compact); }, false, false,
       false},
  };
  for (const auto& c : cases) {
    App app = make_app();
    c.set(app.state);
    EXPECT_EQ(app.prompt_submit_allowed(), c.submit) << c.name;
    EXPECT_EQ(testing::internals(app).run_editability(), c.editable) << c.name;
    EXPECT_EQ(testing::internals(app).prompt_running_steerable(), c.steerable) << c.name;
  }
}

TEST(App, TickActivityRunsWhileTheAgentWorks) {
  App app = make_app();
  // With no work under way, a tick reports nothing to animate and leaves the frame at 0.
  EXPECT_FALSE(app.tick_activity());
  EXPECT_EQ(app.activity_frame, 0U);

  // A compaction animates although no prompt runs.
  app.state.activity = Activity::Compacting;
  EXPECT_TRUE(app.tick_activity());
  EXPECT_EQ(app.activity_frame, 1U);

  // A pending mode change stops the animation even while the activity is still Compacting.
  app.state.mode_request = ModeRequest{"configure-1"};
  EXPECT_FALSE(app.tick_activity());

  // The counter does not wrap at 256.
  app.state.mode_request.reset();
  // 255 steps to 256, so the frame counter is wider than one byte.
  app.activity_frame = 255;
  EXPECT_TRUE(app.tick_activity());
  EXPECT_EQ(app.activity_frame, 256U);
}

TEST(App, PromptTimerStartsWhenADrawFirstSeesTheCommand) {
  App app = make_app();
  const Instant start{std::chrono::seconds(100)};
  // With no active command there is no elapsed time to report.
  EXPECT_FALSE(app.active_prompt_elapsed(start));

  run_prompt(app.state);
  // The first call that sees the command fixes its start: at `start` it reports 0, and three
  // seconds later it reports 3 s.
  EXPECT_EQ(app.active_prompt_elapsed(start), std::chrono::nanoseconds::zero());
  EXPECT_EQ(app.active_prompt_elapsed(start + std::chrono::seconds(3)),
            std::chrono::nanoseconds(std::chrono::seconds(3)));

  // Another command starts its own timer.
  app.state.active_command->command_id = "prompt-2";
  EXPECT_EQ(app.active_prompt_elapsed(start + std::chrono::seconds(5)),
            std::chrono::nanoseconds::zero());

  app.state.active_command.reset();
  // Once the command ends, the call also drops the stored timer, as the next line checks.
  EXPECT_FALSE(app.active_prompt_elapsed(start + std::chrono::seconds(6)));
  EXPECT_FALSE(app.prompt_timer);
}

TEST(App, DrawnLayoutCountsOnlyForTheSurfaceStillShown) {
  App app = make_app();
  // A default DrawnLayout matches while no overlay is open, so it counts as current.
  app.drawn.layout = DrawnLayout{};
  EXPECT_NE(app.drawn_layout_if_current(), nullptr);

  app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
  // Opening the theme picker makes the drawn layout stale until the layout's surface says
  // ThemePicker.
  EXPECT_EQ(app.drawn_layout_if_current(), nullptr);
  app.drawn.layout->surface = ActiveSurface::ThemePicker;
  EXPECT_NE(app.drawn_layout_if_current(), nullptr);

  // None and the file picker never stand for each other.
  app.overlays.close<ThemePicker>();
  app.drawn.layout->surface = ActiveSurface::FilePicker;
  EXPECT_EQ(app.drawn_layout_if_current(), nullptr);
}

TEST(App, DecisionTargetAndRefusal) {
  App app = make_app();
  run_prompt(app.state);
  EXPECT_EQ(testing::internals(app).decision_target().kind, DecisionTarget::Kind::None);
  // A running prompt becomes a decision target only once a cancel is requested, and the target
  // carries the command id.
  app.state.cancel_requested = true;
  EXPECT_EQ(testing::internals(app).decision_target(),
            (DecisionTarget{DecisionTarget::Kind::RunningCommand, "prompt-1"}));

  await_approval(app, "call-3");
  EXPECT_EQ(testing::internals(app).decision_target(),
            (DecisionTarget{DecisionTarget::Kind::Approval, "call-3"}));
  EXPECT_FALSE(app.refusal_is_current());
  app.refused_target = testing::internals(app).decision_target();
  EXPECT_TRUE(app.refusal_is_current());
  app.state.pending_approval = approval_request("call-4");
  EXPECT_FALSE(app.refusal_is_current());

  // The drawn decision is checked by both kind and id. An Approval for call-4 is not a trust
  // decision for the same id.
  app.drawn.decision = DecisionId{DecisionId::Kind::Approval, "call-4"};
  EXPECT_TRUE(testing::internals(app).drawn_decision_is_approval("call-4"));
  EXPECT_FALSE(testing::internals(app).drawn_decision_is_trust("call-4"));
}

TEST(App, ResetTranscriptViewsFollowsTheTailAgain) {
  App app = make_app();
  app.scroll = TranscriptScroll{RowAnchor::header(3), 80, 20, 9, false};
  app.drawn.layout = DrawnLayout{};
  app.state.transcript = testing::TranscriptBuilder().user(testing::numbered_lines(9)).share();
  // With an older page cursor set, the Home scroll below stays pending, which gives the reset a
  // pending scroll to clear.
  app.state.history.before_cursor = "page-1";
  ASSERT_TRUE(app.browser.scroll({ScrollKind::Home, 0}, testing::browse_context(app)));
  ASSERT_TRUE(app.browser.pending_scroll());
  app.browser.select(3);
  // The reset clears the anchor and drawn layout, drops the pending scroll and the selection, and
  // goes back to following the tail at width 1 and generation 0.
  testing::internals(app).reset_transcript_views();
  EXPECT_TRUE(app.scroll.follow_tail);
  EXPECT_FALSE(app.scroll.anchor);
  EXPECT_EQ(app.scroll.width, 1U);
  EXPECT_EQ(app.scroll.generation, 0U);
  EXPECT_FALSE(app.drawn.layout);
  EXPECT_FALSE(app.browser.pending_scroll());
  EXPECT_FALSE(app.browser.selection());
}

TEST(App, StatusStaysWithinItsBoundOnCharacterBoundaries) {
  App app = make_app();
  // On an empty status, appended text stands alone with no "; " separator.
  testing::internals(app).append_status("first");
  EXPECT_EQ(app.status, "first");

  testing::internals(app).set_status(std::string(1020, 's'));
  // The status holds at most 1024 bytes: 1020 + 2 for "; " + 2 leaves room for only "ab" of
  // "abcdef".
  testing::internals(app).append_status("abcdef");
  EXPECT_EQ(app.status, std::string(1020, 's') + "; ab");

  // A character that would pass the bound is dropped whole.
  testing::internals(app).set_status(std::string(1021, 's'));
  // 1021 + 2 = 1023 bytes, and the two-byte é would reach 1025, so it is dropped whole, leaving
  // the separator.
  testing::internals(app).append_status("\xC3\xA9");
  EXPECT_EQ(app.status, std::string(1021, 's') + "; ");
  // set_status keeps the same bound: 1023 bytes plus a two-byte é exceeds 1024, so the é goes.
  testing::internals(app).set_status(std::string(1023, 's') + "\xC3\xA9");
  EXPECT_EQ(app.status, std::string(1023, 's'));
}

}  // namespace
}  // namespace nimb::tui
