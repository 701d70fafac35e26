// The dispatch of held-back input: which inputs still go ahead once the screen changed under them,
// and where the ones that do are routed while the key help is open or closed.
#include "session/input_dispatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/app_fixture.hpp"
#include "state/reducer_fixtures.hpp"

namespace nimb::tui::lib {
namespace {

using term::Key;
using term::KeyModifiers;
using testing::make_app;
using testing::RecordingWriter;

// Passed as the frame limit to every dispatch_input call in these tests; 1 << 20 is 1048576.
constexpr std::uint64_t kFrameLimit = 1 << 20;

// Builds a press (not a release or repeat) of one key, with no modifiers unless given.
InputEvent key(term::KeyCode code, KeyModifiers modifiers = KeyModifiers::None) {
  return InputEvent{InputEvent::Key{term::KeyEvent{code, modifiers, term::KeyKind::Press}}};
}
InputEvent chr(char32_t c, KeyModifiers modifiers = KeyModifiers::None) {
  return key(term::KeyCode::character(c), modifiers);
}
// A wheel step up at column 1, row 1, carrying -1 as its scroll amount; the first case table
// expects it to go ahead whatever changed.
InputEvent wheel() {
  return InputEvent{
      InputEvent::Scroll{term::MouseEvent{term::MouseEventKind::ScrollUp, term::MouseButton::Left,
                                          1, 1, KeyModifiers::None},
                         -1}};
}
// A left-button down at the origin; the key-help table expects it to be swallowed without a
// redraw.
InputEvent press() {
  return InputEvent{InputEvent::Mouse{term::MouseEvent{
      term::MouseEventKind::Down, term::MouseButton::Left, 0, 0, KeyModifiers::None}}};
}

// Sets run state, activity and the pending request together so the app shows an approval prompt;
// the call id tells prompts apart, so a second call with "call-2" stands for a replaced prompt.
void await_approval(App& app, const std::string& call_id = "call-1") {
  app.state.run_state = RunState::AwaitingApproval;
  app.state.activity = Activity::Approval;
  app.state.pending_approval =
      ApprovalRequest{call_id, testing::tool_request(call_id, "bash"), "command"};
}

// Undoes all three fields set by await_approval, so the prompt counts as gone.
void end_approval(App& app) {
  app.state.pending_approval.reset();
  app.state.run_state = RunState::Idle;
  app.state.activity = Activity::None;
}

// A failed ASSERT here returns only from this helper, not from the calling test.
void type(App& app, std::string_view text) {
  ASSERT_EQ(app.composer.insert_text(text, EditGroup::Typing).status, EditStatus::Ok);
}

// Each case classifies the input against the screen built by before, then lets between change the
// app, and only then asks whether the input still applies.
TEST(InputDispatch, GoesAheadOnlyWhileTheScreenStillMeansTheSame) {
  struct Case {
    const char* name;
    std::function<void(App&)> before;  // the screen when the input was read
    InputEvent input;
    std::function<void(App&)> between;  // what queued events changed before the dispatch
    bool goes_ahead;
  };
  const auto nothing = [](App&) {};
  // Types "abc" and presses Shift+Left, leaving a composer selection that the
  // Ctrl+C-over-a-selection cases depend on.
  const auto select_all = [](App& app) {
    type(app, "abc");
    app.composer.handle_key(
        term::KeyEvent{term::KeyCode::of(Key::Left), KeyModifiers::Shift, term::KeyKind::Press});
  };
  // Esc, a wheel, a resize and Ctrl+C without a selection go ahead whatever changed. A y, a
  // letter, Down and Ctrl+C over a selection are dropped once the prompt or overlay they were read
  // against is gone or replaced. A bare increment of events_applied does not make an input stale.
  const std::vector<Case> cases = {
      {"a y for a prompt that vanished", [](App& app) { await_approval(app); }, chr(U'y'),
       end_approval, false},
      {"a y for the prompt still shown", [](App& app) { await_approval(app); }, chr(U'y'), nothing,
       true},
      {"Esc whatever changed", [](App& app) { await_approval(app); },
       key(term::KeyCode::of(Key::Esc)), end_approval, true},
      {"Ctrl+C without a selection whatever changed", nothing, chr(U'c', KeyModifiers::Ctrl),
       [](App& app) { await_approval(app); }, true},
      {"Ctrl+C over a selection once a prompt appeared", select_all, chr(U'c', KeyModifiers::Ctrl),
       [](App& app) { await_approval(app); }, false},
      {"Ctrl+C over a selection that stayed", select_all, chr(U'c', KeyModifiers::Ctrl), nothing,
       true},
      {"a wheel whatever changed", nothing, wheel(), [](App& app) { await_approval(app); }, true},
      {"a resize whatever changed", nothing, InputEvent{InputEvent::Resize{}},
       [](App& app) { app.context_overlay = true; }, true},
      {"a typed letter after an event the composer does not see", nothing, chr(U'a'),
       [](App& app) { ++app.events_applied; }, true},
      {"a typed letter once an overlay opened", nothing, chr(U'a'),
       [](App& app) { app.context_overlay = true; }, false},
      {"Down in a prompt that is still the same", [](App& app) { await_approval(app); },
       key(term::KeyCode::of(Key::Down)), [](App& app) { ++app.events_applied; }, true},
      {"Down in a prompt that was replaced", [](App& app) { await_approval(app); },
       key(term::KeyCode::of(Key::Down)), [](App& app) { await_approval(app, "call-2"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case keeps one case's prompt or selection from leaking into the next.
    App app = make_app();
    c.before(app);
    // Classification happens before between runs, so the input carries the screen as it was when
    // read.
    const ClassifiedInput input = classify_key(c.input, app, 1);
    c.between(app);
    // The context is rebuilt from the app after between, so the comparison is old screen against
    // new.
    EXPECT_EQ(input_goes_ahead(input, input_context(app, input.input)), c.goes_ahead);
  }
}

// A stale input is not an error and not a quit: the result is engaged and false, a redraw is
// requested and no frame is written.
TEST(InputDispatch, AStaleInputIsDroppedWithARedraw) {
  App app = make_app();
  RecordingWriter writer;
  await_approval(app);
  ClassifiedInput input = classify_key(chr(U'y'), app, 1);
  end_approval(app);
  // Cleared first so that the later check proves the dispatch itself set the redraw flag.
  app.redraw = false;
  auto dispatched = dispatch_input(std::move(input), app, writer.writer(), kFrameLimit, Instant{});
  ASSERT_TRUE(dispatched);
  EXPECT_FALSE(*dispatched);
  EXPECT_TRUE(app.redraw);
  EXPECT_TRUE(writer.frames().empty());
}

// Opening key help records the overlay that owned input at the time. It also resets the drawn
// surface and layout, so the next frame is not compared against the one drawn before. A second
// Ctrl+G closes the help.
TEST(InputDispatch, CtrlGTogglesKeyHelpAndForgetsTheLastFrame) {
  App app = make_app();
  RecordingWriter writer;
  // The ASSERT inside this lambda ends only the lambda on failure; the test body goes on.
  const auto dispatch = [&](InputEvent event) {
    auto result = dispatch_input(classify_key(std::move(event), app, 0), app, writer.writer(),
                                 kFrameLimit, Instant{});
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
  };
  app.context_overlay = true;
  // Given values here so the test can see them cleared by the toggle.
  app.drawn_surface = ActiveSurface::Context;
  app.drawn_layout = DrawnLayout{};
  dispatch(chr(U'g', KeyModifiers::Ctrl));
  ASSERT_TRUE(app.key_help);
  EXPECT_EQ(app.key_help->context, InputOwner(InputOwner::Overlay{ActiveSurface::Context}));
  EXPECT_EQ(app.drawn_surface, ActiveSurface::None);
  EXPECT_FALSE(app.drawn_layout);
  EXPECT_TRUE(app.redraw);
  dispatch(chr(U'g', KeyModifiers::Ctrl));
  EXPECT_FALSE(app.key_help);
}

TEST(InputDispatch, WhileKeyHelpIsOpen) {
  struct Case {
    const char* name;
    InputEvent input;
    bool quits;
    std::function<void(const App&)> check;
  };
  // Only Ctrl+C makes dispatch report a quit; every other input stays inside the open help.
  const std::vector<Case> cases = {
      {"a press does nothing", press(), false,
       [](const App& app) {
         EXPECT_TRUE(app.key_help);
         EXPECT_FALSE(app.redraw);
       }},
      {"a paste does nothing", InputEvent{InputEvent::Paste{"pasted"}}, false,
       [](const App& app) {
         EXPECT_TRUE(app.key_help);
         EXPECT_EQ(app.composer.text(), "");
       }},
      {"a resize redraws and drops the hit map", InputEvent{InputEvent::Resize{}}, false,
       [](const App& app) {
         EXPECT_TRUE(app.key_help);
         EXPECT_TRUE(app.redraw);
         EXPECT_FALSE(app.drawn_layout);
       }},
      {"Down scrolls the help", key(term::KeyCode::of(Key::Down)), false,
       [](const App& app) { EXPECT_EQ(app.key_help->scroll, 1U); }},
      {"Esc closes it", key(term::KeyCode::of(Key::Esc)), false,
       [](const App& app) {
         EXPECT_FALSE(app.key_help);
         EXPECT_TRUE(app.redraw);
       }},
      // With nothing to cancel, Ctrl+C reaches the controller as the quit key.
      {"Ctrl+C closes it and reaches the controller", chr(U'c', KeyModifiers::Ctrl), true,
       [](const App& app) { EXPECT_FALSE(app.key_help); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make_app();
    RecordingWriter writer;
    // Ten lines give Down room to scroll to 1. The redraw flag is cleared so the press case proves
    // nothing asked for a redraw. The layout is set so the resize case can see it dropped.
    app.key_help.emplace();
    app.key_help->line_count = 10;
    app.drawn_layout = DrawnLayout{};
    app.redraw = false;
    auto result =
        dispatch_input(classify_key(c.input, app, 0), app, writer.writer(), kFrameLimit, Instant{});
    ASSERT_TRUE(result);
    // The engaged result reports whether the controller received a quit.
    EXPECT_EQ(*result, c.quits);
    c.check(app);
  }
}

}  // namespace
}  // namespace nimb::tui::lib
