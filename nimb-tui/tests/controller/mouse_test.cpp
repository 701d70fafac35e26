// Mouse input against frames drawn by the frame draw: what a press or a wheel does on each
// surface, and what it must not do once the frame it aimed at is no longer the one on screen.
#include "controller/mouse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/app_fixture.hpp"
#include "controller/draw_fixture.hpp"
#include "controller/overlay_fixtures.hpp"
#include "state/reducer_fixtures.hpp"

namespace nimb::tui::mouse {
namespace {

using term::MouseEvent;
using term::MouseEventKind;
using testing::make_app;
using testing::make_session_tree;
using testing::RecordingWriter;
using testing::Screen;

// 1 << 20 is 1,048,576, the limit for each CommandSink the harness connects.
constexpr std::uint64_t kFrameLimit = 1 << 20;

// Holds one App with its writer and Screen. draw() stores the layout that press() and wheel() aim
// at, and frame_owed tracks whether a new frame is due.
struct Harness {
  // Mouse reporting is on by default here; one case turns it off to show that presses are then
  // ignored.
  Harness() { app.mouse_enabled = true; }

  // frame_owed becomes true only when the draw reports Changed. An unchanged screen leaves no
  // frame owed.
  void draw() {
    const auto drawn = screen.draw(app);
    // On failure, ASSERT_TRUE returns from draw() alone, and the test goes on without a layout.
    ASSERT_TRUE(drawn);
    frame_owed = *drawn == nimb::tui::Screen::Changed;
  }
  // Whether the session ends; a frame is owed, as the front door keeps it, unless the screen is
  // unchanged.
  std::expected<bool, FrontendError> press(term::Position at) {
    // Each event gets a newly connected sink so it can send commands through the writer.
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    // A press carries no wheel count, so nullopt is passed.
    return settle(handle_mouse_event(std::nullopt,
                                     MouseEvent{MouseEventKind::Down, term::MouseButton::Left, at.x,
                                                at.y, term::KeyModifiers::None},
                                     app, Instant{}));
  }
  std::expected<bool, FrontendError> wheel(std::int32_t count, term::Position at) {
    // The sign of count picks the direction, and the signed count itself is passed on. For
    // example, -3 becomes ScrollUp with count -3.
    const MouseEventKind kind = count < 0 ? MouseEventKind::ScrollUp : MouseEventKind::ScrollDown;
    app.connect(CommandSink(writer.writer(), kFrameLimit));
    return settle(handle_mouse_event(
        count, MouseEvent{kind, term::MouseButton::Left, at.x, at.y, term::KeyModifiers::None}, app,
        Instant{}));
  }
  // settle only ever sets frame_owed, never clears it, then turns the outcome into whether the
  // session ends.
  std::expected<bool, FrontendError> settle(Outcome outcome) {
    if (outcome && outcome->screen == nimb::tui::Screen::Changed) frame_owed = true;
    return quits(std::move(outcome));
  }
  // The first cell of list row `row` of the overlay the last frame drew.
  term::Position overlay_row(std::size_t row) const {
    const OverlayRowMap& rows = app.drawn.layout->overlay_rows;
    return {rows.area.x,
            static_cast<std::uint16_t>(rows.area.y + (row - rows.first_row) * rows.row_height)};
  }
  // Integer halving: x 10 with width 31 gives column 25.
  term::Position overlay_centre() const {
    const term::Rect area = *app.drawn.layout->overlay_area;
    return {static_cast<std::uint16_t>(area.x + area.width / 2),
            static_cast<std::uint16_t>(area.y + area.height / 2)};
  }

  App app = make_app();
  RecordingWriter writer;
  Screen screen;
  // Starts true, before any frame has been drawn.
  bool frame_owed = true;
};

// Queue rows: 0 switches the list shown; rows from 6 on are the items (five steering items here).
void open_queue(App& app) {
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  for (std::uint64_t i = 0; i < 5; ++i) {
    app.state.queue.steering.push_back(
        {std::nullopt, "item " + std::to_string(i), std::nullopt, i});
  }
  app.state.queue.token = "q1";
  app.overlays.open<QueueView>();
}

// True when the writer recorded a command of that type.
bool sent(RecordingWriter& writer, std::string_view type) {
  const std::vector<std::string> types = writer.types();
  return std::ranges::find(types, type) != types.end();
}

TEST(Mouse, PressesAndWheelsOnTheSurfaceDrawn) {
  struct Case {
    const char* name;
    std::function<void(App&)> set_up;
    std::function<void(Harness&)> act;
    std::function<void(Harness&)> check;
  };
  const std::vector<Case> cases = {
      {"a wheel up over the queue moves up once per step", open_queue,
       [](Harness& h) {
         // From row 7, three upward steps reach row 4, one row per step.
         h.app.overlays.get<QueueView>().selected = 7;
         ASSERT_EQ(h.wheel(-3, h.overlay_centre()), false);
       },
       [](Harness& h) { EXPECT_EQ(h.app.overlays.get<QueueView>().selected, 4U); }},
      {"a wheel down past the session tree's last row pages on",
       [](App& app) {
         // The session is set so that paging can ask the engine for the tree.
         app.state.session = SessionRef{"sess-1", "/sessions/one.jsonl", std::nullopt};
         // The tree is built with a next page after n2. Four steps down stop at row 2, the last
         // node, and the extra step asks for more with get_session_tree.
         app.overlays.open<SessionTreePicker>(make_session_tree("n2"));
       },
       [](Harness& h) { ASSERT_EQ(h.wheel(4, h.overlay_centre()), false); },
       [](Harness& h) {
         EXPECT_EQ(h.app.overlays.get<SessionTreePicker>().selected(),
                   std::optional<std::size_t>(2));
         // The status is printed if the request was not sent.
         EXPECT_TRUE(sent(h.writer, "get_session_tree")) << h.app.status.value_or("(no status)");
       }},
      {"a press outside an overlay closes it as Esc does",
       [](App& app) { app.overlays.open<ContextOverlay>(); },
       [](Harness& h) {
         // Cell (0, 0) lies outside the overlay, so the press closes it.
         ASSERT_EQ(h.press({0, 0}), false);
       },
       [](Harness& h) { EXPECT_FALSE(h.app.overlays.contains<ContextOverlay>()); }},
      {"a second press before the next frame does nothing",
       [](App& app) { app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current)); },
       [](Harness& h) {
         // The first press highlights row 2 and marks the drawn map stale by setting drawn.surface
         // to None. The second press, before a redraw, is ignored.
         ASSERT_EQ(h.press(h.overlay_row(2)), false);
         ASSERT_EQ(h.press(h.overlay_row(3)), false);
       },
       [](Harness& h) {
         EXPECT_EQ(h.app.overlays.get<ThemePicker>().highlight, 2U);
         EXPECT_EQ(h.app.drawn.surface, ActiveSurface::None);
         // The first press's change leaves a frame owed.
         EXPECT_TRUE(h.frame_owed);
       }},
      {"a press on a queue row selects it and acts as Enter", open_queue,
       [](Harness& h) { ASSERT_EQ(h.press(h.overlay_row(0)), false); },
       [](Harness& h) { EXPECT_EQ(h.app.overlays.get<QueueView>().shown, QueueKind::FollowUp); }},
      {"a press below the last row does nothing",
       [](App& app) { app.overlays.open<SessionTreePicker>(make_session_tree("n2")); },
       [](Harness& h) {
         // A cell one row past the last listed row but still inside the overlay area.
         const OverlayRowMap& rows = h.app.drawn.layout->overlay_rows;
         const term::Position below = h.overlay_row(rows.first_row + rows.row_count);
         ASSERT_TRUE(h.app.drawn.layout->overlay_area->contains(below));
         ASSERT_EQ(h.press(below), false);
       },
       [](Harness& h) {
         ASSERT_TRUE(h.app.overlays.find<SessionTreePicker>());
         EXPECT_EQ(h.app.overlays.get<SessionTreePicker>().selected(),
                   std::optional<std::size_t>(0));
         // The drawn surface is untouched because the press was not taken.
         EXPECT_EQ(h.app.drawn.surface, ActiveSurface::SessionTree);
       }},
      {"a press on a row while an approval prompt is shown does nothing", open_queue,
       [](Harness& h) {
         // The approval prompt takes precedence, so the queue selection stays at 0.
         testing::await_approval(h.app);
         ASSERT_EQ(h.press(h.overlay_row(3)), false);
       },
       [](Harness& h) { EXPECT_EQ(h.app.overlays.get<QueueView>().selected, 0U); }},
      {"with mouse reporting off the stored map is not used",
       [](App& app) { app.overlays.open<ContextOverlay>(); },
       [](Harness& h) {
         // Reporting is turned off after the frame, so the map exists but the press must not use
         // it.
         h.app.mouse_enabled = false;
         ASSERT_EQ(h.press({0, 0}), false);
       },
       [](Harness& h) { EXPECT_TRUE(h.app.overlays.contains<ContextOverlay>()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.set_up(h.app);
    // set_up runs before draw so the layout describes the opened overlay.
    h.draw();
    c.act(h);
    c.check(h);
  }
}

TEST(Mouse, APressInTheComposerPlacesTheCursorOnlyOnTheTextDrawn) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited since the frame" : "as drawn");
    Harness h;
    ASSERT_EQ(h.app.composer.insert_text("hello world", EditGroup::Typing).status, EditStatus::Ok);
    h.draw();
    if (edited) {
      // An edit after the frame makes the drawn text stale.
      ASSERT_TRUE(h.app.composer.insert_text("!", EditGroup::Typing).changed);
    }
    const std::size_t before = h.app.composer.cursor();
    const term::Rect text = h.app.drawn.layout->regions.composer->text_area;
    // The third cell of the text area maps to cursor index 2 on the drawn text. After the edit the
    // press leaves the cursor where it was.
    ASSERT_EQ(h.press({static_cast<std::uint16_t>(text.x + 2), text.y}), false);
    EXPECT_EQ(h.app.composer.cursor(), edited ? before : 2U);
  }
}

TEST(Mouse, AWheelOverTheTranscriptScrollsIt) {
  Harness h;
  for (int i = 0; i < 40; ++i) {
    // Forty user entries are added before the first frame.
    Transcript::make_mut(h.app.state.transcript)
        .push_entry(EntryRole::User, "line " + std::to_string(i), std::nullopt,
                    SettleState::Settled);
  }
  h.draw();
  ASSERT_TRUE(h.app.scroll.follow_tail);
  const term::Rect transcript = h.app.drawn.layout->regions.transcript;
  // A wheel up at the transcript's top-left cell stops it following the tail and leaves a frame
  // owed.
  ASSERT_EQ(h.wheel(-3, {transcript.x, transcript.y}), false);
  EXPECT_FALSE(h.app.scroll.follow_tail);
  EXPECT_TRUE(h.frame_owed);
}

TEST(Mouse, TheFilePickerTakesWheelStepsInsideAndClosesOnAPressOutside) {
  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "press outside" : "wheel inside");
    Harness h;
    // Three files give the picker rows for the wheel to move through.
    auto files = std::make_shared<protocol::ProjectFileSnapshot>();
    files->entries = {{"src/a.cpp", protocol::ProjectFileKind::File},
                      {"src/b.cpp", protocol::ProjectFileKind::File},
                      {"src/c.cpp", protocol::ProjectFileKind::File}};
    ASSERT_EQ(h.app.composer.insert_text("see @src", EditGroup::Typing).status, EditStatus::Ok);
    h.app.connect(CommandSink(h.writer.writer(), kFrameLimit));
    // The "@src" reference opens the picker; the snapshot is set after it opens.
    ASSERT_TRUE(h.app.sync_file_picker().has_value());
    h.app.file_picker.set_snapshot(files);
    h.draw();
    ASSERT_EQ(h.app.drawn.layout->surface, ActiveSurface::FilePicker);
    const term::Rect area = *h.app.drawn.layout->overlay_area;
    if (outside) {
      const term::Rect composer = h.app.drawn.layout->regions.composer->text_area;
      const term::Position away{composer.x, composer.y};
      ASSERT_FALSE(area.contains(away));
      // A wheel outside the picker leaves it open; only a press outside closes it.
      ASSERT_EQ(h.wheel(2, away), false);
      EXPECT_TRUE(h.app.file_picker.is_open());
      ASSERT_EQ(h.press(away), false);
      EXPECT_FALSE(h.app.file_picker.is_open());
    } else {
      const std::size_t before = h.app.file_picker.selected;
      ASSERT_EQ(h.wheel(2, {area.x, area.y}), false);
      // Two wheel steps inside move the selection two rows.
      EXPECT_EQ(h.app.file_picker.selected, before + 2);
      EXPECT_TRUE(h.app.file_picker.is_open());
    }
    // Neither a wheel nor a press edits the reference in the composer.
    EXPECT_EQ(h.app.composer.text(), "see @src");
  }
}

TEST(Mouse, ListRowsAtTheBottomEdgeOfTheScreen) {
  // The area starts at y 65530 with height 10, past the largest 16-bit row. The expected rows show
  // first row 20 and row height 2. Cell (9, 65534) is offset 4, so 20 + 4/2 = 22. x 10 is past the
  // ten columns, and y 65535 maps to no row.
  const OverlayRowMap rows{term::Rect(0, 65530, 10, 10), 20, 10, 2};
  EXPECT_EQ(rows.row_at({0, 65530}), std::optional<std::size_t>(20));
  EXPECT_EQ(rows.row_at({9, 65534}), std::optional<std::size_t>(22));
  EXPECT_EQ(rows.row_at({0, 65535}), std::nullopt);
  EXPECT_EQ(rows.row_at({10, 65531}), std::nullopt);
}

}  // namespace
}  // namespace nimb::tui::mouse
