// The transcript view driven by the controller: scrolls that run past the loaded history ask for a
// page and finish when it arrives, and browse mode over the foldable rows with the detail viewer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "render/transcript_builder.hpp"

namespace nimb::tui {
namespace {

using testing::detail_card;
using testing::detail_row;
using testing::live_call;
using testing::live_result;
using testing::make_app;
using testing::numbered_lines;
using testing::RecordingWriter;
using testing::tool_detail_of;
using testing::TranscriptBuilder;

constexpr std::uint64_t kLimit = 1U << 20;
// The browse binding.
const term::KeyEvent kBrowseKey{term::KeyCode::function(6)};

term::KeyEvent key(term::Key code, term::KeyModifiers modifiers = term::KeyModifiers::None) {
  return term::KeyEvent{term::KeyCode::of(code), modifiers};
}

struct Viewer {
  App app = make_app();
  RecordingWriter writer;
  TranscriptBuilder b;

  void show(std::uint64_t width, std::uint64_t height) {
    app.state.transcript = b.share();
    app.scroll.width = width;
    app.scroll.height = height;
  }
  void scroll_directly(ScrollKind kind, std::int32_t lines = 0) {
    transcript_view::scroll(app.scroll, kind, lines, *app.state.transcript, app.layout_cache,
                            false);
  }
  bool scroll(ScrollKind kind, std::int32_t lines = 0) {
    app.connect(CommandSink(writer.writer(), kLimit));
    auto done = app.scroll_transcript({kind, lines});
    EXPECT_TRUE(done.has_value());
    return done.value_or(false);
  }
  // A key as the App routes it: to the selection while browsing, to the detail view while that
  // is open.
  void press(term::KeyEvent k) {
    app.connect(CommandSink(writer.writer(), kLimit));
    auto done = app.handle_key(InputEvent{InputEvent::Key{k}}, Instant{});
    ASSERT_TRUE(done.has_value());
  }
  void select(std::uint64_t entry_id) { app.browser.select(entry_id); }
  std::vector<std::uint64_t> rows_in_view() {
    return TranscriptBrowser::rows_in_view(testing::browse_context(app));
  }
  std::vector<std::string> sent() { return writer.types(); }
  // An older page arrives: one entry of `lines` lines goes in front of the transcript.
  std::uint64_t older_page_arrives(int lines) {
    Transcript page;
    page.push_entry(EntryRole::User, numbered_lines(lines, "old "), std::nullopt,
                    SettleState::Settled);
    Transcript& transcript = Transcript::make_mut(app.state.transcript);
    EXPECT_TRUE(transcript.insert_history_entries(page, 0));
    app.state.history_request.reset();
    app.browser.resume(HistoryPageDirection::Older, testing::browse_context(app));
    return transcript.entries().front().id;
  }
};

TEST(TranscriptNavigation, LineUpAtTheTopAsksOnePageAndResumesByThatRow) {
  Viewer v;
  v.b.user(numbered_lines(10));
  v.show(20, 4);
  v.app.state.history.before_cursor = "page-1";
  v.scroll_directly(ScrollKind::Home);

  v.scroll(ScrollKind::Lines, -1);
  EXPECT_EQ(v.sent(), (std::vector<std::string>{"get_messages"}));
  ASSERT_TRUE(v.app.browser.pending_scroll());
  EXPECT_EQ(*v.app.browser.pending_scroll(),
            (PendingHistoryScroll{PendingHistoryScroll::Mode::Rows, 1, v.app.scroll.generation,
                                  true, false}));

  const std::uint64_t older = v.older_page_arrives(3);
  ASSERT_TRUE(v.app.scroll.anchor);
  EXPECT_EQ(v.app.scroll.anchor->entry_id, older);
  EXPECT_FALSE(v.app.browser.pending_scroll());
}

TEST(TranscriptNavigation, QuickPagesAddUpAndAManualScrollCancels) {
  Viewer v;
  v.b.user(numbered_lines(30));
  v.show(20, 5);
  v.app.state.history.before_cursor = "page-1";
  v.scroll_directly(ScrollKind::Home);

  for (int i = 0; i < 3; ++i) v.scroll(ScrollKind::PageUp);
  // One request while the first is pending; the shortfalls of all three wait for it.
  EXPECT_EQ(v.sent().size(), 1U);
  ASSERT_TRUE(v.app.browser.pending_scroll());
  EXPECT_EQ(v.app.browser.pending_scroll()->rows, 12U);

  // A scroll elsewhere (a wheel on the view) moves the generation: the page no longer scrolls.
  v.scroll_directly(ScrollKind::Lines, 1);
  const auto before = v.app.scroll.anchor;
  v.older_page_arrives(3);
  EXPECT_EQ(v.app.scroll.anchor->entry_id, before->entry_id);
  EXPECT_FALSE(v.app.browser.pending_scroll());
}

TEST(TranscriptNavigation, HomeGoesToTheNewTopAndTailAsksForNewerHistory) {
  Viewer v;
  v.b.user(numbered_lines(10));
  v.show(20, 4);
  v.app.state.history.before_cursor = "page-1";
  v.scroll(ScrollKind::Home);
  EXPECT_EQ(v.sent(), (std::vector<std::string>{"get_messages"}));
  ASSERT_TRUE(v.app.browser.pending_scroll());
  EXPECT_EQ(v.app.browser.pending_scroll()->mode, PendingHistoryScroll::Mode::Top);
  const std::uint64_t older = v.older_page_arrives(8);
  EXPECT_EQ(v.app.scroll.anchor->entry_id, older);
  EXPECT_EQ(v.app.scroll.anchor->kind, RowAnchorKind::Header);

  // Without newer history Tail only follows; with it, it asks for the newer page.
  v.scroll(ScrollKind::Tail);
  EXPECT_TRUE(v.sent().empty());
  EXPECT_TRUE(v.app.scroll.follow_tail);
  v.app.state.history.newer_history = true;
  v.scroll(ScrollKind::Tail);
  EXPECT_EQ(v.sent(), (std::vector<std::string>{"get_messages"}));
}

TEST(TranscriptNavigation, ARefusedRequestDropsTheContinuation) {
  Viewer v;
  v.b.user(numbered_lines(10));
  v.show(20, 4);
  v.app.state.history.before_cursor = std::string(400, 'c');
  v.scroll_directly(ScrollKind::Home);
  v.app.connect(CommandSink(v.writer.writer(), 200));
  auto done = v.app.scroll_transcript({ScrollKind::PageUp, 0});
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(v.sent().empty());
  EXPECT_FALSE(v.app.browser.pending_scroll());
  ASSERT_TRUE(v.app.status);
  EXPECT_TRUE(v.app.status->starts_with("Esc/Ctrl-C again exits. Skipped history request: its "))
      << *v.app.status;
}

// A diff card with a retained detail, a collapsed group of two exploration cards and a card
// without any detail.
struct Browsing : Viewer {
  std::uint64_t edit = 0;
  std::uint64_t read = 0;
  std::uint64_t grep = 0;
  std::uint64_t bash = 0;

  Browsing() {
    b.user("look around");
    b.tool(detail_card("edit", "a.txt",
                       tool_detail_of(ToolDetailKind::ModifiedFile, "a.txt", "+1",
                                      {detail_row(DetailRowKind::Addition, {}, 1, "new")})));
    edit = b.last_id();
    b.tool("read");
    read = b.last_id();
    b.tool("grep");
    grep = b.last_id();
    b.tool("bash");
    bash = b.last_id();
    show(60, 30);
  }
};

TEST(TranscriptBrowse, EntersAndStepsWithWrapping) {
  Browsing v;
  EXPECT_EQ(v.rows_in_view(), (std::vector<std::uint64_t>{v.edit, v.read, v.bash}));
  v.press(kBrowseKey);
  EXPECT_EQ(v.app.browser.selection(), v.bash);
  EXPECT_EQ(v.app.status,
            "Browse: Tab select · Right expand · Left collapse · Enter details · Esc prompt");
  v.press(key(term::Key::Tab));
  EXPECT_EQ(v.app.browser.selection(), v.edit);
  v.press(key(term::Key::BackTab, term::KeyModifiers::Shift));
  EXPECT_EQ(v.app.browser.selection(), v.bash);
  v.press(kBrowseKey);  // the browse binding again steps on
  EXPECT_EQ(v.app.browser.selection(), v.edit);
  v.press(key(term::Key::Esc));
  EXPECT_FALSE(v.app.browser.selection());
  EXPECT_FALSE(v.app.status);

  Viewer empty;
  empty.b.user("nothing to fold");
  empty.show(60, 10);
  empty.press(kBrowseKey);
  EXPECT_FALSE(empty.app.browser.selection());
  EXPECT_EQ(empty.app.status, "No foldable transcript row is in view.");
}

TEST(TranscriptBrowse, ExpandCollapseAndDetails) {
  Browsing v;
  // Right on the second card of a collapsed group opens the group and selects its first card.
  v.select(v.grep);
  const std::uint64_t epoch = v.app.layout_cache.folds().generation();
  v.press(key(term::Key::Right));
  EXPECT_TRUE(v.app.layout_cache.folds().expanded_groups().contains(v.read));
  EXPECT_EQ(v.app.browser.selection(), v.read);
  EXPECT_GT(v.app.layout_cache.folds().generation(), epoch);
  v.press(key(term::Key::Left));
  EXPECT_FALSE(v.app.layout_cache.folds().expanded_groups().contains(v.read));

  // Enter on a card without any detail expands it.
  v.select(v.bash);
  v.press(key(term::Key::Enter));
  EXPECT_TRUE(v.app.layout_cache.folds().expanded_entries().contains(v.bash));
  EXPECT_FALSE(v.app.overlays.contains<DetailView>());
  v.press(key(term::Key::Left));
  EXPECT_FALSE(v.app.layout_cache.folds().expanded_entries().contains(v.bash));

  // Enter on a card with a retained detail opens it.
  v.select(v.edit);
  v.press(term::KeyEvent{term::KeyCode::character(U' ')});
  ASSERT_TRUE(v.app.overlays.contains<DetailView>());
  EXPECT_EQ(v.app.overlays.get<DetailView>().open_entry(), v.edit);
  EXPECT_FALSE(v.app.status);
  v.press(key(term::Key::Down));
  EXPECT_TRUE(v.app.overlays.contains<DetailView>());
  v.press(key(term::Key::Esc));
  EXPECT_FALSE(v.app.overlays.contains<DetailView>());
}

TEST(TranscriptBrowse, AVanishedDetailClosesTheViewer) {
  Browsing v;
  v.select(v.edit);
  v.press(key(term::Key::Enter));
  ASSERT_TRUE(v.app.overlays.contains<DetailView>());
  std::get<ToolCard>(Transcript::make_mut(v.app.state.transcript).entry_mut(v.edit).body).detail =
      std::monostate{};
  v.press(key(term::Key::PageDown));
  EXPECT_FALSE(v.app.overlays.contains<DetailView>());
  EXPECT_FALSE(v.app.browser.selection());
  EXPECT_EQ(v.app.status, "Retained detail is no longer available.");
}

// A card without retained detail stays selected while its exact detail is asked for, so that the
// reply opens the viewer.
TEST(TranscriptBrowse, TheSelectionWaitsForItsExactDetail) {
  Browsing v;
  v.select(v.bash);
  v.app.state.history_request = HistoryRequest{
      HistoryRequest::ExactDetail{"m-bash", v.bash}, "get_messages-1", false, {}, {}};
  v.app.connect(CommandSink(v.writer.writer(), kLimit));
  ASSERT_TRUE(v.app.apply_action(Action::Event{ClientEvent{ClientEvent::Other{"agent.idle"}}}));
  EXPECT_EQ(v.app.browser.selection(), v.bash);

  v.app.state.history_request.reset();
  v.app.state.history.exact_detail =
      RetainedExactDetail{tool_detail_of(ToolDetailKind::Read, "bash", "",
                                         {detail_row(DetailRowKind::Context, {}, 1, "x")}),
                          v.bash};
  v.app.connect(CommandSink(v.writer.writer(), kLimit));
  ASSERT_TRUE(
      testing::internals(v.app).run_effects(Effects{Effect{Effect::OpenExactDetail{v.bash}}}));
  EXPECT_EQ(v.app.overlays.get<DetailView>().open_entry(), v.bash);
}

TEST(TranscriptBrowse, SelectionFollowsTheView) {
  Browsing v;
  // A selection that left the view moves to the last foldable row in view.
  v.select(9999);
  v.app.keep_browse_selection_in_view();
  EXPECT_EQ(v.app.browser.selection(), v.bash);
  EXPECT_EQ(v.app.status,
            "Browse: Tab select · Right expand · Left collapse · Enter details · Esc prompt");

  // Not while the detail viewer shows it.
  v.select(v.edit);
  v.press(key(term::Key::Enter));
  ASSERT_TRUE(v.app.overlays.contains<DetailView>());
  v.select(9999);
  v.app.keep_browse_selection_in_view();
  EXPECT_EQ(v.app.browser.selection(), 9999U);

  // Nothing foldable in view ends browsing.
  Viewer plain;
  plain.b.user("nothing to fold");
  plain.show(60, 10);
  plain.select(0);
  plain.app.keep_browse_selection_in_view();
  EXPECT_FALSE(plain.app.browser.selection());
  EXPECT_EQ(plain.app.status, "No foldable transcript row is in view.");
}

// Scrolled up, folding a card in the view and a change above the view's last row leave "new ↓"
// unset; a change below sets it.
TEST(TranscriptBrowse, OnlyContentBelowTheViewIsNew) {
  Viewer v;
  const auto make_call = [](std::string_view id) {
    return live_call(id, "bash", {{"command", "make"}});
  };
  Transcript& t = v.b.mut();
  t.push_user_prompt(numbered_lines(6, "a"));
  t.start_tool_call(make_call("above"));
  const std::uint64_t top = t.push_user_prompt(numbered_lines(2, "b"));
  const std::uint64_t folded = t.start_tool_call(make_call("folded"));
  t.apply_tool_result(live_result("folded", "bash", numbered_lines(6, "r")));
  t.push_user_prompt(numbered_lines(12, "c"));
  t.start_tool_call(make_call("below"));
  v.show(40, 10);
  v.app.scroll.follow_tail = false;
  v.app.scroll.anchor = RowAnchor::header(top);
  const auto draw = [&] {
    (void)transcript_view::visible_rows(v.app.scroll, *v.app.state.transcript, v.app.layout_cache);
  };
  const auto press = [&](term::Key code) {
    v.app.connect(CommandSink(v.writer.writer(), kLimit));
    ASSERT_TRUE(v.app.handle_key(InputEvent{InputEvent::Key{key(code)}}, Instant{}).has_value());
    draw();
  };
  const auto arrives = [&](std::string_view id) {
    auto result = std::make_unique<ToolResult>(live_result(id, "bash", "done\n"));
    v.app.connect(CommandSink(v.writer.writer(), kLimit));
    ASSERT_TRUE(
        v.app.apply_action(Action::Event{ClientEvent{ClientEvent::ToolResult{std::move(result)}}}));
    draw();
  };
  draw();

  v.select(folded);
  press(term::Key::Right);
  ASSERT_TRUE(v.app.layout_cache.folds().expanded_entries().contains(folded));
  press(term::Key::Left);
  EXPECT_FALSE(v.app.scroll.new_content_below);
  press(term::Key::Right);
  arrives("above");
  EXPECT_FALSE(v.app.scroll.new_content_below);
  arrives("below");
  EXPECT_TRUE(v.app.scroll.new_content_below);
  EXPECT_FALSE(v.app.scroll.follow_tail);
}

}  // namespace
}  // namespace nimb::tui
