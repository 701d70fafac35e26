// The key help overlay: the page for each context, the shortcut rows of the table, the backend
// version line, the update instructions, wrapping, and the scroll clamped by the draw.
#include "screen/key_help.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using Lines = std::vector<std::string>;

// Help state with only the context set; scroll, counts and update_instructions keep their
// defaults.
KeyHelp help_for(HelpContext context) {
  KeyHelp help;
  help.context = std::move(context);
  return help;
}

// Returns page lines before wrapping, under the default bindings; a version adds the Backend line
// on pages that show it.
Lines page(const HelpContext& context, std::optional<std::string_view> version = std::nullopt) {
  return key_help::logical_lines(help_for(context), KeyBindings::defaults(), version);
}

// Matches whole lines exactly, not substrings.
bool has(const Lines& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each context maps to its own first line and line count. The file picker owner and the file
// picker surface share their text, and so do the context and commands overlays.
TEST(KeyHelp, ContextLines) {
  const struct {
    std::string name;
    HelpContext context;
    std::string first;  // the first context line
    std::size_t count;
  } cases[] = {
      {"approval", InputOwner::Approval{"call-1"},
       "Approval: 1/y once, 2/t tool for session, 3/a YOLO for project, 4/n deny; or ↑↓ then "
       "Enter.",
       3},
      {"trust", InputOwner::Trust{"trust-1"},
       "Project trust: y trusts, n denies, or ↑↓ then Enter. Close help before trusting.", 2},
      {"editor", InputOwner::Composer{},
       "Editor: arrows move; Home/End or Ctrl+A/E move to line edges.", 9},
      {"browse", InputOwner::Browse{}, "Browse: Tab/Shift+Tab select, Right expand, Left collapse.",
       2},
      {"files", InputOwner::FilePicker{},
       "Files: Up/Down select, Enter inserts, Tab switches fuzzy/tree.", 2},
      {"file picker surface", InputOwner::Overlay{ActiveSurface::FilePicker},
       "Files: Up/Down select, Enter inserts, Tab switches fuzzy/tree.", 2},
      {"completion", InputOwner::Completion{},
       "Completion: Up/Down select, Tab or submit fills a partial command.", 2},
      {"themes", InputOwner::Overlay{ActiveSurface::ThemePicker},
       "Themes: Up/Down/Page/Home/End preview; Enter applies.", 2},
      {"logos", InputOwner::Overlay{ActiveSurface::LogoPicker},
       "Startup logos: Up/Down/Page/Home/End preview; Enter applies.", 2},
      {"history", InputOwner::Overlay{ActiveSurface::PromptHistory},
       "History: type to search; Up/Down/Page/Home/End select.", 2},
      {"discovery", InputOwner::Overlay{ActiveSurface::Discovery},
       "Skills/MCP: arrows and Page/Home/End navigate; r refreshes.", 2},
      {"context", InputOwner::Overlay{ActiveSurface::Context},
       "Up/Down/Page/Home/End scroll; r refreshes; Esc/Ctrl+C closes.", 1},
      {"queue", InputOwner::Overlay{ActiveSurface::Queue},
       "Queues: Up/Down/Home/End select; Enter activates; Esc closes.", 3},
      {"commands", InputOwner::Overlay{ActiveSurface::CommandsOverlay},
       "Up/Down/Page/Home/End scroll; r refreshes; Esc/Ctrl+C closes.", 1},
      {"models", InputOwner::Overlay{ActiveSurface::ModelPicker},
       "Models: Up/Down/Page/Home/End select; Left/Right choose effort.", 2},
      {"connections", InputOwner::Overlay{ActiveSurface::ConnectionPanel},
       "Connections: Up/Down select, Enter starts/submits, d disconnects, r refreshes.", 2},
      {"session tree", InputOwner::Overlay{ActiveSurface::SessionTree},
       "Tree: Up/Down/Page/Home/End select; Enter navigates; f forks; Esc closes.", 2},
      {"sessions", InputOwner::Overlay{ActiveSurface::SessionPicker},
       "Sessions: type/paste to search names or IDs; Ctrl+U clears the query.", 4},
      {"details", InputOwner::Overlay{ActiveSurface::DetailView},
       "Details: arrows/Page/Home/End scroll; Esc returns to card browse.", 2},
  };
  for (const auto& c : cases) {
    const auto lines = key_help::context_lines(c.context);
    ASSERT_EQ(lines.size(), c.count) << c.name;
    EXPECT_EQ(lines[0], c.first) << c.name;
    // Every page opens with the close-help line, followed directly by the context lines.
    const Lines shown = page(c.context, "0.2.0va7");
    EXPECT_EQ(shown[0], "Ctrl+G / Esc closes help; Ctrl+C retains cancellation behavior.")
        << c.name;
    EXPECT_EQ(shown[1], c.first) << c.name;
    // Approval and trust are the decision pages; they skip the shortcut table.
    const bool decision = c.name == "approval" || c.name == "trust";
    // A decision page holds the context lines only; the others add the header and 14 rows.
    EXPECT_EQ(shown.size(), 1 + c.count + (decision ? 0 : 15) + (c.name == "editor" ? 1 : 0))
        << c.name;
    EXPECT_EQ(has(shown, key_help::kShortcutsHeader), !decision) << c.name;
    // The extra line on the editor page is the Backend line, which only the editor page shows. For
    // the editor that makes 1 + 9 + 15 + 1 = 26 lines.
    EXPECT_EQ(has(shown, "Backend 0.2.0va7"), c.name == "editor") << c.name;
  }
}

// The editor page ends with the version line and still lists actions that have no key, written as
// Unbound.
TEST(KeyHelp, ShortcutRowsAndVersion) {
  const Lines editor = page(InputOwner::Composer{}, "0.2.0va7");
  EXPECT_TRUE(has(editor, "Shift+Enter / Ctrl+J — Insert a newline"));
  EXPECT_TRUE(has(editor, "Unbound — Inspect and manage queues (/queue)"));
  EXPECT_EQ(editor.back(), "Backend 0.2.0va7");
  // Without a version, the page ends on another line.
  EXPECT_NE(page(InputOwner::Composer{}).back().substr(0, 8), "Backend ");

  const std::vector<std::pair<std::string, std::string>> rows = {{"Ctrl+Q", "Quit"},
                                                                 {"Unbound", "Other"}};
  // binding_rows joins key and description with an em dash in the row's first span.
  const auto lines = key_help::binding_rows(rows);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].spans[0].content, "Ctrl+Q — Quit");
  EXPECT_EQ(lines[1].spans[0].content, "Unbound — Other");
}

// With update_instructions set, the page becomes 8 lines of update steps. They end with a scroll
// and close hint instead of the shortcut table.
TEST(KeyHelp, UpdateInstructions) {
  KeyHelp help = help_for(InputOwner::Composer{});
  help.update_instructions = true;
  const Lines lines = key_help::logical_lines(help, KeyBindings::defaults(), "0.2.0va7");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            "External update only; this command preserves your draft and runs no update.");
  EXPECT_EQ(lines[2], "2. Run `nimb update --check` in your shell to check availability.");
  EXPECT_EQ(
      lines[7],
      "Up/Down/Page/Home/End scroll. Ctrl+G / Esc closes; Ctrl+C retains cancellation behavior.");
}

TEST(KeyHelp, Wrapping) {
  // Width counts terminal cells, so two wide characters fill 4 columns and x moves to the next
  // row; blank lines are kept.
  EXPECT_EQ(key_help::wrap_lines({"abcdef", "", "漢字x"}, 4),
            (Lines{"abcd", "ef", "", "漢字", "x"}));
  // A width of 0 still places one character per row.
  EXPECT_EQ(key_help::wrap_lines({"ab"}, 0), (Lines{"a", "b"}));
  // A character wider than the width stays whole on its own row.
  EXPECT_EQ(key_help::wrap_lines({"漢"}, 1), (Lines{"漢"}));
  // Lines break between words; the blank at a break is dropped.
  EXPECT_EQ(key_help::wrap_lines({"Ctrl+C retains cancellation behavior."}, 15),
            (Lines{"Ctrl+C retains", "cancellation", "behavior."}));
}

// Drawing records the wrapped line count and clamps the scroll to the last line, so 1000 becomes
// count − 1.
TEST(KeyHelp, DrawClampsScrollAndCountsRows) {
  KeyHelp help = help_for(InputOwner::Browse{});
  help.scroll = 1000;
  term::Buffer buffer(term::Rect(0, 0, 40, 8));
  key_help::draw_overlay(help, buffer, buffer.area(), KeyBindings::defaults(),
                         testing::monochrome_palette(), std::nullopt);
  // The box's two border columns leave 40 − 2 = 38 columns for text.
  const Lines rows = key_help::wrap_lines(
      key_help::logical_lines(help, KeyBindings::defaults(), std::nullopt), 38);
  EXPECT_EQ(help.line_count, rows.size());
  EXPECT_EQ(help.scroll, rows.size() - 1);

  ResolvedPalette plain;
  plain.monochrome = true;
  KeyHelp narrow = help_for(InputOwner::Trust{"t"});
  term::Buffer small(term::Rect(0, 0, 30, 8));
  key_help::draw_overlay(narrow, small, small.area(), KeyBindings::defaults(), plain, std::nullopt);
  // The trust page wraps to 9 rows inside the 28-column box, but only 6 fit between the borders.
  // The rest lie below, and the scroll stays at 0.
  EXPECT_EQ(narrow.line_count, 9u);
  EXPECT_EQ(narrow.scroll, 0u);
  testing::expect_rows(term::testing::dump_buffer(small),
                       {
                           "┌ Keys · Ctrl+G / Esc close ─┐",
                           "│Ctrl+G / Esc closes help;   │",
                           "│Ctrl+C retains cancellation │",
                           "│behavior.                   │",
                           "│Project trust: y trusts, n  │",
                           "│denies, or ↑↓ then Enter.   │",
                           "│Close help before trusting. │",
                           "└────────────────────────────┘",
                       },
                       "narrow trust page");
}

}  // namespace
}  // namespace nimb::tui
