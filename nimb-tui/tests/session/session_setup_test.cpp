// The session's switches from the environment and the count of abandoned backend events.
#include "session/session_setup.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>

#include "controller/front_door.hpp"
#include "nimb/term/terminal.hpp"
#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/writer.hpp"

namespace nimb::tui::lib {
namespace {

// Unset counts as enabled. After trimming whitespace, including the no-break and ideographic
// spaces, "1", "on" and "true" in any case enable. Empty, blank, "0", "off", "yes", and values
// with inner spaces disable.
TEST(SessionSetup, EnvFlagEnabled) {
  const struct {
    std::optional<std::string_view> text;
    bool enabled;
  } cases[] = {
      {std::nullopt, true},     {"1", true},    {" On\t", true}, {"TRUE", true},
      {"\u00a0on\u3000", true}, {"", false},    {"   ", false},  {"0", false},
      {"off", false},           {"yes", false}, {"o n", false},  {"1 1", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text ? std::string(*row.text) : "unset");
    EXPECT_EQ(env_flag_enabled(row.text), row.enabled);
  }
}

// Any NO_COLOR-style value, even an empty one, makes the run monochrome. The mouse switch follows
// env_flag_enabled, and a value that is not UTF-8 is treated as unset, so the mouse stays on.
TEST(SessionSetup, SwitchesFromTheEnvironment) {
  const struct {
    const char* no_color;  // null: unset
    const char* mouse;
    bool monochrome;
    bool mouse_enabled;
  } cases[] = {
      {nullptr, nullptr, false, true},
      {"", " 1 ", true, true},
      {"1", "off", true, false},
      {nullptr, "\xff", false, true},  // not UTF-8 counts as unset
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.mouse ? row.mouse : "unset"));
    // A null value means the variable is removed rather than set.
    const auto set = [](const char* name, const char* value) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set(kNoColorVariable, row.no_color);
    set(kMouseVariable, row.mouse);
    const SessionSettings settings = read_session_settings(std::chrono::system_clock::now());
    EXPECT_EQ(settings.monochrome, row.monochrome);
    EXPECT_EQ(settings.mouse_enabled, row.mouse_enabled);
    ::unsetenv(kNoColorVariable);
    ::unsetenv(kMouseVariable);
  }
}

// Without HOME there is no preferences path and the default theme applies. A Random logo setting
// resolves to a concrete logo, and two reads given the same start instant agree on it.
TEST(SessionSetup, WithoutAHomeTheDefaultsAndOneLogoForTheRun) {
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  ::unsetenv("HOME");
  const auto started = std::chrono::system_clock::now();
  const SessionSettings first = read_session_settings(started);
  const SessionSettings second = read_session_settings(started);
  // HOME is restored only if it was set before, before any expectation can stop the test.
  if (home) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_FALSE(first.preferences_path.has_value());
  EXPECT_EQ(first.theme.current, theme::default_themes().current);
  EXPECT_EQ(first.startup_logo, StartupLogo::Random);
  EXPECT_NE(first.effective_logo, StartupLogo::Random);
  EXPECT_EQ(second.effective_logo, first.effective_logo);
}

TEST(SessionSetup, APreferencesFileThatDoesNotReadIsNamedWithItsReason) {
  // mkdtemp rewrites the trailing XXXXXX in place, so `pattern` then names the directory it
  // created.
  std::string pattern = (std::filesystem::temp_directory_path() / "nimb-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  const std::filesystem::path file = home / ".nimb" / "tui.json";
  const char* saved_home = std::getenv("HOME");
  const std::string saved = saved_home ? saved_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // Each call removes .nimb, writes `text` into tui.json when given, and returns the notice. The
  // unterminated object is 21 characters long, so the parser reports EOF at column 21. The path is
  // shown relative to ~, and a missing or valid file gives no notice.
  const auto notice_for = [&](std::optional<std::string_view> text) {
    std::filesystem::remove_all(home / ".nimb");
    if (text) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << *text;
    }
    return read_session_settings(std::chrono::system_clock::now()).preferences_notice;
  };
  EXPECT_EQ(notice_for("{\"theme\": \"nimb-dawn\""),
            "~/.nimb/tui.json: EOF while parsing an object at line 1 column 21 (defaults in use; "
            "changes are not saved)");
  EXPECT_EQ(notice_for(std::nullopt), std::nullopt);
  EXPECT_EQ(notice_for("{\"theme\": \"nimb-dawn\"}"), std::nullopt);
  if (saved_home) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::filesystem::remove_all(home);
}

// Budget of 1000: three queued events of 100, 200 and 300 bytes plus a held one of 50 give 4
// events and 650 bytes. Abandoning drains the queue and the held slot and returns every permit. It
// also leaves the channel refusing further sends.
TEST(SessionSetup, AbandonedEventsAreCountedWithTheirBytes) {
  auto budget = Semaphore::create(1000);
  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(8);
  const auto event = [&budget](std::uint32_t bytes) {
    auto permit = budget->acquire(bytes, kNoDeadline);
    EXPECT_TRUE(permit.has_value());
    return InboundEvent{ClientEvent(ClientEvent::Other{"agent.started"}), std::move(*permit)};
  };
  // The channel holds 8, so all three sends fit.
  for (const std::uint32_t bytes : {100u, 200u, 300u}) ASSERT_TRUE(sender.try_send(event(bytes)));
  std::optional<InboundEvent> held = event(50);

  const AbandonedEvents abandoned = abandon_events(receiver, held);
  EXPECT_EQ(abandoned.count, 4u);
  EXPECT_EQ(abandoned.wire_bytes, 650u);
  EXPECT_FALSE(held.has_value());
  // Every share went back, and nothing more can be queued.
  EXPECT_EQ(budget->available(), 1000u);
  EXPECT_FALSE(sender.try_send(event(1)).has_value());

  EXPECT_EQ(abandoned_events_notice(FrontendError::reader_stopped(), abandoned),
            "nimb-tui: RPC reader stopped unexpectedly; abandoned queued events=4, "
            "wire_bytes=650");
}

// A theme chosen while the preferences file does not read is applied for the run, and the status
// line says so first, whatever its width leaves of the file and the reason after it.
TEST(SessionSetup, AThemeThatCouldNotBeSavedSaysSoFirst) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nimb-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  // The truncated theme value leaves the file unparseable, so the settings carry a preferences
  // notice.
  std::filesystem::create_directories(home / ".nimb");
  std::ofstream(home / ".nimb" / "tui.json") << "{\"theme\": \"Gla";
  const char* saved_home = std::getenv("HOME");
  const std::string saved = saved_home ? saved_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // The settings are read once and shared by both widths.
  const SessionSettings settings = read_session_settings(std::chrono::system_clock::now());

  // A terminal that takes every frame; the test reads what it holds.
  class Sink final : public term::Output {
   public:
    // Discards every frame; the test reads the terminal's buffer instead.
    std::expected<void, std::error_code> write(std::string_view /*bytes*/) override { return {}; }
  };
  for (const std::uint16_t width : {std::uint16_t{80}, std::uint16_t{120}}) {
    SCOPED_TRACE(width);
    auto [writer, written] = BoundedChannel<transport::WriterRequest>::create(64);
    // The size callback fixes the terminal at `width` columns by 16 rows.
    term::Terminal terminal(std::make_unique<Sink>(),
                            [width]() -> std::expected<term::Size, std::error_code> {
                              return term::Size{width, 16};
                            });
    FrontDoor door(CommandSink(writer, 1 << 20), KeyBindings::defaults(), std::nullopt, settings,
                   "9.9.9", [&terminal] { return &terminal; });
    // The status line is the last line of the drawn buffer.
    const auto status_row = [&terminal] { return terminal.current_buffer().lines().back(); };
    // Each key is classified, dispatched and then drawn, so status_row reflects that key.
    const auto press = [&door](term::KeyCode code) {
      const InputEvent key{
          InputEvent::Key{term::KeyEvent{code, term::KeyModifiers::None, term::KeyKind::Press}}};
      ASSERT_TRUE(door.dispatch_input(door.classify_input(key, 0)));
      ASSERT_TRUE(door.draw_frame());
    };
    ASSERT_TRUE(door.draw_frame());
    // Before any key, the status line shows the preferences file and its parse failure.
    EXPECT_NE(status_row().find("~/.nimb/tui.json: EOF"), std::string::npos) << status_row();
    for (const char c : std::string_view("/theme")) press(term::KeyCode::character(char32_t(c)));
    press(term::KeyCode::of(term::Key::Enter));
    press(term::KeyCode::of(term::Key::Down));  // from Vapor, the default, to Glass
    press(term::KeyCode::of(term::Key::Enter));
    const std::string status = status_row();
    // Leading spaces are skipped so the check does not depend on where the text is placed in the
    // row.
    EXPECT_TRUE(status.substr(status.find_first_not_of(' '))
                    .starts_with("Theme: Glass (could not save; active for this run)"))
        << status;
    // At 120 columns the file notice still fits after the theme message; at 80 it is cut off.
    EXPECT_EQ(status.find("~/.nimb/tui.json: EOF") != std::string::npos, width == 120) << status;
  }
  if (saved_home) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace nimb::tui::lib
