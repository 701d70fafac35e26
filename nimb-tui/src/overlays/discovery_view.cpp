// The discovery views: their keys and their drawing.
#include "overlays/discovery_view.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/scroll_window.hpp"
#include "overlays/text_lines.hpp"
#include "text/display_safe.hpp"
#include "text/ui.hpp"

namespace nimb::tui {

using protocol::PermissionMode;
using protocol::PermissionState;
using protocol::SkillCatalogEntry;
using protocol::SkillCatalogSnapshot;
using term::Key;
using term::KeyModifiers;
using Kind = DiscoveryOutcome::Kind;

namespace {

constexpr std::string_view kSkillsTitle = " Skills ";
// Each footer lists the keys that its view's handler acts on (skills_key, TextScroll::apply_key,
// permissions_key), so a key added to or dropped from a handler should change the matching footer
// too.
constexpr std::string_view kSkillsFooter = " Enter insert · d diagnostics · r refresh · Esc close ";
constexpr std::string_view kDiagnosticsTitle = " Skill diagnostics ";
constexpr std::string_view kDiagnosticsFooter = " ↑↓ scroll · d skills · r refresh · Esc close ";
constexpr std::string_view kMcpTitle = " MCP servers ";
constexpr std::string_view kMcpFooter = " ↑↓ PgUp/PgDn · r refresh · Esc close ";
constexpr std::string_view kPermissionsTitle = " Project permissions ";
constexpr std::string_view kPermissionsFooter = " ↑↓ select · Enter apply · Esc close ";
constexpr std::string_view kCatalogUnavailable = "Skill catalog unavailable.";
constexpr std::string_view kCurrentSuffix = "  current";
constexpr std::string_view kSelectedMarker = "› ";

// The permission options, in key order.
constexpr std::array<PermissionMode, 2> kOptionModes{PermissionMode::Ask, PermissionMode::Yolo};
// Index i of kOptionModes, kOptionLabels and kOptionKeys describes the same option. A permissions
// selection of 0 or 1 indexes all three, and permissions_key flips it with 1 - selection, so there
// must be exactly two options.
constexpr std::array<std::string_view, 2> kOptionLabels{discovery_view::kAskLabel,
                                                        discovery_view::kYoloLabel};
constexpr std::array<std::string_view, 2> kOptionKeys{"1", "2"};

// The inside of a permissions box must hold a choice before one is offered.
constexpr std::uint16_t kConfirmMinWidth = 22;
// Only a box whose inside reaches both minimums, with no update pending, records its selection as
// drawn. Without that record, permissions_key refuses Enter, 1 and 2.
constexpr std::uint16_t kConfirmMinHeight = 3;

// The wire names of sources, severities and server states are also their display texts.
using protocol::wire::wire_text;

// Null while the slot holds no report. Every caller here treats null as "catalog unavailable": no
// entries to move over, a placeholder line and no row selection.
const SkillCatalogSnapshot* skill_catalog(const AppState& state) {
  return state.skills_slot.report.get();
}

// An entry with an invalid name is still listed, marked "(invalid name)" by skill_row. It is never
// inserted, selected by row or recorded as drawn.
bool is_insertable(const SkillCatalogEntry& entry) {
  return protocol::is_valid_skill_name(entry.name);
}

// Compares only the key and code point, not the modifiers; handle_key turns away modified keys
// before any of the per-view handlers run.
bool is_char(const term::KeyEvent& key, char32_t c) {
  return key.code.key == Key::Char && key.code.ch == c;
}

// Forgetting the drawn state refuses a second Enter, 1 or 2 until the box is drawn again, so one
// drawn box yields at most one SetPermissions.
DiscoveryOutcome set_permissions(PermissionsView& view, std::size_t option) {
  view.drawn.forget();
  return {Kind::SetPermissions, {}, kOptionModes[option]};
}

// 'd' toggles between the list and the diagnostics in either mode. While diagnostics show, every
// other key goes only to their scroll.
DiscoveryOutcome skills_key(SkillsView& view, const term::KeyEvent& key,
                            const SkillCatalogSnapshot* catalog) {
  if (is_char(key, U'd')) {
    view.diagnostics = !view.diagnostics;
    view.drawn.forget();
    return {};
  }
  if (view.diagnostics) {
    view.diagnostics_scroll.apply_key(key.code);
    return {};
  }
  const std::size_t count = catalog ? catalog->entries.size() : 0;
  // With an empty or missing catalog, last is 0 and the clamp below keeps the index at 0, while
  // selected_name stays unset.
  const std::size_t last = count > 0 ? count - 1 : 0;
  const std::size_t page = std::max<std::size_t>(view.page_rows, 1);
  std::size_t index = view.selected_index;
  switch (key.code.key) {
    case Key::Up:
      index = index > 0 ? index - 1 : 0;
      break;
    case Key::Down:
      // The result may pass the last entry and is clamped afterwards: with last 4 and index 4,
      // Down gives 5, which becomes 4.
      index = std::min(index, last) + 1;
      break;
    case Key::Home:
      index = 0;
      break;
    case Key::End:
      index = last;
      break;
    case Key::PageUp:
      // With a page of 3, index 5 goes to 2 and index 2 goes to 0.
      index = index > page ? index - page : 0;
      break;
    case Key::PageDown:
      // Adding at most count keeps the sum from overflowing; with 10 entries, a page of 3 and
      // index 8, the result is 11, clamped to 9.
      index = std::min(index, last) + std::min(page, count);
      break;
    case Key::Enter: {
      // Enter acts on the stored selection. It needs an in-range, insertable entry whose name the
      // last draw recorded, so a selection not yet drawn, or replaced by a refresh since, inserts
      // nothing.
      if (view.selected_index >= count) return {};
      const SkillCatalogEntry& entry = catalog->entries[view.selected_index];
      if (!is_insertable(entry) || !view.drawn.shows(entry.name)) return {};
      // The trailing space leaves the inserted command ready for arguments.
      return {Kind::InsertText, "/skill:" + entry.name + " ", {}};
    }
    default:
      return {};
  }
  // Keeping the name lets sync_selection find the same entry after the catalog changes. Forgetting
  // the drawn state makes Enter wait for a draw that shows the new selection.
  view.selected_index = std::min(index, last);
  view.selected_name.reset();
  if (view.selected_index < count) view.selected_name = catalog->entries[view.selected_index].name;
  view.drawn.forget();
  return {};
}

DiscoveryOutcome permissions_key(PermissionsView& view, const term::KeyEvent& key,
                                 const AppState& state) {
  // A choice needs a box drawn large enough, no update in flight and a loaded permission report.
  const bool can_choose = view.drawn.shown().has_value() && !state.permissions_slot.pending &&
                          state.permissions_slot.report != nullptr;
  switch (key.code.key) {
    case Key::Up:
      // With two options both arrows just flip the selection. With none yet, Up picks option 1 and
      // Down picks option 0. Moving does not forget the drawn state; Enter instead checks that the
      // drawn selection matches.
      view.selection = view.selection ? 1 - *view.selection : 1;
      return {};
    case Key::Down:
      view.selection = view.selection ? 1 - *view.selection : 0;
      return {};
    case Key::Enter:
      if (!can_choose || !view.selection || !view.drawn.shows(view.selection)) return {};
      return set_permissions(view, *view.selection);
    default:
      break;
  }
  // The digit keys apply their option directly, without moving the selection first; they need only
  // a confirmable drawn box.
  if (is_char(key, U'1') && can_choose) return set_permissions(view, 0);
  if (is_char(key, U'2') && can_choose) return set_permissions(view, 1);
  return {};
}

// A bordered box in the muted style, titled at the top left with the key help at the bottom left.
term::Block plain_box(std::string_view title, std::string_view footer,
                      const ResolvedPalette& palette) {
  term::Block block;
  block.with_borders()
      .with_border_style(display::muted_style(palette))
      .with_title_top_left(term::Line(std::string(title)))
      .with_title_bottom_left(term::Line(std::string(footer)));
  return block;
}

// The heading lines, in order: refresh in progress, last refresh failure, the caller's status,
// then counts and project trust when a catalog is loaded.
std::vector<std::string> skills_heading(const AppState& state,
                                        const std::optional<std::string>& status) {
  const SkillsSlot& slot = state.skills_slot;
  std::vector<std::string> lines;
  if (slot.pending) lines.emplace_back("Refreshing skills…");
  if (slot.notice) lines.push_back("Refresh failed: " + *slot.notice);
  if (status) lines.push_back(*status);
  if (const SkillCatalogSnapshot* catalog = slot.report.get()) {
    lines.push_back(std::to_string(catalog->entries.size()) + " skills · " +
                    std::to_string(catalog->diagnostics.size()) + " diagnostics");
    lines.push_back(std::string("Project skills: ") +
                    (catalog->project_trusted ? "enabled" : "unavailable (project not trusted)"));
  }
  return lines;
}

// Each diagnostic takes a "severity · source · code" line, its path if any, its message and a
// blank separator line.
void push_diagnostics(std::vector<std::string>& lines, const SkillCatalogSnapshot* catalog) {
  if (!catalog) {
    lines.emplace_back(kCatalogUnavailable);
    return;
  }
  if (catalog->diagnostics.empty()) {
    lines.emplace_back("No discovery diagnostics.");
    return;
  }
  for (const auto& diagnostic : catalog->diagnostics) {
    lines.push_back(std::string(wire_text(diagnostic.severity)) + " · " +
                    std::string(wire_text(diagnostic.source)) + " · " + diagnostic.code);
    if (diagnostic.path) lines.push_back(*diagnostic.path);
    lines.push_back(diagnostic.message);
    lines.emplace_back();
  }
}

// A zero width draws nothing; otherwise the text is fitted to the width and written capped at it.
void draw_fitted(term::Buffer& buffer, std::uint16_t x, std::uint16_t y, std::size_t width,
                 std::string_view text) {
  if (width == 0) return;
  buffer.set_stringn(x, y, fit_to_width(text, width), width, {});
}

OverlayRowMap draw_skills(term::Buffer& buffer, SkillsView& view, term::Rect area,
                          const AppState& state, const std::optional<std::string>& status,
                          const ResolvedPalette& palette) {
  // Cleared first, so only a draw that reaches the list with an insertable selection records a
  // name. Each early return leaves Enter refused.
  view.drawn.forget();
  const SkillCatalogSnapshot* catalog = skill_catalog(state);
  std::vector<std::string> lines = skills_heading(state, status);
  // In diagnostics mode the heading lines scroll along with the diagnostics instead of staying
  // fixed.
  if (view.diagnostics) {
    const term::Block block = plain_box(kDiagnosticsTitle, kDiagnosticsFooter, palette);
    block.render(area, buffer);
    push_diagnostics(lines, catalog);
    discovery_view::draw_scrolled_text(buffer, block.inner(area), lines, view.diagnostics_scroll);
    return {};
  }

  const term::Block block = plain_box(kSkillsTitle, kSkillsFooter, palette);
  block.render(area, buffer);
  const auto heading_rows = static_cast<std::uint16_t>(
      std::min<std::size_t>(lines.size(), std::numeric_limits<std::uint16_t>::max()));
  const auto [heading, list] = term::vertical_layout(
      block.inner(area), {term::Constraint::length(heading_rows), term::Constraint::min(0)});
  for (std::uint16_t i = 0; i < heading.height; ++i)
    draw_fitted(buffer, heading.x, static_cast<std::uint16_t>(heading.y + i), heading.width,
                lines[i]);

  // Each item takes two rows, so an odd last row stays blank. page_rows is what PageUp and
  // PageDown move by, and it holds its value from the last draw.
  const std::size_t items_shown = list.height / 2U;
  view.page_rows = items_shown;
  if (!catalog) {
    if (!list.is_empty()) draw_fitted(buffer, list.x, list.y, list.width, kCatalogUnavailable);
    return {};
  }
  const auto& entries = catalog->entries;
  if (entries.empty()) {
    if (!list.is_empty()) draw_fitted(buffer, list.x, list.y, list.width, "No skills discovered.");
    return {};
  }
  // Below two rows or two columns no whole item with its marker fits, so nothing is listed and the
  // empty map records no rows.
  if (list.height < 2 || list.width < 2) return {};

  // Whole items only, scrolled just far enough to show the selected one.
  const std::size_t target = std::min(view.selected_index, entries.size() - 1);
  // The selected item sits at the bottom once it is past the first page: with 3 items shown and
  // target 7, first is 5 and items 5 to 7 are drawn. The offset is recomputed on every draw and
  // not kept.
  const std::size_t first = target >= items_shown ? target + 1 - items_shown : 0;
  const std::size_t count = std::min(entries.size() - first, items_shown);
  const term::Style selected = display::selection_style(palette);
  // Two columns are kept for the marker; unselected items leave them blank so all texts line up.
  const std::size_t text_width = list.width - 2U;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = first + i;
    const auto y = static_cast<std::uint16_t>(list.y + 2 * i);
    const bool is_selected = index == view.selected_index;
    if (is_selected) {
      // The highlight covers both rows of the item across the full list width.
      buffer.set_style(term::Rect(list.x, y, list.width, 2), selected);
      buffer.set_stringn(list.x, y, kSelectedMarker, 2, selected);
    }
    const auto row = discovery_view::skill_row(entries[index], text_width);
    const auto x = static_cast<std::uint16_t>(list.x + 2);
    buffer.set_stringn(x, y, row[0], text_width, {});
    buffer.set_stringn(x, static_cast<std::uint16_t>(y + 1), row[1], text_width, {});
  }
  if (view.selected_index < entries.size() && is_insertable(entries[view.selected_index]))
    view.drawn.record(entries[view.selected_index].name);

  // Describes the drawn list: its area, the catalog index of its first item, how many items are
  // shown and their height of two rows each.
  OverlayRowMap map;
  map.area = list;
  map.first_row = first;
  map.row_count = count;
  map.row_height = 2;
  return map;
}

// Each server gets "name: status (n registered tools)", its error if any, its tool names indented,
// and a blank line. All of it scrolls as one text.
void draw_mcp(term::Buffer& buffer, McpView& view, term::Rect area, const AppState& state,
              const ResolvedPalette& palette) {
  const McpSlot& slot = state.mcp_slot;
  std::vector<std::string> lines;
  if (slot.pending) lines.emplace_back("Refreshing MCP status…");
  if (slot.notice) lines.push_back("Refresh failed: " + *slot.notice);
  if (const protocol::McpStatusSnapshot* snapshot = slot.report.get()) {
    lines.emplace_back("Status at last refresh (r to update).");
    if (snapshot->servers.empty()) lines.emplace_back("No MCP servers configured.");
    for (const auto& server : snapshot->servers) {
      lines.push_back(server.name + ": " + std::string(wire_text(server.status)) + " (" +
                      std::to_string(server.tool_names.size()) + " registered tools)");
      if (server.error) lines.push_back(*server.error);
      for (const std::string& tool : server.tool_names) lines.push_back("  " + tool);
      lines.emplace_back();
    }
  } else {
    lines.emplace_back("MCP status unavailable.");
  }
  const term::Block block = plain_box(kMcpTitle, kMcpFooter, palette);
  block.render(area, buffer);
  discovery_view::draw_scrolled_text(buffer, block.inner(area), lines, view.scroll);
}

void draw_permissions(term::Buffer& buffer, PermissionsView& view, term::Rect area,
                      const AppState& state, const ResolvedPalette& palette) {
  const PermissionsSlot& slot = state.permissions_slot;
  const PermissionState* permissions = slot.report.get();
  term::Style box_style;
  // Foreground and background come from the palette only when it sets them; otherwise the style
  // stays default.
  if (palette.foreground) box_style = box_style.with_fg(*palette.foreground);
  if (palette.surface) box_style = box_style.with_bg(*palette.surface);
  const term::Style muted = display::muted_style(palette);
  term::Block block;
  block.with_borders(term::BorderType::Rounded)
      .with_border_style(muted)
      .with_style(box_style)
      .with_padding(term::Padding{1, 1, 0, 0})
      .with_title_top_left(term::Line(std::string(kPermissionsTitle)))
      .with_title_bottom_right(term::Line(std::string(kPermissionsFooter), muted));
  block.render(area, buffer);
  const term::Rect inside = block.inner(area);

  // The two option rows come first, so indexes 0 and 1 of lines are the options; the drawing loop
  // below relies on this to highlight them.
  std::vector<term::Line> lines;
  for (term::Line& row : discovery_view::permission_rows(view, permissions, inside.width, palette))
    lines.push_back(std::move(row));
  lines.emplace_back();
  const term::Style warning =
      palette.warning ? term::Style{}.with_fg(*palette.warning) : term::Style{};
  // At most one status line: an error wins over a pending update, which wins over the unsaved-mode
  // warning.
  if (slot.notice) {
    lines.emplace_back(fit_to_width("Error: " + *slot.notice, inside.width), warning);
  } else if (slot.pending) {
    lines.emplace_back(
        fit_to_width(permissions ? "Updating permissions…" : "Loading permissions…", inside.width),
        muted);
  } else if (permissions && permissions->saved_mode != permissions->mode) {
    lines.emplace_back(
        fit_to_width("Current mode is not saved; choose one to save it.", inside.width), warning);
  }
  lines.emplace_back(
      fit_to_width("Saved for this project. Changing mode clears temporary grants.", inside.width),
      muted);
  // The path keeps its end and is elided from the start to fit after the "Project: " label. If the
  // label alone fills the width, the budget is 0.
  if (permissions && permissions->project_path) {
    const std::string path =
        display::elide_start_to_width(display::single_line_tail_preview(*permissions->project_path),
                                      term::display_width("Project: ") < inside.width
                                          ? inside.width - term::display_width("Project: ")
                                          : 0);
    lines.emplace_back("Project: " + path, muted);
  }
  // Lines past the inside height are dropped; there is no scrolling here.
  for (std::size_t i = 0; i < lines.size() && i < inside.height; ++i) {
    const auto y = static_cast<std::uint16_t>(inside.y + i);
    // The selected option is highlighted across the whole inside.
    if (i < kOptionModes.size())
      buffer.set_style(term::Rect(inside.x, y, inside.width, 1), lines[i].style);
    buffer.set_line(inside.x, y, lines[i], inside.width);
  }

  if (inside.width >= kConfirmMinWidth && inside.height >= kConfirmMinHeight && !slot.pending) {
    view.drawn.record(view.selection);
  } else {
    view.drawn.forget();
  }
}

}  // namespace

// Only the six navigation keys move the text; any other key returns false and leaves the offset as
// it was. The window uses the line count and height stored by the last draw_scrolled_text.
bool TextScroll::apply_key(const term::KeyCode& key) {
  switch (key.key) {
    case Key::Up:
    case Key::Down:
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown:
      break;
    default:
      return false;
  }
  ScrollWindow window{offset, line_count, height};
  offset = window.apply_key(key).clamped;
  return true;
}

// After a catalog change, looks for the entry with the remembered name and falls back to index 0
// if it is gone. The name is then re-read from that index, or reset when the catalog is empty or
// missing.
void SkillsView::sync_selection(const SkillCatalogSnapshot* catalog) {
  drawn.forget();
  std::size_t index = 0;
  if (catalog && selected_name) {
    const auto& entries = catalog->entries;
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const SkillCatalogEntry& e) {
      return e.name == selected_name;
    });
    if (same != entries.end()) index = static_cast<std::size_t>(same - entries.begin());
  }
  selected_index = index;
  selected_name.reset();
  if (catalog && index < catalog->entries.size()) selected_name = catalog->entries[index].name;
}

// A row is taken only in list mode, with a loaded catalog, an in-range and insertable entry, and
// after a draw has recorded a selection.
bool SkillsView::select_row(std::size_t row, const SkillCatalogSnapshot* catalog) {
  if (diagnostics || !catalog || row >= catalog->entries.size() || !drawn.shown()) return false;
  const SkillCatalogEntry& entry = catalog->entries[row];
  if (!is_insertable(entry)) return false;
  selected_index = row;
  selected_name = entry.name;
  drawn.forget();
  return true;
}

// Only the first entry's name is set here; sync_selection turns a remembered name into an index.
DiscoveryView DiscoveryView::skills(const std::vector<SkillCatalogEntry>* entries) {
  SkillsView view;
  if (entries && !entries->empty()) view.selected_name = entries->front().name;
  return {view};
}

void DiscoveryView::sync_skill_selection(const SkillCatalogSnapshot* catalog) {
  if (auto* skills = std::get_if<SkillsView>(&view)) skills->sync_selection(catalog);
}

// Esc and Ctrl+c close every view; any other modified key is ignored. 'r' asks the current view's
// owner to refresh, and in the permissions view it asks to inspect permissions again.
DiscoveryOutcome DiscoveryView::handle_key(const term::KeyEvent& key, const AppState& state) {
  if (key.code.key == Key::Esc) return {Kind::Close, {}, {}};
  if (is_char(key, U'c') && key.modifiers == KeyModifiers::Ctrl) return {Kind::Close, {}, {}};
  if (key.modifiers != KeyModifiers::None) return {};
  if (is_char(key, U'r')) {
    if (std::holds_alternative<SkillsView>(view)) return {Kind::RefreshSkills, {}, {}};
    if (std::holds_alternative<McpView>(view)) return {Kind::RefreshMcp, {}, {}};
    return {Kind::InspectPermissions, {}, {}};
  }
  if (auto* skills = std::get_if<SkillsView>(&view))
    return skills_key(*skills, key, skill_catalog(state));
  if (auto* mcp = std::get_if<McpView>(&view)) {
    mcp->scroll.apply_key(key.code);
    return {};
  }
  return permissions_key(std::get<PermissionsView>(view), key, state);
}

// Enter counts in every view and the digits only in the permissions view. This says nothing about
// whether the key will actually apply anything.
bool DiscoveryView::is_confirm_key(const term::KeyEvent& key) const {
  if (key.code.key == Key::Enter) return true;
  return std::holds_alternative<PermissionsView>(view) &&
         (is_char(key, U'1') || is_char(key, U'2'));
}

// The MCP view records nothing when drawn, so it has nothing to forget.
void DiscoveryView::forget_drawn() {
  if (auto* skills = std::get_if<SkillsView>(&view)) {
    skills->drawn.forget();
  } else if (auto* permissions = std::get_if<PermissionsView>(&view)) {
    permissions->drawn.forget();
  }
}

namespace discovery_view {

// Only the skills list returns a row map; the other views return an empty one.
OverlayRowMap draw_overlay(term::Buffer& buffer, DiscoveryView& view, term::Rect area,
                           const AppState& state, const std::optional<std::string>& status,
                           const ResolvedPalette& palette) {
  if (auto* skills = std::get_if<SkillsView>(&view.view))
    return draw_skills(buffer, *skills, area, state, status, palette);
  if (auto* mcp = std::get_if<McpView>(&view.view))
    draw_mcp(buffer, *mcp, area, state, palette);
  else
    draw_permissions(buffer, std::get<PermissionsView>(view.view), area, state, palette);
  return {};
}

// The texts are wrapped to the area width on every draw. The line count and height are stored for
// apply_key, and the offset is clamped so content that has shrunk, or an area that has grown,
// never leaves it past the last page.
void draw_scrolled_text(term::Buffer& buffer, term::Rect area, std::span<const std::string> texts,
                        TextScroll& scroll) {
  if (area.is_empty()) return;
  const std::vector<std::string> lines = overlay_text::wrap_lines(texts, area.width);
  scroll.line_count = lines.size();
  scroll.height = area.height;
  scroll.offset =
      std::min(scroll.offset, ScrollWindow{0, scroll.line_count, scroll.height}.max_offset());
  for (std::size_t row = 0; row < area.height && scroll.offset + row < lines.size(); ++row)
    buffer.set_stringn(area.x, static_cast<std::uint16_t>(area.y + row),
                       lines[static_cast<std::size_t>(scroll.offset) + row], area.width, {});
}

// The first line shows the insert command with its source in brackets; the second shows the
// description. Each is fitted to the width separately.
std::array<std::string, 2> skill_row(const SkillCatalogEntry& entry, std::size_t width) {
  std::string first = "/skill:" + entry.name + " [" + std::string(wire_text(entry.source)) + "]";
  if (!is_insertable(entry)) first += " (invalid name)";
  return {fit_to_width(first, width), fit_to_width(entry.description, width)};
}

// The current mode's row gets a muted "  current" suffix, and its label row is given the width
// left after the suffix, or 0 when the suffix alone fills the width.
std::array<term::Line, 2> permission_rows(const PermissionsView& view, const PermissionState* state,
                                          std::size_t width, const ResolvedPalette& palette) {
  std::array<term::Line, 2> rows;
  for (std::size_t option = 0; option < rows.size(); ++option) {
    const bool current = state && state->mode == kOptionModes[option];
    const std::size_t suffix = current ? term::display_width(kCurrentSuffix) : 0;
    rows[option] = display::row_with_trailing_label(kOptionKeys[option], kOptionLabels[option],
                                                    view.selection == option,
                                                    width > suffix ? width - suffix : 0, palette);
    if (current) rows[option].spans.emplace_back(kCurrentSuffix, display::muted_style(palette));
  }
  return rows;
}

}  // namespace discovery_view
}  // namespace nimb::tui
