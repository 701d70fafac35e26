// The status line: its helpers, and the drawn row as golden cells in each hint state at the three
// width classes, in colour and under NO_COLOR.
#include "screen/status_line.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

using Rows = std::vector<std::string>;

// Builds a queue entry with only its text set and every other field empty or zero. The goldens
// show the queues only by their sizes, the 2 and 3 in "s:2/l:3", never by these texts.
QueueItem item(std::string text) { return {std::nullopt, std::move(text), std::nullopt, 0}; }

// The baseline every golden case starts from: provider "acme", model "m-large", a named session
// and one user prompt. With mode_known set, the goldens carry the "build" item, which states built
// straight from the constructor lack. With the prompt in the transcript they carry "F6 browse",
// where those states show "Ctrl+R history" instead.
AppState idle_state() {
  AppState state("acme", "m-large");
  state.mode_known = true;
  // The session name "demo" is what the right side shows; the blank_name case blanks it to show
  // the path taking its place.
  state.session = SessionRef{"s1", "/work/demo.jsonl", std::string("demo")};
  state.transcript->push_user_prompt("hello");
  return state;
}

// Starting a prompt command puts the row in its working state. The left hints switch to steering
// keys, and the right side gains "working" in the activity colour, followed by the sizes of the
// two and three queued items set here.
AppState steering_state() {
  AppState state = idle_state();
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  state.queue.steering = {item("a"), item("b")};
  state.queue.follow_up = {item("c"), item("d"), item("e")};
  return state;
}

// Draws the status line into a one-row buffer exactly width cells wide, with the default key
// bindings, and returns that single row as dumped markup. Without arguments it draws no message,
// the colour palette and no scroll flags.
std::string draw(const AppState& state, std::uint16_t width,
                 const std::optional<std::string>& status = std::nullopt,
                 const ResolvedPalette& palette = testing::colour_palette(),
                 ScrollFlags scroll = {}) {
  term::Buffer buffer(term::Rect(0, 0, width, 1));
  ui::draw_status_line(buffer, width, buffer.area(), state, status, scroll, palette,
                       KeyBindings::defaults());
  return term::testing::dump_buffer(buffer).front();
}

TEST(StatusLine, Helpers) {
  // "ab" and "cd" joined by " · " fill exactly seven cells. Adding " · efgh" would reach fourteen,
  // so the join stops there. The empty part between them adds no separator.
  EXPECT_EQ(ui::join_fitting({"ab", "", "cd", "efgh", "i"}, 7), "ab · cd");
  // A first part wider than the limit yields an empty string rather than a cut-off one: "abcdefgh"
  // is eight cells against seven.
  EXPECT_EQ(ui::join_fitting({"abcdefgh", "i"}, 7), "");
  EXPECT_EQ(ui::join_fitting({}, 7), "");

  const KeyBindings bindings = KeyBindings::defaults();
  EXPECT_EQ(ui::primary_chord_label(bindings, BindingAction::PromptSubmit), "Enter");
  // browse_hint returns the browse key label only when its flag is true and an empty string
  // otherwise, which join_fitting then skips as an empty part.
  EXPECT_EQ(ui::browse_hint(true, bindings), "F6 browse");
  EXPECT_EQ(ui::browse_hint(false, bindings), "");
  // Binding the history action to an empty list leaves it without a chord, and the label falls
  // back to "Unbound" instead of an empty string.
  auto unbound = KeyBindings::from_json(R"({"history.open": []})");
  ASSERT_TRUE(unbound.has_value());
  EXPECT_EQ(ui::primary_chord_label(*unbound, BindingAction::HistoryOpen), "Unbound");
}

TEST(StatusLine, ActivityLabels) {
  // A default state reads "idle"; each run_state then maps to its own label, set in turn on the
  // same object.
  AppState state;
  EXPECT_EQ(ui::activity_label(state), "idle");
  state.run_state = RunState::Closed;
  EXPECT_EQ(ui::activity_label(state), "error");
  state.run_state = RunState::AwaitingTrust;
  EXPECT_EQ(ui::activity_label(state), "trust");
  state.run_state = RunState::AwaitingApproval;
  EXPECT_EQ(ui::activity_label(state), "approval");
  state.run_state = RunState::Running;
  EXPECT_EQ(ui::activity_label(state), "working");
  // While running, a compacting activity replaces "working", and the pending mode_request below
  // then replaces "compacting", so these later fields win over the run state.
  state.activity = Activity::Compacting;
  EXPECT_EQ(ui::activity_label(state), "compacting");
  state.mode_request = ModeRequest{};
  EXPECT_EQ(ui::activity_label(state), "configuring");
}

TEST(StatusLine, ModelLabel) {
  // No provider gives no label at all, and a provider alone is shown without a slash.
  EXPECT_EQ(ui::model_label(AppState()), std::nullopt);
  EXPECT_EQ(ui::model_label(AppState("acme")), "acme");
  AppState state("acme", "m-large", "high");
  EXPECT_EQ(ui::model_label(state), "acme/m-large · high");
  // An empty catalog whose selection names an effective model overrides the constructed model. The
  // refetch flag then appends the suffix that marks the label as last confirmed.
  state.model_catalog = protocol::ModelCatalogSnapshot{};
  state.model_catalog->selection.effective_model = "m-large-2";
  state.model_catalog_refetch = true;
  EXPECT_EQ(ui::model_label(state),
            "acme/m-large-2 · high (last confirmed; selection unavailable)");
}

// Each case is drawn with the colour palette, then under NO_COLOR.
TEST(StatusLine, GoldenRows) {
  const AppState idle = idle_state();
  const AppState steering = steering_state();
  // Cancelling a steering run collapses the left side to "Ctrl+G help", while the right side keeps
  // "working" and the queue sizes.
  AppState cancelled = steering_state();
  cancelled.cancel_requested = true;
  // Sets both the run state and the activity to approval. The left side then lists the approval
  // keys, and the label takes the approval colour in place of the working one.
  AppState approval = idle_state();
  approval.start_command("prompt-1", ActiveCommandKind::Prompt);
  approval.run_state = RunState::AwaitingApproval;
  approval.activity = Activity::Approval;
  AppState configuring = steering_state();
  // Used only in "label does not fit 79": with a message on a configuring state at that width, the
  // row keeps the message and drops the whole right side.
  configuring.mode_request = ModeRequest{};
  AppState blank_name = idle_state();
  // A name of only spaces counts as blank, and the goldens show the session path in its place.
  blank_name.session->name = "  ";
  // The model name holds U+202E; the golden rows expect that character drawn as the replacement
  // mark rather than passed through.
  const AppState unsafe_model("acme", "m\u202Eevil", "low");
  // With refetch set and no catalog, the label still carries the unavailable suffix; this case is
  // drawn at 160 columns so the long label is shown whole.
  AppState unavailable("acme", "m-large", "high");
  unavailable.model_catalog_refetch = true;

  // Across 79, 100 and 120 columns the right side sheds its last items first. The model label is
  // gone at 79 and, while steering, so is the session name. The left side gains "@ files" only at
  // 120. A message replaces the left hints and only its first line is drawn; at 79 columns, beside
  // a message, the right side keeps only "working".
  const struct {
    std::string name;
    const AppState* state;
    std::uint16_t width;
    std::optional<std::string> status;
    testing::Rows expected;  // colour, then monochrome
  } cases[] = {
      {"idle 79",
       &idle,
       79,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter send · / commands · Ctrl+G help · F6 browse</>  <fg=#a0a0a8>idle · build · ctx ~? · demo</>",
    "<fg=#a1a1a1>Enter send · / commands · Ctrl+G help · F6 browse</>  <fg=#a1a1a1>idle · build · ctx ~? · demo</>",
}},
      {"idle 100",
       &idle,
       100,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter send · / commands · Ctrl+G help · F6 browse</>        <fg=#a0a0a8>idle · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#a1a1a1>Enter send · / commands · Ctrl+G help · F6 browse</>        <fg=#a1a1a1>idle · build · ctx ~? · demo · acme/m-large</>",
}},
      {"idle 120",
       &idle,
       120,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter send · / commands · Ctrl+G help · F6 browse · @ files</>                  <fg=#a0a0a8>idle · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#a1a1a1>Enter send · / commands · Ctrl+G help · F6 browse · @ files</>                  <fg=#a1a1a1>idle · build · ctx ~? · demo · acme/m-large</>",
}},
      {"steering 79",
       &steering,
       79,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter steer · Alt+Enter later</>              <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~?</>",
    "<fg=#a1a1a1>Enter steer · Alt+Enter later</>              <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~?</>",
}},
      {"steering 100",
       &steering,
       100,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter steer · Alt+Enter later · Esc/Ctrl-C cancels</>       <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~? · demo</>",
    "<fg=#a1a1a1>Enter steer · Alt+Enter later · Esc/Ctrl-C cancels</>       <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~? · demo</>",
}},
      {"steering 120",
       &steering,
       120,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter steer · Alt+Enter later · Esc/Ctrl-C cancels</>            <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#a1a1a1>Enter steer · Alt+Enter later · Esc/Ctrl-C cancels</>            <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~? · demo · acme/m-large</>",
}},
      {"cancelled 79",
       &cancelled,
       79,
       std::nullopt,
       {
    "<fg=#a0a0a8>Ctrl+G help</>                                <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~?</>",
    "<fg=#a1a1a1>Ctrl+G help</>                                <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~?</>",
}},
      {"cancelled 100",
       &cancelled,
       100,
       std::nullopt,
       {
    "<fg=#a0a0a8>Ctrl+G help</>                                              <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~? · demo</>",
    "<fg=#a1a1a1>Ctrl+G help</>                                              <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~? · demo</>",
}},
      {"cancelled 120",
       &cancelled,
       120,
       std::nullopt,
       {
    "<fg=#a0a0a8>Ctrl+G help</>                                                   <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#a1a1a1>Ctrl+G help</>                                                   <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~? · demo · acme/m-large</>",
}},
      {"approval 79",
       &approval,
       79,
       std::nullopt,
       {
    "<fg=#a0a0a8>y once · t tool · a YOLO · n deny</>              <fg=#f0c674>approval</><fg=#a0a0a8> · build · ctx ~? · demo</>",
    "<fg=#a1a1a1>y once · t tool · a YOLO · n deny</>              <fg=#c9c9c9>approval</><fg=#a1a1a1> · build · ctx ~? · demo</>",
}},
      {"approval 100",
       &approval,
       100,
       std::nullopt,
       {
    "<fg=#a0a0a8>y once · t tool · a YOLO · n deny · Ctrl+G help</>      <fg=#f0c674>approval</><fg=#a0a0a8> · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#a1a1a1>y once · t tool · a YOLO · n deny · Ctrl+G help</>      <fg=#c9c9c9>approval</><fg=#a1a1a1> · build · ctx ~? · demo · acme/m-large</>",
}},
      {"approval 120",
       &approval,
       120,
       std::nullopt,
       {
    "<fg=#a0a0a8>y once · t tool · a YOLO · n deny · Ctrl+G help</>                          <fg=#f0c674>approval</><fg=#a0a0a8> · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#a1a1a1>y once · t tool · a YOLO · n deny · Ctrl+G help</>                          <fg=#c9c9c9>approval</><fg=#a1a1a1> · build · ctx ~? · demo · acme/m-large</>",
}},
      {"message idle 79",
       &idle,
       79,
       "Saved.",
       {
    "<fg=#f0c674>Saved.</>                                                                         ",
    "<fg=#c9c9c9>Saved.</>                                                                         ",
}},
      {"message working 79",
       &steering,
       79,
       "Queued.\nsecond line",
       {
    "<fg=#f0c674>Queued.</>                                                                 <fg=#81a2be>working</>",
    "<fg=#c9c9c9>Queued.</>                                                                 <fg=#9d9d9d>working</>",
}},
      {"message working 100",
       &steering,
       100,
       "Queued.\nsecond line",
       {
    "<fg=#f0c674>Queued.</>                                                  <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~? · demo</>",
    "<fg=#c9c9c9>Queued.</>                                                  <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~? · demo</>",
}},
      {"message working 120",
       &steering,
       120,
       "Queued.\nsecond line",
       {
    "<fg=#f0c674>Queued.</>                                                       <fg=#81a2be>working</><fg=#a0a0a8> · s:2/l:3+2 · build · ctx ~? · demo · acme/m-large</>",
    "<fg=#c9c9c9>Queued.</>                                                       <fg=#9d9d9d>working</><fg=#a1a1a1> · s:2/l:3+2 · build · ctx ~? · demo · acme/m-large</>",
}},
      {"label does not fit 79",
       &configuring,
       79,
       "Saved.",
       {
    "<fg=#f0c674>Saved.</>                                                                         ",
    "<fg=#c9c9c9>Saved.</>                                                                         ",
}},
      {"blank session name 100",
       &blank_name,
       100,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter send · / commands · Ctrl+G help · F6 browse</>           <fg=#a0a0a8>idle · build · ctx ~? · /work/demo.jsonl</>",
    "<fg=#a1a1a1>Enter send · / commands · Ctrl+G help · F6 browse</>           <fg=#a1a1a1>idle · build · ctx ~? · /work/demo.jsonl</>",
}},
      {"unsafe model 120",
       &unsafe_model,
       120,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter send · / commands · Ctrl+G help · @ files · Ctrl+R history</>                       <fg=#a0a0a8>idle · ctx ~? · acme/m�evil · low</>",
    "<fg=#a1a1a1>Enter send · / commands · Ctrl+G help · @ files · Ctrl+R history</>                       <fg=#a1a1a1>idle · ctx ~? · acme/m�evil · low</>",
}},
      {"unavailable model 160",
       &unavailable,
       160,
       std::nullopt,
       {
    "<fg=#a0a0a8>Enter send · / commands · Ctrl+G help · @ files · Ctrl+R history</>                     <fg=#a0a0a8>idle · ctx ~? · acme/m-large · high (last confirmed; selection unavailable)</>",
    "<fg=#a1a1a1>Enter send · / commands · Ctrl+G help · @ files · Ctrl+R history</>                     <fg=#a1a1a1>idle · ctx ~? · acme/m-large · high (last confirmed; selection unavailable)</>",
}},
  };
  // Each case is drawn twice, once per palette, and the pair is checked against the two expected
  // rows under the case name, so a failure tells which case and which palette broke.
  for (const auto& c : cases) {
    const testing::Rows drawn{draw(*c.state, c.width, c.status),
                              draw(*c.state, c.width, c.status, testing::monochrome_palette())};
    testing::expect_rows(drawn, c.expected, c.name);
  }
}

TEST(StatusLine, ScrollIndicator) {
  const struct {
    ScrollFlags scroll;
    bool newer_history;
    std::string item;  // empty: no indicator
  } cases[] = {
      {{true, false}, true, "more ↓"},
      {{false, true}, true, "new ↓"},
      {{false, false}, true, "scrolled"},
      {{true, false}, false, ""},
  };
  // With newer history pending, the first flag gives "more ↓", the second "new ↓", and neither
  // gives "scrolled". The last case shows that the first flag alone draws nothing once no newer
  // history is pending.
  for (const auto& c : cases) {
    AppState state = idle_state();
    state.history.newer_history = c.newer_history;
    // Width 200 leaves room for every right-side item, so the indicator, when shown, comes last,
    // after the model label.
    const std::string row = draw(state, 200, std::nullopt, testing::monochrome_palette(), c.scroll);
    // The tail is cut at the last "m-large", the model label, so everything after it must be the
    // indicator and the span's closing tag; an empty item expects the span to close right after
    // the label.
    const std::string tail = row.substr(row.rfind("m-large"));
    EXPECT_EQ(tail, c.item.empty() ? "m-large</>" : "m-large · " + c.item + "</>") << c.item;
  }
}

}  // namespace
}  // namespace nimb::tui
// clang-format on
