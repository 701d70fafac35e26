// The dispatch of held-back input: which inputs still go ahead once the screen changed under them,
// and where the ones that do are routed while the key help is open or closed.
#include "controller/input_dispatch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/app_fixture.hpp"
#include "state/reducer_fixtures.hpp"
#include "state/session_fixtures.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyModifiers;
using testing::await_approval;
using testing::make_app;
using testing::RecordingWriter;

// Every CommandSink built in this file gets this limit; 1 << 20 is 1048576.
constexpr std::uint64_t kFrameLimit = 1 << 20;

// Builds a Press event for one key; the modifiers default to none, so most cases name only the
// key.
InputEvent key(term::KeyCode code, KeyModifiers modifiers = KeyModifiers::None) {
  return InputEvent{InputEvent::Key{term::KeyEvent{code, modifiers, term::KeyKind::Press}}};
}
// A character key routed through key(), so chr(U'c', KeyModifiers::Ctrl) is Ctrl+C.
InputEvent chr(char32_t c, KeyModifiers modifiers = KeyModifiers::None) {
  return key(term::KeyCode::character(c), modifiers);
}
// A wheel turn at column 1, row 1 with a delta of -1; the cases rely only on its being a wheel
// input, which goes ahead whatever changed.
InputEvent wheel() {
  return InputEvent{
      InputEvent::Scroll{term::MouseEvent{term::MouseEventKind::ScrollUp, term::MouseButton::Left,
                                          1, 1, KeyModifiers::None},
                         -1}};
}
// A left-button press at 0,0; while key help is open it is expected to do nothing.
InputEvent press() {
  return InputEvent{InputEvent::Mouse{term::MouseEvent{
      term::MouseEventKind::Down, term::MouseButton::Left, 0, 0, KeyModifiers::None}}};
}

// Undoes await_approval by dropping the pending approval and putting the run state and activity
// back to Idle and None, so a y read while the prompt showed no longer has a prompt to answer.
void end_approval(App& app) {
  app.state.pending_approval.reset();
  app.state.run_state = RunState::Idle;
  app.state.activity = Activity::None;
}

// Inserts text as one typing edit and fails the test at once unless the composer reports Ok.
void type(App& app, std::string_view text) {
  ASSERT_EQ(app.composer.insert_text(text, EditGroup::Typing).status, EditStatus::Ok);
}

// Each case captures its context when the input is read, with one event ahead, then lets `between`
// change the App and asks input_goes_ahead to compare that context with a fresh one.
TEST(InputDispatch, GoesAheadOnlyWhileTheScreenStillMeansTheSame) {
  struct Case {
    const char* name;
    std::function<void(App&)> before;  // the screen when the input was read
    InputEvent input;
    std::function<void(App&)> between;  // what queued events changed before the dispatch
    bool goes_ahead;
  };
  const auto nothing = [](App&) {};
  // Typing abc and then Shift+Left leaves a nonempty selection in the composer, so Ctrl+C means
  // copy rather than cancel.
  const auto select_all = [](App& app) {
    type(app, "abc");
    app.composer.handle_key(
        term::KeyEvent{term::KeyCode::of(Key::Left), KeyModifiers::Shift, term::KeyKind::Press});
  };
  // The pattern: an input whose meaning depends on what was shown (a y for a prompt, Ctrl+C over a
  // selection, a letter for the composer, Down in one prompt) is dropped once that changed; Esc, a
  // plain Ctrl+C, a wheel and a resize go ahead regardless; a bumped events_applied counter alone
  // does not stop a letter.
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
       [](App& app) { app.overlays.open<ContextOverlay>(); }, true},
      {"a typed letter after an event the composer does not see", nothing, chr(U'a'),
       [](App& app) { ++app.events_applied; }, true},
      {"a typed letter once an overlay opened", nothing, chr(U'a'),
       [](App& app) { app.overlays.open<ContextOverlay>(); }, false},
      {"Down in a prompt that is still the same", [](App& app) { await_approval(app); },
       key(term::KeyCode::of(Key::Down)), [](App& app) { ++app.events_applied; }, true},
      {"Down in a prompt that was replaced", [](App& app) { await_approval(app); },
       key(term::KeyCode::of(Key::Down)), [](App& app) { await_approval(app, "call-2"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make_app();
    c.before(app);
    // The context is taken here, before `between` runs, just as the main loop reads an input while
    // events are still queued ahead of it.
    const ClassifiedInput input = classify_input(c.input, app, 1);
    c.between(app);
    // The second context is computed after the change, from the same raw input, so the two differ
    // only by what `between` did.
    EXPECT_EQ(input_goes_ahead(input, input_context(app, input.input)), c.goes_ahead);
  }
}

// The y was classified while the approval showed, and the approval ended before delivery, so the
// input is stale.
TEST(InputDispatch, AStaleInputIsDroppedWithARedraw) {
  App app = make_app();
  RecordingWriter writer;
  await_approval(app);
  ClassifiedInput input = classify_input(chr(U'y'), app, 1);
  end_approval(app);
  TypeAhead kept;
  app.connect(CommandSink(writer.writer(), kFrameLimit));
  // Delivery still succeeds and returns Handled{}; the empty frame list below shows that no answer
  // to the vanished prompt was sent.
  auto dispatched = deliver_input(std::move(input), app, kept, Instant{});
  ASSERT_TRUE(dispatched);
  EXPECT_EQ(*dispatched, Handled{});
  EXPECT_TRUE(writer.frames().empty());
}

// Ctrl+G opens key help, recording which surface owned input before it, and a second Ctrl+G closes
// it.
TEST(InputDispatch, CtrlGTogglesKeyHelpAndForgetsTheLastFrame) {
  App app = make_app();
  RecordingWriter writer;
  TypeAhead kept;
  const auto dispatch = [&](InputEvent event) {
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    auto result = deliver_input(classify_input(std::move(event), app, 0), app, kept, Instant{});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Handled{});
  };
  app.overlays.open<ContextOverlay>();
  // A surface and layout are marked as drawn so the test can see that opening key help clears
  // them.
  app.drawn.surface = ActiveSurface::Context;
  app.drawn.layout = DrawnLayout{};
  dispatch(chr(U'g', KeyModifiers::Ctrl));
  ASSERT_TRUE(app.overlays.find<KeyHelp>());
  EXPECT_EQ(app.overlays.get<KeyHelp>().context,
            InputOwner(InputOwner::Overlay{ActiveSurface::Context}));
  // After opening key help, the drawn surface is None and the layout is gone, so no click can be
  // matched against the old frame's hit map.
  EXPECT_EQ(app.drawn.surface, ActiveSurface::None);
  EXPECT_FALSE(app.drawn.layout);
  dispatch(chr(U'g', KeyModifiers::Ctrl));
  EXPECT_FALSE(app.overlays.find<KeyHelp>());
}

// Each case opens key help with ten lines and a drawn layout, delivers one input, and checks the
// quit flag, the Screen change and what happened to the overlay.
TEST(InputDispatch, WhileKeyHelpIsOpen) {
  struct Case {
    const char* name;
    InputEvent input;
    bool quits;
    Screen screen;
    std::function<void(const App&)> check;
  };
  const std::vector<Case> cases = {
      {"a press does nothing", press(), false, Screen::Unchanged,
       [](const App& app) { EXPECT_TRUE(app.overlays.find<KeyHelp>()); }},
      {"a paste does nothing", InputEvent{InputEvent::Paste{"pasted"}}, false, Screen::Unchanged,
       [](const App& app) {
         EXPECT_TRUE(app.overlays.find<KeyHelp>());
         EXPECT_EQ(app.composer.text(), "");
       }},
      {"a resize redraws and drops the hit map", InputEvent{InputEvent::Resize{}}, false,
       Screen::Changed,
       [](const App& app) {
         EXPECT_TRUE(app.overlays.find<KeyHelp>());
         EXPECT_FALSE(app.drawn.layout);
       }},
      {"Down scrolls the help", key(term::KeyCode::of(Key::Down)), false, Screen::Changed,
       [](const App& app) { EXPECT_EQ(app.overlays.get<KeyHelp>().scroll, 1U); }},
      {"Esc closes it", key(term::KeyCode::of(Key::Esc)), false, Screen::Changed,
       [](const App& app) { EXPECT_FALSE(app.overlays.find<KeyHelp>()); }},
      // With nothing to cancel, Ctrl+C reaches the controller as the quit key.
      {"Ctrl+C closes it and reaches the controller", chr(U'c', KeyModifiers::Ctrl), true,
       Screen::Changed, [](const App& app) { EXPECT_FALSE(app.overlays.find<KeyHelp>()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make_app();
    RecordingWriter writer;
    TypeAhead kept;
    app.overlays.open<KeyHelp>();
    // Ten lines give Down room to move the scroll from 0 to 1.
    app.overlays.get<KeyHelp>().line_count = 10;
    // A layout is present so the resize case can show that it is dropped.
    app.drawn.layout = DrawnLayout{};
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    auto result = deliver_input(classify_input(c.input, app, 0), app, kept, Instant{});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Handled{c.quits, c.screen}));
    c.check(app);
  }
}

// An EIO read error must end delivery with an Io error; with key help open, the error displays the
// same, so the overlay does not absorb it.
TEST(InputDispatch, AReadErrorEndsTheRunWhetherKeyHelpIsOpenOrNot) {
  const auto dispatch = [](bool help_open) {
    App app = make_app();
    RecordingWriter writer;
    TypeAhead kept;
    if (help_open) app.overlays.open<KeyHelp>();
    const InputEvent failed{InputEvent::ReadError{IoError::from_os(EIO)}};
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    return deliver_input(classify_input(failed, app, 0), app, kept, Instant{});
  };
  const auto closed = dispatch(false);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), FrontendErrorKind::Io);
  const auto open = dispatch(true);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), closed.error().display());
}

// An App whose start-up history was asked for and has not arrived: the composer is not ready.
App loading_app(RecordingWriter& writer) {
  // RequestLatestMessages must send exactly one get_messages command; until its reply arrives, the
  // composer is not ready.
  App app = make_app();
  app.connect(CommandSink(writer.writer(), kFrameLimit));
  EXPECT_TRUE(app.run_session_command(Action::RequestLatestMessages{}));
  EXPECT_EQ(writer.types(), std::vector<std::string>{"get_messages"});
  return app;
}

// Each event applied as the main loop applies one, the kept inputs then given their chance.
void arrive(std::vector<ClientEvent> events, App& app, TypeAhead& kept, RecordingWriter& writer) {
  // Mirrors the main loop: reconnect, apply one event, reconnect, then give the kept inputs their
  // chance, once per event in order.
  for (ClientEvent& event : events) {
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    ASSERT_TRUE(app.apply_action(Action::Event{std::move(event)}));
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    ASSERT_TRUE(apply_type_ahead(kept, app, Instant{}));
  }
}

// The start-up history arrives, its page and then its command's finish.
void history_arrives(App& app, TypeAhead& kept, RecordingWriter& writer) {
  // The reply must carry the id of the request loading_app sent, built from the command counter; a
  // counter of 1 gives get_messages-1.
  const std::string id = "get_messages-" + std::to_string(app.command_counter);
  std::vector<ClientEvent> events;
  events.push_back(testing::messages_event(
      id, testing::page_of(testing::prompts(1, 2), {testing::session_ref("s1"), "u2"})));
  // The finish follows the page; only after both is submitting a prompt allowed, which the assert
  // below requires.
  events.push_back(testing::finished(id, "get_messages", true));
  arrive(std::move(events), app, kept, writer);
  ASSERT_TRUE(app.prompt_submit_allowed());
}

// Reconnects before each delivery, as every other dispatch in this file does.
Outcome dispatch(ClassifiedInput input, App& app, TypeAhead& kept, RecordingWriter& writer) {
  app.connect(CommandSink(writer.writer(), kFrameLimit));
  return deliver_input(std::move(input), app, kept, Instant{});
}

TEST(InputDispatch, WhatIsTypedForTheComposerBeforeItIsReadyWaitsForIt) {
  // Replayed in order, d, r, x, Backspace, a, f, t give draft before the line feed, paste, word
  // deletion and motion act on it.
  const std::vector<InputEvent> typed = {chr(U'd'), chr(U'r'), chr(U'x'),
                                         key(term::KeyCode::of(Key::Backspace)), chr(U'a'),
                                         chr(U'f'), chr(U't'),
                                         // A line feed, a paste, a motion and a word deletion.
                                         key(term::KeyCode::of(Key::Enter), KeyModifiers::Shift),
                                         InputEvent{InputEvent::Paste{"one two"}},
                                         key(term::KeyCode::of(Key::Backspace), KeyModifiers::Ctrl),
                                         key(term::KeyCode::of(Key::Left)), chr(U'!'), chr(U'?')};

  // The oracle: the same inputs typed into a composer that was ready all along.
  App ready = make_app();
  RecordingWriter ready_writer;
  TypeAhead ready_kept;
  for (const InputEvent& input : typed) {
    ASSERT_TRUE(dispatch(classify_input(input, ready, 0), ready, ready_kept, ready_writer));
  }
  ASSERT_NE(ready.composer.text(), "");

  // Before the history: the first inputs are read and dispatched while it loads; one is read
  // while it loads and dispatched once it has arrived; the rest come later.
  RecordingWriter writer;
  App app = loading_app(writer);
  TypeAhead kept;
  // The first six inputs (d, r, x, Backspace, a, f) are kept and replay to draf; typed[6], the t,
  // is read while loading but delivered after.
  const std::size_t early = 6;
  for (std::size_t i = 0; i < early; ++i) {
    // Kept for the composer: nothing shown changes.
    auto result = dispatch(classify_input(typed[i], app, 0), app, kept, writer);
    ASSERT_TRUE(result);
    // Keeping an input applies nothing, so each result is Handled::unchanged() and the composer
    // stays empty.
    EXPECT_EQ(*result, Handled::unchanged());
  }
  EXPECT_EQ(app.composer.text(), "");
  EXPECT_FALSE(app.status);
  // Enter still refuses while the composer is not ready.
  ASSERT_TRUE(
      dispatch(classify_input(key(term::KeyCode::of(Key::Enter)), app, 0), app, kept, writer));
  // A plain Enter typed on the screen is not kept: it sets the busy status and leaves the composer
  // as it was.
  EXPECT_EQ(app.status, "Prompt input is unavailable while Nimb is busy.");
  EXPECT_EQ(app.composer.text(), "");

  // Classified with one event ahead while the history is still loading, then held across its
  // arrival.
  ClassifiedInput held = classify_input(typed[early], app, 1);
  history_arrives(app, kept, writer);
  // The arrival replays the six kept inputs: d, dr, drx, dr, dra, draf.
  EXPECT_EQ(app.composer.text(), "draf");
  // The held t still goes ahead, since only the composer's readiness changed, and it lands after
  // draf.
  ASSERT_TRUE(dispatch(std::move(held), app, kept, writer));
  for (std::size_t i = early + 1; i < typed.size(); ++i) {
    ASSERT_TRUE(dispatch(classify_input(typed[i], app, 0), app, kept, writer));
  }
  EXPECT_TRUE(kept.empty());
  // The result must match the composer that was ready all along, with nothing left kept.
  EXPECT_EQ(app.composer.text(), ready.composer.text());
  // No prompt command may go out, because the only Enter used is Shift+Enter, a line feed.
  for (const std::string& type : writer.types()) EXPECT_NE(type, "prompt");
}

// An Enter typed before the client took the terminal was pressed where nothing showed that sending
// had to wait: it waits, with what was typed before it, until a prompt can be sent, and what was
// typed after it, early or on the screen, waits behind it.
TEST(InputDispatch, AnEnterTypedEarlySendsOnceAPromptCanBeSent) {
  // Marks a key as typed before the client took the terminal; only key inputs are passed, since
  // std::get needs the Key alternative.
  const auto early = [](InputEvent input) {
    std::get<InputEvent::Key>(input.value).typed_ahead = true;
    return input;
  };
  RecordingWriter writer;
  App app = loading_app(writer);
  TypeAhead kept;
  // Unlike the on-screen Enter at the top of the previous test, this typed-ahead Enter is kept
  // without setting a status.
  for (const InputEvent& input : {chr(U'h'), chr(U'i'), key(term::KeyCode::of(Key::Enter))}) {
    auto result = dispatch(classify_input(early(input), app, 0), app, kept, writer);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Handled::unchanged());
  }
  EXPECT_FALSE(app.status);

  // The history asks for the session's statistics, which a prompt waits for.
  history_arrives(app, kept, writer);
  // The history's arrival starts a statistics request; hi is replayed, but the Enter stays kept
  // until that request is answered.
  ASSERT_TRUE(app.state.stats_request);
  EXPECT_EQ(app.composer.text(), "hi");
  EXPECT_FALSE(kept.empty());
  // What follows the Enter, typed early and then on the screen, edits the next prompt.
  const std::vector<InputEvent> after = {early(chr(U'!')), chr(U'?'),
                                         key(term::KeyCode::of(Key::Backspace)),
                                         InputEvent{InputEvent::Paste{"ok"}}};
  // These follow the kept Enter, so all four are kept behind it and the composer still shows hi.
  for (const InputEvent& input : after) {
    auto result = dispatch(classify_input(input, app, 0), app, kept, writer);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Handled::unchanged());
  }
  EXPECT_EQ(app.composer.text(), "hi");
  EXPECT_FALSE(app.status);

  // The statistics report and its finish use the request's own command id, and they release the
  // Enter.
  const std::string id = app.state.stats_request->command_id;
  std::vector<ClientEvent> events;
  protocol::SessionStats report;
  report.session_id = "s1";
  events.push_back(ClientEvent::SessionStats{id, std::move(report)});
  events.push_back(testing::finished(id, "get_session_stats", true));
  arrive(std::move(events), app, kept, writer);
  std::vector<std::string> prompts;
  // Prompt frames are found by their JSON type field; exactly one must exist, and it must carry
  // hi.
  for (const std::string& frame : writer.frames()) {
    if (frame.find("\"type\":\"prompt\"") != std::string::npos) prompts.push_back(frame);
  }
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("\"prompt\":\"hi\""), std::string::npos) << prompts[0];
  EXPECT_FALSE(app.status);
  EXPECT_TRUE(kept.empty());
  // Only what followed the Enter remains: !, then ?, which Backspace removes, then the pasted ok,
  // giving !ok.
  EXPECT_EQ(app.composer.text(), "!ok");
}

// Even while the composer is loading, inputs that choose, confirm, navigate or open something are
// never kept for it.
TEST(InputDispatch, WhatChoosesOrConfirmsIsNotKeptForTheComposer) {
  struct Case {
    const char* name;
    InputEvent input;
    std::function<void(App&)> between;  // what happened before the dispatch
  };
  const auto nothing = [](App&) {};
  const std::vector<Case> cases = {
      {"a letter once a question appeared", chr(U'y'), [](App& app) { await_approval(app); }},
      {"a letter once an overlay opened", chr(U'a'),
       [](App& app) { app.overlays.open<ContextOverlay>(); }},
      {"the history key", chr(U'r', KeyModifiers::Ctrl), nothing},
      {"the key help key", chr(U'g', KeyModifiers::Ctrl), nothing},
      {"Esc", key(term::KeyCode::of(Key::Esc)), nothing},
      {"a page up", key(term::KeyCode::of(Key::PageUp)), nothing},
      {"Alt+Enter", key(term::KeyCode::of(Key::Enter), KeyModifiers::Alt), nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter writer;
    App app = loading_app(writer);
    TypeAhead kept;
    // Classified before `between` runs, so a letter read for the composer meets a question or
    // overlay by the time it is delivered.
    ClassifiedInput input = classify_input(c.input, app, 0);
    c.between(app);
    ASSERT_TRUE(dispatch(std::move(input), app, kept, writer));
    EXPECT_TRUE(kept.empty());
  }
}

}  // namespace
}  // namespace nimb::tui
