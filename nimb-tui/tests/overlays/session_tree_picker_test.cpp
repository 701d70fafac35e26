// The session tree picker: the paging window and its refusals, keys and outcomes, and the drawn
// tree as golden cell-buffer strings.
#include "overlays/session_tree_picker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_keys.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyEvent;
using term::KeyModifiers;
using testing::character;
using testing::key;
using Kind = SessionTreeOutcome::Kind;
using Rows = std::vector<std::string>;

// Builds a Message-kind node. A parent of std::nullopt is what the drawn tree shows as "parent
// root", and the preview defaults to "hello".
SessionTreeNode message(std::string id, std::optional<std::string> parent, SessionTreeNodeRole role,
                        std::string preview = "hello") {
  SessionTreeNode node;
  node.entry_id = std::move(id);
  node.parent_id = std::move(parent);
  node.kind = SessionTreeNodeKind::Message;
  node.role = role;
  node.preview = std::move(preview);
  return node;
}

// Builds a node of any other kind, with its parent fixed to "p" and its preview to "note". The
// drawn row puts the kind's name before the preview, as in "compaction note · id e0 · parent p".
SessionTreeNode other(std::string id, SessionTreeNodeKind kind) {
  SessionTreeNode node;
  node.entry_id = std::move(id);
  node.parent_id = "p";
  node.kind = kind;
  node.preview = "note";
  return node;
}

// Nodes n<first> .. n<first + count - 1> of a tree of `total` nodes.
SessionTreePage page(std::size_t first, std::size_t count, std::uint32_t total = 450,
                     std::optional<std::string> next = "cursor") {
  // Every page built here shares one session, the active leaf n3 and the same total. Consecutive
  // pages therefore pass the scope checks, which RefusedPagesChangeNothing breaks one field at a
  // time.
  SessionTreePage out;
  out.session = SessionRef{"sess-1", "/sessions/one.jsonl", std::nullopt};
  out.active_leaf_id = "n3";
  out.total_node_count = total;
  out.next_after_entry_id = std::move(next);
  // Ids come from absolute indexes, so pages built from disjoint ranges never share an id.
  for (std::size_t i = first; i < first + count; ++i) {
    out.nodes.push_back(message("n" + std::to_string(i), std::nullopt, SessionTreeNodeRole::User));
  }
  return out;
}

TEST(SessionTreeWindow, KeepsTwoPagesAndAtMostFourHundredNodes) {
  SessionTreePicker picker(page(0, 200));
  EXPECT_EQ(picker.selected(), 0u);
  // After an accepted page the highlight moves to that page's first node, index 200 here, and not
  // to the old selection.
  ASSERT_TRUE(picker.append_page(page(200, 200)));
  EXPECT_EQ(picker.total(), 400u);
  EXPECT_EQ(picker.selected(), 200u);
  EXPECT_FALSE(picker.truncated());
  // The window holds two pages, so this third one drops nodes n0..n199. That leaves 200 + 50 = 250
  // rows and turns truncated() on. Index 200 now holds n400, the first node of the new page.
  ASSERT_TRUE(picker.append_page(page(400, 50, 450, std::nullopt)));
  EXPECT_EQ(picker.pages().size(), 2u);
  EXPECT_EQ(picker.total(), 250u);
  EXPECT_TRUE(picker.truncated());
  EXPECT_EQ(picker.selected_node()->entry_id, "n400");
  EXPECT_EQ(picker.selected(), 200u);

  // A third page always drops the oldest, however few nodes the window holds.
  SessionTreePicker small(page(0, 1));
  ASSERT_TRUE(small.append_page(page(1, 1)));
  ASSERT_TRUE(small.append_page(page(2, 1)));
  // Dropping the page that held n0 leaves n1 and n2, and the highlight again lands on the first
  // node of the newest page.
  EXPECT_EQ(small.total(), 2u);
  EXPECT_EQ(small.node_at(0)->entry_id, "n1");
  EXPECT_EQ(small.selected(), 1u);

  // An empty page leaves the highlight on the last line.
  SessionTreePicker ending(page(0, 3));
  // An empty page still counts as appended, yet the selection stays on index 2, the last of the
  // three rows.
  ASSERT_TRUE(ending.append_page(page(3, 0)));
  EXPECT_EQ(ending.selected(), 2u);
  EXPECT_TRUE(ending.at_last_row());
}

TEST(SessionTreeWindow, RefusedPagesChangeNothing) {
  SessionTreePage renamed_path = page(10, 5);
  renamed_path.session->session_path = "/sessions/two.jsonl";
  SessionTreePage unscoped = page(10, 5);
  unscoped.session.reset();
  SessionTreePage moved_leaf = page(10, 5);
  moved_leaf.active_leaf_id = "n11";
  SessionTreePage no_leaf = page(10, 5);
  no_leaf.active_leaf_id.reset();
  SessionTreePage repeated = page(10, 5);
  // n9 is already in the picker's first page of n0..n9, so this page repeats a node the window
  // holds.
  repeated.nodes.front().entry_id = "n9";
  const struct {
    SessionTreePage page;
    SessionTreePageRefusalKind kind;
  } cases[] = {
      {page(10, 5, 451), SessionTreePageRefusalKind::ChangedScope},
      {renamed_path, SessionTreePageRefusalKind::ChangedScope},
      {unscoped, SessionTreePageRefusalKind::ChangedScope},
      {moved_leaf, SessionTreePageRefusalKind::ChangedScope},
      {no_leaf, SessionTreePageRefusalKind::ChangedScope},
      {repeated, SessionTreePageRefusalKind::RepeatedNode},
  };
  for (const auto& c : cases) {
    SessionTreePicker picker(page(0, 10));
    // Moving to row 1 first lets the final checks show that a refused page leaves the selection
    // alone as well as the rows.
    picker.handle_key(key(Key::Down));
    const auto refused = picker.append_page(c.page);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().text,
              c.kind == SessionTreePageRefusalKind::ChangedScope
                  ? "Session tree page changed scope while paging; kept the current rows."
                  : "Session tree page repeated an existing node; kept the current rows.");
    EXPECT_EQ(picker.pages().size(), 1u);
    EXPECT_EQ(picker.total(), 10u);
    EXPECT_EQ(picker.selected(), 1u);
  }

  // Repeats within the new page itself are let through.
  SessionTreePicker picker(page(0, 2));
  SessionTreePage twice = page(2, 2);
  // The page becomes n2, n2. Neither id is in the window yet, so the duplicate inside the page is
  // accepted.
  twice.nodes[1].entry_id = "n2";
  EXPECT_TRUE(picker.append_page(twice));
}

TEST(SessionTreeKeys, OutcomesAndMoves) {
  const auto shift = KeyModifiers::Shift;
  const struct {
    std::size_t start;
    KeyEvent key;
    SessionTreeOutcome outcome;
    // The row the highlight sits on after the key. An empty SessionTreeOutcome means the key
    // produced nothing for the caller.
    std::optional<std::size_t> after;
  } cases[] = {
      {3, key(Key::Esc), {Kind::Close, {}}, 3},
      {3, key(Key::Esc, shift), {}, 3},
      {3, key(Key::Enter), {Kind::Navigate, "n3"}, 3},
      {3, character(U'f'), {Kind::Fork, "n3"}, 3},
      {3, character(U'f', shift), {}, 3},
      {3, character(U'F'), {}, 3},
      {1, character(U'f'), {Kind::ForkRefused, {}}, 1},
      {2, character(U'f'), {Kind::ForkRefused, {}}, 2},
      {0, key(Key::Up), {}, 0},
      {3, key(Key::Up), {}, 2},
      {3, key(Key::Down), {}, 4},
      {14, key(Key::Down), {}, 14},
      {12, key(Key::PageUp), {}, 2},
      {3, key(Key::PageUp), {}, 0},
      {3, key(Key::PageDown), {}, 13},
      {10, key(Key::PageDown), {}, 14},
      {14, key(Key::PageDown), {Kind::NextPage, "cursor"}, 14},
      {14, key(Key::PageDown, KeyModifiers::Ctrl), {}, 14},
      {3, key(Key::Home), {}, 0},
      {3, key(Key::End), {}, 14},
      {3, key(Key::Tab), {}, 3},
  };
  for (const auto& c : cases) {
    SessionTreePage first = page(0, 15);
    // Row 1 is an assistant message and row 2 an Event node. The 'f' cases on those rows give
    // ForkRefused, while the user message at row 3 forks.
    first.nodes[1].role = SessionTreeNodeRole::Assistant;
    first.nodes[2] = other("n2", SessionTreeNodeKind::Event);
    SessionTreePicker picker(first);
    // Down is pressed start times to reach the starting row. The ASSERT below checks that none of
    // those presses were swallowed.
    for (std::size_t i = 0; i < c.start; ++i) picker.handle_key(key(Key::Down));
    ASSERT_EQ(picker.selected(), c.start);
    EXPECT_EQ(picker.at_last_row(), c.start == 14);
    // PageUp and PageDown move ten rows and stop at either end: 12→2, 3→0, 3→13, 10→14. Only
    // PageDown on the last row asks for the next page, returning the page's cursor string. Added
    // Shift or Ctrl, and uppercase F, match nothing.
    EXPECT_EQ(picker.handle_key(c.key), c.outcome)
        << c.start << " " << static_cast<int>(c.key.code.key);
    EXPECT_EQ(picker.selected(), c.after) << c.start << " " << static_cast<int>(c.key.code.key);
  }
}

TEST(SessionTreeKeys, AnEmptyTree) {
  // A tree of zero nodes: no row is selected, but at_last_row() is true, so PageDown can still ask
  // for more.
  SessionTreePicker empty(page(0, 0, 0));
  EXPECT_EQ(empty.selected(), std::nullopt);
  EXPECT_TRUE(empty.at_last_row());
  EXPECT_EQ(empty.selected_node(), nullptr);
  EXPECT_EQ(empty.handle_key(key(Key::Enter)), SessionTreeOutcome{});
  // Fork reports a refusal even with nothing selected, while Enter stays silent.
  EXPECT_EQ(empty.handle_key(character(U'f')), (SessionTreeOutcome{Kind::ForkRefused, {}}));
  for (const Key k : {Key::Home, Key::End, Key::Down, Key::Up}) {
    EXPECT_EQ(empty.handle_key(key(k)), SessionTreeOutcome{});
    EXPECT_EQ(empty.selected(), std::nullopt);
  }
  EXPECT_EQ(empty.handle_key(key(Key::PageDown)), (SessionTreeOutcome{Kind::NextPage, "cursor"}));
  // With next_after_entry_id unset there is no further page, so PageDown on the last row returns
  // an empty outcome.
  SessionTreePicker finished(page(0, 1, 1, std::nullopt));
  EXPECT_EQ(finished.handle_key(key(Key::PageDown)), SessionTreeOutcome{});
}

struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

// Draws the picker into a buffer of width × height at the origin and dumps each row as a string
// with style tags.
Drawn draw(const SessionTreePicker& picker, std::uint16_t width, std::uint16_t height,
           const ResolvedPalette& palette = testing::colour_palette()) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map =
      session_tree_picker::draw_overlay(buffer, buffer.area(), picker, palette);
  return {term::testing::dump_buffer(buffer), map};
}

// Three nodes: a root user message, an assistant reply that is also the active leaf, with a long
// id and a tab and newline in its preview, and a compaction node. Its total is 10.
SessionTreePage drawn_page(std::size_t first) {
  SessionTreePage out = page(first, 0, 10);
  out.active_leaf_id = "leaf-0123456789abcdefghij-end";
  out.nodes = {
      message("0123456789ab", std::nullopt, SessionTreeNodeRole::User, "Fix the parser"),
      message("leaf-0123456789abcdefghij-end", "0123456789ab", SessionTreeNodeRole::Assistant,
              "Done\twith\nit"),
      other("e" + std::to_string(first), SessionTreeNodeKind::Compaction),
  };
  // A truncated preview gets a trailing "…", drawn after "Done  with it", where the tab and
  // newline became spaces.
  out.nodes[1].preview_truncated = true;
  return out;
}

// NOLINTBEGIN(bugprone-suspicious-missing-comma): golden rows wider than a line are split
TEST(SessionTreeDraw, NodesWithTheActiveLeaf) {
  SessionTreePicker picker(drawn_page(0));
  // In the golden rows the selected row starts with '>' in highlight colours and the active leaf's
  // row with '*'. The long leaf id is cut to head and tail as "leaf-…ij-end". The key help line
  // sits below the box.
  const Drawn drawn = draw(picker, 90, 6);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ session tree "
                "──────────────────────────────────────────────────────────────────────────┐</>",
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>>  user       Fix the parser · id "
                "0123456789ab · parent root                            </><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</><fg=#c5cd78> * assistant  Done  with it… · id leaf-…ij-end · "
                "parent 0123456789ab                    </><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>   compaction note · id e0 · parent p                             "
                "                      <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>"
                "└─────────────────────────────────────────────────────────────────────────────────"
                "───────┘</>",
                "<fg=#a0a0a8>↑/↓ move · PgUp/PgDn · Home/End · Enter navigate · f fork user · Esc "
                "close</>                ",
            }));
  // The rectangle is the box interior: x 1 and y 1 inside the border, 90 − 2 = 88 wide and three
  // rows tall, one per node.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 1, 88, 3), 0, 3, 1}));

  // End selects the compaction node. The 40×5 box has only two interior rows, so the view scrolls
  // and drops the first node. The monochrome palette marks the selection with bold reversed
  // instead of colours.
  picker.handle_key(key(Key::End));
  const Drawn mono = draw(picker, 40, 5, testing::monochrome_palette());
  EXPECT_EQ(
      mono.rows,
      Rows({
          "<fg=#a1a1a1>┌ session tree ────────────────────────┐</>",
          "<fg=#a1a1a1>│</><fg=#c4c4c4> * assistant  Done  with it… · id lea…</><fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>│</><bold reversed>>  compaction note · id e0 · parent p "
          "</><fg=#a1a1a1>│</>",
          "<fg=#a1a1a1>└──────────────────────────────────────┘</>",
          "<fg=#a1a1a1>↑/↓ move · PgUp/PgDn · Home/End · Enter…</>",
      }));
  EXPECT_EQ(mono.map, (OverlayRowMap{term::Rect(1, 1, 38, 2), 1, 2, 1}));
}

TEST(SessionTreeDraw, OmissionNoticeAndEmptyTree) {
  SessionTreePage second = drawn_page(1);
  // drawn_page reuses its first two ids on every call. Renaming them keeps the later pages from
  // repeating nodes already in the window.
  second.nodes[0].entry_id = "u1";
  second.nodes[1].entry_id = "u2";
  SessionTreePage third = drawn_page(2);
  third.nodes[0].entry_id = "u3";
  third.nodes[1].entry_id = "u4";
  SessionTreePicker picker(drawn_page(0));
  ASSERT_TRUE(picker.append_page(second));
  ASSERT_TRUE(picker.append_page(third));
  // The third append dropped drawn_page(0). The omission notice then takes the first interior row,
  // so the row map's rectangle starts at y 2 and is two rows tall. The highlight is on u3, the
  // first node of the newest page.
  const Drawn drawn = draw(picker, 50, 6);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ session tree ──────────────────────────────────┐</>",
                "<fg=#a0a0a8>│… earlier nodes omitted; reopen /tree to restart│</>",
                "<fg=#a0a0a8>│</>   compaction note · id e1 · parent p           <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>>  user       Fix the parser · id u3 "
                "· parent r…</><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└────────────────────────────────────────────────┘</>",
                "<fg=#a0a0a8>↑/↓ move · PgUp/PgDn · Home/End · Enter navigate …</>",
            }));
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 48, 2), 2, 2, 1}));

  // An empty tree draws a single notice line and reports a row map with no rows.
  const Drawn empty = draw(SessionTreePicker(page(0, 0, 0)), 40, 4);
  EXPECT_EQ(empty.rows,
            Rows({
                "<fg=#a0a0a8>┌ session tree ────────────────────────┐</>",
                "<fg=#a0a0a8>│No persisted tree nodes.</>              <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────┘</>",
                "<fg=#a0a0a8>↑/↓ move · PgUp/PgDn · Home/End · Enter…</>",
            }));
  EXPECT_EQ(empty.map.row_count, 0u);
}
// NOLINTEND(bugprone-suspicious-missing-comma)

}  // namespace
}  // namespace nimb::tui
