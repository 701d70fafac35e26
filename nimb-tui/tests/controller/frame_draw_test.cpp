// The frame draw over a terminal whose output records every write and can fail a chosen one: the
// surface on top, the synchronized bracket, and the results the App keeps after a frame.
#include "controller/frame_draw.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/app_fixture.hpp"
#include "controller/draw_fixture.hpp"
#include "controller/front_door.hpp"
#include "nimb/protocol/codec.hpp"
#include "overlays/theme_preferences.hpp"
#include "render/transcript_builder.hpp"
#include "screen/key_help.hpp"
#include "screen/screen_dump.hpp"
#include "state/event_projection.hpp"
#include "state/reducer_fixtures.hpp"
#include "text/overlay_area.hpp"

namespace nimb::tui {
namespace {

using testing::await_approval;
using testing::make_app;
using testing::Rows;
using testing::Screen;

// Opens the theme picker on the App's current theme.
void open_theme_picker(App& app) {
  app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
}

// Each case sets the width at the default height of 12 and checks which surface the App records as
// drawn and whether an approval decision was recorded.
TEST(FrameDraw, TheSurfaceOnTopAndTheDecisionRecorded) {
  struct Case {
    const char* name;
    std::uint16_t width;
    std::function<void(App&)> set_up;
    ActiveSurface drawn;
    bool decision_recorded;
  };
  const std::vector<Case> cases = {
      {"a pending approval hides the theme picker", 40,
       [](App& app) {
         open_theme_picker(app);
         await_approval(app);
       },
       ActiveSurface::None, true},
      {"queue and context both open draw the queue", 40,
       [](App& app) {
         app.overlays.open<ContextOverlay>();
         app.overlays.open<QueueView>();
       },
       ActiveSurface::Queue, false},
      {"29 columns draw no overlay", 29, open_theme_picker, ActiveSurface::None, false},
      {"29 columns record no decision", 29, [](App& app) { await_approval(app); },
       ActiveSurface::None, false},
      {"30 columns draw the overlay", 30, open_theme_picker, ActiveSurface::ThemePicker, false},
      {"key help over an overlay is drawn alone", 40,
       [](App& app) {
         open_theme_picker(app);
         app.overlays.open<KeyHelp>();
       },
       ActiveSurface::None, false},
  };
  // A fresh App per case, so a recorded surface or decision cannot carry over.
  for (const Case& c : cases) {
    App app = make_app();
    c.set_up(app);
    Screen screen(c.width);
    const auto drawn = screen.draw(app);
    ASSERT_TRUE(drawn) << c.name;
    EXPECT_EQ(app.drawn.surface, c.drawn) << c.name;
    EXPECT_EQ(app.drawn.decision.has_value(), c.decision_recorded) << c.name;
    // Nothing further is owed once the frame is drawn.
    EXPECT_EQ(*drawn, nimb::tui::Screen::Unchanged) << c.name;
  }
}

// Whole 40 by 12 screens compared row by row.
TEST(FrameDraw, GoldenScreens) {
  struct Case {
    const char* name;
    std::function<void(App&)> set_up;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {"the approval prompt and no theme picker",
       [](App& app) {
         open_theme_picker(app);
         await_approval(app);
       },
       {
           "                                        ",
           "                                        ",
           " ╭ Allow bash? ────────────── command ╮ ",
           " │ args: {}                           │ ",
           " │                                    │ ",
           " │   1  Allow once                    │ ",
           " │   2  Allow bash for this session   │ ",
           " │   3  YOLO for this project         │ ",
           " │   4  Deny                          │ ",
           " │                                    │ ",
           " ╰─────────────── ↑↓ Enter · Esc deny ╯ ",
           "  y once · t tool    approval · ctx ~?  ",
       }},
      {"key help alone over the theme picker",
       [](App& app) {
         open_theme_picker(app);
         app.overlays.open<KeyHelp>();
       },
       {
           "                                        ",
           "    ┌ Keys · Ctrl+G / Esc close ───┐    ",
           "    │Ctrl+G / Esc closes help;     │    ",
           "    │Ctrl+C retains cancellation   │    ",
           "   A│behavior.                     │    ",
           "    │Editor: arrows move; Home/End │    ",
           "    │or Ctrl+A/E move to line      │    ",
           "    │edges.                        │    ",
           "    │Selection:                    │    ",
           "  › └──────────────────────────────┘    ",
           "                                        ",
           "  Enter send             idle · ctx ~?  ",
       }},
  };
  for (const Case& c : cases) {
    App app = make_app();
    c.set_up(app);
    Screen screen;
    ASSERT_TRUE(screen.draw(app)) << c.name;
    testing::expect_rows(screen.rows(), c.expected, c.name);
  }
}

// A prompt whose reply is streaming under twenty earlier turns, drawn once at the tail.
App streaming_app(Screen& screen) {
  App app = make_app();
  testing::TranscriptBuilder b;
  for (int i = 1; i <= 20; ++i) b.user("question " + std::to_string(i)).assistant("answer");
  app.state.transcript = b.share();
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  testing::RecordingWriter writer;
  // 1 << 20 is a 1,048,576-byte limit, so every frame these events send fits.
  app.connect(CommandSink(writer.writer(), 1U << 20));
  EXPECT_TRUE(app.apply_action(Action::Event{ClientEvent::MessageStarted{1}}));
  EXPECT_TRUE(screen.draw(app));
  return app;
}

// Appends text to message 1 as a streamed delta.
void stream(App& app, std::string text) {
  testing::RecordingWriter writer;
  app.connect(CommandSink(writer.writer(), 1U << 20));
  EXPECT_TRUE(app.apply_action(
      Action::Event{ClientEvent::MessageDelta{1, {MessageContentKind::Kind::Text, {}}, text}}));
}

// The status line is the last row of the screen.
std::string status_row(const Screen& screen) { return screen.rows().back(); }

// A notice puts first what the user must act on, as the status line gives it only what the state
// part leaves (half the row at 80 columns, with the demo's mode, session and model): the file that
// does not read and the start of why, or how to get a refused text back, its reason on one line.
TEST(FrameDraw, NoticesShowWhatToActOnFirstAt80Columns) {
  // mkdtemp replaces the X's, giving each run its own home directory. HOME points there, which is
  // why the notice can show the file as ~/.nimb/tui.json.
  std::string pattern = (std::filesystem::temp_directory_path() / "nimb-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  const std::filesystem::path file = home / ".nimb" / "tui.json";
  std::filesystem::create_directories(file.parent_path());
  // The object is never closed, so reading the preferences fails with an end-of-input parse error.
  std::ofstream(file) << "{\"theme\": \"nimb-dawn\"";
  // HOME is saved so it can be set back, or unset if it was absent, once the cases have run.
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> saved =
      saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);

  // The named state, known mode, named session and one prompt fill the state part of the status
  // line, leaving the notice about half the 80 columns.
  const auto demo_app = [] {
    App app = make_app();
    app.state = AppState("quarry", "quarry-7");
    app.state.mode_known = true;
    app.state.session = SessionRef{"s-1", "/home/u/.nimb/sessions/s-1.jsonl", std::string("demo")};
    app.state.transcript->push_user_prompt("hello");
    return app;
  };
  const struct {
    const char* name;
    std::function<void(App&)> notice;
    std::string shown;
  } cases[] = {
      {"preferences at start",
       [&file](App& app) {
         SessionSettings settings;
         settings.theme = theme::default_themes();
         settings.preferences_notice = theme_preferences::unreadable_notice(
             file, theme_preferences::read_preferences(file).error());
         set_up_app(app, KeyBindings::defaults(), std::nullopt, settings);
       },
       "~/.nimb/tui.json: EOF while parsing"},
      {"a theme not saved",
       [&file](App& app) {
         app.preferences_path = file;
         app.theme.toggle();
         testing::internals(app).apply_theme_choice();
       },
       "Theme: Paper (could not save"},
      {"a refused steer",
       [](App& app) {
         app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
         app.command_counter = 1;
         testing::AcknowledgingWriter writer(testing::AcknowledgingWriter::Answer::Written);
         app.connect(CommandSink(writer.writer(), 1U << 20));
         app.composer.insert_text("look again", EditGroup::Typing);
         ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::Steer{"look again"}));
         ASSERT_TRUE(app.apply_action(Action::Event{ClientEvent{ClientEvent::CommandFinished{
             "steer-2", "steer", false, "the run ended\nbefore the steer arrived"}}}));
       },
       "Steer refused (Alt+Up restores it): th"},
  };
  for (const auto& c : cases) {
    App app = demo_app();
    c.notice(app);
    Screen screen(80, 24);
    ASSERT_TRUE(screen.draw(app)) << c.name;
    const std::string row = status_row(screen);
    // The notice must start at the first non-blank column of the row, meaning nothing is drawn
    // before it.
    EXPECT_EQ(row.find_first_not_of(' '), row.find(c.shown)) << c.name << ": " << row;
  }

  if (saved) {
    ::setenv("HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::filesystem::remove_all(home);
}

// The new-content flag shows only while the view is scrolled up and something has streamed in
// since. Streaming at the tail, scrolling up with nothing new, and returning to the tail all leave
// it off.
TEST(FrameDraw, NewContentBelowIsFlaggedWhileScrolledUp) {
  Screen screen(80, 16);
  App app = streaming_app(screen);
  stream(app, "at the tail ");
  ASSERT_TRUE(screen.draw(app));
  EXPECT_EQ(status_row(screen).find("new ↓"), std::string::npos) << status_row(screen);

  transcript_view::scroll_at_live_edge(app.scroll, ScrollKind::PageUp, 0, *app.state.transcript,
                                       app.layout_cache);
  ASSERT_TRUE(screen.draw(app));
  EXPECT_EQ(status_row(screen).find("new ↓"), std::string::npos) << "nothing new yet";
  stream(app, "while scrolled up");
  ASSERT_TRUE(screen.draw(app));
  EXPECT_NE(status_row(screen).find("new ↓"), std::string::npos) << status_row(screen);

  transcript_view::scroll_at_live_edge(app.scroll, ScrollKind::Tail, 0, *app.state.transcript,
                                       app.layout_cache);
  ASSERT_TRUE(screen.draw(app));
  EXPECT_EQ(status_row(screen).find("new ↓"), std::string::npos) << status_row(screen);
}

// Browsing steps over the cards the frame shows and over no other: while the newest prompt is
// pinned, a card of the turn before it can be in the viewport yet lie under the prompt.
TEST(FrameDraw, BrowsingStepsOnlyOverCardsOnScreen) {
  // Two turns, each ending in a tool card. The ids of both cards are kept so the selection can be
  // matched to the summary that must be on screen.
  testing::TranscriptBuilder b;
  b.user("run a tool").tool(testing::tool_card("bash", ToolCardState::Completed, "first card"));
  const std::uint64_t ran = b.last_id();
  b.user("write it").tool(testing::tool_card("write", ToolCardState::Completed, "second card"));
  const std::uint64_t wrote = b.last_id();
  const auto summary = [&](std::uint64_t id) { return id == ran ? "first card" : "second card"; };

  // Every height from 8 to 24 rows is tried, since which cards lie under the pinned prompt depends
  // on the height.
  for (std::uint16_t height = 8; height <= 24; ++height) {
    Screen screen(60, height);
    App app = make_app();
    app.state.transcript = b.share();
    ASSERT_TRUE(screen.draw(app));
    for (int step = 0; step < 3; ++step) {
      // F6 steps the browser. Once it has no selection there is nothing left to step over and the
      // loop stops.
      ASSERT_TRUE(app.handle_key(
          InputEvent{InputEvent::Key{term::KeyEvent{term::KeyCode::function(6)}}}, Instant{}));
      if (!app.browser.selection()) break;
      ASSERT_TRUE(*app.browser.selection() == ran || *app.browser.selection() == wrote);
      ASSERT_TRUE(screen.draw(app));
      const Rows rows = screen.rows();
      // The selected card counts as shown if its summary appears on any row.
      const bool shown = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.find(summary(*app.browser.selection())) != std::string::npos;
      });
      EXPECT_TRUE(shown) << height << " rows, step " << step << ": "
                         << summary(*app.browser.selection()) << " is selected but not drawn\n"
                         << testing::as_initializer(rows);
    }
  }
}

// A selection the frame could not show moves onto a card it did show, and the next frame shows
// that.
TEST(FrameDraw, ASelectionMovedByTheFrameOwesTheNext) {
  // The selection points at an id no card has. The draw moves it onto the drawn card and reports
  // Changed, since the next frame must show that move. A second draw has nothing further to show.
  testing::TranscriptBuilder b;
  b.user("run a tool").tool(testing::tool_card("bash", ToolCardState::Completed, "first card"));
  Screen screen(60, 16);
  App app = make_app();
  app.state.transcript = b.share();
  app.browser.select(b.last_id() + 100);
  const auto moved = screen.draw(app);
  ASSERT_TRUE(moved);
  EXPECT_EQ(app.browser.selection(), b.last_id());
  EXPECT_EQ(*moved, nimb::tui::Screen::Changed);
  const auto settled = screen.draw(app);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, nimb::tui::Screen::Unchanged);
}

// The screen is drawn straight into a buffer with no terminal, to read the cursor the frame sets.
// The composer places one at every height tried, and key help places none.
TEST(FrameDraw, NoCursorUnderTheKeyHelp) {
  for (const int rows : {8, 12, 20, 21, 40}) {
    const auto height = static_cast<std::uint16_t>(rows);
    App app = make_app();
    // Each call to the lambda draws into this same buffer with fresh results.
    term::Buffer buffer(term::Rect(0, 0, 60, height));
    const auto cursor = [&] {
      term::Frame frame(buffer);
      DrawContext context("9.9.9");
      FrameResults results;
      ScreenInput input;
      input.palette = app.resolved_palette();
      draw_screen(frame, app, context, input, results);
      return frame.cursor_position();
    };
    EXPECT_TRUE(cursor().has_value()) << height << " rows, composer";
    app.overlays.open<KeyHelp>();
    EXPECT_FALSE(cursor().has_value()) << height << " rows, key help";
  }
}

// A backend frame through the projection and the App, as the main loop applies it.
void apply_frame(App& app, testing::RecordingWriter& writer, std::string_view frame) {
  auto decoded = protocol::decode_live_event_frame(frame);
  ASSERT_TRUE(decoded) << frame;
  auto event = event_projection::project_report(std::move(*decoded));
  ASSERT_TRUE(event) << event.error().display();
  app.connect(CommandSink(writer.writer(), 1U << 20));
  EXPECT_TRUE(app.apply_action(Action::Event{std::move(*event)}));
}

// A follow-up queued before a cancel stays with the backend and runs with the next prompt: while
// the backend reports it, the strip and the counts show it, until a report no longer holds it.
TEST(FrameDraw, AFollowUpHeldAfterACancelStaysInSight) {
  App app = make_app();
  testing::RecordingWriter writer;
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  app.connect(CommandSink(writer.writer(), 1U << 20));
  // The follow-up is sent while the prompt runs; the writer then records the follow_up and cancel
  // commands in that order.
  ASSERT_TRUE(app.apply_action(Action::FollowUp{"Then summarise."}));
  // The backend reports the follow-up as held.
  constexpr std::string_view kHeld =
      R"({"command_id":null,"follow_up":["Then summarise."],"follow_up_mode":"one_at_a_time",)"
      R"("steering":[],"steering_mode":"one_at_a_time","timestamp":"2025-01-01T00:00:00Z",)"
      R"("token":"q1","type":"queue.updated"})";
  apply_frame(app, writer, kHeld);
  app.connect(CommandSink(writer.writer(), 1U << 20));
  ASSERT_TRUE(app.cancel_or_deny(false));
  EXPECT_EQ(writer.types(), (std::vector<std::string>{"follow_up", "cancel"}));

  // The counts share the status line with the cancelling notice where the width allows.
  Screen wide(80, 12);
  ASSERT_TRUE(wide.draw(app));
  EXPECT_NE(wide.rows().back().find("s:0/l:1"), std::string::npos) << wide.rows().back();

  Screen screen;

  // The prompt finishes cancelled, which leaves the App idle.
  apply_frame(app, writer,
              R"({"command_id":"prompt-1","command_type":"prompt",)"
              R"("error":"RPC command cancelled: user","ok":false,)"
              R"("timestamp":"2025-01-01T00:00:00Z","type":"rpc.command.finished"})");
  // The status is cleared so the golden rows below show the idle status line with the counts.
  app.status.reset();
  ASSERT_TRUE(screen.draw(app));
  testing::expect_rows(screen.rows(),
                       {
                           "  Refreshing context… You can keep edi  ",
                           "                                        ",
                           "                                        ",
                           "                                        ",
                           "                                        ",
                           "                                        ",
                           "                                        ",
                           "                                        ",
                           "                                        ",
                           "  later: Then summarise.                ",
                           "  › Ask Nimb anything…                  ",
                           "  Enter send            idle · s:0/l:1  ",
                       },
                       "idle after the cancel");

  // The next prompt takes it: the backend's report no longer holds it, and it leaves the screen.
  apply_frame(app, writer,
              R"({"command_id":null,"follow_up":[],"follow_up_mode":"one_at_a_time",)"
              R"("steering":[],"steering_mode":"one_at_a_time","timestamp":"2025-01-01T00:00:00Z",)"
              R"("token":"q2","type":"queue.updated"})");
  ASSERT_TRUE(screen.draw(app));
  EXPECT_EQ(screen.rows().back().find("s:"), std::string::npos) << screen.rows().back();
  // Row 9 is where the strip was drawn in the rows above.
  EXPECT_EQ(screen.rows()[9].find("later"), std::string::npos) << screen.rows()[9];
}

// Each draw goes to the terminal as a single write, opened and closed by the synchronized-update
// markers, with the frame's bytes between them.
TEST(FrameDraw, EveryFrameIsOneBracketedWrite) {
  App app = make_app();
  Screen screen;
  ASSERT_TRUE(screen.draw(app));
  testing::internals(app).set_status("changed");
  ASSERT_TRUE(screen.draw(app));
  const auto& writes = screen.recorded->writes;
  ASSERT_EQ(writes.size(), 2U);
  for (const std::string& frame : writes) {
    EXPECT_TRUE(frame.starts_with(kBeginSynchronizedUpdate)) << frame;
    EXPECT_TRUE(frame.ends_with(kEndSynchronizedUpdate)) << frame;
    EXPECT_GT(frame.size(), kBeginSynchronizedUpdate.size() + kEndSynchronizedUpdate.size());
  }
}

// The first frame is write 0, so fail_at = 1 fails the second frame's write. The terminal still
// writes the end marker as a third write. The draw reports an I/O error, and the App counts
// nothing as shown, not even the first frame's recorded decision.
TEST(FrameDraw, AFailedWriteStillEndsTheBracketAndLeavesNothingCountedAsShown) {
  App app = make_app();
  // Mouse reporting is on so the first frame also keeps a layout, which the final comparison with
  // an empty DrawnFrame must see cleared.
  app.mouse_enabled = true;
  await_approval(app);
  Screen screen;
  ASSERT_TRUE(screen.draw(app));
  ASSERT_TRUE(app.drawn.decision);
  screen.recorded->fail_at = 1;
  testing::internals(app).set_status("changed");
  auto drawn = screen.draw(app);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().kind(), FrontendErrorKind::Io);
  const auto& writes = screen.recorded->writes;
  ASSERT_EQ(writes.size(), 3U);
  EXPECT_TRUE(writes[1].starts_with(kBeginSynchronizedUpdate));
  EXPECT_EQ(writes[2], kEndSynchronizedUpdate);
  // Part of a frame may have reached the screen: neither it nor the one before counts as shown.
  EXPECT_EQ(app.drawn, DrawnFrame{});
}

// Everything a draw records is what forgetting the frame clears, the marks the overlays keep on
// their lists included.
TEST(FrameDraw, ForgettingTheFrameClearsEveryMarkTheDrawSet) {
  // The draw records the surface, a layout with overlay rows and the picker's own drawn mark.
  // Forgetting the frame must clear all three.
  App app = make_app();
  app.mouse_enabled = true;
  open_theme_picker(app);
  Screen screen;
  ASSERT_TRUE(screen.draw(app));
  EXPECT_EQ(app.drawn.surface, ActiveSurface::ThemePicker);
  ASSERT_TRUE(app.drawn.layout);
  EXPECT_GT(app.drawn.layout->overlay_rows.row_count, 0U);
  EXPECT_TRUE(app.overlays.get<ThemePicker>().drawn.shown());

  app.forget_drawn_frame();
  EXPECT_EQ(app.drawn, DrawnFrame{});
  EXPECT_FALSE(app.overlays.get<ThemePicker>().drawn.shown());
}

// With mouse reporting on, the draw keeps the layout with the queue's surface, the modal area
// centered in the full 40 by 12 screen, and a transcript starting at row 0. With reporting off,
// the next draw keeps no layout.
TEST(FrameDraw, TheHitMapIsKeptOnlyWhileMouseReportingIsOn) {
  App app = make_app();
  app.overlays.open<QueueView>();
  app.mouse_enabled = true;
  Screen screen;
  ASSERT_TRUE(screen.draw(app));
  ASSERT_TRUE(app.drawn.layout);
  EXPECT_EQ(app.drawn.layout->surface, ActiveSurface::Queue);
  EXPECT_EQ(app.drawn.layout->overlay_area, display::centered_modal_area(term::Rect(0, 0, 40, 12)));
  EXPECT_EQ(app.drawn.layout->regions.transcript.y, 0U);

  app.mouse_enabled = false;
  ASSERT_TRUE(screen.draw(app));
  EXPECT_FALSE(app.drawn.layout);
}

}  // namespace
}  // namespace nimb::tui
