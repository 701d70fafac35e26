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
      ASSERT_TRUE(dispatch_input(classify_key(std::move(input), app, 0), app, kept, Instant{}));
    };
    dispatch(InputEvent{InputEvent::Resize{}});
    EXPECT_EQ(app.shown_status(), notice);

    // The first key takes the status line back: what the status is now shows.
    app.redraw = false;
    dispatch(typed(U'x'));
    EXPECT_FALSE(app.startup_notice);
    EXPECT_EQ(app.shown_status(), app.status);
    EXPECT_TRUE(app.redraw);
    EXPECT_EQ(status_row(app).find(notice.substr(0, 20)), std::string::npos) << status_row(app);
  }
}

}  // namespace
}  // namespace nimb::tui
