// The session picker as a state machine on a hand-driven clock: debounced requests, the one
// request in flight, generations, the drawn-selection gate, failures, keys and search edits; and
// its drawing as golden cell-buffer strings.
#include "overlays/session_picker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_keys.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using namespace std::chrono_literals;
using Clock = SessionPicker::Clock;
using term::Key;
using term::KeyEvent;
using term::KeyModifiers;
using testing::character;
using testing::key;
using Kind = SessionPickerOutcome::Kind;
using Rows = std::vector<std::string>;
using Request = std::optional<SessionPickerRequest>;

// Each test passes times as offsets from this zero point, so debounce deadlines can be checked to
// the millisecond.
const Clock::time_point t0{};

SessionSummary session(std::string id, std::optional<std::string> name = std::nullopt,
                       std::uint32_t entries = 3) {
  // Path and timestamp are fixed; entries default to 3, drawn as "3 entries".
  return {std::move(id), "/sessions/x.jsonl", std::move(name), "2026-12-01 10:00", entries};
}

std::vector<SessionSummary> sessions(std::size_t count) {
  std::vector<SessionSummary> out;
  out.reserve(count);
  // Ids run s0, s1, …, so the selected id tells its position on the page.
  for (std::size_t i = 0; i < count; ++i) out.push_back(session("s" + std::to_string(i)));
  return out;
}

Request request(std::string query, std::optional<std::string> cursor = std::nullopt) {
  return SessionPickerRequest{std::move(query), std::move(cursor)};
}

// Sends what is due at `now` as `id` and answers it with `rows`.
void answer(SessionPicker& picker, Clock::time_point now, std::string_view id,
            std::vector<SessionSummary> rows, std::optional<std::string> next = std::nullopt,
            std::optional<std::string> previous = std::nullopt,
            const std::optional<std::string>& preferred = std::nullopt) {
  // Stops the test if nothing is due at now. Otherwise it puts id in flight and answers it with
  // the given page and cursors.
  ASSERT_TRUE(picker.due_request(now));
  picker.begin_request(id);
  picker.apply_page(id, std::move(rows), std::move(next), std::move(previous), preferred);
}

// A picker showing `count` rows, drawn once.
SessionPicker shown(std::size_t count) {
  SessionPicker picker(t0);
  answer(picker, t0, "get_sessions-1", sessions(count));
  // Stands for a frame having shown the current highlight, which Enter needs before it selects.
  picker.confirm_selection();
  return picker;
}

TEST(SessionPickerRequests, TypingIsDebouncedIntoOneRequest) {
  SessionPicker picker(t0);
  // A new picker starts at generation 1 and owes its first request, with an empty search, right
  // away.
  EXPECT_EQ(picker.generation(), 1u);
  EXPECT_EQ(picker.due_request(t0), request(""));
  picker.begin_request("get_sessions-1");
  // While one request is in flight nothing else comes due.
  EXPECT_EQ(picker.due_request(t0 + 1s), std::nullopt);
  picker.apply_page("get_sessions-1", sessions(2), std::nullopt, std::nullopt, std::nullopt);

  picker.handle_key(character(U'a'), t0 + 10ms);
  picker.handle_key(character(U'B', KeyModifiers::Shift), t0 + 60ms);
  picker.handle_key(character(U'c'), t0 + 120ms);
  // Each key pushes the deadline back. The last key, at 120 ms, makes the search due at 320 ms,
  // 200 ms later, and the three keys become one request for "aBc".
  EXPECT_EQ(picker.due_request(t0 + 319ms), std::nullopt);
  EXPECT_EQ(picker.due_at(), t0 + 320ms);
  EXPECT_EQ(picker.due_request(t0 + 320ms), request("aBc"));
  picker.begin_request("get_sessions-2");
  EXPECT_EQ(picker.due_request(t0 + 1s), std::nullopt);
  // The first request id is kept after later requests begin.
  EXPECT_EQ(picker.first_request_id(), "get_sessions-1");
}

TEST(SessionPickerRequests, AnOldAnswerIsDroppedButFreesTheSlot) {
  SessionPicker picker = shown(3);
  picker.handle_key(key(Key::Down), t0);
  picker.handle_key(character(U'q'), t0);
  // Down moves to s1 and "q" starts a search whose request leaves at 200 ms. The "x" at 300 ms
  // outdates that request while it is in flight, so nothing more comes due yet.
  ASSERT_TRUE(picker.due_request(t0 + 200ms));
  picker.begin_request("get_sessions-2");
  picker.handle_key(character(U'x'), t0 + 300ms);
  EXPECT_EQ(picker.due_request(t0 + 1s), std::nullopt);

  // Answers to other ids change nothing; the answer to the old search is dropped.
  picker.apply_page("get_sessions-9", sessions(1), std::nullopt, std::nullopt, std::nullopt);
  picker.fail_request("get_sessions-9", "no");
  // An unknown id neither answers nor fails the request in flight.
  EXPECT_TRUE(picker.in_flight());
  picker.apply_page("get_sessions-2", sessions(1), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(picker.in_flight());
  // The outdated answer frees the slot but is not shown: the three old rows and the s1 highlight
  // remain.
  EXPECT_EQ(picker.rows().size(), 3u);
  EXPECT_EQ(picker.selected(), "s1");
  // The waiting search "qx" is then due, 200 ms after the "x" key.
  EXPECT_EQ(picker.due_request(t0 + 500ms), request("qx"));
  picker.begin_request("get_sessions-3");
  picker.handle_key(character(U'z'), t0 + 600ms);
  picker.fail_request("get_sessions-3", "late");
  // A failure of a request the search has already moved past shows no error, and "qxz" comes due
  // 200 ms after the "z".
  EXPECT_EQ(picker.error(), std::nullopt);
  EXPECT_EQ(picker.due_request(t0 + 800ms), request("qxz"));
}

TEST(SessionPickerPages, RowsAreCutAndTheSelectionFollowsItsId) {
  SessionPicker picker(t0);
  answer(picker, t0, "g1", sessions(60), "n", "p", "s57");
  // Sixty rows are cut to 50, so the preferred s57 is not on the page and the highlight falls back
  // to the first row. Applying the page moves the generation from 1 to 2.
  EXPECT_EQ(picker.rows().size(), 50u);
  EXPECT_EQ(picker.selected(), "s0");
  EXPECT_EQ(picker.next_cursor(), "n");
  EXPECT_EQ(picker.previous_cursor(), "p");
  EXPECT_EQ(picker.generation(), 2u);

  SessionPicker preferred(t0);
  answer(preferred, t0, "g1", sessions(5), std::nullopt, std::nullopt, "s3");
  // A preferred id that is on the page takes the highlight.
  EXPECT_EQ(preferred.selected(), "s3");
  EXPECT_EQ(preferred.selected_index(), 3u);

  // A refresh keeps the highlighted session while it is still on the page.
  preferred.handle_key(character(U'r', KeyModifiers::Ctrl), t0);
  // After a Ctrl+R refresh the current highlight s3 beats the preferred s9, because s3 is still on
  // the new page.
  answer(preferred, t0, "g2", {session("s9"), session("s3")}, std::nullopt, std::nullopt, "s9");
  EXPECT_EQ(preferred.selected(), "s3");
  preferred.handle_key(character(U'r', KeyModifiers::Ctrl), t0);
  // An empty page leaves nothing highlighted and clears the cursors.
  answer(preferred, t0, "g3", {}, std::nullopt, std::nullopt, "s9");
  EXPECT_EQ(preferred.selected(), std::nullopt);
  EXPECT_EQ(preferred.next_cursor(), std::nullopt);
}

TEST(SessionPickerSelection, EnterTakesOnlyTheHighlightAFrameShowed) {
  SessionPicker picker(t0);
  answer(picker, t0, "g1", sessions(3));
  // Before any frame has shown the highlight, Enter does nothing.
  EXPECT_EQ(picker.handle_key(key(Key::Enter), t0), SessionPickerOutcome{});
  picker.confirm_selection();
  // The frame is recorded by the generation it showed.
  EXPECT_EQ(picker.drawn_marker(), picker.generation());

  picker.handle_key(key(Key::Down), t0);
  // Moving the highlight drops the pending selection, so Enter waits for another frame.
  EXPECT_EQ(picker.pending_selection(), std::nullopt);
  EXPECT_EQ(picker.handle_key(key(Key::Enter), t0), SessionPickerOutcome{});
  picker.confirm_selection();
  // Once that frame is confirmed, Enter selects the session under it, s1.
  EXPECT_EQ(picker.handle_key(key(Key::Enter), t0), (SessionPickerOutcome{Kind::Select, "s1"}));

  // Selecting: only Esc acts, nothing is requested, and no frame records a selection.
  picker.mark_selecting();
  EXPECT_EQ(picker.handle_key(key(Key::Enter), t0), SessionPickerOutcome{});
  EXPECT_EQ(picker.handle_key(character(U'r', KeyModifiers::Ctrl), t0), SessionPickerOutcome{});
  picker.edit_search("abc", t0);
  EXPECT_EQ(picker.search(), "");
  EXPECT_EQ(picker.due_request(t0 + 1s), std::nullopt);
  // Esc closes even with Ctrl held.
  EXPECT_EQ(picker.handle_key(key(Key::Esc, KeyModifiers::Ctrl), t0),
            (SessionPickerOutcome{Kind::Close, {}}));

  // A failed switch shows its text and leaves the picker usable.
  const std::uint64_t before = picker.generation();
  picker.set_error("Session switch failed");
  EXPECT_FALSE(picker.selecting());
  EXPECT_EQ(picker.error(), "Session switch failed");
  // The error ends the selecting state and moves the generation by one. A frame confirmed with the
  // error on screen makes no selection pending.
  EXPECT_EQ(picker.generation(), before + 1);
  picker.confirm_selection();
  EXPECT_EQ(picker.pending_selection(), std::nullopt);
  // Ctrl+Y clears the error and retries at once with the last request's query and cursor, here an
  // empty search with no cursor.
  picker.handle_key(character(U'y', KeyModifiers::Ctrl), t0);
  EXPECT_EQ(picker.error(), std::nullopt);
  EXPECT_EQ(picker.due_request(t0), request(""));
}

TEST(SessionPickerRequests, AFailureShowsItsTextUntilTheNextRefresh) {
  SessionPicker picker(t0);
  ASSERT_TRUE(picker.due_request(t0));
  picker.begin_request("g1");
  picker.fail_request("g1", "Session catalog request failed");
  EXPECT_EQ(picker.error(), "Session catalog request failed");
  // After a failure the picker is not idle and asks nothing more on its own. A key that edits the
  // search clears the error and schedules the request 200 ms later.
  EXPECT_FALSE(picker.is_idle());
  EXPECT_EQ(picker.due_request(t0 + 1s), std::nullopt);
  picker.handle_key(character(U'a'), t0);
  EXPECT_EQ(picker.error(), std::nullopt);
  EXPECT_EQ(picker.due_request(t0 + 200ms), request("a"));
}

TEST(SessionPickerKeys, OutcomesAndSchedules) {
  const auto ctrl = KeyModifiers::Ctrl;
  // Ctrl+←/→ page at once with the page's prev/next cursors, Ctrl+R refreshes without a cursor,
  // and Ctrl+Y repeats the cursor "last". Ctrl+U and Backspace edit the search, but their request
  // is debounced, so nothing is due yet. Extra modifiers on Ctrl keys, Alt or Super on characters,
  // Alt on a move and Tab change nothing; Shift on a move still moves.
  const struct {
    KeyEvent key;
    // Whether a request is due right away, and which.
    Request due_now;
    std::optional<std::string> selected;
    std::string_view search;
  } cases[] = {
      {key(Key::Left, ctrl), request("ab", "prev"), "s1", "ab"},
      {key(Key::Right, ctrl), request("ab", "next"), "s1", "ab"},
      {key(Key::Right, ctrl | KeyModifiers::Shift), std::nullopt, "s1", "ab"},
      {character(U'r', ctrl), request("ab"), "s1", "ab"},
      {character(U'y', ctrl), request("ab", "last"), "s1", "ab"},
      {character(U'u', ctrl), std::nullopt, "s1", ""},
      {character(U'r', ctrl | KeyModifiers::Alt), std::nullopt, "s1", "ab"},
      {character(U'x', KeyModifiers::Alt), std::nullopt, "s1", "ab"},
      {character(U'x', KeyModifiers::Super), std::nullopt, "s1", "ab"},
      {key(Key::Down, KeyModifiers::Alt), std::nullopt, "s1", "ab"},
      {key(Key::Backspace), std::nullopt, "s1", "a"},
      {key(Key::Up), std::nullopt, "s0", "ab"},
      {key(Key::Down, KeyModifiers::Shift), std::nullopt, "s2", "ab"},
      {key(Key::Home), std::nullopt, "s0", "ab"},
      {key(Key::End), std::nullopt, "s11", "ab"},
      {key(Key::PageDown), std::nullopt, "s11", "ab"},
      {key(Key::PageUp), std::nullopt, "s0", "ab"},
      {key(Key::Tab), std::nullopt, "s1", "ab"},
  };
  for (const auto& c : cases) {
    // Twelve rows on s1 for the search "ab", from a request that carried the cursor "last".
    SessionPicker picker(t0);
    picker.edit_search("ab", t0);
    // With no delay, the request for "ab" with cursor "last" is due at once. It is then begun and
    // answered with twelve rows, both cursors and s1 preferred.
    picker.schedule_refresh("last", 0ms, t0);
    picker.begin_request("g1");
    picker.apply_page("g1", sessions(12), "next", "prev", "s1");
    ASSERT_TRUE(picker.is_idle());

    // No key here yields an outcome; each is judged by what comes due at the same instant, the
    // highlight and the search.
    EXPECT_EQ(picker.handle_key(c.key, t0 + 1s), SessionPickerOutcome{});
    // The key's code, cast to int, names the failing case.
    EXPECT_EQ(picker.due_request(t0 + 1s), c.due_now) << static_cast<int>(c.key.code.key);
    EXPECT_EQ(picker.selected(), c.selected) << static_cast<int>(c.key.code.key);
    EXPECT_EQ(picker.search(), c.search) << static_cast<int>(c.key.code.key);
  }
}

TEST(SessionPickerKeys, MovesWaitWhileLoading) {
  SessionPicker picker = shown(3);
  // Ctrl+R puts a request in flight, and while it loads, moves leave the highlight on s0.
  picker.handle_key(character(U'r', KeyModifiers::Ctrl), t0);
  for (const Key k : {Key::Down, Key::End, Key::PageDown, Key::Tab}) {
    picker.handle_key(key(k), t0);
    EXPECT_EQ(picker.selected(), "s0");
  }
  // Paging needs an idle picker as well as a cursor.
  SessionPicker paging(t0);
  answer(paging, t0, "g1", sessions(3), "next");
  paging.handle_key(character(U'a'), t0);
  paging.handle_key(key(Key::Right, KeyModifiers::Ctrl), t0);
  // The typed search leaves the picker not idle, so Ctrl+→ does not page although a next cursor
  // exists; only the search "a" comes due.
  EXPECT_EQ(paging.due_request(t0 + 200ms), request("a"));
  SessionPicker first_page(t0);
  answer(first_page, t0, "g1", sessions(3));
  // Without a previous cursor Ctrl+← asks for nothing.
  first_page.handle_key(key(Key::Left, KeyModifiers::Ctrl), t0);
  EXPECT_TRUE(first_page.is_idle());
}

TEST(SessionPickerSearch, EditsKeepCharactersWithinTheBound) {
  SessionPicker picker = shown(1);
  picker.edit_search("one\ntwo\t\u0085three\x7f", t0);
  // Line breaks, the tab, U+0085 and DEL are dropped rather than turned into spaces.
  EXPECT_EQ(picker.search(), "onetwothree");

  // Backspace takes a whole cluster.
  picker.handle_key(key(Key::Backspace), t0);
  picker.edit_search("e\u0301", t0);
  picker.handle_key(key(Key::Backspace), t0);
  // The first Backspace takes the "e" of "three"; the added "e" plus combining acute then goes in
  // a single Backspace.
  EXPECT_EQ(picker.search(), "onetwothre");

  // A paste that would pass 1024 bytes keeps the characters that fit.
  picker.handle_key(character(U'u', KeyModifiers::Ctrl), t0);
  picker.edit_search(std::string(1021, 'a'), t0);
  picker.edit_search("é€b", t0);
  // 1021 bytes plus "é" (2 bytes) make 1023; "€" needs 3 more, so it and the "b" after it are
  // dropped.
  EXPECT_EQ(picker.search(), std::string(1021, 'a') + "é");
  const std::uint64_t generation = picker.generation();
  picker.edit_search("b", t0);
  picker.edit_search("\n", t0);
  EXPECT_EQ(picker.search().size(), 1024u);
  // The "b" fills the 1024 bytes exactly and the "\n" adds nothing; together they move the
  // generation by only one.
  EXPECT_EQ(picker.generation(), generation + 1);

  // Nothing appended, nothing scheduled.
  SessionPicker quiet = shown(1);
  quiet.edit_search("\r\n", t0);
  quiet.handle_key(key(Key::Backspace), t0);
  // An edit that adds nothing and a Backspace on an empty search schedule no request, so the
  // picker stays idle.
  EXPECT_TRUE(quiet.is_idle());
}

struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

Drawn draw(const SessionPicker& picker, std::uint16_t width, std::uint16_t height,
           const ResolvedPalette& palette = testing::colour_palette()) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  // Draws the picker into a fresh buffer at the origin, in colour unless a palette is given.
  const OverlayRowMap map = session_picker::draw_overlay(buffer, buffer.area(), picker, palette);
  return {term::testing::dump_buffer(buffer), map};
}

TEST(SessionPickerDraw, RowsWithTheLongFooter) {
  SessionPicker picker(t0);
  picker.edit_search("notes", t0);
  // The search is due 200 ms after it was typed.
  ASSERT_TRUE(picker.due_request(t0 + 200ms));
  picker.begin_request("g1");
  picker.apply_page("g1",
                    {session("0123456789abcdef", "Release notes", 1),
                     session("short", std::nullopt, 1000000000), session("s2", "Third")},
                    "n", "p", std::nullopt);
  // End moves the highlight to the third row.
  picker.handle_key(key(Key::End), t0);
  Drawn drawn = draw(picker, 64, 8);
  // At height 8 there is the search line, a bordered list of three rows, and two footer lines that
  // name prev and next because the page carries both cursors. Ids longer than 12 characters are
  // cut to 12 in brackets, a missing name reads Unnamed, and the entry count is printed in full.
  EXPECT_EQ(drawn.rows,
            Rows({
                "Search: notes                                                   ",
                "<fg=#a0a0a8>┌ resume session ──────────────────────────────────────────────┐</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a0a0a8>│</>  [0123456789ab] Release notes · 1 entries · 2026-12-01 10:00 "
                "<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  [short] Unnamed · 1000000000 entries · 2026-12-01 10:00     "
                "<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>> [s2] Third · 3 entries · 2026-12-01 "
                "10:00                   </><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────────────────────────────┘</>",
                "<fg=#a0a0a8>↑/↓ move · Enter select · Esc close</>                             ",
                "<fg=#a0a0a8>Ctrl+←/→ page · Ctrl+R refresh · Ctrl+Y retry · prev · next</>     ",
            }));
  // The map covers the 62×3 inside of the border, starting on row 2 under the search line.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 62, 3), 0, 3, 1}));

  // One line shorter: the highlight stays on the last line.
  drawn = draw(picker, 64, 7, testing::monochrome_palette());
  EXPECT_EQ(drawn.rows,
            Rows({
                "Search: notes                                                   ",
                "<fg=#a1a1a1>┌ resume session ──────────────────────────────────────────────┐</>",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split
                "<fg=#a1a1a1>│</>  [short] Unnamed · 1000000000 entries · 2026-12-01 10:00     "
                "<fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>│</><bold reversed>> [s2] Third · 3 entries · 2026-12-01 10:00        "
                "           </><fg=#a1a1a1>│</>",
                "<fg=#a1a1a1>└──────────────────────────────────────────────────────────────┘</>",
                "<fg=#a1a1a1>↑/↓ move · Enter select · Esc close</>                             ",
                "<fg=#a1a1a1>Ctrl+←/→ page · Ctrl+R refresh · Ctrl+Y retry · prev · next</>     ",
            }));
  // With room for only two rows the list starts one row down, so the map's second value is 1 and
  // its third 2.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 62, 2), 1, 2, 1}));
}

TEST(SessionPickerDraw, MessagesAndTheShortFooter) {
  SessionPicker picker(t0);
  // Before any answer the list shows the loading message, and at width 40 both footers take their
  // short forms.
  Drawn drawn = draw(picker, 40, 6);
  EXPECT_EQ(drawn.rows,
            Rows({
                "Search:                                 ",
                "<fg=#a0a0a8>┌ resume session ──────────────────────┐</>",
                "<fg=#a0a0a8>│</>Loading sessions…                     <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────┘</>",
                "<fg=#a0a0a8>↑↓ move · Enter · Esc</>                   ",
                "<fg=#a0a0a8>^←/→ page ^R fresh ^Y retry</>             ",
            }));
  // The map spans the one inside row, but its third value is 0 with no sessions listed.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 38, 1), 0, 0, 1}));

  // An empty page, even one with a next cursor, reads "No matching sessions.".
  answer(picker, t0, "g1", {}, "n");
  drawn = draw(picker, 40, 6);
  EXPECT_EQ(drawn.rows[2],
            "<fg=#a0a0a8>│</>No matching sessions.                 <fg=#a0a0a8>│</>");

  picker.handle_key(character(U'r', KeyModifiers::Ctrl), t0);
  picker.begin_request("g2");
  // A failure's text is drawn on one line, the tab and the newline each becoming one space.
  picker.fail_request("g2", "Backend\tsaid\nno");
  drawn = draw(picker, 40, 6);
  EXPECT_EQ(drawn.rows[2],
            "<fg=#a0a0a8>│</>Backend said no                       <fg=#a0a0a8>│</>");

  SessionPicker selecting = shown(2);
  selecting.mark_selecting();
  drawn = draw(selecting, 40, 6);
  EXPECT_EQ(drawn.rows[2],
            "<fg=#a0a0a8>│</>Selecting session…                    <fg=#a0a0a8>│</>");
  // While selecting, the message replaces the rows and the map counts none.
  EXPECT_EQ(drawn.map.row_count, 0u);
}

}  // namespace
}  // namespace nimb::tui
