// The main screen's frame as golden cells: the minimum size, margins, the composer box with and
// without borders, its heights, the completion list, queued rows, placeholders, notices, decision
// prompts and the regions the mouse uses; and the overlay rectangles above the composer.
#include "screen/frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "render/transcript_builder.hpp"
#include "screen/approval_fixture.hpp"
#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

using testing::Rows;
using testing::TranscriptBuilder;

// Empty colour slots: the cells show the layout and the modifiers only.
ResolvedPalette plain_palette() {
  // With monochrome set, the dump carries only bold and reversed markers, which is why most golden
  // rows here have no colour tags; ColoursAndCursorRules swaps in a colour palette instead.
  ResolvedPalette p;
  p.monochrome = true;
  return p;
}

// Usage lookup for the command source: only the name help reports a usage, and every other name
// does not.
bool knows_usage(std::string_view name) { return name == "help"; }

// Catalog hook for the command source: it hands back pointers into the backend vector itself, so
// they stay valid only while that vector lives; a null catalog gives an empty list, and nothing
// else is added.
std::vector<const protocol::CommandDescriptor*> backend_only(
    const std::vector<protocol::CommandDescriptor>* backend) {
  std::vector<const protocol::CommandDescriptor*> out;
  if (backend != nullptr) {
    for (const auto& d : *backend) out.push_back(&d);
  }
  return out;
}

// Holds every object that FrameInput borrows by reference, so they outlive each draw and carry
// over between draws. ColoursAndCursorRules relies on this when it draws one screen three times
// with different settings.
struct Screen {
  AppState state;
  PromptEditor editor;
  TranscriptScroll scroll;
  TranscriptLayoutCache cache;
  ComposerLayoutCache composer;
  HighlightContextCache highlight;
  ApprovalSubjectCache subjects;
  // Unset, so no status text reaches the frame.
  std::optional<std::string> status;
  // A set value is a browse selection; ColoursAndCursorRules shows that with one, the frame places
  // no cursor.
  std::optional<std::uint64_t> browse;
  // True means no overlay covers the frame; false also takes away the composer cursor.
  bool no_overlay = true;
  // Passed on as a pointer, null when unset, so the completion list is drawn only where a test
  // fills this.
  std::optional<CompletionCandidates> completion;
  KeyBindings bindings = KeyBindings::defaults();
  SlashCommandSource commands{backend_only, knows_usage};
  ResolvedPalette palette = plain_palette();

  // Overwritten by each draw with the regions the mouse code uses; an empty FrameRegions means
  // nothing was laid out.
  FrameRegions regions;
  // Empty when the frame left no cursor: below the minimum size, behind a notice or decision
  // prompt, under an overlay, or with a browse selection.
  std::optional<term::Position> cursor;

  // Paints into a fresh buffer placed at the origin, so rectangles in regions are plain screen
  // coordinates, and returns one dumped string per row.
  Rows draw(std::uint16_t width, std::uint16_t height) {
    term::Buffer buffer(term::Rect(0, 0, width, height));
    term::Frame frame(buffer);
    // The title appears as demo beside Nimb in the header, spinner_counter 0 draws the first
    // spinner glyph, and decision_selected 0 marks option 1 in decision prompts.
    const FrameInput input{
        .state = state,
        .scroll = scroll,
        .layout_cache = cache,
        .composer_cache = composer,
        .editor = editor,
        .status_text = status,
        .browse_selection = browse,
        .no_overlay = no_overlay,
        .completion = completion ? &*completion : nullptr,
        .bindings = bindings,
        .highlight_cache = highlight,
        .subject_cache = subjects,
        .commands = commands,
        .title = "demo",
        .spinner_counter = 0,
        .elapsed = std::nullopt,
        .logo = StartupLogo::Classic,
        .new_content_below = false,
        .decision_selected = 0,
        .palette = palette,
    };
    regions = ui::paint_frame(frame, input);
    // The cursor is read only after painting, because paint_frame is what places it on the frame.
    cursor = frame.cursor_position();
    return term::testing::dump_buffer(buffer);
  }
};

// Starts a prompt command with id prompt-1; frames then show the working spinner and status, and
// the composer takes steering text.
void running_prompt(AppState& state) { state.start_command("prompt-1", ActiveCommandKind::Prompt); }

// A queue entry with only its text set; the other fields stay empty or zero.
QueueItem queued(std::string text) { return {std::nullopt, std::move(text), std::nullopt, 0}; }

// The minimum is 30x8: 29x40 fails on width and 100x7 fails on height. At 100 wide the
// 39-character notice fits on one row, centred with 30 spaces before and 31 after, since (100 −
// 39) / 2 = 30.5. At 29 wide it wraps onto two centred rows.
TEST(Frame, BelowTheMinimumSize) {
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{29, 40}, {100, 7}}) {
    Screen screen;
    const Rows rows = screen.draw(width, height);
    // Nothing is laid out below the minimum, so the mouse gets no regions and there is no cursor.
    EXPECT_EQ(screen.regions, FrameRegions{}) << width << "x" << height;
    EXPECT_FALSE(screen.cursor);
    if (width == 29) {
      EXPECT_EQ(rows[0], "  Nimb: terminal too small   ");
      EXPECT_EQ(rows[1], "       (minimum 30x8)        ");
      EXPECT_EQ(rows[2], std::string(29, ' '));
    } else {
      EXPECT_EQ(rows[0], std::string(30, ' ') + "Nimb: terminal too small (minimum 30x8)" + std::string(31, ' '));
    }
  }
}

// At 30x8 the composer has no border: rows 5 and 6 hold it, row 7 is the status bar, and the
// transcript gets rows 0 to 4.
TEST(Frame, SmallestScreen) {
  Screen screen;
  screen.editor.restore_text("hi");
  testing::expect_rows(screen.draw(30, 8), {
    "                              ",
    "          <bold>Nimb </>demo           ",
    "  /connect to add a provider  ",
    "                              ",
    "                              ",
    "  › hi                        ",
    "                              ",
    "  Enter send   idle · ctx ~?  ",
  }, "30x8");
  ASSERT_TRUE(screen.regions.composer);
  // A width of 30 is under 60, so the margin is 1: text starts at 1 + 3 = 4 and is 30 − 2 − 4 = 24
  // columns wide.
  EXPECT_EQ(screen.regions.composer->text_area, term::Rect(4, 5, 24, 2));
  EXPECT_EQ(screen.regions.composer->lines, (std::vector<VisibleComposerLine>{{0, 0, 2}}));
  // The regions record the editor revision the visible lines were laid out from.
  EXPECT_EQ(screen.regions.composer->revision, screen.editor.revision());
  // The transcript starts at the margin and runs to the right edge, so it is 30 − 1 = 29 columns
  // wide.
  EXPECT_EQ(screen.regions.transcript, term::Rect(1, 0, 29, 5));
  // After restore_text the cursor sits just after hi: column 4 + 2 = 6, on the text's first row.
  EXPECT_EQ(screen.cursor, (term::Position{6, 5}));
}

// The margin widens from 1 to 2 at a width of 60. At 60 the text area starts at 2 + 3 = 5 and is
// 60 − 4 − 4 = 52 wide; at 59 it starts at 4 and is 53 wide.
TEST(Frame, SideMargins) {
  for (const std::uint16_t width : {std::uint16_t{59}, std::uint16_t{60}}) {
    Screen screen;
    screen.draw(width, 20);
    const std::uint16_t margin = width < 60 ? 1 : 2;
    EXPECT_EQ(screen.regions.transcript.x, margin) << width;
    EXPECT_EQ(screen.regions.transcript.width, width - margin) << width;
    ASSERT_TRUE(screen.regions.composer);
    EXPECT_EQ(screen.regions.composer->text_area.x, margin + 3) << width;
    EXPECT_EQ(screen.regions.composer->text_area.width, width - 2 * margin - 4) << width;
  }
}

// The same two-line draft gets a rounded border only from an inner height of 16; at 15 it stays
// flat in two rows.
TEST(Frame, ComposerBorders) {
  Screen flat;
  flat.editor.restore_text("one\ntwo");
  testing::expect_rows(flat.draw(32, 15), {
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "           <bold>Nimb </>demo            ",
    "   /connect to add a provider   ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "  › one                         ",
    "    two                         ",
    "  Enter send     idle · ctx ~?  ",
  }, "inner height 15");
  Screen boxed;
  boxed.editor.restore_text("one\ntwo");
  testing::expect_rows(boxed.draw(32, 16), {
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "           <bold>Nimb </>demo            ",
    "   /connect to add a provider   ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    " ╭────────────────────────────╮ ",
    " │› one                       │ ",
    " │  two                       │ ",
    " ╰────────────────────────────╯ ",
    "  Enter send     idle · ctx ~?  ",
  }, "inner height 16");
  ASSERT_TRUE(boxed.regions.composer);
  // The border does not move the text: as in the flat case, it starts at column 4 and is 32 − 2 −
  // 4 = 26 wide. Row 12 is the first row inside the box.
  EXPECT_EQ(boxed.regions.composer->text_area, term::Rect(4, 12, 26, 2));
}

// composer_height counts the composer's rows, borders included, from the inner height, the run
// state and the laid-out lines.
TEST(Frame, ComposerHeight) {
  AppState idle;
  AppState blocked;
  blocked.run_state = RunState::Closed;
  AppState steering;
  running_prompt(steering);
  steering.queue.steering = {queued("a"), queued("b")};
  steering.queue.follow_up = {queued("c"), queued("d"), queued("e")};
  // Layouts with 3 and 30 empty visual lines; only their line counts matter here.
  ComposerLayout lines3;
  lines3.visual_lines.resize(3);
  ComposerLayout lines30;
  lines30.visual_lines.resize(30);
  // Worked cases: three lines with borders take 3 + 2 = 5 rows. Thirty lines top out at 8, which
  // is 6 lines and 2 borders, from inner height 11 up. The steering state has 5 queued items but
  // adds only 3 rows, giving 3 + 3 = 6 without borders at 15. A closed state, or no layout, keeps
  // 2.
  const struct {
    std::string name;
    std::uint16_t inner_height;
    const AppState* state;
    const ComposerLayout* layout;
    std::uint16_t rows;
  } cases[] = {
      {"not editable", 40, &blocked, &lines3, 2},
      {"no layout, short", 10, &idle, nullptr, 2},
      {"bound 2 at height 5", 5, &idle, &lines30, 2},
      {"bound 8 at height 11", 11, &idle, &lines30, 8},
      {"three lines, no borders", 15, &idle, &lines3, 3},
      {"three lines and borders", 16, &idle, &lines3, 5},
      {"queued rows count at most 3", 15, &steering, &lines3, 6},
      {"tall prompt", 40, &idle, &lines30, 8},
  };
  // The rectangle is 40 wide in every case; only its height changes.
  for (const auto& c : cases) {
    EXPECT_EQ(ui::composer_height(term::Rect(0, 0, 40, c.inner_height), *c.state, c.layout), c.rows)
        << c.name;
  }
}

// Thirty lines exceed the 6 text rows the bordered composer allows, so the view scrolls to keep
// the cursor's line in sight.
TEST(Frame, TallPromptKeepsTheCursorRowVisible) {
  Screen screen;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + (i < 30 ? "\n" : "");
  screen.editor.restore_text(text);
  testing::expect_rows(screen.draw(32, 24), {
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "           <bold>Nimb </>demo            ",
    "   /connect to add a provider   ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    " ╭────────────────────────────╮ ",
    " │› line 25                   │ ",
    " │  line 26                   │ ",
    " │  line 27                   │ ",
    " │  line 28                   │ ",
    " │  line 29                   │ ",
    " │  line 30                   │ ",
    " ╰────────────────────────────╯ ",
    "  Enter send     idle · ctx ~?  ",
  }, "30 lines");
  ASSERT_TRUE(screen.regions.composer);
  EXPECT_EQ(screen.regions.composer->lines.size(), 6u);
  EXPECT_EQ(screen.regions.composer->lines.front().line, 24u);
  EXPECT_EQ(screen.cursor, (term::Position{11, 21}));
}

// With 12 candidates and selection 7, five rows fit above the composer. The list therefore scrolls
// to start at /cmd3 and shows the selected /cmd7 reversed on its last row.
TEST(Frame, CompletionList) {
  CompletionCandidates many;
  for (int i = 0; i < 12; ++i) many.rows.push_back({"/cmd" + std::to_string(i), "does " + std::to_string(i)});
  many.selected = 7;

  Screen roomy;
  roomy.editor.restore_text("/cmd");
  roomy.completion = many;
  testing::expect_rows(roomy.draw(40, 16), {
    "                                        ",
    "                                        ",
    "               <bold>Nimb </>demo                ",
    "   A coding agent that stays in sync    ",
    "       /connect to add a provider       ",
    "                                        ",
    "                                        ",
    "   /cmd3  does 3                        ",
    "   /cmd4  does 4                        ",
    "   /cmd5  does 5                        ",
    "   /cmd6  does 6                        ",
    " <bold reversed>› /cmd7  does 7                       </> ",
    " ╭────────────────────────────────────╮ ",
    " │› /cmd                              │ ",
    " ╰────────────────────────────────────╯ ",
    "  Enter send             idle · ctx ~?  ",
  }, "12 candidates");
  EXPECT_TRUE(roomy.regions.completion_open);
  // The list spans the inner width, 40 − 2 = 38 columns from the margin, on rows 7 to 11 just
  // above the border.
  EXPECT_EQ(roomy.regions.completion.area, term::Rect(1, 7, 38, 5));
  EXPECT_EQ(roomy.regions.completion.first_index, 3u);
  EXPECT_EQ(roomy.regions.completion.visible_rows, 5u);
  EXPECT_TRUE(roomy.regions.completion.drawn);

  // An inner height of 8 leaves U + 3 = 6 rows: no list, and the transcript keeps its 2 rows.
  Screen cramped;
  // Five draft lines make the composer tall enough that the list has no rows left.
  cramped.editor.restore_text("/cmd\n1\n2\n3\n4");
  cramped.completion = many;
  cramped.draw(40, 8);
  EXPECT_FALSE(cramped.regions.completion_open);
  // The whole region returns to its default, not only its drawn flag.
  EXPECT_EQ(cramped.regions.completion, CompletionRegion{});
  EXPECT_EQ(cramped.regions.transcript.height, 2u);
}

// Four steering and three follow-up items are queued while a prompt runs; the box shows three
// steering rows above the draft row.
TEST(Frame, QueuedRowsAndPlaceholders) {
  Screen steering;
  running_prompt(steering.state);
  for (int i = 0; i < 4; ++i) steering.state.queue.steering.push_back(queued("steer " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) steering.state.queue.follow_up.push_back(queued("later " + std::to_string(i)));
  testing::expect_rows(steering.draw(40, 16), {
    "  ⠋ Working · Esc to interrupt          ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    " ╭────────────────────────────────────╮ ",
    " │steer: steer 0                      │ ",
    " │steer: steer 1                      │ ",
    " │steer: steer 2                      │ ",
    " │› Steer Nimb, or queue a follow-up… │ ",
    " ╰────────────────────────────────────╯ ",
    "  Enter steer      working · s:4/l:3+4  ",
  }, "7 queued");
  ASSERT_TRUE(steering.regions.composer);
  // The draft row sits below the three queued rows, which take rows 10 to 12.
  EXPECT_EQ(steering.regions.composer->text_area.y, 13u);

  // A text width of 33 holds the long placeholder; 32 does not.
  for (const std::uint16_t width : {std::uint16_t{39}, std::uint16_t{38}}) {
    Screen screen;
    running_prompt(screen.state);
    const Rows rows = screen.draw(width, 10);
    const std::string expected = width == 39 ? "Steer Nimb, or queue a follow-up…" : "Steer Nimb…";
    EXPECT_NE(rows[7].find(expected), std::string::npos) << width << ": " << rows[7];
  }
  Screen idle;
  // Without a running prompt, the idle placeholder appears instead.
  EXPECT_NE(idle.draw(40, 10)[7].find("Ask Nimb anything…"), std::string::npos);
}

TEST(Frame, Notices) {
  // Puts a pending session operation on a fresh state and marks the session as not settled.
  const auto with_operation = [](SessionOperation::Value value) {
    AppState state;
    state.session_operation = SessionOperation{std::move(value)};
    state.session_settled = false;
    return state;
  };
  AppState compacting;
  compacting.start_command("compact-1", ActiveCommandKind::Compact);
  AppState cancelling;
  running_prompt(cancelling);
  cancelling.cancel_requested = true;
  AppState closed;
  closed.run_state = RunState::Closed;

  struct Case {
    std::string name;
    AppState state;
    std::string notice;
  };
  std::vector<Case> cases;
  cases.push_back({"sessions", with_operation(SessionOperation::SessionList{}), "Loading sessions…"});
  cases.push_back({"select", with_operation(SessionOperation::Select{}), "Selecting session…"});
  cases.push_back({"history", with_operation(SessionOperation::StartupHistory{}), "Loading session history…"});
  cases.push_back({"committed", with_operation(SessionOperation::CommittedSession{}), "Loading session history…"});
  cases.push_back({"rename", with_operation(SessionOperation::Rename{}), "Naming session…"});
  cases.push_back({"clone", with_operation(SessionOperation::Clone{}), "Cloning session…"});
  cases.push_back({"fork", with_operation(SessionOperation::Fork{}), "Forking session…"});
  cases.push_back({"tree", with_operation(SessionOperation::TreePage{}), "Loading session tree…"});
  cases.push_back({"navigate", with_operation(SessionOperation::Navigate{}), "Navigating session tree…"});
  cases.push_back({"unrevert", with_operation(SessionOperation::Unrevert{}), "Restoring session tree…"});
  cases.push_back({"new", with_operation(SessionOperation::NewSession{}), "Creating new session…"});
  // Compaction maps to the shared kRunningNotice text rather than to a text of its own.
  cases.push_back({"compacting", std::move(compacting), std::string(ui::kRunningNotice)});
  cases.push_back({"cancelling", std::move(cancelling), "Cancelling current prompt…"});
  cases.push_back({"closed", std::move(closed), "Nimb's backend stopped. Ctrl-C exits."});
  // composer_notice is checked on its own, apart from the drawn cases below.
  for (const Case& c : cases) EXPECT_EQ(ui::composer_notice(c.state), c.notice) << c.name;

  // An init command leaves no composer: its notice wraps into two centred rows above the status
  // bar, and with no composer region there is no cursor.
  Screen running;
  running.state.start_command("init-1", ActiveCommandKind::Init);
  testing::expect_rows(running.draw(40, 16), {
    "  ⠋ Working · Esc to interrupt          ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "     Prompt in progress. Esc/Ctrl-C     ",
    "   cancels; steering arrives in #466.   ",
    "  Esc/Ctrl-C cancels  working · ctx ~?  ",
  }, "running");
  EXPECT_FALSE(running.regions.composer);
  EXPECT_FALSE(running.cursor);
  // A closed backend also replaces the composer with a notice, and the status bar reports error.
  Screen stopped;
  stopped.state.run_state = RunState::Closed;
  testing::expect_rows(stopped.draw(40, 16), {
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "     Nimb's backend stopped. Ctrl-C     ",
    "                 exits.                 ",
    "  Enter send            error · ctx ~?  ",
  }, "closed");
}

TEST(Frame, DecisionPrompt) {
  // Builds a state with one user turn and a running prompt, then applies an approval event for
  // edit_file on a.txt.
  const auto approval = [] {
    TranscriptBuilder turn;
    turn.user("edit it");
    AppState state;
    state.transcript = turn.share();
    running_prompt(state);
    testing::apply_frame(state, testing::approval_event("edit_file", {{"path", "a.txt"}}));
    return state;
  };
  Screen alone;
  alone.state = approval();
  testing::expect_rows(alone.draw(50, 10), {
    " ╭<bold> Allow edit_file? </>────────────────── mutating ╮ ",
    " │ args: {\"path\":\"a.txt\"}                       │ ",
    " │                                              │ ",
    " │ <bold reversed>› 1  Allow once</>                              │ ",
    " │   <bold>2</>  Allow edit_file for this session        │ ",
    " │   <bold>3</>  YOLO for this project                   │ ",
    " │   <bold>4</>  Deny                                    │ ",
    " │                                              │ ",
    " │ YOLO is saved for this project. Change with… │ ",
    " ╰──────── ↑↓ select · Enter confirm · Esc deny ╯ ",
  }, "approval, inner height 10");
  // At inner height 10 the prompt fills the screen with no status bar, so no regions are reported
  // and no cursor is placed.
  EXPECT_EQ(alone.regions, FrameRegions{});
  EXPECT_FALSE(alone.cursor);
  // With one more row, the status bar comes back with the approval keys and the awaiting row shows
  // above the box. The empty row after the options and the YOLO note drop out.
  Screen stacked;
  stacked.state = approval();
  testing::expect_rows(stacked.draw(50, 11), {
    "                                                  ",
    "  ? <bold>Awaiting approval to call edit_file</>  path=a…  ",
    " ╭<bold> Allow edit_file? </>────────────────── mutating ╮ ",
    " │ args: {\"path\":\"a.txt\"}                       │ ",
    " │                                              │ ",
    " │ <bold reversed>› 1  Allow once</>                              │ ",
    " │   <bold>2</>  Allow edit_file for this session        │ ",
    " │   <bold>3</>  YOLO for this project                   │ ",
    " │   <bold>4</>  Deny                                    │ ",
    " ╰──────── ↑↓ select · Enter confirm · Esc deny ╯ ",
    "  y once · t tool · a YOLO     approval · ctx ~?  ",
  }, "approval, inner height 11");

  // A long command grows the box over the transcript; without room for all of it, its start and
  // end stay on screen.
  std::string command = "make";
  while (command.size() < 300) command += " && make step" + std::to_string(command.size());
  // This tail must survive the elision. At 14 rows the middle of the command is dropped and
  // replaced by a count of hidden characters, while its start and this end stay on screen.
  command += " && rm -rf ~/important";
  Screen grown;
  // Reuses the earlier edit_file turn, which this screen then shows as a failed call above the new
  // bash approval.
  grown.state.transcript = approval().transcript;
  running_prompt(grown.state);
  testing::apply_frame(grown.state, testing::approval_event("bash", {{"command", command}}));
  testing::expect_rows(grown.draw(50, 14), {
    "                                                  ",
    "  ✗ <bold>Failed to call edit_file</>  path=a.txt          ",
    " ╭<bold> Allow bash? </>─────────────────────── mutating ╮ ",
    " │ $ make && make step4 && make step18 && make  │ ",
    " │ step33 && make step48 && make st…(173 charac │ ",
    " │ ters hidden)…ep236 && make step252 && make s │ ",
    " │ tep268 && make step284 && rm -rf ~/important │ ",
    " │                                              │ ",
    " │ <bold reversed>› 1  Allow once</>                              │ ",
    " │   <bold>2</>  Allow bash for this session             │ ",
    " │   <bold>3</>  YOLO for this project                   │ ",
    " │   <bold>4</>  Deny                                    │ ",
    " ╰──────── ↑↓ select · Enter confirm · Esc deny ╯ ",
    "  y once · t tool · a YOLO     approval · ctx ~?  ",
  }, "long command, inner height 14");
  // At 24 rows there is room for the whole command, so no row mentions hidden characters.
  const testing::Rows roomy = grown.draw(50, 24);
  std::size_t box_rows = 0;
  for (const std::string& row : roomy) {
    // Rows inside the box are counted by their left border.
    box_rows += row.starts_with(" │") ? 1 : 0;
    EXPECT_EQ(row.find("hidden"), std::string::npos) << row;
  }
  // The whole command in 8 rows, an empty row, the 4 options, an empty row and the note.
  EXPECT_EQ(box_rows, 8 + 1 + 4 + 2) << testing::as_initializer(roomy);
}

// A colour dump first, then the cursor rules: an overlay or a browse selection each removes the
// cursor that the plain composer shows.
TEST(Frame, ColoursAndCursorRules) {
  Screen screen;
  screen.palette = testing::colour_palette();
  // A catalog entry for help; with it, the typed /help draws bold in the accent colour.
  screen.state.commands_catalog = std::make_shared<const std::vector<protocol::CommandDescriptor>>(
      std::vector<protocol::CommandDescriptor>{{"help", "Show help", "/help", {}, 0}});
  screen.editor.restore_text("/help");
  testing::expect_rows(screen.draw(30, 8), {
    "<fg=#d4d4d4 bg=#18181e>                              </>",
    "<fg=#d4d4d4 bg=#18181e>          </><fg=#81a2be bg=#18181e bold>Nimb </><fg=#a0a0a8 bg=#18181e>demo</><fg=#d4d4d4 bg=#18181e>           </>",
    "<fg=#d4d4d4 bg=#18181e>  </><fg=#a0a0a8 bg=#18181e>/connect to add a provider</><fg=#d4d4d4 bg=#18181e>  </>",
    "<fg=#d4d4d4 bg=#18181e>                              </>",
    "<fg=#d4d4d4 bg=#18181e>                              </>",
    "<fg=#d4d4d4 bg=#18181e>  </><fg=#81a2be bg=#18181e>› </><fg=#81a2be bg=#18181e bold>/help</><fg=#d4d4d4 bg=#18181e>                     </>",
    "<fg=#d4d4d4 bg=#18181e>                              </>",
    "<fg=#d4d4d4 bg=#18181e>  </><fg=#a0a0a8 bg=#18181e>Enter send</><fg=#d4d4d4 bg=#18181e>   </><fg=#a0a0a8 bg=#18181e>idle · ctx ~?</><fg=#d4d4d4 bg=#18181e>  </>",
  }, "colour");
  EXPECT_TRUE(screen.cursor);

  screen.no_overlay = false;
  screen.draw(30, 8);
  EXPECT_FALSE(screen.cursor);
  screen.no_overlay = true;
  screen.browse = 1;
  screen.draw(30, 8);
  EXPECT_FALSE(screen.cursor);
}

// Files and directories are split by each entry's kind. The context counts as complete only when
// there is a snapshot and it is not truncated.
TEST(Frame, HighlightContext) {
  auto snapshot = std::make_shared<protocol::ProjectFileSnapshot>();
  snapshot->entries = {{"src", protocol::ProjectFileKind::Directory},
                       {"src/a.cpp", protocol::ProjectFileKind::File}};
  const SlashCommandSource none{nullptr, nullptr};
  HighlightContext context = ui::build_highlight_context(nullptr, snapshot, none);
  EXPECT_EQ(context.files, (std::unordered_set<std::string>{"src/a.cpp"}));
  EXPECT_EQ(context.directories, (std::unordered_set<std::string>{"src"}));
  EXPECT_TRUE(context.complete);
  // No catalog was passed, so catalog_len is 0.
  EXPECT_EQ(context.catalog_len, 0u);
  snapshot->truncated = true;
  EXPECT_FALSE(ui::build_highlight_context(nullptr, snapshot, none).complete);
  EXPECT_FALSE(ui::build_highlight_context(nullptr, nullptr, none).complete);

  // Kept while the snapshot and catalog stay the same.
  HighlightContextCache cache;
  // The first call fills the cache. The marker inserted next shows whether later calls reuse that
  // context or build a new one.
  ui::cached_highlight_context(cache, nullptr, snapshot, none);
  cache.context->files.insert("kept");
  EXPECT_TRUE(ui::cached_highlight_context(cache, nullptr, snapshot, none).files.contains("kept"));
  // A copy with equal entries under a new pointer still forces a rebuild, so the cache compares
  // the snapshot by identity, not by contents.
  const ProjectFileList other = std::make_shared<protocol::ProjectFileSnapshot>(*snapshot);
  EXPECT_FALSE(ui::cached_highlight_context(cache, nullptr, other, none).files.contains("kept"));
}

TEST(Frame, OverlayAreasAboveTheComposer) {
  AppState idle;
  PromptEditor editor;
  ComposerLayoutCache cache;
  // Popups give no area below the minimum size, whether the width or the height falls short.
  EXPECT_EQ(ui::file_picker_area(term::Rect(0, 0, 29, 40), idle, editor, cache), std::nullopt);
  EXPECT_EQ(ui::compact_popup_area(term::Rect(0, 0, 80, 7), idle, editor, cache, 6), std::nullopt);
  // 80x30: inner 76 wide, composer 3 rows (one line and two borders), so the bottom edge is row 26.
  EXPECT_EQ(ui::file_picker_area(term::Rect(0, 0, 80, 30), idle, editor, cache), term::Rect(0, 14, 80, 12));
  // On a 200-wide screen the file picker is capped at 100 columns; its rows match the 80-wide
  // case.
  EXPECT_EQ(ui::file_picker_area(term::Rect(0, 0, 200, 30), idle, editor, cache), term::Rect(0, 14, 100, 12));
  // The compact popup gets the 6 rows it asked for, ending on row 26, and is inset by the 2-column
  // margin: 80 − 4 = 76 wide.
  EXPECT_EQ(ui::compact_popup_area(term::Rect(0, 0, 80, 30), idle, editor, cache, 6), term::Rect(2, 20, 76, 6));
  // A short screen: the popups end just above its two composer rows.
  EXPECT_EQ(ui::file_picker_area(term::Rect(0, 0, 40, 8), idle, editor, cache), term::Rect(0, 0, 40, 5));
  // Asked for 10 rows, the compact popup is cut to the 5 rows above the composer and uses the
  // 1-column margin, so it is 38 wide.
  EXPECT_EQ(ui::compact_popup_area(term::Rect(0, 0, 40, 8), idle, editor, cache, 10), term::Rect(1, 0, 38, 5));
}

}  // namespace
}  // namespace nimb::tui
