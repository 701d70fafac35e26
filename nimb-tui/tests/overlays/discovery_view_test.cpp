// The discovery views: what each key gives and changes, the selection kept across catalogs, and
// the drawn views as golden cell-buffer strings.
#include "overlays/discovery_view.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "nimb/term/unicode.hpp"
#include "test_palettes.hpp"
#include "text/display_safe.hpp"

namespace nimb::tui {
namespace {

using protocol::McpServerStatus;
using protocol::McpStatusSnapshot;
using protocol::PermissionMode;
using protocol::PermissionState;
using protocol::SkillCatalogEntry;
using protocol::SkillCatalogSnapshot;
using protocol::SkillDiagnosticSeverity;
using protocol::SkillSource;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;
using Kind = DiscoveryOutcome::Kind;
using Rows = std::vector<std::string>;

// Each test starts from this state and adds only the slots it uses.
AppState empty_state() { return AppState(std::nullopt, std::nullopt, std::nullopt); }

// A named key with no modifiers unless given.
KeyEvent key(Key k, KeyModifiers modifiers = KeyModifiers::None) {
  return {KeyCode::of(k), modifiers};
}
// A character key with no modifiers unless given.
KeyEvent ch(char32_t c, KeyModifiers modifiers = KeyModifiers::None) {
  return {KeyCode::character(c), modifiers};
}

// The default source is drawn as the "[project:nimb]" tag.
SkillCatalogEntry skill(std::string name, std::string description,
                        SkillSource source = SkillSource::ProjectNimb) {
  return {std::move(name), std::move(description), source};
}

// The trusted flag decides whether the view reports project skills as enabled or as unavailable
// because the project is not trusted.
std::shared_ptr<const SkillCatalogSnapshot> catalog(std::vector<SkillCatalogEntry> entries,
                                                    bool trusted = true) {
  SkillCatalogSnapshot snapshot;
  snapshot.entries = std::move(entries);
  snapshot.project_trusted = trusted;
  return std::make_shared<const SkillCatalogSnapshot>(std::move(snapshot));
}

AppState with_skills(std::shared_ptr<const SkillCatalogSnapshot> skills) {
  AppState state = empty_state();
  state.skills_slot.report = std::move(skills);
  return state;
}

// mode is drawn as "current" and saved decides the save notice. An empty saved gives "Current mode
// is not saved…", and the path feeds the "Project:" line.
AppState with_permissions(PermissionMode mode, std::optional<PermissionMode> saved,
                          std::optional<std::string> path = std::nullopt) {
  AppState state = empty_state();
  state.permissions_slot.report =
      std::make_shared<const PermissionState>(PermissionState{mode, saved, std::move(path)});
  return state;
}

// selection is the highlighted option. ready records what a frame showed, even an empty record,
// while not ready leaves nothing recorded, as a view never drawn or too small to offer the choice.
DiscoveryView permissions_view(std::optional<std::size_t> selection,
                               std::optional<std::size_t> drawn, bool ready) {
  PermissionsView view;
  view.selection = selection;
  if (ready) view.drawn.record(drawn);
  return {view};
}

// An insert carries only text and a mode change only the mode. A default outcome means the key was
// ignored, and Close carries neither.
DiscoveryOutcome insert(std::string text) { return {Kind::InsertText, std::move(text), {}}; }
DiscoveryOutcome set_mode(PermissionMode mode) { return {Kind::SetPermissions, {}, mode}; }
const DiscoveryOutcome kIgnored{};
const DiscoveryOutcome kClose{Kind::Close, {}, {}};

// Enter inserts only when the drawn name matches the selection, the name is valid and a catalog
// exists. The inserted text keeps a trailing space. Shift on Esc still closes, but Ctrl+Alt+C,
// Alt+r and Ctrl+Enter are ignored. r refreshes from the diagnostics page too, where Enter does
// nothing. For permissions, index 1 is YOLO. Enter and the digit keys need a ready frame, a known
// state and no pending change, and a digit needs no selection; 3 matches no option.
TEST(DiscoveryViewKeys, Outcomes) {
  const AppState skills_state =
      with_skills(catalog({skill("alpha", "first"), skill("Bad Name", "second")}));
  SkillsView armed;
  armed.selected_name = "alpha";
  armed.drawn.record("alpha");
  SkillsView unarmed;
  unarmed.selected_name = "alpha";
  SkillsView invalid;
  invalid.selected_index = 1;
  invalid.selected_name = "Bad Name";
  invalid.drawn.record("Bad Name");
  SkillsView diagnostics = armed;
  diagnostics.diagnostics = true;

  // Here the current mode and the saved mode agree.
  const AppState known = with_permissions(PermissionMode::Ask, PermissionMode::Ask);
  // The same known state with a change in flight, which blocks both Enter and the digit keys.
  AppState pending = known.clone();
  pending.permissions_slot.pending.emplace();
  const AppState unknown = empty_state();

  const struct {
    const char* name;
    DiscoveryView view;
    const AppState& state;
    KeyEvent key;
    DiscoveryOutcome outcome;
  } cases[] = {
      {"skills esc", {armed}, skills_state, key(Key::Esc, KeyModifiers::Shift), kClose},
      {"skills ctrl+c", {armed}, skills_state, ch(U'c', KeyModifiers::Ctrl), kClose},
      {"skills ctrl+alt+c",
       {armed},
       skills_state,
       ch(U'c', KeyModifiers::Ctrl | KeyModifiers::Alt),
       kIgnored},
      {"skills alt+r", {armed}, skills_state, ch(U'r', KeyModifiers::Alt), kIgnored},
      {"skills ctrl+enter", {armed}, skills_state, key(Key::Enter, KeyModifiers::Ctrl), kIgnored},
      {"skills r", {armed}, skills_state, ch(U'r'), {Kind::RefreshSkills, {}, {}}},
      {"diagnostics r", {diagnostics}, skills_state, ch(U'r'), {Kind::RefreshSkills, {}, {}}},
      {"skills enter armed", {armed}, skills_state, key(Key::Enter), insert("/skill:alpha ")},
      {"skills enter unarmed", {unarmed}, skills_state, key(Key::Enter), kIgnored},
      {"skills enter invalid", {invalid}, skills_state, key(Key::Enter), kIgnored},
      {"skills enter no catalog", {armed}, unknown, key(Key::Enter), kIgnored},
      {"diagnostics enter", {diagnostics}, skills_state, key(Key::Enter), kIgnored},
      {"mcp r", {McpView{}}, unknown, ch(U'r'), {Kind::RefreshMcp, {}, {}}},
      {"mcp down", {McpView{}}, unknown, key(Key::Down), kIgnored},
      {"mcp ctrl+c", {McpView{}}, unknown, ch(U'c', KeyModifiers::Ctrl), kClose},
      {"permissions r",
       permissions_view(0, 0, true),
       known,
       ch(U'r'),
       {Kind::InspectPermissions, {}, {}}},
      {"enter armed", permissions_view(1, 1, true), known, key(Key::Enter),
       set_mode(PermissionMode::Yolo)},
      {"enter not drawn", permissions_view(1, 0, true), known, key(Key::Enter), kIgnored},
      {"enter not ready", permissions_view(1, 1, false), known, key(Key::Enter), kIgnored},
      {"enter no selection", permissions_view(std::nullopt, std::nullopt, true), known,
       key(Key::Enter), kIgnored},
      {"enter pending", permissions_view(1, 1, true), pending, key(Key::Enter), kIgnored},
      {"enter unknown state", permissions_view(1, 1, true), unknown, key(Key::Enter), kIgnored},
      {"1 ready", permissions_view(std::nullopt, std::nullopt, true), known, ch(U'1'),
       set_mode(PermissionMode::Ask)},
      {"2 ready", permissions_view(0, 0, true), known, ch(U'2'), set_mode(PermissionMode::Yolo)},
      {"2 not ready", permissions_view(0, 0, false), known, ch(U'2'), kIgnored},
      {"2 pending", permissions_view(0, 0, true), pending, ch(U'2'), kIgnored},
      {"2 unknown state", permissions_view(0, 0, true), unknown, ch(U'2'), kIgnored},
      {"3", permissions_view(0, 0, true), known, ch(U'3'), kIgnored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // handle_key changes the view, so each case works on a copy.
    DiscoveryView view = c.view;
    EXPECT_EQ(view.handle_key(c.key, c.state), c.outcome);
    if (c.outcome.kind == Kind::SetPermissions) {
      // A command goes out only once per drawn frame.
      const auto& after = std::get<PermissionsView>(view.view);
      EXPECT_FALSE(after.drawn.shown());
    }
  }
}

// Each view has its own confirm key: Enter for skills and a digit for permissions, while r is not
// a confirm key.
TEST(DiscoveryViewKeys, ConfirmKeysAndForgettingTheFrame) {
  DiscoveryView skills{SkillsView{}};
  DiscoveryView permissions = permissions_view(0, 0, true);
  EXPECT_TRUE(skills.is_confirm_key(key(Key::Enter)));
  EXPECT_FALSE(skills.is_confirm_key(ch(U'1')));
  EXPECT_TRUE(permissions.is_confirm_key(ch(U'2')));
  EXPECT_FALSE(permissions.is_confirm_key(ch(U'r')));

  // Forgetting keeps the selection but drops the record, which is the same as a view that was
  // never drawn.
  permissions.forget_drawn();
  EXPECT_EQ(permissions, permissions_view(0, std::nullopt, false));
  std::get<SkillsView>(skills.view).drawn.record("alpha");
  skills.forget_drawn();
  EXPECT_FALSE(std::get<SkillsView>(skills.view).drawn.shown());
}

// From no selection, Up starts on option 1 and Down on option 0. The selection moves even with no
// permission state known.
TEST(DiscoveryViewKeys, PermissionSelectionToggles) {
  const AppState state = empty_state();
  DiscoveryView view = permissions_view(std::nullopt, std::nullopt, false);
  view.handle_key(key(Key::Up), state);
  EXPECT_EQ(std::get<PermissionsView>(view.view).selection, 1U);
  view.handle_key(key(Key::Up), state);
  EXPECT_EQ(std::get<PermissionsView>(view.view).selection, 0U);
  view.handle_key(key(Key::Down), state);
  EXPECT_EQ(std::get<PermissionsView>(view.view).selection, 1U);
  view = permissions_view(std::nullopt, std::nullopt, false);
  view.handle_key(key(Key::Down), state);
  EXPECT_EQ(std::get<PermissionsView>(view.view).selection, 0U);
}

// skills() selects the first entry. With page_rows 2, PageDown goes from 1 to 3 and then stops at
// the last index, 4. PageUp goes from 4 to 2. A letter other than d leaves the selection alone.
// Every move returns the ignored outcome.
TEST(DiscoveryViewKeys, SkillMovesClampAndDisarm) {
  const auto skills =
      catalog({skill("a", ""), skill("b", ""), skill("c", ""), skill("d", ""), skill("e", "")});
  const AppState state = with_skills(skills);
  DiscoveryView view = DiscoveryView::skills(&skills->entries);
  auto& list = std::get<SkillsView>(view.view);
  EXPECT_EQ(list.selected_name, "a");
  list.page_rows = 2;
  const struct {
    KeyEvent key;
    std::size_t index;
  } steps[] = {
      {key(Key::Up), 0},       {key(Key::Down), 1}, {key(Key::PageDown), 3},
      {key(Key::PageDown), 4}, {key(Key::Down), 4}, {key(Key::PageUp), 2},
      {key(Key::Home), 0},     {key(Key::End), 4},  {ch(U'x'), 4},
  };
  for (const auto& step : steps) {
    // Each step first arms the current name, so the test checks the move and the ignored outcome
    // only.
    list.drawn.record(*list.selected_name);
    EXPECT_EQ(view.handle_key(step.key, state), kIgnored);
    EXPECT_EQ(list.selected_index, step.index);
    EXPECT_EQ(list.selected_name, skills->entries[step.index].name);
  }
  // A move needs a new frame before Enter inserts.
  list.drawn.record("e");
  // Up moves from e to d, which no longer matches the drawn "e", so the Enter after it is ignored.
  view.handle_key(key(Key::Up), state);
  EXPECT_EQ(view.handle_key(key(Key::Enter), state), kIgnored);

  // d shows the diagnostics page and back, keeping the selection.
  view.handle_key(ch(U'd'), state);
  EXPECT_TRUE(list.diagnostics);
  // Down while on the diagnostics page leaves the skill selection at d.
  view.handle_key(key(Key::Down), state);
  view.handle_key(ch(U'd'), state);
  EXPECT_FALSE(list.diagnostics);
  EXPECT_EQ(list.selected_name, "d");
}

// The selection follows the name "b" to its new index, and any change clears the drawn record.
// When the name is gone, the selection falls to index 0 and its name. A null catalog keeps index 0
// with no name. An MCP view ignores the call.
TEST(DiscoveryViewSelection, KeptByNameAcrossCatalogs) {
  const auto three = catalog({skill("a", ""), skill("b", ""), skill("c", "")});
  DiscoveryView view = DiscoveryView::skills(&three->entries);
  view.handle_key(key(Key::Down), with_skills(three));
  auto& list = std::get<SkillsView>(view.view);
  list.drawn.record("b");

  const auto reordered = catalog({skill("c", ""), skill("b", ""), skill("z", "")});
  view.sync_skill_selection(reordered.get());
  EXPECT_EQ(list.selected_index, 1U);
  EXPECT_EQ(list.selected_name, "b");
  EXPECT_FALSE(list.drawn.shown());

  const auto dropped = catalog({skill("c", ""), skill("z", "")});
  view.sync_skill_selection(dropped.get());
  EXPECT_EQ(list.selected_index, 0U);
  EXPECT_EQ(list.selected_name, "c");

  view.sync_skill_selection(nullptr);
  EXPECT_EQ(list.selected_index, 0U);
  EXPECT_FALSE(list.selected_name);

  DiscoveryView mcp{McpView{}};
  mcp.sync_skill_selection(three.get());
  EXPECT_EQ(mcp, DiscoveryView{McpView{}});
  EXPECT_EQ(DiscoveryView::skills(nullptr), DiscoveryView{SkillsView{}});
}

// The row is matched against catalog entries here. It is refused before anything is drawn, for the
// invalid "Bad", past the end, with no catalog, and on the diagnostics page. A successful pick
// disarms until the next frame.
TEST(DiscoveryViewSelection, MouseSelectsOnlyDrawnValidItems) {
  const auto skills = catalog({skill("a", ""), skill("Bad", ""), skill("c", "")});
  SkillsView list;
  EXPECT_FALSE(list.select_row(2, skills.get()));  // nothing drawn yet
  list.drawn.record("a");
  EXPECT_FALSE(list.select_row(1, skills.get()));
  EXPECT_FALSE(list.select_row(3, skills.get()));
  EXPECT_FALSE(list.select_row(0, nullptr));
  EXPECT_TRUE(list.select_row(2, skills.get()));
  EXPECT_EQ(list.selected_index, 2U);
  EXPECT_EQ(list.selected_name, "c");
  EXPECT_FALSE(list.drawn.shown());
  list.drawn.record("c");
  list.diagnostics = true;
  EXPECT_FALSE(list.select_row(0, skills.get()));
}

// The rows the buffer dump returns, paired with the row map the draw hands back for mouse hits.
struct Drawn {
  Rows rows;
  OverlayRowMap map;
};

// status is an extra line drawn above the catalog, as "Inserted." is below.
Drawn draw(DiscoveryView& view, const AppState& state, std::uint16_t width, std::uint16_t height,
           const std::optional<std::string>& status = std::nullopt,
           const ResolvedPalette& palette = ResolvedPalette{}) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  const OverlayRowMap map =
      discovery_view::draw_overlay(buffer, view, buffer.area(), state, status, palette);
  return {term::testing::dump_buffer(buffer), map};
}

// Each skill takes two rows, its name with a source tag and then its description. After the five
// status and header lines, 14 rows leave room for three items. The list scrolls so that delta, at
// index 3, is the last one shown, and alpha scrolls off. Lines too long are cut with "…", and the
// invalid name is marked "(inv…". The selected item gets "›" and the highlight on both of its
// rows.
TEST(DiscoveryViewDraw, SkillsListScrolledToTheSelection) {
  AppState state = with_skills(
      catalog({skill("alpha", "Writes alpha notes"), skill("Bad Name", "Cannot be inserted"),
               skill("gamma", "Third", SkillSource::UserAgents),
               skill("delta", "A description too long to fit the row")},
              false));
  state.skills_slot.pending.emplace();
  state.skills_slot.notice = "backend said no";
  DiscoveryView view = DiscoveryView::skills(&state.skills_slot.report->entries);
  auto& list = std::get<SkillsView>(view.view);
  list.selected_index = 3;
  list.selected_name = "delta";
  const Drawn drawn = draw(view, state, 40, 14, "Inserted.", testing::colour_palette());
  const std::string border = "<fg=#a0a0a8>│</>";
  const std::string selected = "<fg=#18181e bg=#81a2be bold>";
  EXPECT_EQ(drawn.rows,
            Rows({
                "<fg=#a0a0a8>┌ Skills ──────────────────────────────┐</>",
                border + "Refreshing skills…                    " + border,
                border + "Refresh failed: backend said no       " + border,
                border + "Inserted.                             " + border,
                border + "4 skills · 0 diagnostics              " + border,
                border + "Project skills: unavailable (project …" + border,
                border + "  /skill:Bad Name [project:nimb] (inv…" + border,
                border + "  Cannot be inserted                  " + border,
                border + "  /skill:gamma [user:agents]          " + border,
                border + "  Third                               " + border,
                border + selected + "› /skill:delta [project:nimb]         </>" + border,
                border + selected + "  A description too long to fit the r…</>" + border,
                border + "                                      " + border,
                "<fg=#a0a0a8>└ Enter insert · d diagnostics · r refr┘</>",
            }));
  // The mouse area starts at column 1 and row 6, the first item row, and covers the 38 × 7 rows
  // below it.
  EXPECT_EQ(drawn.map, (OverlayRowMap{term::Rect(1, 6, 38, 7), 1, 3, 2}));
  EXPECT_EQ(list.page_rows, 3U);
  // delta is valid and on screen, so this frame arms it.
  EXPECT_EQ(list.drawn.shown(), "delta");

  // An invalid name is drawn but never armed.
  list.selected_index = 1;
  draw(view, state, 40, 14);
  EXPECT_FALSE(list.drawn.shown());

  // Too small for an item: no rows for the mouse.
  const Drawn tiny = draw(view, state, 40, 7);
  EXPECT_EQ(tiny.map, OverlayRowMap{});
}

// With no report the view says the catalog is unavailable; an empty trusted catalog shows zero
// counts and "No skills discovered.". Both footers are cut to 28 columns.
TEST(DiscoveryViewDraw, EmptyAndMissingCatalogs) {
  DiscoveryView view{SkillsView{}};
  EXPECT_EQ(draw(view, empty_state(), 30, 4).rows, Rows({
                                                       "┌ Skills ────────────────────┐",
                                                       "│Skill catalog unavailable.  │",
                                                       "│                            │",
                                                       "└ Enter insert · d diagnostic┘",
                                                   }));
  EXPECT_EQ(draw(view, with_skills(catalog({})), 30, 5).rows, Rows({
                                                                  "┌ Skills ────────────────────┐",
                                                                  "│0 skills · 0 diagnostics    │",
                                                                  "│Project skills: enabled     │",
                                                                  "│No skills discovered.       │",
                                                                  "└ Enter insert · d diagnostic┘",
                                                              }));
}

// The diagnostics page wraps the trust line mid-word at 38 columns. Each diagnostic shows
// "severity · source · code", then its path when there is one, then its message. Offset 1 hides
// the first line. The scroll then holds 10 lines with a page of 6, the 8 rows minus the borders.
// This page gives no mouse rows.
TEST(DiscoveryViewDraw, DiagnosticsPage) {
  SkillCatalogSnapshot snapshot;
  snapshot.diagnostics = {
      {"shadowed", SkillDiagnosticSeverity::Warning, "A user skill hides this one.",
       SkillSource::ProjectAgents, "skills/alpha/SKILL.md"},
      {"invalid_name", SkillDiagnosticSeverity::Error, "Names are lower case.",
       SkillSource::PackageNimb, std::nullopt},
  };
  const AppState state = with_skills(std::make_shared<const SkillCatalogSnapshot>(snapshot));
  DiscoveryView view{SkillsView{}};
  auto& list = std::get<SkillsView>(view.view);
  list.diagnostics = true;
  list.diagnostics_scroll.offset = 1;
  const Drawn drawn = draw(view, state, 40, 8);
  EXPECT_EQ(drawn.rows, Rows({
                            "┌ Skill diagnostics ───────────────────┐",
                            "│Project skills: unavailable (project n│",
                            "│ot trusted)                           │",
                            "│warning · project:agents · shadowed   │",
                            "│skills/alpha/SKILL.md                 │",
                            "│A user skill hides this one.          │",
                            "│                                      │",
                            "└ ↑↓ scroll · d skills · r refresh · Es┘",
                        }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});
  EXPECT_EQ(list.diagnostics_scroll, (TextScroll{1, 10, 6}));

  DiscoveryView missing{SkillsView{}};
  std::get<SkillsView>(missing.view).diagnostics = true;
  // The diagnostics page also reports a missing catalog.
  EXPECT_EQ(draw(missing, empty_state(), 40, 3).rows[1],
            "│Skill catalog unavailable.            │");
}

TEST(DiscoveryViewDraw, McpServers) {
  AppState state = empty_state();
  McpStatusSnapshot snapshot;
  snapshot.servers = {
      {"files", McpServerStatus::Unavailable, {"read", "write", "list"}, "spawn failed"},
      {"web", McpServerStatus::Connected, {}, std::nullopt},
  };
  state.mcp_slot.report = std::make_shared<const McpStatusSnapshot>(snapshot);
  state.mcp_slot.notice = "timed out";
  DiscoveryView view{McpView{}};
  // Each server shows its status and tool count, then its error when there is one, then its tools
  // indented, with a blank row after it.
  EXPECT_EQ(draw(view, state, 46, 14).rows, Rows({
                                                "┌ MCP servers ───────────────────────────────┐",
                                                "│Refresh failed: timed out                   │",
                                                "│Status at last refresh (r to update).       │",
                                                "│files: unavailable (3 registered tools)     │",
                                                "│spawn failed                                │",
                                                "│  read                                      │",
                                                "│  write                                     │",
                                                "│  list                                      │",
                                                "│                                            │",
                                                "│web: connected (0 registered tools)         │",
                                                "│                                            │",
                                                "│                                            │",
                                                "│                                            │",
                                                "└ ↑↓ PgUp/PgDn · r refresh · Esc close ──────┘",
                                            }));
  // Shorter than the box: nothing to scroll.
  view.handle_key(key(Key::End), state);
  // When all the content fits, End has nothing to scroll past, so the offset stays 0.
  EXPECT_EQ(std::get<McpView>(view.view).scroll.offset, 0U);

  McpView scrolled;
  scrolled.scroll.offset = 50;
  DiscoveryView small{scrolled};
  state.mcp_slot.pending.emplace();
  const Drawn drawn = draw(small, state, 46, 5);
  // With the pending refresh the content is 11 lines. 3 inside rows clamp offset 50 to 11 − 3 = 8.
  EXPECT_EQ(std::get<McpView>(small.view).scroll, (TextScroll{8, 11, 3}));
  EXPECT_EQ(drawn.rows[3], "│                                            │");

  EXPECT_EQ(draw(view, empty_state(), 30, 3).rows[1], "│MCP status unavailable.     │");
  AppState none = empty_state();
  none.mcp_slot.report = std::make_shared<const McpStatusSnapshot>();
  EXPECT_EQ(draw(view, none, 40, 4).rows[2], "│No MCP servers configured.            │");
}

// This box has rounded corners and one column of padding inside each side. The current mode, YOLO,
// is marked "current" and differs from the saved Ask, so the warning-coloured notice appears. The
// path is cut from the left to keep its end. Drawing records selection 0, so this frame arms
// Enter.
TEST(DiscoveryViewDraw, Permissions) {
  const AppState state = with_permissions(PermissionMode::Yolo, PermissionMode::Ask,
                                          "/home/user/projects/a-rather-long-project-name");
  DiscoveryView view = permissions_view(0, std::nullopt, false);
  const std::string box = "<fg=#a0a0a8 bg=#1e1e24>";
  const std::string text = "<fg=#d4d4d4 bg=#1e1e24>";
  const std::string side = box + "│</>";
  const std::string pad = text + " </>";
  const Drawn drawn = draw(view, state, 44, 10, std::nullopt, testing::colour_palette());
  EXPECT_EQ(
      drawn.rows,
      Rows({
          box + "╭ Project permissions ─────────────────────╮</>",
          side + pad + "<fg=#18181e bg=#81a2be bold>› 1  Ask before changes                 </>" +
              pad + side,
          side + text + "   </><fg=#81a2be bg=#1e1e24 bold>2</>" + text +
              "  YOLO — allow tools withou…</>" + box + "  current</>" + pad + side,
          side + text + "                                          </>" + side,
          side + pad + "<fg=#f0c674 bg=#1e1e24>Current mode is not saved; choose one t…</>" + pad +
              side,
          side + pad + box + "Saved for this project. Changing mode c…</>" + pad + side,
          side + pad + box + "Project: …cts/a-rather-long-project-name</>" + pad + side,
          side + text + "                                          </>" + side,
          side + text + "                                          </>" + side,
          box + "╰───── ↑↓ select · Enter apply · Esc close ╯</>",
      }));
  EXPECT_EQ(drawn.map, OverlayRowMap{});
  EXPECT_EQ(view, permissions_view(0, 0, true));

  // Too small to offer the choice: an inside of 21 columns, or of 2 lines.
  draw(view, state, 25, 10);
  EXPECT_EQ(view, permissions_view(0, std::nullopt, false));
  draw(view, state, 26, 10);
  EXPECT_EQ(view, permissions_view(0, 0, true));
  // 4 rows leave only 2 inside, so the view is not ready and the digit 2 is ignored.
  draw(view, state, 26, 4);
  EXPECT_EQ(view, permissions_view(0, std::nullopt, false));
  EXPECT_EQ(view.handle_key(ch(U'2'), state), kIgnored);
}

// The notice wins as "Error: …". Then a pending change shows "Updating…" when the state is known
// and "Loading…" when it is not. An unsaved mode gets its prompt, and the saved text is shown
// otherwise, also when the state is unknown. Only the pending cases leave the frame unarmed.
TEST(DiscoveryViewDraw, PermissionStatusLines) {
  const auto saved = [] { return with_permissions(PermissionMode::Ask, PermissionMode::Ask); };
  AppState failed = saved();
  failed.permissions_slot.notice = "not allowed";
  AppState updating = saved();
  updating.permissions_slot.pending.emplace();
  AppState loading = empty_state();
  loading.permissions_slot.pending.emplace();
  const AppState unsaved = with_permissions(PermissionMode::Ask, std::nullopt);
  const AppState quiet = saved();
  const AppState unknown = empty_state();
  const struct {
    const char* name;
    const AppState& state;
    const char* line;
    bool ready;
  } cases[] = {
      {"failed", failed, "Error: not allowed", true},
      {"updating", updating, "Updating permissions…", false},
      {"loading", loading, "Loading permissions…", false},
      {"unsaved", unsaved, "Current mode is not saved; choose one to save it.", true},
      {"saved", quiet, "Saved for this project. Changing mode clears temporary grants.", true},
      {"unknown", unknown, "Saved for this project. Changing mode clears temporary grants.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryView view = permissions_view(std::nullopt, std::nullopt, false);
    const Drawn drawn = draw(view, c.state, 70, 9);
    // 70 columns minus borders and padding leaves 66, cut as the view cuts it.
    const std::string line = fit_to_width(c.line, 66);
    EXPECT_EQ(drawn.rows[4], "│ " + line + std::string(66 - term::display_width(line), ' ') + " │");
    EXPECT_EQ(std::get<PermissionsView>(view.view).drawn.shown().has_value(), c.ready);
  }
  // The current option is marked only with a known state.
  DiscoveryView view = permissions_view(std::nullopt, std::nullopt, false);
  // With no selection the option has no "›" and no highlight, and only its digit is bold.
  EXPECT_EQ(draw(view, quiet, 40, 9).rows[1], "│   <bold>1</>  Ask before changes  current     │");
  EXPECT_EQ(draw(view, unknown, 40, 9).rows[1],
            "│   <bold>1</>  Ask before changes              │");
}

}  // namespace
}  // namespace nimb::tui
