// The transcript area over the real transcript view: padding, the activity and failure lines, the
// pinned prompt, browse selection, spinners on running cards, the scrollbar and the empty states,
// as golden cells.
#include "screen/transcript_area.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "render/transcript_builder.hpp"
#include "render/transcript_rows.hpp"
#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::TranscriptBuilder;

// Every drawing input the tests vary. The defaults are a 30×8 area, browse off, no selection,
// spinner counter 0, no elapsed time and the monochrome palette. Tests copy it and change only the
// fields a case is about.
struct Frame {
  std::uint16_t width = 30;
  std::uint16_t height = 8;
  bool browse = false;
  std::optional<std::uint64_t> selection;
  // Spinner step: the goldens draw counter 0 as "⠋", 1 as "⠙", 3 as "⠸" and 12 as "⠹".
  std::uint64_t counter = 0;
  // When set, the activity line shows it through elapsed_text; when empty, no time appears, as in
  // the default frames.
  std::optional<milliseconds> elapsed;
  ResolvedPalette palette = testing::monochrome_palette();
};

Frame sized(std::uint16_t width, std::uint16_t height) {
  Frame frame;
  frame.width = width;
  frame.height = height;
  return frame;
}

// Draws into a buffer of the frame's size with a fresh layout cache, passing the buffer area twice
// and "demo" as the session label seen in the welcome. The scroll is taken by reference so a test
// can read what the draw recorded in it afterwards.
testing::Rows draw(const AppState& state, TranscriptScroll& scroll, const Frame& frame = {}) {
  term::Buffer buffer(term::Rect(0, 0, frame.width, frame.height));
  TranscriptLayoutCache cache;
  ui::draw_transcript_area(buffer, buffer.area(), buffer.area(), state, scroll, cache, frame.browse,
                           frame.selection, "demo", frame.counter, frame.elapsed, frame.palette,
                           KeyBindings::defaults(), StartupLogo::Classic);
  // Returns every row of the buffer, top to bottom, as dumped markup.
  return term::testing::dump_buffer(buffer);
}

// Uses a default scroll; the Scrollbar test shows that a draw with such a scroll follows the tail
// and carries no scrollbar.
testing::Rows draw(const AppState& state, const Frame& frame = {}) {
  TranscriptScroll scroll;
  return draw(state, scroll, frame);
}

// A state over the builder's shared transcript with no command started, so no activity line is
// drawn below it.
AppState with(const TranscriptBuilder& builder) {
  AppState state("acme", "m-large");
  state.transcript = builder.share();
  return state;
}

// Starting a prompt command is what puts the "Working" activity line below the transcript in the
// goldens.
AppState running(const TranscriptBuilder& builder) {
  AppState state = with(builder);
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  return state;
}

// Under a minute, only whole seconds show, so 59 999 ms truncates to "59s". Up to an hour, minutes
// pair with two-digit seconds. From an hour on, hours pair with two-digit minutes and the seconds
// drop: 3725 s is 1 h 2 min 5 s, so "1h 02m". Hours have no upper cap, as "100h 01m" shows.
TEST(TranscriptArea, ElapsedText) {
  const struct {
    milliseconds elapsed;
    std::string text;
  } cases[] = {
      {milliseconds(0), "0s"},    {milliseconds(59'999), "59s"},
      {seconds(60), "1m 00s"},    {seconds(75), "1m 15s"},
      {seconds(3599), "59m 59s"}, {seconds(3600), "1h 00m"},
      {seconds(3725), "1h 02m"},  {seconds(100 * 3600 + 61), "100h 01m"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::elapsed_text(c.elapsed), c.text);
  // spinner_frame(13) gives the same frame the goldens draw for counter 3.
  EXPECT_EQ(ui::spinner_frame(0), "⠋");
  EXPECT_EQ(ui::spinner_frame(13), "⠸");
}

TEST(TranscriptArea, PaddingAndActivity) {
  TranscriptBuilder turn;
  turn.user("hello");
  // An empty streaming answer followed by thinking draws the agent card with "thought" and
  // "working…". The activity line then reads "Thinking", without the interrupt hint.
  AppState thinking_state = [] {
    TranscriptBuilder b;
    b.user("hello").streaming("").thinking("hmm");
    return running(b);
  }();
  AppState compacting = with(turn);
  // A compact command on a state that never started a prompt still draws a spinner line, reading
  // "Compacting context".
  compacting.start_command("compact-1", ActiveCommandKind::Compact);
  AppState cancelled = running(turn);
  cancelled.cancel_requested = true;
  AppState deciding = running(turn);
  deciding.run_state = RunState::AwaitingApproval;
  deciding.activity = Activity::Approval;
  const AppState working = running(turn);
  const AppState settled = with(turn);

  // At 24 columns the line cannot hold "· Esc to interrupt"; the "parts dropped" golden shows that
  // hint dropped while the elapsed time stays.
  Frame narrow;
  narrow.width = 24;
  narrow.elapsed = seconds(75);
  // 3725 s renders as "1h 02m" and counter 12 as the "⠹" frame.
  Frame timed;
  timed.width = 60;
  timed.elapsed = seconds(3725);
  timed.counter = 12;

  // Top padding depends on height and state. Working at 7 rows starts at the card; at 8 rows it
  // gains a blank row and a card-coloured row above it. Approval, which draws no activity line,
  // gains that padding only at 10 rows. The activity line sits one cell in from the left, right
  // after the prompt card.
  const struct {
    std::string name;
    const AppState* state;
    Frame frame;
    testing::Rows expected;
  } cases[] = {
      {"7 rows: no padding",
       &working,
       sized(30, 7),
       {
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    " <fg=#9d9d9d>⠋ Working</><fg=#a1a1a1> · Esc to interrupt</> ",
    "                              ",
    "                              ",
    "                              ",
}},
      {"8 rows: padding and strip",
       &working,
       sized(30, 8),
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    " <fg=#9d9d9d>⠋ Working</><fg=#a1a1a1> · Esc to interrupt</> ",
    "                              ",
    "                              ",
}},
      {"approval at 8 rows: no padding",
       &deciding,
       sized(30, 8),
       {
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
}},
      {"approval at 10 rows",
       &deciding,
       sized(30, 10),
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
}},
      {"settled at 8 rows",
       &settled,
       sized(30, 8),
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "                              ",
    "                              ",
    "                              ",
}},
      {"elapsed and counter",
       &working,
       timed,
       {
    "                                                            ",
    "<fg=#d4d4d4 bg=#2e2e2e>                                                            </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                                                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                                                      </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                                                            </>",
    " <fg=#9d9d9d>⠹ Working</><fg=#a1a1a1> · 1h 02m · Esc to interrupt</>                      ",
    "                                                            ",
    "                                                            ",
}},
      {"parts dropped",
       &working,
       narrow,
       {
    "                        ",
    "<fg=#d4d4d4 bg=#2e2e2e>                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                    </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                  </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                        </>",
    " <fg=#9d9d9d>⠋ Working</><fg=#a1a1a1> · 1m 15s</>     ",
    "                        ",
    "                        ",
}},
      {"thinking",
       &thinking_state,
       sized(30, 8),
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818 bold>nimb</><fg=#d4d4d4 bg=#181818>                         </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#a1a1a1 bg=#181818>thought</><fg=#d4d4d4 bg=#181818>                      </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#a1a1a1 bg=#181818>working…</><fg=#d4d4d4 bg=#181818>                     </>",
    " <fg=#9d9d9d>⠋ Thinking</>                   ",
    "                              ",
}},
      {"compacting",
       &compacting,
       sized(30, 8),
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    " <fg=#9d9d9d>⠋ Compacting context</>         ",
    "                              ",
    "                              ",
}},
      {"cancel requested",
       &cancelled,
       timed,
       {
    "                                                            ",
    "<fg=#d4d4d4 bg=#2e2e2e>                                                            </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                                                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                                                      </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                                                            </>",
    " <fg=#9d9d9d>⠹ Working</><fg=#a1a1a1> · 1h 02m</>                                         ",
    "                                                            ",
    "                                                            ",
}},
  };
  // Each case draws at its frame's size with a fresh scroll and cache, and is compared row by row
  // under its name.
  for (const auto& c : cases) testing::expect_rows(draw(*c.state, c.frame), c.expected, c.name);

  // The same working state in colour: the card, label and spinner take palette colours while the
  // layout stays as in monochrome, and 5 s shows as "5s".
  Frame colour;
  colour.palette = testing::colour_palette();
  colour.elapsed = seconds(5);
  testing::expect_rows(draw(working, colour),
                       {
    "                              ",
    "<fg=#d4d4d4 bg=#2d2d38>                              </>",
    "<fg=#d4d4d4 bg=#2d2d38> </><fg=#81a2be bg=#2d2d38 bold>you</><fg=#d4d4d4 bg=#2d2d38>                          </>",
    "<fg=#d4d4d4 bg=#2d2d38> hello                        </>",
    "<fg=#d4d4d4 bg=#2d2d38>                              </>",
    " <fg=#81a2be>⠋ Working</><fg=#a0a0a8> · 5s</>               ",
    "                              ",
    "                              ",
},
                       "area colour");
}

// Three ways a running turn shows progress and one way a failed prompt is reported, all at 30
// columns and counter 3.
TEST(TranscriptArea, StreamingAndFailure) {
  TranscriptBuilder streaming;
  streaming.user("hello").streaming("partial answer");
  TranscriptBuilder open_call;
  open_call.user("hello");
  // A tool call started straight on the mutable transcript, with no result, draws as a card with a
  // spinner and "Running", and that golden has no activity line.
  ToolCallRequest call;
  call.call_key = "r2:c1";
  call.name = "bash";
  open_call.mut().start_tool_call(call);
  TranscriptBuilder failed;
  failed.user("hello");
  // A state that is not running but holds the last prompt error draws a failure block under the
  // transcript.
  AppState failure = with(failed);
  failure.last_prompt_error =
      "the provider refused the request because the context window is exhausted";

  // The cases own their states, so the first failure case takes a clone and the last moves the
  // original in. Streaming text draws no activity line. The error wraps at 28 columns into three
  // rows ending in "…" at both 9 and 12 rows, with a gap row above it only at 12.
  const struct {
    std::string name;
    AppState state;
    std::uint16_t height;
    testing::Rows expected;
  } cases[] = {
      {"streaming text: no activity line",
       running(streaming),
       8,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818 bold>nimb</><fg=#d4d4d4 bg=#181818>                         </>",
    "<fg=#d4d4d4 bg=#181818> partial answer               </>",
    "                              ",
}},
      {"open call: spinner on the card",
       running(open_call),
       8,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818>⠸ </><fg=#afafaf bg=#181818 bold>Running</><fg=#d4d4d4 bg=#181818>                    </>",
    "                              ",
    "                              ",
}},
      {"failure without a gap",
       failure.clone(),
       9,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    " <fg=#8d8d8d>✗ Prompt failed: the provide</> ",
    " <fg=#8d8d8d>r refused the request becaus</> ",
    " <fg=#8d8d8d>e the context window is exh…</> ",
    "                              ",
}},
      {"failure below a gap",
       std::move(failure),
       12,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> hello                        </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "                              ",
    " <fg=#8d8d8d>✗ Prompt failed: the provide</> ",
    " <fg=#8d8d8d>r refused the request becaus</> ",
    " <fg=#8d8d8d>e the context window is exh…</> ",
    "                              ",
    "                              ",
    "                              ",
}},
  };
  // Every case uses the default 30 columns; counter 3 sets the card spinner frame.
  for (const auto& c : cases) {
    Frame frame;
    frame.height = c.height;
    frame.counter = 3;
    testing::expect_rows(draw(c.state, frame), c.expected, c.name);
  }
}

// Following the tail, a turn that fits is shown alone from its prompt; a taller one shows its
// newest rows, as anything else would leave rows out between the prompt and them.
TEST(TranscriptArea, PinnedPrompt) {
  // Thirty answer lines, each followed by a blank line, so the final answer is far taller than a
  // 16-row view.
  std::string answer;
  for (int i = 1; i <= 30; ++i) answer += "line " + std::to_string(i) + "\n\n";
  TranscriptBuilder b;
  b.user("first question").assistant("old answer");
  b.user("please explain\nin detail").assistant("briefly");
  Frame frame;
  frame.height = 12;
  // At 12 rows the second turn fits, so the first turn is hidden and the view starts at "please
  // explain", with the padding above it.
  testing::expect_rows(draw(with(b), frame),
                       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> please explain               </>",
    "<fg=#d4d4d4 bg=#2e2e2e> in detail                    </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818 bold>nimb</><fg=#d4d4d4 bg=#181818>                         </>",
    "<fg=#d4d4d4 bg=#181818> briefly                      </>",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
},
                       "a turn that fits");
  b.set_text(b.last_id(), answer);
  frame.height = 16;
  testing::expect_rows(draw(with(b), frame),
                       {
    "                              ",
    "                              ",
    "<fg=#d4d4d4 bg=#181818> line 18                      </>",
    "<fg=#d4d4d4 bg=#181818> line 19                      </>",
    "<fg=#d4d4d4 bg=#181818> line 20                      </>",
    "<fg=#d4d4d4 bg=#181818> line 21                      </>",
    "<fg=#d4d4d4 bg=#181818> line 22                      </>",
    "<fg=#d4d4d4 bg=#181818> line 23                      </>",
    "<fg=#d4d4d4 bg=#181818> line 24                      </>",
    "<fg=#d4d4d4 bg=#181818> line 25                      </>",
    "<fg=#d4d4d4 bg=#181818> line 26                      </>",
    "<fg=#d4d4d4 bg=#181818> line 27                      </>",
    "<fg=#d4d4d4 bg=#181818> line 28                      </>",
    "<fg=#d4d4d4 bg=#181818> line 29                      </>",
    "<fg=#d4d4d4 bg=#181818> line 30                      </>",
    "                              ",
},
                       "a turn taller than the view");
}

// One row of a layout as the test compares it: where it stands and what it says.
struct LaidRow {
  RowAnchor anchor;
  RowKind kind = RowKind::Body;
  std::string text;

  // Rows match when their anchors name the same entry and RowAnchor::eq holds, with the same kind
  // and text; styles are not compared, since text is only the spans joined.
  bool operator==(const LaidRow& other) const {
    return anchor.entry_id == other.anchor.entry_id && RowAnchor::eq(anchor, other.anchor) &&
           kind == other.kind && text == other.text;
  }
};

// Concatenates the span texts in order and drops every style, so drawn and freshly laid rows
// compare by content.
LaidRow laid(const TranscriptRow& row) {
  LaidRow out{row.anchor, row.kind, {}};
  for (const StyledSpan& span : row.spans) out.text += span.text;
  return out;
}

// Formats rows one per line in brackets for failure output, so leading and trailing spaces stay
// visible.
std::string shown(const std::vector<LaidRow>& rows) {
  std::string out;
  for (const LaidRow& row : rows) out += "  [" + row.text + "]\n";
  return out;
}

// Every row of the transcript at `width`, laid out afresh from its first entry with the entries
// `expanded` opened.
std::vector<LaidRow> fresh_layout(const Transcript& transcript, std::uint64_t width,
                                  const std::vector<std::uint64_t>& expanded) {
  // A new cache per call, with only the given entries expanded, so no layout state carries over
  // from a drawn frame.
  TranscriptLayoutCache cache;
  for (const std::uint64_t id : expanded) cache.folds().expand_entry(id);
  std::vector<LaidRow> out;
  // Starts at the header row of the first entry, so the transcript must hold at least one entry.
  // Each layout_row call returns a row and the anchor of the next; the walk ends when no row comes
  // back or no next anchor is given.
  std::optional<RowAnchor> at = RowAnchor::header(transcript.entries().front().id);
  while (at) {
    const std::optional<CachedRow> row = transcript_view::layout_row(cache, transcript, *at, width);
    if (!row) break;
    out.push_back(laid(row->row));
    at = row->next;
  }
  return out;
}

// What the followed view draws is one slice of the whole layout, down to its last row: the newest
// turn alone from its prompt when it fits, else the newest rows, never rows with some between them
// left out. Tried at every height, as resizing does, against a layout made afresh each time.
TEST(TranscriptArea, TheFollowedViewIsOneSliceOfTheLayout) {
  // A transcript to lay out, the name used in failure messages, and the entries to expand in both
  // layouts.
  struct Shape {
    const char* name;
    TranscriptBuilder builder;
    std::vector<std::uint64_t> expanded;
  };
  std::vector<Shape> shapes;
  {
    TranscriptBuilder b;
    // A finished bash card between the prompt and the answer, so the slice can cut through a card.
    b.user("please use a tool")
        .tool(testing::finished_card("bash", ToolCardState::Completed, "make test", "ok\n"))
        .assistant("The tests pass.");
    shapes.push_back({"a prompt, a tool card and an answer", std::move(b), {}});
  }
  {
    TranscriptBuilder b;
    // Three turns whose prompts and answers each span several rows, with a list in each answer.
    for (int turn = 1; turn <= 3; ++turn) {
      b.user("question " + std::to_string(turn) + "\nwith a second line")
          .assistant("answer " + std::to_string(turn) + "\n\n- one\n- two");
    }
    shapes.push_back({"several turns", std::move(b), {}});
  }
  {
    TranscriptBuilder b;
    // Three tool cards in a row after the prompt, the shape named as an exploration group.
    b.user("where is it").tool("read").tool("grep").tool("find").assistant("Found it.");
    shapes.push_back({"an exploration group", std::move(b), {}});
  }
  {
    TranscriptBuilder b;
    b.user("run the tests")
        .tool(testing::finished_card("bash", ToolCardState::Completed, "make test",
                                     testing::numbered_lines(12, "passed ")));
    // The card id is kept so both the drawn and the fresh layout expand the same card, whose
    // twelve output lines then take part in the slice.
    const std::uint64_t card = b.last_id();
    b.assistant("All twelve pass.");
    shapes.push_back({"a card expanded", std::move(b), {card}});
  }
  for (const Shape& shape : shapes) {
    const AppState state = with(shape.builder);
    for (const std::uint16_t width : {std::uint16_t{24}, std::uint16_t{40}, std::uint16_t{100}}) {
      // The layout is taken at width minus 2, the text width the draw records in scroll.width as
      // asserted below; one whole layout per width serves every height.
      const std::vector<LaidRow> whole = fresh_layout(*state.transcript, width - 2, shape.expanded);
      // Each height from 3 to 40 draws with a new scroll, which follows the tail, and a new cache
      // holding the same expansions as the whole layout.
      for (std::uint16_t height = 3; height <= 40; ++height) {
        const std::string at = std::string(shape.name) + " at " + std::to_string(width) + "x" +
                               std::to_string(height);
        TranscriptScroll scroll;
        TranscriptLayoutCache cache;
        for (const std::uint64_t id : shape.expanded) cache.folds().expand_entry(id);
        term::Buffer buffer(term::Rect(0, 0, width, height));
        ui::draw_transcript_area(buffer, buffer.area(), buffer.area(), state, scroll, cache, false,
                                 std::nullopt, "demo", 0, std::nullopt,
                                 testing::monochrome_palette(), KeyBindings::defaults(),
                                 StartupLogo::Classic);
        ASSERT_EQ(scroll.width, width - 2u) << at;
        std::vector<LaidRow> drawn;
        // rows_on_screen reads back the rows the draw chose from the scroll and cache it left
        // behind, so it must run after draw_transcript_area.
        for (const TranscriptRow& row : ui::rows_on_screen(state, scroll, cache)) {
          drawn.push_back(laid(row));
        }
        ASSERT_FALSE(drawn.empty()) << at;
        ASSERT_LE(drawn.size(), whole.size()) << at;
        // The drawn rows must equal the layout's final drawn.size() rows; any row skipped, added
        // or out of order fails the comparison.
        const std::size_t start = whole.size() - drawn.size();
        EXPECT_EQ(drawn, std::vector<LaidRow>(whole.begin() + static_cast<std::ptrdiff_t>(start),
                                              whole.end()))
            << at << ", drawn:\n" << shown(drawn) << "the layout:\n" << shown(whole);
      }
    }
  }
}

// Spinners and a selection in one frame. The running read and the completed grep fold into
// "explored 2 files" with a spinner. The selected running bash card is drawn bold and reversed,
// and the completed bash shows "✓ Ran".
TEST(TranscriptArea, BrowseAndSpinners) {
  TranscriptBuilder b;
  b.user("look");
  b.tool("read", ToolCardState::Running).tool("grep", ToolCardState::Completed);
  b.tool("bash", ToolCardState::Running);
  const std::uint64_t bash = b.last_id();
  b.tool("bash", ToolCardState::Completed);
  const AppState state = running(b);

  Frame frame;
  frame.height = 16;
  // Counter 1 gives "⠙" on every spinner in the frame: the group, the card and the activity line
  // alike.
  frame.counter = 1;
  frame.browse = true;
  frame.selection = bash;
  testing::expect_rows(
      draw(state, frame),
      {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                          </>",
    "<fg=#d4d4d4 bg=#2e2e2e> look                         </>",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818>⠙ </><fg=#a1a1a1 bg=#181818>explored 2 files</><fg=#d4d4d4 bg=#181818>           </>",
    "<fg=#d4d4d4 bg=#181818>                              </>",
    "<fg=#d4d4d4 bg=#181818 bold reversed> </><fg=#9d9d9d bg=#181818 bold reversed>⠙ </><fg=#afafaf bg=#181818 bold reversed>Running</><fg=#d4d4d4 bg=#181818 bold reversed>                    </>",
    "<fg=#d4d4d4 bg=#181818>                              </>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#c4c4c4 bg=#181818>✓ </><fg=#afafaf bg=#181818 bold>Ran</><fg=#d4d4d4 bg=#181818>                        </>",
    "                              ",
    " <fg=#9d9d9d>⠙ Working</><fg=#a1a1a1> · Esc to interrupt</> ",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
},
      "browse monochrome");
  // In colour, the selection fills the card's row with a single highlight span instead of
  // reversing each span, and the check mark and label take palette colours.
  frame.palette = testing::colour_palette();
  testing::expect_rows(
      draw(state, frame),
      {
    "                              ",
    "<fg=#d4d4d4 bg=#2d2d38>                              </>",
    "<fg=#d4d4d4 bg=#2d2d38> </><fg=#81a2be bg=#2d2d38 bold>you</><fg=#d4d4d4 bg=#2d2d38>                          </>",
    "<fg=#d4d4d4 bg=#2d2d38> look                         </>",
    "<fg=#d4d4d4 bg=#2d2d38>                              </>",
    "<fg=#d4d4d4 bg=#18181e> </><fg=#81a2be bg=#18181e>⠙ </><fg=#a0a0a8 bg=#18181e>explored 2 files</><fg=#d4d4d4 bg=#18181e>           </>",
    "<fg=#d4d4d4 bg=#18181e>                              </>",
    "<fg=#18181e bg=#81a2be bold> ⠙ Running                    </>",
    "<fg=#d4d4d4 bg=#18181e>                              </>",
    "<fg=#d4d4d4 bg=#18181e> </><fg=#c5cd78 bg=#18181e>✓ </><fg=#8abeb7 bg=#18181e bold>Ran</><fg=#d4d4d4 bg=#18181e>                        </>",
    "                              ",
    " <fg=#81a2be>⠙ Working</><fg=#a0a0a8> · Esc to interrupt</> ",
    "                              ",
    "                              ",
    "                              ",
    "                              ",
},
      "browse colour");
}

// Twelve turns make 24 entries, far more than fit in 8 rows.
TEST(TranscriptArea, Scrollbar) {
  TranscriptBuilder b;
  for (int i = 0; i < 12; ++i) b.user("question " + std::to_string(i)).assistant("answer");
  const AppState state = with(b);
  const struct {
    std::string name;
    std::size_t top_entry;
    testing::Rows expected;
  } cases[] = {
      {"at the top",
       0,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                         </><fg=#9d9d9d bg=#181818>┃</>",
    "<fg=#d4d4d4 bg=#2e2e2e> question 0                  </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#2e2e2e>                             </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818 bold>nimb</><fg=#d4d4d4 bg=#181818>                        </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#181818> answer                      </><fg=#a1a1a1 bg=#181818>│</>",
    "                              ",
}},
      {"in the middle",
       10,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                         </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#2e2e2e> question 5                  </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#2e2e2e>                             </><fg=#9d9d9d bg=#181818>┃</>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818 bold>nimb</><fg=#d4d4d4 bg=#181818>                        </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#181818> answer                      </><fg=#a1a1a1 bg=#181818>│</>",
    "                              ",
}},
      {"bottom visible",
       22,
       {
    "                              ",
    "<fg=#d4d4d4 bg=#2e2e2e>                              </>",
    "<fg=#d4d4d4 bg=#2e2e2e> </><fg=#9d9d9d bg=#2e2e2e bold>you</><fg=#d4d4d4 bg=#2e2e2e>                         </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#2e2e2e> question 11                 </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#2e2e2e>                             </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#181818> </><fg=#9d9d9d bg=#181818 bold>nimb</><fg=#d4d4d4 bg=#181818>                        </><fg=#a1a1a1 bg=#181818>│</>",
    "<fg=#d4d4d4 bg=#181818> answer                      </><fg=#9d9d9d bg=#181818>┃</>",
    "                              ",
}},
  };
  // Each case pins the top of the view to an entry's header with follow_tail off. Entries
  // alternate prompt and answer, so index 10 is "question 5" and 22 is "question 11". A scrollbar
  // then takes the last column, and its "┃" thumb moves down as the top entry does.
  for (const auto& c : cases) {
    TranscriptScroll scroll;
    scroll.follow_tail = false;
    scroll.anchor = RowAnchor::header(b.ids()[c.top_entry]);
    testing::expect_rows(draw(state, scroll), c.expected, c.name);
  }
  // Following the tail draws no scrollbar at all, and the draw records 28 text columns, 5 rows and
  // generation 1 in the scroll.
  TranscriptScroll following;
  const testing::Rows tail = draw(state, following);
  for (const std::string& row : tail) {
    EXPECT_EQ(row.find("│"), std::string::npos);
    EXPECT_EQ(row.find("┃"), std::string::npos);
  }
  EXPECT_EQ(following.width, 28u);
  EXPECT_EQ(following.height, 5u);
  EXPECT_EQ(following.generation, 1u);
}

// An empty transcript draws one of three screens. Idle gives the welcome, centred, with the "demo"
// label passed to draw. A pending stats request gives a refreshing note cut off at the width, with
// the model label below it. A session that is not settled leaves the area empty.
TEST(TranscriptArea, EmptyStates) {
  const AppState idle = with(TranscriptBuilder());
  AppState refreshing = with(TranscriptBuilder());
  refreshing.stats_request = StatsRequest{};
  AppState blocked = with(TranscriptBuilder());
  blocked.session_settled = false;
  Frame frame;
  frame.width = 40;
  frame.height = 12;
  testing::expect_rows(
      draw(idle, frame),
      {
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "               <fg=#9d9d9d bold>Nimb </><fg=#a1a1a1>demo</>                ",
    " <fg=#d4d4d4>  A coding agent that stays in sync</>    ",
    " <fg=#a1a1a1>   Type a prompt or / for commands.</>    ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
},
      "welcome");
  testing::expect_rows(draw(refreshing, frame),
                       {
    " <fg=#a1a1a1>Refreshing context… You can keep editi</> ",
    "                                        ",
    " <fg=#a1a1a1>acme/m-large</>                           ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
    "                                        ",
},
                       "refreshing");
  testing::expect_rows(draw(blocked, frame),
                       {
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
},
                       "blocked");
}

}  // namespace
}  // namespace nimb::tui
// clang-format on
