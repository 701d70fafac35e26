// The queue view: Enter on every row against the drawn state, confirmed clears and their
// withdrawal, clicks, and the drawn view as golden cell rows.
#include "overlays/queue_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyCode;
using Rows = std::vector<std::string>;
using Outcome = QueueViewOutcome;

// Enter and Down are the keys most cases press; other keys are built where they are used.
const KeyCode kEnter = KeyCode::of(Key::Enter);
const KeyCode kDown = KeyCode::of(Key::Down);

// A restoration with only its command id set. Placed in state.queue_restoration, it makes Enter on
// a clear row give the read-only notice ("clear both while restoring"). It also cancels an open
// confirmation at the next draw ("busy").
QueueRestoration restoration() {
  QueueRestoration pop;
  pop.command_id = "pop_queue-1";
  return pop;
}

// An item with only its text set; the other three members are left empty or zero and no test here
// reads them.
QueueItem item(std::string text) { return {std::nullopt, std::move(text), std::nullopt, 0}; }

// A running prompt whose queues may be edited: 2 steering and 3 follow-up items.
AppState editable_state() {
  AppState state;
  // The running prompt and the token "t1" are what keep the queues editable. Each Change outcome
  // in these tests carries "t1". Cancelling the run, dropping the token, or a pending or restoring
  // operation turns Enter on the mode, restore and clear rows into the read-only notice.
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  state.session = SessionRef{"session-a", "/tmp/a.jsonl", std::nullopt};
  state.queue.token = "t1";
  state.queue.steering = {item("look at the tests"), item("and the docs")};
  state.queue.follow_up = {item("then bench"), item("then lint"), item("then push")};
  // Follow-up drains All while steering keeps its default, drawn as "One at a time", so the mode
  // row asks for All on steering and for OneAtATime on follow-up.
  state.queue.follow_up_mode = QueueMode::All;
  return state;
}

// Builds the Change alternative of the outcome, so one expectation compares the token and the
// change together.
Outcome change(std::string token, QueueChange change) {
  return {Outcome::Change{std::move(token), change}};
}

struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

// Draws into a fresh buffer at the origin, 40×10 and monochrome unless told otherwise. Drawing is
// what records the frame in the view, and Enter and clicks are checked against that frame.
Drawn draw(QueueView& view, const AppState& state, std::uint16_t width = 40,
           std::uint16_t height = 10,
           const ResolvedPalette& palette = testing::monochrome_palette()) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map = queue_view::draw_overlay(buffer, buffer.area(), view, state, palette);
  return {term::testing::dump_buffer(buffer), map};
}

// Enter on `row` after a frame (or before any, when `drawn` is false).
Outcome enter_on(QueueView& view, std::size_t row, const AppState& state, bool drawn = true) {
  // The selection is set directly, not by keys, so the frame drawn next shows exactly this row.
  view.selected = row;
  // Without this frame the view has nothing drawn to match the selection against, and Enter does
  // nothing, as the "undrawn" cases expect.
  if (drawn) draw(view, state);
  return view.handle_key(kEnter, state);
}

// Rows 0 to 5 are the six actions (switch, mode, restore, clear, clear both, refresh) and row 6 is
// the first steering item. Switch, both clears and an item give no outcome here: switch only flips
// the shown queue, and the clears open a confirmation; later tests check both. Refresh is still
// given while read-only, but it too needs a frame.
TEST(QueueView, EnterOnEveryRow) {
  const AppState editable = editable_state();
  AppState read_only = editable_state();
  read_only.cancel_requested = true;
  AppState no_token = editable_state();
  no_token.queue.token.reset();
  AppState pending = editable_state();
  pending.queue.pending_operation = PendingQueueOperation{"clear_queue-1", "clear_queue"};
  AppState restoring = editable_state();
  restoring.queue_restoration = restoration();

  // A default outcome means the key asked nothing of the caller.
  const Outcome nothing{};
  const struct {
    std::string name;
    const AppState* state;
    std::size_t row;
    bool drawn;
    Outcome outcome;
    bool read_only_notice;
  } cases[] = {
      {"switch", &editable, 0, true, nothing, false},
      {"mode", &editable, 1, true,
       change("t1", {QueueChange::SetMode{QueueKind::Steering, QueueMode::All}}), false},
      {"restore", &editable, 2, true, change("t1", {QueueChange::Pop{QueueKind::Steering}}), false},
      {"clear", &editable, 3, true, nothing, false},
      {"clear both", &editable, 4, true, nothing, false},
      {"refresh", &editable, 5, true, {Outcome::Refresh{}}, false},
      {"item", &editable, 6, true, nothing, false},
      {"mode undrawn", &editable, 1, false, nothing, false},
      {"refresh undrawn", &editable, 5, false, nothing, false},
      {"mode read-only", &read_only, 1, true, nothing, true},
      {"restore without token", &no_token, 2, true, nothing, true},
      {"clear while pending", &pending, 3, true, nothing, true},
      {"clear both while restoring", &restoring, 4, true, nothing, true},
      {"refresh read-only", &read_only, 5, true, {Outcome::Refresh{}}, false},
  };
  for (const auto& c : cases) {
    // A fresh view per case, so no selection, frame or notice carries over from the case before.
    QueueView view;
    EXPECT_EQ(enter_on(view, c.row, *c.state, c.drawn), c.outcome) << c.name;
    EXPECT_EQ(view.notice.has_value(), c.read_only_notice) << c.name;
    if (c.read_only_notice) {
      EXPECT_EQ(*view.notice, queue_view::kReadOnlyNotice) << c.name;
    }
    // After every Enter, acted on or refused, the drawn key is empty, so a second Enter needs
    // another frame.
    EXPECT_EQ(view.drawn_key, std::nullopt) << c.name;
  }
}

TEST(QueueView, SwitchModeAndMovesWithoutAFrame) {
  const AppState state = editable_state();
  QueueView view;
  // Enter on the switch row flips the shown queue from steering to follow-up, and the mode row
  // then acts on follow-up, asking All → OneAtATime.
  EXPECT_EQ(enter_on(view, 0, state), Outcome{});
  EXPECT_EQ(view.shown, QueueKind::FollowUp);
  EXPECT_EQ(enter_on(view, 1, state),
            change("t1", {QueueChange::SetMode{QueueKind::FollowUp, QueueMode::OneAtATime}}));

  // A move and Enter in one burst: the new row has not been shown.
  view.selected = 0;
  draw(view, state);
  // The frame shows row 0, and Down moves to row 1 without a new frame. So the Enter that follows
  // is dropped, and the shown queue is not switched back.
  EXPECT_EQ(view.handle_key(kDown, state), Outcome{});
  EXPECT_EQ(view.handle_key(kEnter, state), Outcome{});
  EXPECT_EQ(view.shown, QueueKind::FollowUp);
  // Once a frame shows row 1, the same Enter asks for the mode change.
  draw(view, state);
  EXPECT_EQ(view.handle_key(kEnter, state),
            change("t1", {QueueChange::SetMode{QueueKind::FollowUp, QueueMode::OneAtATime}}));

  // Moves clamp to the rows: 6 actions and 3 follow-up items.
  EXPECT_EQ(view.handle_key(KeyCode::of(Key::End), state), Outcome{});
  // End reaches index 8, the last of 6 actions plus the 3 follow-up items, and Down there stays
  // put; Home then Up stays at 0.
  EXPECT_EQ(view.selected, 8u);
  view.handle_key(kDown, state);
  EXPECT_EQ(view.selected, 8u);
  view.handle_key(KeyCode::of(Key::Home), state);
  view.handle_key(KeyCode::of(Key::Up), state);
  EXPECT_EQ(view.selected, 0u);
  // A plain character is ignored and Esc closes the view.
  EXPECT_EQ(view.handle_key(KeyCode::character(U'r'), state), Outcome{});
  EXPECT_EQ(view.handle_key(KeyCode::of(Key::Esc), state), Outcome{Outcome::Close{}});
}

TEST(QueueView, ConfirmedClears) {
  const AppState state = editable_state();
  QueueView view;
  // Enter on clear both (row 4) opens a confirmation with no queue kind and the token it was asked
  // on. Its rows are Cancel (0) and Confirm clear (1).
  EXPECT_EQ(enter_on(view, 4, state), Outcome{});
  EXPECT_EQ(view.confirmation, (QueueConfirmation{std::nullopt, "t1"}));
  // Confirming asks to clear both queues with that token, closes the confirmation and sends the
  // selection back to row 0.
  EXPECT_EQ(enter_on(view, 1, state), change("t1", {QueueChange::Clear{std::nullopt}}));
  EXPECT_EQ(view.confirmation, std::nullopt);
  EXPECT_EQ(view.selected, 0u);

  // Clear this queue names the shown queue, steering here.
  EXPECT_EQ(enter_on(view, 3, state), Outcome{});
  EXPECT_EQ(view.confirmation, (QueueConfirmation{QueueKind::Steering, "t1"}));
  view.handle_key(KeyCode::of(Key::End), state);
  // End clamps to 1 while the confirmation's two rows are shown, not to the rows of the queue
  // behind it.
  EXPECT_EQ(view.selected, 1u);
  // Enter on Cancel closes the confirmation without an outcome.
  EXPECT_EQ(enter_on(view, 0, state), Outcome{});
  EXPECT_EQ(view.confirmation, std::nullopt);

  // The confirmation carries the token it was asked on.
  EXPECT_EQ(enter_on(view, 3, state), Outcome{});
  AppState later = editable_state();
  later.queue.token = "t2";
  view.selected = 1;
  // No frame was drawn since the last Enter, so this Enter does nothing. The confirmation still
  // holds "t1" although the state now carries "t2".
  EXPECT_EQ(view.handle_key(kEnter, later), Outcome{});
  EXPECT_EQ(view.confirmation, (QueueConfirmation{QueueKind::Steering, "t1"}));
}

TEST(QueueView, StaleConfirmationCancelsAtTheNextDraw) {
  AppState new_token = editable_state();
  new_token.queue.token = "t2";
  AppState lost_run = editable_state();
  lost_run.cancel_requested = true;
  AppState busy = editable_state();
  busy.queue_restoration = restoration();
  AppState other_session = editable_state();
  // The session is optional, so its id is changed through the arrow.
  other_session.session->session_id = "session-b";
  AppState same = editable_state();
  same.queue.steering.push_back(item("more"));

  const struct {
    std::string name;
    const AppState* state;
    bool cancelled;
  } cases[] = {
      {"new token", &new_token, true},         {"lost run", &lost_run, true}, {"busy", &busy, true},
      {"other session", &other_session, true}, {"same token", &same, false},
  };
  // Each case opens the clear-both confirmation, selects Confirm and draws it on the editable
  // state, then draws once more on the case's state.
  for (const auto& c : cases) {
    const AppState state = editable_state();
    QueueView view;
    enter_on(view, 4, state);
    view.selected = 1;
    draw(view, state);
    draw(view, *c.state);
    // Each of these cancels the confirmation: a new token, a cancelled run, a restoration in
    // progress or another session id. Cancelling resets the selection to 0 and leaves
    // kConfirmationCancelled as the notice. More items under the same token keep the confirmation
    // open.
    EXPECT_EQ(view.confirmation.has_value(), !c.cancelled) << c.name;
    EXPECT_EQ(view.selected, c.cancelled ? 0u : 1u) << c.name;
    EXPECT_EQ(view.notice == std::optional<std::string>(queue_view::kConfirmationCancelled),
              c.cancelled)
        << c.name;
  }

  // A session switch withdraws the drawn state even without a confirmation.
  QueueView view;
  // No confirmation here: switching sessions between two frames still resets row 5 to 0 and sets
  // the same notice.
  view.selected = 5;
  draw(view, editable_state());
  draw(view, other_session);
  EXPECT_EQ(view.selected, 0u);
  EXPECT_EQ(view.notice, std::optional<std::string>(queue_view::kConfirmationCancelled));
}

TEST(QueueView, ClicksOnlyOnTheDrawnState) {
  const AppState state = editable_state();
  QueueView view;
  // A click before any frame is refused.
  EXPECT_FALSE(view.select_row(2, state));
  draw(view, state);
  // Steering shows 6 actions and 2 items, so rows 0 to 7 take a click and row 8 does not.
  EXPECT_TRUE(view.select_row(7, state));
  EXPECT_EQ(view.selected, 7u);
  EXPECT_FALSE(view.select_row(8, state));
  // Unlike Enter, a click leaves the drawn key in place.
  EXPECT_TRUE(view.drawn_key.has_value());
  AppState changed = editable_state();
  changed.queue.token = "t2";
  // A click against a state whose token differs from the drawn one is refused and moves nothing.
  EXPECT_FALSE(view.select_row(1, changed));
  EXPECT_EQ(view.selected, 7u);
}

// NOLINTBEGIN(bugprone-suspicious-missing-comma): golden rows wider than a line are split
TEST(QueueViewDraw, TitlesRowsAndHints) {
  const AppState state = editable_state();
  QueueView view;
  // With the colour palette the title names the shown queue, its length and its mode. The switch
  // row counts steering/follow-up as (2/3), items are numbered from 1, and the bottom border
  // carries the key hints.
  Drawn drawn = draw(view, state, 40, 10, testing::colour_palette());
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#d4d4d4 bg=#18181e>┌Steering: 2 · One at a time───────────┐</>",
                            "<fg=#d4d4d4 bg=#18181e>│</><fg=#18181e bg=#81a2be bold>› Switch queue "
                            "(2/3)                  </><fg=#d4d4d4 bg=#18181e>│</>",
                            "<fg=#d4d4d4 bg=#18181e>│  Change drain mode                   │</>",
                            "<fg=#d4d4d4 bg=#18181e>│  Restore newest                      │</>",
                            "<fg=#d4d4d4 bg=#18181e>│  Clear this queue…                   │</>",
                            "<fg=#d4d4d4 bg=#18181e>│  Clear both queues…                  │</>",
                            "<fg=#d4d4d4 bg=#18181e>│  Refresh                             │</>",
                            "<fg=#d4d4d4 bg=#18181e>│  1. look at the tests                │</>",
                            "<fg=#d4d4d4 bg=#18181e>│  2. and the docs                     │</>",
                            "<fg=#d4d4d4 bg=#18181e>└↑↓ select · Enter · Esc───────────────┘</>",
                        }));
  // The map covers the 38×8 inside of the border; its third value is 8, the six actions and two
  // items.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 1, 38, 8), 0, 8, 1}));

  AppState empty = editable_state();
  empty.queue.steering.clear();
  // With steering empty, one placeholder row stands in for the items, and the monochrome palette
  // marks the highlight bold and reversed.
  drawn = draw(view, empty, 40, 10);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#d4d4d4 bg=#181818>┌Steering: 0 · One at a time───────────┐</>",
                            "<fg=#d4d4d4 bg=#181818>│</><fg=#d4d4d4 bg=#181818 bold reversed>› "
                            "Switch queue (0/3)                  </><fg=#d4d4d4 bg=#181818>│</>",
                            "<fg=#d4d4d4 bg=#181818>│  Change drain mode                   │</>",
                            "<fg=#d4d4d4 bg=#181818>│  Restore newest                      │</>",
                            "<fg=#d4d4d4 bg=#181818>│  Clear this queue…                   │</>",
                            "<fg=#d4d4d4 bg=#181818>│  Clear both queues…                  │</>",
                            "<fg=#d4d4d4 bg=#181818>│  Refresh                             │</>",
                            "<fg=#d4d4d4 bg=#181818>│  No pending items                    │</>",
                            "<fg=#d4d4d4 bg=#181818>│                                      │</>",
                            "<fg=#d4d4d4 bg=#181818>└↑↓ select · Enter · Esc───────────────┘</>",
                        }));
  // The placeholder takes the items' place, so the map's third value drops from 8 to 7.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 1, 38, 8), 0, 7, 1}));

  // Opening clear both turns the title into the confirmation, which counts both queues: 2 steering
  // plus 3 follow-up gives 5 items.
  enter_on(view, 4, state);
  // At height 6 the two confirmation rows leave two blank lines inside the border.
  drawn = draw(view, state, 40, 6);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#d4d4d4 bg=#181818>┌Clear both: 5 items?──────────────────┐</>",
                            "<fg=#d4d4d4 bg=#181818>│</><fg=#d4d4d4 bg=#181818 bold reversed>› "
                            "Cancel                              </><fg=#d4d4d4 bg=#181818>│</>",
                            "<fg=#d4d4d4 bg=#181818>│  Confirm clear                       │</>",
                            "<fg=#d4d4d4 bg=#181818>│                                      │</>",
                            "<fg=#d4d4d4 bg=#181818>│                                      │</>",
                            "<fg=#d4d4d4 bg=#181818>└↑↓ select · Enter · Esc───────────────┘</>",
                        }));
}
// NOLINTEND(bugprone-suspicious-missing-comma)

TEST(QueueViewDraw, BottomTitles) {
  AppState pending = editable_state();
  pending.queue.pending_operation = PendingQueueOperation{"set_queue_mode-1", "set_queue_mode"};
  AppState refreshing = editable_state();
  refreshing.queue.refresh_request = "get_queue_state-1";
  AppState reducer_notice = editable_state();
  reducer_notice.queue.notice = "Queue restoration failed.\nTry again";
  AppState read_only = editable_state();
  read_only.queue.token.reset();
  // The bottom border text for each state: a pending operation or a refresh shows its progress.
  // The reducer's notice, flattened to one line, wins over the view's own notice. A read-only
  // state shows the view's notice, or else the read-only hint.
  const struct {
    const AppState* state;
    std::optional<std::string> view_notice;
    std::string bottom;
  } cases[] = {
      {&pending, std::nullopt, "└Pending…──────────────────────────────┘"},
      {&refreshing, std::nullopt, "└Refreshing…───────────────────────────┘"},
      {&reducer_notice, "mine", "└Queue restoration failed. Try again───┘"},
      {&read_only, "mine", "└mine──────────────────────────────────┘"},
      {&read_only, std::nullopt, "└Read-only · Esc close─────────────────┘"},
  };
  for (const auto& c : cases) {
    QueueView view;
    view.notice = c.view_notice;
    // An empty palette draws no colour tags, so only the last row's characters are compared.
    EXPECT_EQ(draw(view, *c.state, 40, 4, {}).rows.back(), c.bottom);
  }
}

TEST(QueueViewDraw, LongItemsOnOneLine) {
  AppState state = editable_state();
  // The CR LF and the tab come out as "first second  third", and the 500 x's make the item far
  // longer than one line.
  std::string text = "first\r\nsecond\tthird";
  text += std::string(500, 'x');
  state.queue.steering = {item(text)};
  QueueView view;
  // Row 6 is the first item, drawn on buffer row 7 below the top border.
  view.selected = 6;
  const Drawn drawn = draw(view, state, 200, 10, {});
  // At width 200 the inside is 198 cells and the prefix "› 1. " takes 5. Yet the text stops at 160
  // cells (19 + 141 x's), and 198 − 5 − 160 = 33 cells of padding follow.
  const std::string shown = "first second  third" + std::string(141, 'x');
  EXPECT_EQ(drawn.rows.at(7), "│<bold>› 1. " + shown + std::string(198 - 5 - 160, ' ') + "</>│");
}

}  // namespace
}  // namespace nimb::tui
