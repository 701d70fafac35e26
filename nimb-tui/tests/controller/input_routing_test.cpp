// Input routing: the queued count, the snapshot that drops stale inputs, the classification of
// keys, and the composer's clipboard keys.
#include "controller/input_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/app_fixture.hpp"
#include "state/reducer_fixtures.hpp"
#include "test_keys.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyModifiers;
using testing::await_approval;
using testing::character;
using testing::key;
using testing::make_app;

// Wraps one key event as an input, the form classify_input takes.
InputEvent key_input(term::KeyEvent event) { return InputEvent{InputEvent::Key{event}}; }

// Setting a file reference is all these tests do to make the file picker active.
void show_file_picker(App& app) { app.file_picker.reference = FileReference{"src", 0, 4, false}; }

// With two items in the channel, the count is 3 when the caller holds one already taken out and 2
// when it holds none.
TEST(InputRouting, QueuedEventsCountTheHeldOne) {
  auto [tx, rx] = BoundedChannel<int>::create(64);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  EXPECT_EQ(queued_event_count(rx, true), 3U);
  EXPECT_EQ(queued_event_count(rx, false), 2U);
}

// A context taken when the y was read matches until an approval appears, after which the y means
// something else.
TEST(InputRouting, AKeyReadBeforeADecisionDoesNotMatchTheContextAfterIt) {
  App app = make_app();
  const InputEvent typed = key_input(character(U'y'));
  const ClassifiedInput read = classify_input(typed, app, 0);
  EXPECT_TRUE(read.composer_edit);
  EXPECT_EQ(read.context, input_context(app, typed));

  await_approval(app, "call-1");
  EXPECT_NE(read.context, input_context(app, typed));

  // A click on a layout drawn for another surface does not match either.
  App other = make_app();
  // A click's context includes the drawn layout's regions, so changing the transcript rectangle
  // after the snapshot makes the two contexts differ.
  const InputEvent click = InputEvent{InputEvent::Mouse{}};
  other.drawn.layout = DrawnLayout{};
  const InputContext before = input_context(other, click);
  other.drawn.layout->regions.transcript = term::Rect{0, 0, 80, 20};
  EXPECT_NE(before, input_context(other, click));
}

// Enter, Alt+Enter, Tab, Alt+Up and F6 act beyond the text, so they are not composer edits; Right
// is one unless the file picker is showing, where Shift+Right still is.
TEST(InputRouting, ComposerEdits) {
  struct Case {
    const char* name;
    InputEvent input;
    bool file_picker;
    bool composer_edit;
  };
  const std::vector<Case> cases = {
      {"a letter", key_input(character(U'x')), false, true},
      {"Alt+b", key_input(character(U'b', KeyModifiers::Alt)), false, true},
      {"Alt+B", key_input(character(U'B', KeyModifiers::Alt)), false, true},
      {"Shift+Up", key_input(key(Key::Up, KeyModifiers::Shift)), false, true},
      {"Enter submits", key_input(key(Key::Enter)), false, false},
      {"Alt+Enter queues", key_input(key(Key::Enter, KeyModifiers::Alt)), false, false},
      {"Tab", key_input(key(Key::Tab)), false, false},
      {"Alt+Up restores", key_input(key(Key::Up, KeyModifiers::Alt)), false, false},
      {"F6 browses", key_input({term::KeyCode::function(6)}), false, false},
      {"Right", key_input(key(Key::Right)), false, true},
      {"Right in the file picker", key_input(key(Key::Right)), true, false},
      {"Shift+Right in the file picker", key_input(key(Key::Right, KeyModifiers::Shift)), true,
       true},
      {"paste", InputEvent{InputEvent::Paste{"text"}}, false, true},
      {"resize", InputEvent{InputEvent::Resize{}}, false, false},
      {"click", InputEvent{InputEvent::Mouse{}}, false, false},
  };
  for (const auto& c : cases) {
    App app = make_app();
    if (c.file_picker) show_file_picker(app);
    EXPECT_EQ(classify_input(c.input, app, 0).composer_edit, c.composer_edit) << c.name;
  }

  // Nothing goes to the composer at once under an overlay, in browse mode or in a decision.
  App app = make_app();
  // An overlay, browse mode and a pending decision each stop a plain letter from counting as a
  // composer edit.
  app.overlays.open<QueueView>();
  EXPECT_FALSE(classify_input(key_input(character(U'x')), app, 0).composer_edit);
  app.overlays.close<QueueView>();
  // Selecting entry 1 enters browse mode; end() leaves it, so only the next condition applies.
  app.browser.select(1);
  EXPECT_FALSE(classify_input(key_input(character(U'x')), app, 0).composer_edit);
  app.browser.end();
  await_approval(app, "call-1");
  EXPECT_FALSE(classify_input(key_input(character(U'x')), app, 0).composer_edit);
}

TEST(InputRouting, PickerQueryWheelAndPlainVertical) {
  App app = make_app();
  app.overlays.open<SessionPicker>(SessionPicker::Clock::time_point{});
  // In the session picker, Shift+letter, Ctrl+U, Backspace and a paste edit the query; Ctrl+A,
  // Alt+Backspace and Down do not.
  const auto query_edit = [&app](InputEvent input) {
    return classify_input(std::move(input), app, 0).picker_query_edit;
  };
  EXPECT_TRUE(query_edit(key_input(character(U'A', KeyModifiers::Shift))));
  EXPECT_TRUE(query_edit(key_input(character(U'u', KeyModifiers::Ctrl))));
  EXPECT_TRUE(query_edit(key_input(key(Key::Backspace))));
  EXPECT_TRUE(query_edit(InputEvent{InputEvent::Paste{"name"}}));
  EXPECT_FALSE(query_edit(key_input(character(U'a', KeyModifiers::Ctrl))));
  EXPECT_FALSE(query_edit(key_input(key(Key::Backspace, KeyModifiers::Alt))));
  EXPECT_FALSE(query_edit(key_input(key(Key::Down))));

  // A wheel is either a Scroll input or a Mouse input of a scroll kind; a default mouse event is
  // not one.
  EXPECT_TRUE(classify_input(InputEvent{InputEvent::Scroll{{}, -3}}, app, 0).wheel);
  term::MouseEvent wheel;
  wheel.kind = term::MouseEventKind::ScrollDown;
  EXPECT_TRUE(classify_input(InputEvent{InputEvent::Mouse{wheel}}, app, 0).wheel);
  EXPECT_FALSE(classify_input(InputEvent{InputEvent::Mouse{}}, app, 0).wheel);

  // Up counts as plain vertical only in a decision; there it is not a query edit, it carries its
  // events_ahead of 2, and Shift+Up does not count.
  EXPECT_FALSE(classify_input(key_input(key(Key::Up)), app, 2).plain_vertical);
  await_approval(app, "call-1");
  const ClassifiedInput up = classify_input(key_input(key(Key::Up)), app, 2);
  EXPECT_TRUE(up.plain_vertical);
  EXPECT_FALSE(up.picker_query_edit);
  EXPECT_EQ(up.events_ahead, 2U);
  EXPECT_FALSE(classify_input(key_input(key(Key::Up, KeyModifiers::Shift)), app, 0).plain_vertical);
}

TEST(InputRouting, ClipboardKeysGoToTheComposerOnlyWhenItReceivesThem) {
  App app = make_app();
  app.composer.insert_text("hello", EditGroup::Typing);
  const auto ctrl_shift = KeyModifiers::Ctrl | KeyModifiers::Shift;

  // Without a selection Control+C keeps its cancel meaning; Control+Shift+C still copies.
  EXPECT_EQ(key_edit_class(app, character(U'c', KeyModifiers::Ctrl)), KeyEditClass::None);
  // Control+Shift+C, Ctrl+Insert, Shift+Delete, Ctrl+X, Shift+Insert and Ctrl+V map to the
  // clipboard classes regardless of selection; Alt+V maps to none.
  EXPECT_EQ(key_edit_class(app, character(U'C', ctrl_shift)), KeyEditClass::Copy);
  EXPECT_EQ(key_edit_class(app, key(Key::Insert, KeyModifiers::Ctrl)), KeyEditClass::Copy);
  EXPECT_EQ(key_edit_class(app, key(Key::Delete, KeyModifiers::Shift)), KeyEditClass::Cut);
  EXPECT_EQ(key_edit_class(app, character(U'X', KeyModifiers::Ctrl)), KeyEditClass::Cut);
  EXPECT_EQ(key_edit_class(app, key(Key::Insert, KeyModifiers::Shift)), KeyEditClass::Paste);
  EXPECT_EQ(key_edit_class(app, character(U'v', KeyModifiers::Ctrl)), KeyEditClass::Paste);
  EXPECT_EQ(key_edit_class(app, character(U'v', KeyModifiers::Alt)), KeyEditClass::None);

  // Shift+Left from the end selects the last character, which turns Ctrl+C into Copy in both
  // key_edit_class and the input context.
  app.composer.handle_key(key(Key::Left, KeyModifiers::Shift));
  ASSERT_NE(app.composer.selection_range().start, app.composer.selection_range().end);
  EXPECT_EQ(key_edit_class(app, character(U'c', KeyModifiers::Ctrl)), KeyEditClass::Copy);
  EXPECT_EQ(input_context(app, key_input(character(U'c', KeyModifiers::Ctrl))).edit_class,
            KeyEditClass::Copy);

  // Shift+Insert loses its Paste class whenever something other than the composer takes the keys:
  // the model picker, the file picker, key help, a pending mode request, or a decision.
  const auto paste = key(Key::Insert, KeyModifiers::Shift);
  app.overlays.open<ModelPicker>();
  EXPECT_EQ(key_edit_class(app, paste), KeyEditClass::None);
  app.overlays.close<ModelPicker>();
  show_file_picker(app);
  EXPECT_EQ(key_edit_class(app, paste), KeyEditClass::None);
  app.file_picker.reference.reset();
  app.overlays.open<KeyHelp>(KeyHelp{});
  EXPECT_EQ(key_edit_class(app, paste), KeyEditClass::None);
  app.overlays.close<KeyHelp>();
  app.state.mode_request = ModeRequest{"configure-1"};
  EXPECT_EQ(key_edit_class(app, paste), KeyEditClass::None);
  app.state.mode_request.reset();
  // In a decision the prompt takes the keys, whatever overlay was open before.
  app.overlays.open<ModelPicker>();
  await_approval(app, "call-1");
  EXPECT_EQ(key_edit_class(app, paste), KeyEditClass::None);
}

TEST(InputRouting, SnapshotEquality) {
  DrawnLayout drawn;
  drawn.regions.transcript = term::Rect{0, 0, 80, 20};
  // A layout equals itself and two absent layouts are equal, but a layout and no layout are not.
  EXPECT_TRUE(snapshot_eq(drawn, drawn));
  EXPECT_TRUE(snapshot_eq(std::nullopt, std::nullopt));
  EXPECT_FALSE(snapshot_eq(drawn, std::nullopt));

  // Each comparison starts from a fresh copy of drawn, so exactly one field differs: the surface,
  // the visible completion rows, or the composer region.
  DrawnLayout other = drawn;
  other.surface = ActiveSurface::FilePicker;
  EXPECT_FALSE(snapshot_eq(drawn, other));
  other = drawn;
  other.regions.completion.visible_rows = 3;
  EXPECT_FALSE(snapshot_eq(drawn, other));
  other = drawn;
  other.regions.composer = ComposerRegion{{VisibleComposerLine{0, 0, 5}}, {}, 1};
  EXPECT_FALSE(snapshot_eq(drawn, other));
}

}  // namespace
}  // namespace nimb::tui
