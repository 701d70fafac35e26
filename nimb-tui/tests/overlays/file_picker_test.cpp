// The project file picker: the "@" reference under the cursor, scoring and ranking, the keys in
// both modes, and the drawn picker as golden cell rows.
#include "overlays/file_picker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using protocol::ProjectFileEntry;
using protocol::ProjectFileKind;
using protocol::ProjectFileSnapshot;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;
using Kind = FilePickerKeyOutcome::Kind;
using Rows = std::vector<std::string>;

constexpr auto kDir = ProjectFileKind::Directory;
constexpr auto kFile = ProjectFileKind::File;
// An outcome of kind Handled with empty text and both offsets zero, meaning the picker used the
// key. It differs from the default-constructed outcome, which several cases use to mean the key
// was not for the picker.
const FilePickerKeyOutcome kHandled{Kind::Handled, {}, 0, 0};

// Builds a key press with the given modifiers. AcceptSelection relies on Alt+Enter and Shift+Tab
// giving outcomes different from plain Enter and Tab.
KeyEvent key(Key k, KeyModifiers modifiers = KeyModifiers::None) {
  return {KeyCode::of(k), modifiers, term::KeyKind::Press};
}

// A composer holding `before` + `after` with the cursor between them.
PromptEditor composer(std::string_view before, std::string_view after = {}) {
  // Loads `after` first, then inserts `before` at offset 0 ahead of it; the cursor placement this
  // helper promises depends on that order.
  PromptEditor editor;
  editor.restore_text(after);
  editor.replace_range(0, 0, before);
  return editor;
}

ProjectFiles files(std::vector<ProjectFileEntry> entries, bool truncated = false) {
  auto snapshot = std::make_shared<ProjectFileSnapshot>();
  // Every snapshot built here has generation 1, so two calls give equal generations and contents.
  // SnapshotsAndReferences shows a new pointer still resets the selection, so equal generations
  // are not taken as the same snapshot.
  snapshot->generation = 1;
  snapshot->entries = std::move(entries);
  snapshot->truncated = truncated;
  return snapshot;
}

// Entry indices matter to later asserts: 0 README.md, 1 src, 2 src/lib, 3 src/lib/x.txt, 4
// src/main.txt, 5 docs, 6 docs/My File.md. The parent_index and expanded asserts use these
// numbers.
ProjectFiles project() {
  return files({
      {"README.md", kFile},
      {"src", kDir},
      {"src/lib", kDir},
      {"src/lib/x.txt", kFile},
      {"src/main.txt", kFile},
      {"docs", kDir},
      {"docs/My File.md", kFile},
  });
}

// The display paths of the rows.
Rows row_paths(const FilePicker& picker) {
  Rows out;
  // Each row holds an index into the snapshot's entries, not a path; at() throws if a row points
  // past the entries.
  for (const std::size_t entry : picker.rows) {
    out.push_back(file_picker::display_path(picker.snapshot->entries.at(entry)));
  }
  return out;
}

FilePicker picker_on(std::string_view before, std::string_view after, ProjectFiles snapshot) {
  FilePicker picker;
  // Opening reads the reference from the composer; the snapshot set afterwards is what the rows
  // are ranked from, so a picker given a null snapshot has no rows.
  picker.open(composer(before, after));
  picker.set_snapshot(std::move(snapshot));
  return picker;
}

struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

Drawn draw(FilePicker& picker, std::uint16_t width, std::uint16_t height,
           const ProjectDiscovery& discovery = {},
           const ResolvedPalette& palette = testing::monochrome_palette()) {
  // Draws into a fresh buffer the size of the area. Drawing also records picker.drawn, and the key
  // tests need it before Enter, Left and Right act.
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map =
      file_picker::draw_overlay(buffer, buffer.area(), picker, discovery, palette);
  return {term::testing::dump_buffer(buffer), map};
}

// The cell styles of a picker drawn in the default palette, and in the colour test palette.
constexpr std::string_view kFrame = "fg=#a1a1a1 bg=#181818";
constexpr std::string_view kPlain = "fg=#d4d4d4 bg=#181818";
constexpr std::string_view kSelected = "fg=#d4d4d4 bg=#181818 bold reversed";
constexpr std::string_view kColourFrame = "fg=#a0a0a8 bg=#18181e";
constexpr std::string_view kColourPlain = "fg=#d4d4d4 bg=#18181e";
constexpr std::string_view kColourSelected = "fg=#18181e bg=#81a2be bold";

// One inside row of a drawn picker: `text`, padded to the inner width, in `style` between the two
// sides in `frame`.
std::string framed(std::string_view text, std::string_view style = kPlain,
                   std::string_view frame = kFrame) {
  // `text` must already be padded to the inner width, the buffer width minus the two sides (28
  // characters in a 30-wide picker); this helper adds no padding.
  const std::string side = "<" + std::string(frame) + ">│</>";
  return side + "<" + std::string(style) + ">" + std::string(text) + "</>" + side;
}

TEST(FileReference, UnderTheCursor) {
  // One byte over the 4096-byte limit. Such a query comes back empty with the flag set, and the
  // end still covers the whole token; exactly 4096 bytes is kept.
  const std::string long_query(4097, 'x');
  const struct {
    std::string before;
    std::string after;
    std::optional<FileReference> reference;
  } cases[] = {
      {"see @sr", "", FileReference{"sr", 4, 7, false}},
      {"see @s", "r", FileReference{"s", 4, 7, false}},
      {"see @", "sr", FileReference{"", 4, 7, false}},
      {"see ", "@sr", std::nullopt},
      {"see", " @sr", std::nullopt},
      {"x@sr", "", std::nullopt},
      {"@a @b", " @c", FileReference{"b", 3, 5, false}},
      {"one\n  @src/ma", "in.txt two\n@next", FileReference{"src/ma", 6, 19, false}},
      {"@a\n", "@b", std::nullopt},
      {"@\"my fi", "", FileReference{"my fi", 0, 7, false}},
      {"@\"my fi", "le\" more", FileReference{"my fi", 0, 10, false}},
      {"@\"a\\\"b\"", "", FileReference{"a\"b", 0, 7, false}},
      {"@\"a\\\"b\"x", " y", FileReference{"a\\\"b\"x", 0, 8, false}},
      {"@\"a b\" @c", "", FileReference{"c", 7, 9, false}},
      {"@\"a b\"", " @c", FileReference{"a b", 0, 6, false}},
      {"@\"bad\\q", "", FileReference{"bad\\q", 0, 7, false}},
      {"@\"", "", FileReference{"", 0, 2, false}},
      {"\u3000@\u00e9t\u00e9", "\u00a0rest", FileReference{"\u00e9t\u00e9", 3, 9, false}},
      {"@" + long_query, "", FileReference{"", 0, 4098, true}},
      {"@" + std::string(4096, 'x'), "", FileReference{std::string(4096, 'x'), 0, 4097, false}},
  };
  // Each expected reference is a query, start and end byte offsets, and a flag. The end runs past
  // the cursor to the token's end ("see @s" then "r" gives end 7), and includes a closing quote
  // when there is one (end 10 in the "my file" case). Offsets count bytes: U+3000 is three bytes,
  // so "@été" spans 3 to 9. An @ glued to a word, or a cursor before the @, gives no reference.
  for (const auto& c : cases) {
    FilePicker picker;
    picker.open(composer(c.before, c.after));
    // When more text follows a closing quote, as in the case ending in x, the token is read as
    // bare text with its backslashes and quotes left as typed. An unknown escape such as \q gives
    // the text after the opening quote, undecoded.
    EXPECT_EQ(picker.reference, c.reference) << c.before << "|" << c.after;
  }

  // A selection hides every reference.
  PromptEditor selecting = composer("see @sr");
  // Shift+Left selects the character before the cursor; with any selection, open() finds no
  // reference.
  selecting.handle_key(key(Key::Left, KeyModifiers::Shift));
  FilePicker picker;
  picker.open(selecting);
  EXPECT_EQ(picker.reference, std::nullopt);
}

TEST(FileReference, HelpersQuoteAndDecode) {
  // Directories get a trailing slash, and an accepted folder is inserted in that form, which stays
  // bare: "@src/".
  EXPECT_EQ(file_picker::display_path({"src", kDir}), "src/");
  EXPECT_EQ(file_picker::display_path({"src/main.txt", kFile}), "src/main.txt");
  const struct {
    std::string_view path;
    std::string_view quoted;
  } cases[] = {
      {"src/main.txt", "@src/main.txt"},
      {"src/", "@src/"},
      {"docs/My File.md", "@\"docs/My File.md\""},
      {"a\u00a0b", "@\"a\u00a0b\""},
      {"say\"hi\"", "@\"say\\\"hi\\\"\""},
      {"back\\slash", "@\"back\\\\slash\""},
      {"tab\there", "@\"tab\\there\""},
      {"caf\u00e9", "@caf\u00e9"},
  };
  // A path is quoted as an escaped JSON-style string when it holds white space (U+00A0 included),
  // a quote, a backslash or a tab. Other non-ASCII text such as é stays bare.
  for (const auto& c : cases) EXPECT_EQ(file_picker::quote_reference(c.path), c.quoted) << c.path;

  // reference_query removes the first code point whole (both bytes of é in the second case) and
  // returns empty input unchanged.
  EXPECT_EQ(file_picker::reference_query("\"abc"), "abc");
  EXPECT_EQ(file_picker::reference_query("\u00e9t\u00e9"), "t\u00e9");
  EXPECT_EQ(file_picker::reference_query(""), "");
  EXPECT_EQ(file_picker::decode_quoted_reference("\"my fi"), "my fi");
  EXPECT_EQ(file_picker::decode_quoted_reference("\"a\\u0041"), "aA");
  EXPECT_EQ(file_picker::decode_quoted_reference("\"done\""), std::nullopt);
  EXPECT_EQ(file_picker::decode_quoted_reference("\"bad\\q"), std::nullopt);
}

// The exact scores are pinned. main.txt and src/lib/mail.txt both score 48, so their order in the
// ranking test does not come from the score. A needle must appear in order (ba fails against ab),
// an empty needle scores 0, an empty haystack never matches, and matching works by code point, so
// éé matches été.
TEST(FilePickerRanking, Scores) {
  const struct {
    std::string_view haystack;
    std::string_view needle;
    std::optional<std::uint64_t> score;
  } cases[] = {
      {"main.txt", "ma", 48},     {"src/lib/mail.txt", "ma", 48},
      {"xmax.txt", "ma", 36},     {"src/", "sr", 20 + 16},
      {"src/lib/", "l", 20},      {"a_b", "b", 20 + 6},
      {"ab", "ba", std::nullopt}, {"anything", "", 0},
      {"", "a", std::nullopt},    {"\u00e9t\u00e9", "\u00e9\u00e9", 26 + 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_picker::score_candidate(c.haystack, c.needle), c.score)
        << c.haystack << " " << c.needle;
  }
}

TEST(FilePickerRanking, OrderTiesSmartCaseAndTheBestThirty) {
  const ProjectFiles snapshot = files({
      {"xmax.txt", kFile},
      {"src", kDir},
      {"src/lib", kDir},
      {"src/lib/mail.txt", kFile},
      {"main.txt", kFile},
      {"ac.txt", kFile},
      {"ab.txt", kFile},
      {"a.txt", kFile},
      {"Main.txt", kFile},
  });
  // A lowercase query matches either case. All four contain m then a, and this order, with
  // Main.txt ahead of main.txt, is what ranking must produce for these ties.
  EXPECT_EQ(row_paths(picker_on("@ma", "", snapshot)),
            Rows({"Main.txt", "main.txt", "src/lib/mail.txt", "xmax.txt"}));
  // An uppercase letter in the query makes matching case-sensitive, leaving only Main.txt.
  EXPECT_EQ(row_paths(picker_on("@Ma", "", snapshot)), Rows({"Main.txt"}));
  // Every path with an a followed by a dot matches; src/ and src/lib/ have no dot and drop out.
  EXPECT_EQ(
      row_paths(picker_on("@a.", "", snapshot)),
      Rows({"a.txt", "ab.txt", "ac.txt", "Main.txt", "main.txt", "xmax.txt", "src/lib/mail.txt"}));
  EXPECT_EQ(row_paths(picker_on("@zz", "", snapshot)), Rows({}));
  // An empty query lists every entry, directories included: all nine.
  EXPECT_EQ(row_paths(picker_on("@", "", snapshot)).size(), 9u);

  std::vector<ProjectFileEntry> many;
  many.reserve(45);
  // Names f100 to f144 at indices 0 to 44, more than the thirty-row cap.
  for (int i = 0; i < 45; ++i) many.push_back({"f" + std::to_string(100 + i), kFile});
  FilePicker all = picker_on("@", "", files(many));
  // With an empty query the first thirty entries are kept in entry order, indices 0 to 29.
  ASSERT_EQ(all.rows.size(), 30u);
  EXPECT_EQ(all.rows.front(), 0u);
  EXPECT_EQ(all.rows.back(), 29u);
  // Only nine names hold 1 then 4. The five with "14" together come first, then f104, f114, f124
  // and f134, where the 1 and 4 are apart.
  FilePicker best = picker_on("@f14", "", files(many));
  EXPECT_EQ(row_paths(best),
            Rows({"f140", "f141", "f142", "f143", "f144", "f104", "f114", "f124", "f134"}));
  // All 45 names match f1, so the thirty-row cap applies to a real query too, with entry 0 first.
  FilePicker lots = picker_on("@f1", "", files(many));
  ASSERT_EQ(lots.rows.size(), 30u);
  EXPECT_EQ(lots.rows.front(), 0u);
}

TEST(FilePickerRanking, SnapshotsAndReferences) {
  FilePicker picker = picker_on("@s", "", project());
  picker.selected = 2;
  const ProjectFiles same = picker.snapshot;
  // Passing the very same snapshot pointer back keeps the hand-set selection of 2.
  picker.set_snapshot(same);
  EXPECT_EQ(picker.selected, 2u);
  // parent_index holds each entry's folder in project() numbering, nullopt at top level: x.txt (3)
  // is in src/lib (2), which is in src (1).
  EXPECT_EQ(picker.parent_index, (std::vector<std::optional<std::size_t>>{
                                     std::nullopt, std::nullopt, 1, 2, 1, std::nullopt, 5}));
  // A new snapshot object with the same contents and generation still resets the selection to 0.
  picker.set_snapshot(project());
  EXPECT_EQ(picker.selected, 0u);

  // A query over 4096 bytes is not matched, nor is anything without a snapshot.
  EXPECT_EQ(picker_on("@" + std::string(4097, 'a'), "", project()).rows.size(), 0u);
  EXPECT_EQ(picker_on("@s", "", nullptr).rows.size(), 0u);

  // The same reference changes nothing; a dismissed picker shows again for a new one.
  picker.selected = 1;
  // Reopening on an unchanged reference keeps the hand-set selection.
  picker.open(composer("@s"));
  EXPECT_EQ(picker.selected, 1u);
  // close() marks the picker dismissed and drops its snapshot but keeps the reference, which the
  // next open() compares against.
  picker.close();
  EXPECT_TRUE(picker.dismissed);
  EXPECT_EQ(picker.snapshot, nullptr);
  ASSERT_TRUE(picker.reference);
  // The same reference again leaves it dismissed, so a dismissed picker stays away until the
  // reference changes.
  picker.open(composer("@s"));
  EXPECT_TRUE(picker.dismissed);
  picker.open(composer("@sr"));
  EXPECT_FALSE(picker.dismissed);
  // is_open() is true here although close() dropped the snapshot.
  EXPECT_TRUE(picker.is_open());
}

TEST(FilePickerKeys, AcceptSelection) {
  // Each case opens "see @main" with " more" after it; src/main.txt is the only match and is
  // selected. Accept carries the replacement and the byte range it replaces ("@main" runs 4 to 9).
  // A default outcome passes the key on to the composer, and Handled means the picker used it.
  // Enter accepts only after a draw. A dismissed picker passes Enter and Shift+Tab through, while
  // plain Tab brings it back.
  const struct {
    std::string name;
    FilePickerMode mode;
    bool dismissed;
    bool drawn;
    KeyEvent key;
    FilePickerKeyOutcome outcome;
  } cases[] = {
      {"fuzzy enter",
       FilePickerMode::Fuzzy,
       false,
       true,
       key(Key::Enter),
       {Kind::Accept, "@src/main.txt", 4, 9}},
      {"fuzzy enter not drawn", FilePickerMode::Fuzzy, false, false, key(Key::Enter), kHandled},
      {"fuzzy left", FilePickerMode::Fuzzy, false, true, key(Key::Left), {}},
      {"fuzzy right", FilePickerMode::Fuzzy, false, true, key(Key::Right), {}},
      {"fuzzy letter", FilePickerMode::Fuzzy, false, true, {KeyCode::character(U'x')}, {}},
      {"fuzzy alt enter",
       FilePickerMode::Fuzzy,
       false,
       true,
       key(Key::Enter, KeyModifiers::Alt),
       {}},
      {"fuzzy esc", FilePickerMode::Fuzzy, false, true, key(Key::Esc), kHandled},
      {"fuzzy down", FilePickerMode::Fuzzy, false, true, key(Key::Down), kHandled},
      {"dismissed enter", FilePickerMode::Fuzzy, true, true, key(Key::Enter), {}},
      {"dismissed shift tab",
       FilePickerMode::Fuzzy,
       true,
       true,
       key(Key::Tab, KeyModifiers::Shift),
       {}},
      {"dismissed tab", FilePickerMode::Fuzzy, true, true, key(Key::Tab), kHandled},
      {"tree enter on file",
       FilePickerMode::Tree,
       false,
       true,
       key(Key::Enter),
       {Kind::Accept, "@src/main.txt", 4, 9}},
      {"tree enter not drawn", FilePickerMode::Tree, false, false, key(Key::Enter), kHandled},
      {"tree left not drawn", FilePickerMode::Tree, false, false, key(Key::Left), kHandled},
      {"tree right on file", FilePickerMode::Tree, false, true, key(Key::Right), kHandled},
  };
  for (const auto& c : cases) {
    FilePicker picker = picker_on("see @main", " more", project());
    // Tab switches to the tree; the selected row there is still src/main.txt, as the assert below
    // checks.
    if (c.mode == FilePickerMode::Tree) picker.accept_selection(key(Key::Tab));
    ASSERT_EQ(row_paths(picker).at(picker.selected), "src/main.txt") << c.name;
    // Skipping the draw is what makes the not-drawn cases return Handled instead of acting.
    if (c.drawn) draw(picker, 40, 8);
    // Dismissed is set after drawing, so it is the only difference from the live cases.
    if (c.dismissed) picker.dismissed = true;
    EXPECT_EQ(picker.accept_selection(c.key), c.outcome) << c.name;
  }

  // Folders end in "/"; paths with white space are JSON strings.
  FilePicker folder = picker_on("@src", "", project());
  draw(folder, 40, 8);
  // A folder is accepted as its path with the trailing slash, replacing bytes 0 to 4.
  EXPECT_EQ(folder.accept_selection(key(Key::Enter)),
            (FilePickerKeyOutcome{Kind::Accept, "@src/", 0, 4}));
  // In "x @My" the reference covers bytes 2 to 5; the chosen path holds a space, so it is inserted
  // quoted.
  FilePicker spaced = picker_on("x @My", "", project());
  draw(spaced, 40, 8);
  EXPECT_EQ(spaced.accept_selection(key(Key::Enter)),
            (FilePickerKeyOutcome{Kind::Accept, "@\"docs/My File.md\"", 2, 5}));

  // No reference: nothing is for the picker.
  FilePicker none;
  // A picker that was never opened has no reference, so even Esc gets the default outcome.
  EXPECT_EQ(none.accept_selection(key(Key::Esc)), FilePickerKeyOutcome{});
}

// With the composer it completes: an accepted file takes the reference's place, with a space at
// the end of the text, and the picker closes; other keys leave the text alone.
TEST(FilePickerKeys, AnAcceptedFileReplacesTheReferenceInTheComposer) {
  const struct {
    const char* name;
    std::string_view before;
    std::string_view after;
    KeyEvent key;
    bool taken;
    std::string text;
  } cases[] = {
      {"inside the text", "see @main", " more", key(Key::Enter), true, "see @src/main.txt more"},
      {"at its end", "see @main", "", key(Key::Enter), true, "see @src/main.txt "},
      {"a move", "see @main", "", key(Key::Down), true, "see @main"},
      {"a letter", "see @main", "", {KeyCode::character(U'x')}, false, "see @main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The editor and the picker are built from the same text separately; handle_key applies any
    // accepted edit to this editor.
    PromptEditor editor = composer(c.before, c.after);
    FilePicker picker = picker_on(c.before, c.after, project());
    draw(picker, 40, 8);
    // taken tells whether the composer should skip the key. Down is taken without an edit; a plain
    // letter is not taken and must still reach the composer.
    const FileReferenceKeyOutcome outcome = picker.handle_key(c.key, editor);
    EXPECT_EQ(outcome.taken, c.taken);
    EXPECT_EQ(editor.text(), c.text);
    // A case counts as accepted when its expected text differs from the input; only then must an
    // edit come back and the picker close.
    const bool accepted = c.text != std::string(c.before) + std::string(c.after);
    EXPECT_EQ(outcome.edit.has_value(), accepted);
    EXPECT_EQ(picker.is_open(), !accepted);
  }
}

TEST(FilePickerKeys, TabIntoTheTreeAndLeftToTheParent) {
  // In fuzzy mode only src/lib/x.txt matches. Tab builds the tree with every folder on the way to
  // it expanded (entries 1 and 2) and selects its tree row, 3.
  FilePicker picker = picker_on("@x.t", "", project());
  ASSERT_EQ(row_paths(picker), Rows({"src/lib/x.txt"}));
  EXPECT_EQ(picker.accept_selection(key(Key::Tab)).kind, Kind::Handled);
  EXPECT_EQ(picker.mode, FilePickerMode::Tree);
  EXPECT_EQ(picker.expanded, (std::set<std::size_t>{1, 2}));
  EXPECT_EQ(row_paths(picker),
            Rows({"README.md", "src/", "src/lib/", "src/lib/x.txt", "src/main.txt", "docs/"}));
  EXPECT_EQ(picker.selected, 3u);

  // Left on a file highlights its folder; only after a frame does Left collapse it.
  draw(picker, 40, 10);
  picker.accept_selection(key(Key::Left));
  EXPECT_EQ(picker.selected, 2u);
  // With no frame drawn since the last move, this Left leaves the folders as they are.
  picker.accept_selection(key(Key::Left));
  EXPECT_EQ(picker.expanded, (std::set<std::size_t>{1, 2}));
  draw(picker, 40, 10);
  // After a fresh frame, Left on the selected folder collapses it, which removes x.txt from the
  // rows.
  picker.accept_selection(key(Key::Left));
  EXPECT_EQ(picker.expanded, (std::set<std::size_t>{1}));
  EXPECT_EQ(row_paths(picker), Rows({"README.md", "src/", "src/lib/", "src/main.txt", "docs/"}));

  // Enter toggles a folder; Right opens one.
  draw(picker, 40, 10);
  // Enter on a folder toggles it: src/lib, still selected at row 2, opens again.
  picker.accept_selection(key(Key::Enter));
  EXPECT_EQ(picker.expanded, (std::set<std::size_t>{1, 2}));
  // Three Downs from row 2 pass x.txt and main.txt and reach docs/ at row 5.
  picker.accept_selection(key(Key::Down));
  picker.accept_selection(key(Key::Down));
  picker.accept_selection(key(Key::Down));
  EXPECT_EQ(row_paths(picker).at(picker.selected), "docs/");
  draw(picker, 40, 10);
  // Right on a closed folder expands it, adding entry 5.
  picker.accept_selection(key(Key::Right));
  EXPECT_EQ(picker.expanded, (std::set<std::size_t>{1, 2, 5}));

  // Back to fuzzy on the same entry; with no rows Tab only switches.
  picker.accept_selection(key(Key::Tab));
  EXPECT_EQ(picker.mode, FilePickerMode::Fuzzy);
  // Back in fuzzy mode the rows are again only src/lib/x.txt, and the selection is row 0.
  EXPECT_EQ(picker.selected, 0u);
  FilePicker empty = picker_on("@zz", "", project());
  // With no fuzzy rows, Tab still switches. The tree shows the three top-level entries with every
  // folder closed, and row 0 is selected.
  empty.accept_selection(key(Key::Tab));
  EXPECT_EQ(empty.mode, FilePickerMode::Tree);
  EXPECT_EQ(empty.rows.size(), 3u);
  EXPECT_EQ(empty.selected, 0u);
}

TEST(FilePickerDraw, RowsHintsAndTreeGlyphs) {
  FilePicker picker = picker_on("@ma", "", project());
  // At 30 by 5 in the colour palette the picker draws a titled top border, a hint line, the rows,
  // and a bottom border listing the keys. The selected row starts with › and fills the inner width
  // in the selected style.
  Drawn drawn = draw(picker, 30, 5, {}, testing::colour_palette());
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a0a0a8 bg=#18181e>┌ @ files: fuzzy ────────────┐</>",
                            framed("Top 30 matches • Tab tree   ", kColourPlain, kColourFrame),
                            framed("› src/main.txt              ", kColourSelected, kColourFrame),
                            framed("                            ", kColourPlain, kColourFrame),
                            "<fg=#a0a0a8 bg=#18181e>└ ↑↓ Enter Tab Esc ──────────┘</>",
                        }));
  // The clickable rows start at column 1, row 2, below the title and hint, and are 28 wide and 2
  // tall.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 2, 28, 2), 0, 1, 1}));

  picker.accept_selection(key(Key::Tab));
  // In the tree, depth indents by two columns. ▾ marks an open folder and ▸ a closed one; files
  // get blanks where a folder has its glyph.
  drawn = draw(picker, 30, 9);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a1a1a1 bg=#181818>┌ @ files: tree ─────────────┐</>",
                            framed("←/→ folders • Tab fuzzy     "),
                            framed("    README.md               "),
                            framed("  ▾ src                     "),
                            framed("    ▸ lib                   "),
                            framed("›     main.txt              ", kSelected),
                            framed("  ▸ docs                    "),
                            framed("                            "),
                            "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ──────────┘</>",
                        }));
  EXPECT_EQ(picker.drawn.shown(), 4u);

  FilePicker limited = picker_on("@", "", files({{"a\x1b[31m.txt", kFile}}, true));
  // A truncated snapshot replaces the hint with a notice cut at the inner width. The ESC byte in
  // the path is drawn as a replacement character rather than written to the terminal.
  drawn = draw(limited, 30, 5);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a1a1a1 bg=#181818>┌ @ files: fuzzy ────────────┐</>",
                            framed("Limited snapshot • paths omi"),
                            framed("› a�[31m.txt                ", kSelected),
                            framed("                            "),
                            "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ──────────┘</>",
                        }));
}

TEST(FilePickerDraw, MessagesReplaceTheRows) {
  ProjectDiscovery loading;
  // Any pending request makes the picker show the loading line instead of rows.
  loading.pending = ProjectFilesRequest{"get_project_files-1", std::nullopt, false, false};
  ProjectDiscovery failed;
  // A tab in the notice is drawn as spaces and the CR LF as a line break, with the retry hint
  // after it.
  failed.notice = "disk\tfull\r\nagain";
  FilePicker picker = picker_on("@zz", "", project());
  EXPECT_EQ(draw(picker, 30, 5, loading).rows,
            Rows({
                "<fg=#a1a1a1 bg=#181818>┌ @ files: fuzzy ────────────┐</>",
                framed("Loading project files…      "),
                framed("                            "),
                framed("                            "),
                "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ──────────┘</>",
            }));
  EXPECT_EQ(draw(picker, 30, 5, failed).rows,
            Rows({
                "<fg=#a1a1a1 bg=#181818>┌ @ files: fuzzy ────────────┐</>",
                framed("disk    full                "),
                framed("again Close/reopen to retry."),
                framed("                            "),
                "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ──────────┘</>",
            }));
  // With no discovery state and no matches the plain no-match line shows; a truncated snapshot
  // gets its own line instead.
  EXPECT_EQ(draw(picker, 30, 5).rows,
            Rows({
                "<fg=#a1a1a1 bg=#181818>┌ @ files: fuzzy ────────────┐</>",
                framed("No matching project files.  "),
                framed("                            "),
                framed("                            "),
                "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ──────────┘</>",
            }));
  FilePicker limited = picker_on("@zz", "", files({{"a", kFile}}, true));
  EXPECT_EQ(draw(limited, 40, 4).rows,
            Rows({
                "<fg=#a1a1a1 bg=#181818>┌ @ files: fuzzy ──────────────────────┐</>",
                framed("No matches in limited snapshot.       "),
                framed("                                      "),
                "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ────────────────────┘</>",
            }));
  // A 5000-byte query gets a wrapped warning and nothing to click: an empty row map and no drawn
  // count.
  FilePicker too_long = picker_on("@" + std::string(5000, 'a'), "", project());
  const Drawn drawn = draw(too_long, 30, 6);
  EXPECT_EQ(drawn.rows, Rows({
                            "<fg=#a1a1a1 bg=#181818>┌ @ files: fuzzy ────────────┐</>",
                            framed("Reference query exceeds 4096"),
                            framed("bytes; shorten it to browse."),
                            framed("                            "),
                            framed("                            "),
                            "<fg=#a1a1a1 bg=#181818>└ ↑↓ Enter Tab Esc ──────────┘</>",
                        }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});
  EXPECT_EQ(too_long.drawn.shown(), std::nullopt);
}

}  // namespace
}  // namespace nimb::tui
