// The connection panel: its keys by mode, the catalog and login updates, the key's entry, pastes
// and hand-over, and the three views as golden cell-buffer strings.
#include "overlays/connection_panel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_keys.hpp"
#include "test_palettes.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyEvent;
using term::KeyModifiers;
using testing::character;
using testing::key;
using Kind = ConnectionPanelOutcome::Kind;
using Rows = std::vector<std::string>;

// Builds one method row with only the fields these cases vary; `environment_variable` and
// `oauth_expires_at` keep their defaults unless the caller sets them afterwards, and `stored`
// defaults to no saved credential.
ConnectionMethodSnapshot method(std::string provider, std::string label, std::string kind,
                                std::string source, bool stored = false) {
  ConnectionMethodSnapshot m;
  m.provider = std::move(provider);
  m.label = std::move(label);
  m.kind = std::move(kind);
  m.source = std::move(source);
  m.has_stored_credential = stored;
  return m;
}

// Five rows: orbita's key (from the environment), aldercorp's key (stored) and login, and two
// methods of zephyr, the last of an unknown kind.
std::vector<ConnectionProviderSnapshot> catalog() {
  // Only this method names an environment variable, and the key-entry view prints that name in its
  // warning hint.
  ConnectionMethodSnapshot orbita_key = method("orbita", "Orbita key", "api_key", "environment");
  orbita_key.environment_variable = "ORBITA_API_KEY";
  // A device-code method whose source is missing but which carries an expiry string;
  // `method_status` prints that string under "OAuth expiry".
  ConnectionMethodSnapshot alder_login =
      method("aldercorp", "Alder account", "device_code", "missing");
  alder_login.oauth_expires_at = "2030-01-02T03:04:05Z";
  // In browse order the rows are indexed 0 (orbita key), 1 (aldercorp key), 2 (aldercorp account),
  // 3 (zephyr key) and 4 (zephyr token); the cases below refer to rows by these numbers.
  return {
      {"orbita", "Orbita", {orbita_key}},
      {"aldercorp",
       "Aldercorp",
       {method("aldercorp", "Alder key", "api_key", "stored", true), alder_login}},
      {"zephyr",
       "Zephyr",
       {method("zephyr", "Zephyr key", "api_key", "missing"),
        method("zephyr", "Zephyr token", "token", "missing")}},
  };
}

// `std::get` throws if the panel is not in browse mode, so a mode change the case did not expect
// fails loudly instead of reading a wrong field.
std::optional<std::size_t> selection(const ConnectionPanel& panel) {
  return std::get<ConnectionPanel::Browse>(panel.mode()).selection;
}

// Throws unless the panel is entering a key; the returned reference stays valid only while that
// mode lasts.
const ConnectionPanel::KeyEntry& entry(const ConnectionPanel& panel) {
  return std::get<ConnectionPanel::KeyEntry>(panel.mode());
}

// Throws unless the panel is in device login.
const ConnectionPanel::DeviceLogin& login(const ConnectionPanel& panel) {
  return std::get<ConnectionPanel::DeviceLogin>(panel.mode());
}

// Enter on row 0, orbita's api_key method, opens key entry for orbita. `paste` then empties the
// string it is given, so the view is copied into a local string first.
ConnectionPanel key_entry_for(std::string_view typed) {
  ConnectionPanel panel(catalog());
  panel.handle_key(key(Key::Enter));
  std::string text(typed);
  panel.paste(text);
  return panel;
}

// Each case starts at a row, sends one key and checks the outcome and the selection afterwards.
// Modified chords are refused, moves clamp at rows 0 and 4, Enter only acts on rows with a known
// kind, and `d` only acts on a row with a stored credential.
TEST(ConnectionPanelBrowse, KeysByStartingRow) {
  const auto ctrl = KeyModifiers::Ctrl;
  const auto shift = KeyModifiers::Shift;
  const struct {
    std::size_t start;
    KeyEvent key;
    ConnectionPanelOutcome outcome;
    std::optional<std::size_t> after;
  } cases[] = {
      {2, key(Key::Esc), {Kind::Close, {}}, 2},
      {2, key(Key::Esc, shift), {}, 2},
      {2, character(U'c', ctrl), {}, 2},
      {2, key(Key::Up), {}, 1},
      {0, key(Key::Up), {}, 0},
      {2, key(Key::Down), {}, 3},
      {4, key(Key::Down), {}, 4},
      {2, key(Key::Down, shift), {}, 2},
      {1, key(Key::PageDown), {}, 4},
      {3, key(Key::PageUp), {}, 0},
      {3, key(Key::Home), {}, 0},
      {1, key(Key::End), {}, 4},
      {2, key(Key::Enter), {Kind::BeginDeviceLogin, "aldercorp"}, 2},
      {4, key(Key::Enter), {}, 4},
      {2, key(Key::Enter, ctrl), {}, 2},
      {1, character(U'd'), {Kind::RemoveCredential, "aldercorp"}, 1},
      {0, character(U'd'), {}, 0},
      {1, character(U'D', shift), {}, 1},
      {3, character(U'r'), {Kind::Refresh, {}}, 3},
      {3, character(U'r', ctrl), {}, 3},
      {3, character(U'x'), {}, 3},
  };
  for (const auto& c : cases) {
    ConnectionPanel panel(catalog());
    panel.handle_key(key(Key::PageDown));  // 4: then back to the start row
    // Start 1, for example, takes three Up presses from row 4.
    for (std::size_t i = 4; i > c.start; --i) panel.handle_key(key(Key::Up));
    // ASSERT stops the case if the starting row was not reached, since every later check depends
    // on it.
    ASSERT_EQ(selection(panel), c.start);
    EXPECT_EQ(panel.handle_key(c.key), c.outcome)
        << c.start << " " << static_cast<int>(c.key.code.key);
    EXPECT_EQ(selection(panel), c.after) << c.start << " " << static_cast<int>(c.key.code.key);
  }
}

// Row 1 is aldercorp's api_key method, so Enter switches to key entry instead of asking for a
// device login.
TEST(ConnectionPanelBrowse, EnterOnAKeyMethodStartsAnEmptyEntry) {
  ConnectionPanel panel(catalog());
  panel.handle_key(key(Key::Down));
  EXPECT_EQ(panel.handle_key(key(Key::Enter)),
            (ConnectionPanelOutcome{Kind::KeyEntryStarted, "aldercorp"}));
  EXPECT_EQ(entry(panel).provider, "aldercorp");
  EXPECT_EQ(entry(panel).key, "");
}

// An empty catalog leaves no selection, and every row-based key returns the empty default outcome.
TEST(ConnectionPanelBrowse, WithoutRowsNothingIsSelected) {
  ConnectionPanel panel({});
  EXPECT_EQ(selection(panel), std::nullopt);
  for (const Key k : {Key::Home, Key::End, Key::Down, Key::Enter}) {
    EXPECT_EQ(panel.handle_key(key(k)), ConnectionPanelOutcome{});
    EXPECT_EQ(selection(panel), std::nullopt);
  }
  EXPECT_EQ(panel.handle_key(character(U'd')), ConnectionPanelOutcome{});
  // Refresh needs no row, so it is still reported when nothing is selected.
  EXPECT_EQ(panel.handle_key(character(U'r')), (ConnectionPanelOutcome{Kind::Refresh, {}}));
}

// End selects row 4. Dropping zephyr leaves three rows, so index 4 is out of range and the
// selection falls back to 0.
TEST(ConnectionPanelCatalog, NewerCatalogKeepsAValidSelectionOnly) {
  ConnectionPanel panel(catalog());
  panel.handle_key(key(Key::End));
  auto fewer = catalog();
  fewer.pop_back();
  panel.set_catalog(fewer);
  EXPECT_EQ(selection(panel), 0u);

  panel.handle_key(key(Key::End));
  // End on three rows selects row 2, which is still valid in the five-row catalog, so it is kept.
  panel.set_catalog(catalog());
  EXPECT_EQ(selection(panel), 2u);
  // With no rows the selection becomes empty. The next non-empty catalog then starts again at row
  // 0.
  panel.set_catalog({});
  EXPECT_EQ(selection(panel), std::nullopt);
  panel.set_catalog(catalog());
  EXPECT_EQ(selection(panel), 0u);

  // Other modes keep what they hold.
  panel.handle_key(key(Key::Enter));
  // Key entry appends the plain `k` to the key. The catalog change that follows leaves the typed
  // key alone.
  panel.handle_key(character(U'k'));
  panel.set_catalog({});
  EXPECT_EQ(entry(panel).key, "k");
  // A device login can begin straight from key entry. A later catalog update does not change which
  // provider it is for.
  panel.begin_device_login("orbita");
  panel.set_catalog(catalog());
  EXPECT_EQ(login(panel).provider, "orbita");
  // Returning to browse selects row 0 of the current catalog.
  panel.reset_to_browse();
  EXPECT_EQ(selection(panel), 0u);
}

// Esc and Ctrl-C close with any extra modifiers and keep the key. Other Ctrl, Alt and Super
// chords, tab and the C1 control U+0085 add nothing. Backspace removes a whole code point, so "aé"
// becomes "a". Enter submits only a key with a non-space character; the ideographic space U+3000
// counts as blank.
TEST(ConnectionPanelKeyEntry, KeysTypedHeldAndRefused) {
  const auto ctrl = KeyModifiers::Ctrl;
  const auto alt = KeyModifiers::Alt;
  const auto shift = KeyModifiers::Shift;
  const struct {
    std::string_view start;
    KeyEvent key;
    Kind outcome;
    std::string_view after;
  } cases[] = {
      {"ab", key(Key::Esc), Kind::Close, "ab"},
      {"ab", key(Key::Esc, ctrl | alt), Kind::Close, "ab"},
      {"ab", character(U'c', ctrl), Kind::Close, "ab"},
      {"ab", character(U'c', ctrl | shift | alt), Kind::Close, "ab"},
      {"ab", character(U'x', ctrl), Kind::Ignored, "ab"},
      {"ab", character(U'x', alt), Kind::Ignored, "ab"},
      {"ab", key(Key::Backspace, alt), Kind::Ignored, "ab"},
      {"ab", character(U'X', shift), Kind::Ignored, "abX"},
      {"ab", character(U'é'), Kind::Ignored, "abé"},
      {"ab", character(U'x', KeyModifiers::Super), Kind::Ignored, "ab"},
      {"ab", character(U'\t'), Kind::Ignored, "ab"},
      {"ab", character(U'\u0085'), Kind::Ignored, "ab"},
      {"aé", key(Key::Backspace), Kind::Ignored, "a"},
      {"", key(Key::Backspace), Kind::Ignored, ""},
      {"ab", key(Key::Enter), Kind::SubmitKey, "ab"},
      {" \u3000 ", key(Key::Enter), Kind::Ignored, " \u3000 "},
      {"", key(Key::Enter), Kind::Ignored, ""},
      {"ab", key(Key::Left), Kind::Ignored, "ab"},
  };
  // Each case builds a fresh panel through a paste, so no case sees another case's key.
  for (const auto& c : cases) {
    ConnectionPanel panel = key_entry_for(c.start);
    ASSERT_EQ(entry(panel).key, c.start);
    // Only the outcome's kind is compared, because in key entry the cases vary only that.
    EXPECT_EQ(panel.handle_key(c.key).kind, c.outcome) << c.start;
    EXPECT_EQ(entry(panel).key, c.after) << c.start << " " << static_cast<int>(c.key.code.key);
  }
}

// Both typing and pasting check the UTF-8 byte length against `kMaxKeyBytes` before adding a
// character.
TEST(ConnectionPanelKeyEntry, TheByteBoundStopsTypingAndPasting) {
  const std::size_t bound = ConnectionPanel::kMaxKeyBytes;
  ConnectionPanel panel = key_entry_for("");
  // The key stays in the buffer it started in, whatever is typed at the bound.
  const char* buffer = entry(panel).key.str().data();
  // This leaves exactly two bytes of room.
  std::string start(bound - 2, 'k');
  panel.paste(start);
  // This is refused. The size stays at bound minus 2.
  panel.handle_key(character(U'€'));  // three bytes: one too many
  EXPECT_EQ(entry(panel).key.size(), bound - 2);
  // A two-byte character fills the last two bytes exactly.
  panel.handle_key(character(U'é'));
  EXPECT_EQ(entry(panel).key.size(), bound);
  // At the bound even a one-byte character is refused, and so is the four-byte emoji.
  for (const char32_t c : {U'k', U'\U0001F600'}) {
    panel.handle_key(character(c));
    EXPECT_EQ(entry(panel).key.size(), bound);
  }
  // The data pointer is unchanged, so the key's storage was never reallocated while it filled up
  // to the bound.
  EXPECT_EQ(entry(panel).key.str().data(), buffer);

  // A paste stops at the first character that does not fit; line breaks and tabs are no part of
  // a key.
  ConnectionPanel pasted = key_entry_for(std::string(bound - 4, 'k'));
  // Four bytes are left. The tab, CR and LF are dropped, and `a`, `b`, `c` take three bytes. The
  // three-byte € does not fit in the last byte, so the paste stops there and `d` is not added
  // either.
  std::string text = "a\tb\r\nc€d";
  pasted.paste(text);
  // The compared substring starts where the pasted characters begin.
  EXPECT_EQ(entry(pasted).key.view().substr(bound - 4), "abc");
  EXPECT_TRUE(text.empty());

  ConnectionPanel trailing = key_entry_for("");
  // The newline is dropped rather than counted, so a full-length line followed by a line break
  // still fits.
  std::string line = std::string(bound, 'k') + "\n";
  trailing.paste(line);
  EXPECT_EQ(entry(trailing).key.size(), bound);

  // Malformed bytes are skipped; outside key entry a paste only wipes its text.
  ConnectionPanel malformed = key_entry_for("");
  // 0xFF and a lead byte with no continuation are both invalid UTF-8; they are skipped and the
  // valid letters on either side are kept.
  std::string bytes = "a\xff\xc3z";
  malformed.paste(bytes);
  EXPECT_EQ(entry(malformed).key, "az");
  ConnectionPanel browse(catalog());
  std::string ignored = "secret";
  // In browse mode the pasted text is still emptied, and nothing about the selection changes.
  browse.paste(ignored);
  EXPECT_TRUE(ignored.empty());
  EXPECT_EQ(selection(browse), 0u);
}

// The key "sk-test " keeps its trailing space, so keys are handed over untrimmed.
TEST(ConnectionPanelKeyEntry, TheKeyIsHandedOverInItsOwnBuffer) {
  ConnectionPanel panel = key_entry_for("sk-test ");
  const char* buffer = entry(panel).key.str().data();
  // `entered_key` only looks at the key; the panel keeps it until `take_key` is called.
  const auto entered = panel.entered_key();
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->provider, "orbita");
  EXPECT_EQ(entered->key, "sk-test ");

  // `take_key` moves the key out of the panel and leaves an empty key behind. After that, both
  // calls return nothing.
  auto taken = panel.take_key();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->provider, "orbita");
  EXPECT_EQ(taken->key, "sk-test ");
  // The same data pointer shows the key's storage moved to the caller rather than being copied.
  EXPECT_EQ(taken->key.str().data(), buffer);
  EXPECT_EQ(entry(panel).key, "");
  EXPECT_EQ(panel.entered_key(), std::nullopt);
  EXPECT_EQ(panel.take_key(), std::nullopt);

  // A blank key is dropped, not handed over.
  ConnectionPanel blank = key_entry_for("  ");
  // A whitespace-only key is never returned, and trying to take it clears the entry.
  EXPECT_EQ(blank.entered_key(), std::nullopt);
  EXPECT_EQ(blank.take_key(), std::nullopt);
  EXPECT_EQ(entry(blank).key, "");

  // Ending key entry returns to browse mode with row 0 selected.
  panel.end_key_entry();
  EXPECT_EQ(selection(panel), 0u);
  ConnectionPanel browse(catalog());
  browse.handle_key(key(Key::End));
  // Outside key entry `end_key_entry` keeps the current selection, here row 4, and there is no key
  // to take.
  browse.end_key_entry();
  EXPECT_EQ(selection(browse), 4u);
  EXPECT_EQ(browse.take_key(), std::nullopt);
}

// Browse treats plain Enter and plain `d` as confirm keys, and key entry also accepts Shift-Enter.
// Device login has no confirm key. Ctrl-d, `r` and Esc confirm in no mode.
TEST(ConnectionPanelKeys, ConfirmKeysByMode) {
  ConnectionPanel browse(catalog());
  ConnectionPanel typing = key_entry_for("k");
  ConnectionPanel waiting(catalog());
  waiting.begin_device_login("aldercorp");
  const struct {
    KeyEvent key;
    bool browse, typing, waiting;
  } cases[] = {
      {key(Key::Enter), true, true, false},
      {key(Key::Enter, KeyModifiers::Shift), false, true, false},
      {character(U'd'), true, false, false},
      {character(U'd', KeyModifiers::Ctrl), false, false, false},
      {character(U'r'), false, false, false},
      {key(Key::Esc), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browse.is_confirm_key(c.key), c.browse) << static_cast<int>(c.key.code.key);
    EXPECT_EQ(typing.is_confirm_key(c.key), c.typing) << static_cast<int>(c.key.code.key);
    EXPECT_EQ(waiting.is_confirm_key(c.key), c.waiting) << static_cast<int>(c.key.code.key);
  }
}

// Device code and progress updates carry a provider, and only the provider of the running login
// updates its state.
TEST(ConnectionPanelLogin, ReportsForTheLoginsProviderOnly) {
  ConnectionPanel panel(catalog());
  // In browse mode a device code changes nothing, and the selection stays at 0.
  panel.set_device_code({"aldercorp", "https://example.test/device", "ABCD-EFGH"});
  EXPECT_EQ(selection(panel), 0u);

  panel.begin_device_login("aldercorp");
  // Updates for orbita do not touch aldercorp's login, so the URI stays unset and no progress is
  // marked as seen.
  panel.set_device_code({"orbita", "https://other.test", "ZZZZ"});
  panel.set_device_progress({"orbita", 3});
  EXPECT_EQ(login(panel).verification_uri, std::nullopt);
  EXPECT_FALSE(login(panel).progress_seen);

  // Matching updates fill in the URI and user code, mark progress as seen and store the attempt
  // count.
  panel.set_device_code({"aldercorp", "https://example.test/device", "ABCD-EFGH"});
  panel.set_device_progress({"aldercorp", 7});
  EXPECT_EQ(login(panel).verification_uri, "https://example.test/device");
  EXPECT_EQ(login(panel).user_code, "ABCD-EFGH");
  EXPECT_TRUE(login(panel).progress_seen);
  EXPECT_EQ(login(panel).attempt, 7u);
}

// Twelve Down presses set the scroll offset to 12 before each key. Up and Down move by 1 and
// PageUp and PageDown by 10. Home goes to 0 and End to the uint64 maximum, which a later draw
// reduces to what fits. Shifted arrows and other letters do nothing.
TEST(ConnectionPanelLogin, KeysScrollAndCancel) {
  const struct {
    KeyEvent key;
    Kind outcome;
    std::uint64_t after;
  } cases[] = {
      {key(Key::Esc, KeyModifiers::Alt), Kind::CancelLogin, 12},
      {character(U'c', KeyModifiers::Ctrl | KeyModifiers::Shift), Kind::CancelLogin, 12},
      {character(U'q'), Kind::Ignored, 12},
      {key(Key::Up), Kind::Ignored, 11},
      {key(Key::Down), Kind::Ignored, 13},
      {key(Key::Down, KeyModifiers::Shift), Kind::Ignored, 12},
      {key(Key::PageUp), Kind::Ignored, 2},
      {key(Key::PageDown), Kind::Ignored, 22},
      {key(Key::Home), Kind::Ignored, 0},
      {key(Key::End), Kind::Ignored, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    ConnectionPanel panel(catalog());
    panel.begin_device_login("aldercorp");
    // While in login mode the offset is not capped, so twelve presses reach 12 even though nothing
    // has been drawn yet.
    for (int i = 0; i < 12; ++i) panel.handle_key(key(Key::Down));
    EXPECT_EQ(panel.handle_key(c.key).kind, c.outcome);
    EXPECT_EQ(login(panel).scroll, c.after) << static_cast<int>(c.key.code.key);
  }
  ConnectionPanel panel(catalog());
  panel.begin_device_login("aldercorp");
  // PageUp at offset 0 stays at 0; it does not wrap around.
  panel.handle_key(key(Key::PageUp));
  EXPECT_EQ(login(panel).scroll, 0u);
  panel.handle_key(key(Key::End));
  // PageDown at the maximum stays there; it does not overflow.
  panel.handle_key(key(Key::PageDown));
  EXPECT_EQ(login(panel).scroll, std::numeric_limits<std::uint64_t>::max());
}

// Holds what one draw produces: the cell rows as style-tagged strings, the row map the overlay
// returns, and the cursor the frame was given.
struct Drawn {
  Rows rows;
  OverlayRowMap map;
  std::optional<term::Position> cursor;
};

// Draws the overlay into a buffer at the origin of the given size and dumps it one string per row.
// It takes the panel by non-const reference because drawing can update the panel's state, as the
// login scroll case shows.
Drawn draw(ConnectionPanel& panel, std::uint16_t width, std::uint16_t height,
           const ResolvedPalette& palette = testing::colour_palette()) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  term::Frame frame(buffer);
  // The returned row map is kept so the cases can check which list rows were placed.
  const OverlayRowMap map = connection_panel::draw_overlay(frame, buffer.area(), panel, palette);
  return {term::testing::dump_buffer(buffer), map, frame.cursor_position()};
}

// `method_status` builds one list line. It starts with "> " or two spaces, then provider, label,
// kind, source, environment variable ("—" when none), whether a credential is stored, and the
// OAuth expiry.
TEST(ConnectionPanelDraw, MethodRows) {
  const ResolvedPalette palette = testing::colour_palette();
  const auto methods = catalog();
  // Width 200 is enough for the whole line, and selected rows get the palette's selection style.
  const term::Line selected =
      connection_panel::method_status(methods[1].methods[1], true, 200, palette);
  EXPECT_EQ(selected.spans.at(0).content,
            "> aldercorp / Alder account (device_code) — source: missing · environment: — · "
            "stored fallback: no · OAuth expiry: 2030-01-02T03:04:05Z");
  EXPECT_EQ(selected.style, display::selection_style(palette));
  // At width 60 the text is cut with "…", and an unselected row keeps the default style.
  const term::Line plain =
      connection_panel::method_status(methods[0].methods[0], false, 60, palette);
  EXPECT_EQ(plain.spans.at(0).content,
            "  orbita / Orbita key (api_key) — source: environment · env…");
  EXPECT_EQ(plain.style, term::Style{});
}

// NOLINTBEGIN(bugprone-suspicious-missing-comma): golden rows wider than a line are split
TEST(ConnectionPanelDraw, BrowseBelowTheFirstScreenful) {
  // End then Up selects row 3. Six rows of height leave three list rows between the borders, so
  // the list shows rows 1 to 3 with the selection on the bottom one.
  ConnectionPanel panel(catalog());
  panel.handle_key(key(Key::End));
  panel.handle_key(key(Key::Up));
  // The footer's hint text is cut off at 40 columns.
  const Drawn drawn = draw(panel, 40, 6);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ connect provider ────────────────────┐</>",
                "<fg=#a0a0a8>│</>  aldercorp / Alder key (api_key) — s…<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</>  aldercorp / Alder account (device_c…<fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>│</><fg=#18181e bg=#81a2be bold>> zephyr / Zephyr key (api_key) — "
                "sou…</><fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────┘</>",
                "<fg=#a0a0a8>↑/↓ move · PgUp/PgDn · Home/End · Enter </>",
            }));
  // The first member is the three-row inside of the box, one column and one row in from each edge.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 1, 38, 3), 1, 3, 1}));
  EXPECT_EQ(drawn.cursor, std::nullopt);

  // In the monochrome palette the selected row is marked by bold and reversed video instead of
  // colours.
  const Drawn mono = draw(panel, 40, 6, testing::monochrome_palette());
  EXPECT_EQ(mono.rows, Rows({
                           "<fg=#a1a1a1>┌ connect provider ────────────────────┐</>",
                           "<fg=#a1a1a1>│</>  aldercorp / Alder key (api_key) — s…<fg=#a1a1a1>│</>",
                           "<fg=#a1a1a1>│</>  aldercorp / Alder account (device_c…<fg=#a1a1a1>│</>",
                           "<fg=#a1a1a1>│</><bold reversed>> zephyr / Zephyr key (api_key) — "
                           "sou…</><fg=#a1a1a1>│</>",
                           "<fg=#a1a1a1>└──────────────────────────────────────┘</>",
                           "<fg=#a1a1a1>↑/↓ move · PgUp/PgDn · Home/End · Enter </>",
                       }));
}

// With no methods the box shows a message, and the footer offers only refresh and close.
TEST(ConnectionPanelDraw, BrowseWithoutMethods) {
  ConnectionPanel panel({});
  const Drawn drawn = draw(panel, 40, 4);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ connect provider ────────────────────┐</>",
                "<fg=#a0a0a8>│No connection methods reported.</>       <fg=#a0a0a8>│</>",
                "<fg=#a0a0a8>└──────────────────────────────────────┘</>",
                "<fg=#a0a0a8>r refresh · Esc close</>                   ",
            }));
  // The row map still covers the one inside row, which holds the message.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 1, 38, 1), 0, 0, 1}));
}

// The title counts characters, not bytes: each ¤ is two UTF-8 bytes, yet the title says 40 chars.
TEST(ConnectionPanelDraw, KeyEntryMasksTheKey) {
  // 40 characters in an inside of 20 columns: "…" and 16 bullets, the cursor on the last column.
  std::string key;
  for (int i = 0; i < 40; ++i) key += "¤";
  ConnectionPanel panel = key_entry_for(key);
  const Drawn drawn = draw(panel, 24, 5);
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8 bg=#1e1e24>╭ API ke…──── 40 chars ╮</>",
                "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
                "</><fg=#d4d4d4 bg=#1e1e24>…••••••••••••••••  </><fg=#a0a0a8 bg=#1e1e24>│</>",
                "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>                      "
                "</><fg=#a0a0a8 bg=#1e1e24>│</>",
                "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#f0c674 "
                "bg=#1e1e24>ORBITA_API_KEY is s…</><fg=#d4d4d4 bg=#1e1e24> </><fg=#a0a0a8 "
                "bg=#1e1e24>│</>",
                "<fg=#a0a0a8 bg=#1e1e24>╰──────────────────────╯</>",
            }));
  // No character of the key itself appears in any drawn row.
  for (const std::string& row : drawn.rows) EXPECT_EQ(row.find("¤"), std::string::npos) << row;
  EXPECT_EQ(drawn.map, OverlayRowMap{});
  // Column 21 follows the border, the space, the prompt, its space, the "…" at column 4 and the
  // bullets in columns 5 to 20.
  EXPECT_EQ(drawn.cursor, (term::Position{21, 1}));
}

// Each width's expected rows show the title being shortened with "…" and the footer hint switching
// between none, the short one and the long one.
TEST(ConnectionPanelDraw, KeyEntryFooterByWidth) {
  // The footer needs its text's width and two columns more; 48 columns take the long one.
  ConnectionPanel panel = key_entry_for("");
  const struct {
    std::uint16_t width;
    Rows rows;
  } cases[] = {
      {20, Rows({
               "<fg=#a0a0a8 bg=#1e1e24>╭ AP…──────────────╮</>",
               "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
               "</><fg=#d4d4d4 bg=#1e1e24>               </><fg=#a0a0a8 bg=#1e1e24>│</>",
               "<fg=#a0a0a8 bg=#1e1e24>╰──────────────────╯</>",
           })},
      {26, Rows({
               "<fg=#a0a0a8 bg=#1e1e24>╭ API key:…──────────────╮</>",
               "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
               "</><fg=#d4d4d4 bg=#1e1e24>                     </><fg=#a0a0a8 bg=#1e1e24>│</>",
               "<fg=#a0a0a8 bg=#1e1e24>╰────────────────────────╯</>",
           })},
      {27, Rows({
               "<fg=#a0a0a8 bg=#1e1e24>╭ API key: …──────────────╮</>",
               "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
               "</><fg=#d4d4d4 bg=#1e1e24>                      </><fg=#a0a0a8 bg=#1e1e24>│</>",
               "<fg=#a0a0a8 bg=#1e1e24>╰ Enter save · Esc cancel ╯</>",
           })},
      {47, Rows({
               "<fg=#a0a0a8 bg=#1e1e24>╭ API key: orbita ────────────────────────────╮</>",
               "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
               "</><fg=#d4d4d4 bg=#1e1e24>                                          </><fg=#a0a0a8 "
               "bg=#1e1e24>│</>",
               "<fg=#a0a0a8 bg=#1e1e24>╰──────────────────── Enter save · Esc cancel ╯</>",
           })},
      {48, Rows({
               "<fg=#a0a0a8 bg=#1e1e24>╭ API key: orbita ─────────────────────────────╮</>",
               "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
               "</><fg=#d4d4d4 bg=#1e1e24>                                           "
               "</><fg=#a0a0a8 bg=#1e1e24>│</>",
               "<fg=#a0a0a8 bg=#1e1e24>╰──── Enter save · Backspace edit · Esc cancel ╯</>",
           })},
  };
  // Three rows of height leave room only for the input line, so no hint row is drawn.
  for (const auto& c : cases) {
    const Drawn drawn = draw(panel, c.width, 3);
    EXPECT_EQ(drawn.rows, c.rows) << c.width;
    // With an empty key the cursor sits right after the prompt at column 4.
    EXPECT_EQ(drawn.cursor, (term::Position{4, 1})) << c.width;
  }
}

TEST(ConnectionPanelDraw, KeyEntryHintNamesTheEnvironmentVariable) {
  // One character shows as one bullet, and the title says "1 chars".
  ConnectionPanel panel = key_entry_for("k");
  Drawn drawn = draw(panel, 60, 5);
  EXPECT_EQ(
      drawn.rows,
      Rows({
          "<fg=#a0a0a8 bg=#1e1e24>╭ API key: orbita ──────────────────────────────── 1 chars ╮</>",
          "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#81a2be bg=#1e1e24>› "
          "</><fg=#d4d4d4 bg=#1e1e24>•                                                      "
          "</><fg=#a0a0a8 bg=#1e1e24>│</>",
          "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>                                      "
          "                    </><fg=#a0a0a8 bg=#1e1e24>│</>",
          "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#f0c674 "
          "bg=#1e1e24>ORBITA_API_KEY is set and takes precedence over a saved…</><fg=#d4d4d4 "
          "bg=#1e1e24> </><fg=#a0a0a8 bg=#1e1e24>│</>",
          "<fg=#a0a0a8 bg=#1e1e24>╰──────────────── Enter save · Backspace edit · Esc cancel ╯</>",
      }));

  // Without a variable name the usual hint stays.
  auto methods = catalog();
  // Clearing the variable name and pushing the catalog again lets key entry pick up the change
  // without leaving the mode.
  methods[0].methods[0].environment_variable.reset();
  panel.set_catalog(methods);
  drawn = draw(panel, 60, 5);
  EXPECT_EQ(drawn.rows[3],
            "<fg=#a0a0a8 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#a0a0a8 bg=#1e1e24>Paste or "
            "type the key. It stays masked and is saved to …</><fg=#d4d4d4 bg=#1e1e24> "
            "</><fg=#a0a0a8 bg=#1e1e24>│</>");
}
// NOLINTEND(bugprone-suspicious-missing-comma)

TEST(ConnectionPanelDraw, DeviceLoginBeforeAndAfterTheChallenge) {
  // Until a device code arrives, the box shows only the request line, and the row map stays empty
  // because login mode has no selectable rows.
  ConnectionPanel panel(catalog());
  panel.begin_device_login("aldercorp");
  Drawn drawn = draw(panel, 30, 5);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a0a0a8>┌ device login: aldercorp ───┐</>",
                            "<fg=#a0a0a8>│</>Requesting device code…     <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>                            <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>└────────────────────────────┘</>",
                            "<fg=#a0a0a8>↑↓ scroll · Esc/Ctrl-C cancel</> ",
                        }));
  // Login mode reports an empty row map.
  EXPECT_EQ(drawn.map, OverlayRowMap{});

  // The URI wraps at the 28-column inside width. In the user code the tab becomes two spaces and
  // the escape byte is drawn as a replacement character, so no control byte reaches the terminal.
  // The attempt line shows "waiting" until progress arrives.
  panel.set_device_code({"aldercorp", "https://example.test/device?code=x", "AB\tCD\x1b"});
  drawn = draw(panel, 30, 10);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a0a0a8>┌ device login: aldercorp ───┐</>",
                            "<fg=#a0a0a8>│</>Open                        <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>https://example.test/device?<fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>code=x                      <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>Enter code                  <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>AB  CD�                     <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>Latest poll attempt: waiting<fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>                            <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>└────────────────────────────┘</>",
                            "<fg=#a0a0a8>↑↓ scroll · Esc/Ctrl-C cancel</> ",
                        }));

  // End scrolls as far as the next draw allows; Up then moves one line back.
  panel.set_device_progress({"aldercorp", 2});
  // There are six content lines and two visible rows at height 5, so the furthest useful offset is
  // 4. This draw shows the code and attempt lines.
  panel.handle_key(key(Key::End));
  drawn = draw(panel, 30, 5);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a0a0a8>┌ device login: aldercorp ───┐</>",
                            "<fg=#a0a0a8>│</>AB  CD�                     <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>Latest poll attempt: 2      <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>└────────────────────────────┘</>",
                            "<fg=#a0a0a8>↑↓ scroll · Esc/Ctrl-C cancel</> ",
                        }));
  // The draw wrote the reduced offset back into the panel, so the uint64 maximum set by End is now
  // 4.
  EXPECT_EQ(login(panel).scroll, 4u);
  // Up moves from the stored 4 to 3, which shows "Enter code" and the code.
  panel.handle_key(key(Key::Up));
  drawn = draw(panel, 30, 5);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a0a0a8>┌ device login: aldercorp ───┐</>",
                            "<fg=#a0a0a8>│</>Enter code                  <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>│</>AB  CD�                     <fg=#a0a0a8>│</>",
                            "<fg=#a0a0a8>└────────────────────────────┘</>",
                            "<fg=#a0a0a8>↑↓ scroll · Esc/Ctrl-C cancel</> ",
                        }));
}

}  // namespace
}  // namespace nimb::tui
