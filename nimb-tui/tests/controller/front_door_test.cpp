// The App a session starts with: its first status text, and how long that text stays on the status
// line while the initial requests go out and their replies come back.
#include "controller/front_door.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "controller/draw_fixture.hpp"
#include "controller/input_dispatch.hpp"
#include "runtime/semaphore.hpp"
#include "state/reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::finished;
using testing::make_app;
using testing::RecordingWriter;

constexpr std::uint64_t kLimit = 1 << 20;
const std::string kWarning =
    "Invalid keybindings; using defaults. unknown keybinding action `no.such.action`";
const std::string kPreferences =
    "~/.nimb/tui.json: EOF while parsing an object at line 1 column 9 (defaults in use; changes "
    "are not saved)";

SessionSettings settings_with(std::optional<std::string> preferences_notice) {
  SessionSettings settings;
  settings.theme = theme::default_themes();
  settings.preferences_notice = std::move(preferences_notice);
  return settings;
}

InputEvent typed(char32_t c) {
  return InputEvent{InputEvent::Key{
      term::KeyEvent{term::KeyCode::character(c), term::KeyModifiers::None, term::KeyKind::Press}}};
}

std::string status_row(App& app) {
  testing::Screen screen(120, 12);
  EXPECT_TRUE(screen.draw(app));
  return screen.rows().back();
}

TEST(SessionStart, TheKeybindingWarningComesFirstThenThePreferencesNotice) {
  const struct {
    const char* name;
    std::optional<std::string> warning;
    std::optional<std::string> preferences;
    std::optional<std::string> shown;
  } cases[] = {
      {"both", kWarning, kPreferences, kWarning},
      {"bindings only", kWarning, std::nullopt, kWarning},
      {"preferences only", std::nullopt, kPreferences, kPreferences},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    App app = make_app();
    set_up_app(app, KeyBindings::defaults(), c.warning, settings_with(c.preferences));
    EXPECT_EQ(app.shown_status(), c.shown) << c.name;
  }
}

TEST(SessionStart, TheNoticeStaysThroughTheInitialRequestsUntilTheUsersFirstInput) {
  for (const std::string& notice : {kWarning, kPreferences}) {
    SCOPED_TRACE(notice);
    App app = make_app();
    RecordingWriter writer;
    const bool bindings = notice == kWarning;
    set_up_app(app, KeyBindings::defaults(),
               bindings ? std::optional<std::string>(notice) : std::nullopt,
               settings_with(bindings ? std::nullopt : std::optional<std::string>(notice)));

    // Each request clears the status as it goes out; a failed reply sets one.
    app.connect(CommandSink(writer.writer(), kLimit));
    ASSERT_TRUE(request_initial_state(app));
    EXPECT_EQ(writer.types(), (std::vector<std::string>{"get_messages", "get_connection_catalog",
                                                        "get_model_catalog", "get_commands",
                                                        "get_state", "get_skills"}));
    EXPECT_EQ(app.shown_status(), notice);
    app.connect(CommandSink(writer.writer(), kLimit));
    ASSERT_TRUE(app.apply_action(
        Action::Event{finished("get_messages-1", "get_messages", false, "no such session")}));
    EXPECT_EQ(app.status, "startup history failed: no such session");
    EXPECT_EQ(app.shown_status(), notice);
    EXPECT_NE(status_row(app).find(notice.substr(0, 50)), std::string::npos) << status_row(app);

    // A resize is not the user's doing.
    TypeAhead kept;
    const auto dispatch = [&](InputEvent input) {
      app.connect(CommandSink(writer.writer(), kLimit));
      return deliver_input(classify_input(std::move(input), app, 0), app, kept, Instant{});
    };
    ASSERT_TRUE(dispatch(InputEvent{InputEvent::Resize{}}));
    EXPECT_EQ(app.shown_status(), notice);

    // The first key takes the status line back: what the status is now shows.
    const Outcome first = dispatch(typed(U'x'));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Handled{});
    EXPECT_FALSE(app.startup_notice);
    EXPECT_EQ(app.shown_status(), app.status);
    EXPECT_EQ(status_row(app).find(notice.substr(0, 20)), std::string::npos) << status_row(app);
  }
}

// The front door as the main loop drives it, over a real terminal: a frame is owed after whatever
// may have changed the screen and paid by a drawn frame, and only a handler that left the screen
// as it was owes none. A backend event always owes one; when it changed nothing shown, the frame
// writes nothing.
TEST(FrontDoor, AFrameIsOwedUntilDrawnAndOnlyAnUnchangedScreenOwesNone) {
  RecordingWriter writer;
  testing::Screen screen(80, 16);
  FrontDoor door(CommandSink(writer.writer(), kLimit), KeyBindings::defaults(), std::nullopt,
                 settings_with(std::nullopt), "9.9.9", [&screen] { return &screen.terminal; });
  const auto input = [&door](InputEvent event) {
    return door.dispatch_input(door.classify_input(std::move(event), 0));
  };
  auto budget = Semaphore::create(1000);
  const auto event = [&door, &budget](ClientEvent client) {
    auto permit = budget->acquire(1, kNoDeadline);
    EXPECT_TRUE(permit.has_value());
    InboundEvent inbound{std::move(client), std::move(*permit)};
    return door.apply_event(inbound);
  };

  EXPECT_TRUE(door.redraw_requested());
  ASSERT_TRUE(door.draw_frame());
  EXPECT_FALSE(door.redraw_requested());

  // A click on the empty transcript changes nothing shown.
  const InputEvent click{InputEvent::Mouse{term::MouseEvent{
      term::MouseEventKind::Down, term::MouseButton::Left, 2, 1, term::KeyModifiers::None}}};
  ASSERT_TRUE(input(click));
  EXPECT_FALSE(door.redraw_requested());

  // A report nobody asked for is drawn, and the frame finds nothing to write.
  const std::size_t before = screen.recorded->writes.size();
  ASSERT_TRUE(event(ClientEvent::ToolExecutionEnded{"call-1"}));
  EXPECT_TRUE(door.redraw_requested());
  ASSERT_TRUE(door.draw_frame());
  EXPECT_FALSE(door.redraw_requested());
  EXPECT_EQ(screen.recorded->writes.size(), before);

  // A typed letter does, and the frame shows it.
  ASSERT_TRUE(input(typed(U'x')));
  EXPECT_TRUE(door.redraw_requested());
  ASSERT_TRUE(door.draw_frame());
  EXPECT_FALSE(door.redraw_requested());
  EXPECT_NE(screen.rows()[13].find('x'), std::string::npos) << screen.rows()[13];

  // A frame the terminal did not take is still owed.
  ASSERT_TRUE(input(typed(U'y')));
  screen.recorded->fail_at = screen.recorded->writes.size();
  ASSERT_FALSE(door.draw_frame());
  EXPECT_TRUE(door.redraw_requested());

  // The end of the backend's output is applied and drawn at once.
  screen.recorded->fail_at.reset();
  const std::size_t writes = screen.recorded->writes.size();
  const auto closed = door.close_connection();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_EQ(screen.recorded->writes.size(), writes + 1);
  EXPECT_FALSE(door.redraw_requested());
}

}  // namespace
}  // namespace nimb::tui
