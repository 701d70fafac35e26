// The discovery views: the skills the backend discovered (with a diagnostics page), the status of
// the MCP servers and the project's permission mode. They read what the reducer last stored and
// never send anything: a key gives an outcome the controller acts on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimb/protocol/reports.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/text.hpp"
#include "overlays/drawn_mark.hpp"
#include "state/app_state.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// The place of a scrolled text: the first line shown, and the lines and the height of the last
// draw.
struct TextScroll {
  std::uint64_t offset = 0;
  std::uint64_t line_count = 0;
  std::uint64_t height = 0;

  // Up, Down, Home, End, PageUp and PageDown move the offset, clamped so that the last screen is
  // full; false for any other key.
  bool apply_key(const term::KeyCode& key);

  bool operator==(const TextScroll&) const = default;
};

struct SkillsView {
  std::optional<std::string> selected_name;
  // The skill the last frame drew as selected; Enter inserts only that one.
  DrawnMark<std::string> drawn;
  std::size_t selected_index = 0;
  std::size_t page_rows = 0;  // items of the last frame's list
  TextScroll diagnostics_scroll;
  bool diagnostics = false;  // the diagnostics page in place of the list

  // After a new catalog: the skill of the same name again, else the first.
  void sync_selection(const protocol::SkillCatalogSnapshot* catalog);
  // A click on item `row`; only an item the last frame drew in the list, with a valid name.
  bool select_row(std::size_t row, const protocol::SkillCatalogSnapshot* catalog);

  bool operator==(const SkillsView&) const = default;
};

struct McpView {
  TextScroll scroll;

  bool operator==(const McpView&) const = default;
};

struct PermissionsView {
  std::optional<std::size_t> selection;  // option 0 or 1
  // The selection the last frame drew while a choice was possible (none when nothing was
  // selected); nothing while the last frame left no room to choose.
  DrawnMark<std::optional<std::size_t>> drawn;

  bool operator==(const PermissionsView&) const = default;
};

struct DiscoveryOutcome {
  enum class Kind : std::uint8_t {
    Ignored,
    Close,
    InsertText,
    RefreshSkills,
    RefreshMcp,
    InspectPermissions,
    SetPermissions,
  };
  Kind kind = Kind::Ignored;
  std::string text;                                               // for InsertText
  protocol::PermissionMode mode = protocol::PermissionMode::Ask;  // for SetPermissions

  bool operator==(const DiscoveryOutcome&) const = default;
};

struct DiscoveryView {
  std::variant<SkillsView, McpView, PermissionsView> view;

  // The skills list with the first entry selected.
  static DiscoveryView skills(const std::vector<protocol::SkillCatalogEntry>* entries);

  // A new skill catalog keeps the selected skill by name; other views stay as they are.
  void sync_skill_selection(const protocol::SkillCatalogSnapshot* catalog);
  DiscoveryOutcome handle_key(const term::KeyEvent& key, const AppState& state);
  // Keys that may issue a command: Enter, and 1 and 2 in the permissions view.
  bool is_confirm_key(const term::KeyEvent& key) const;
  // Forgets what the last frame drew, so that Enter waits for the next one.
  void forget_drawn();

  bool operator==(const DiscoveryView&) const = default;
};

namespace discovery_view {

inline constexpr std::string_view kAskLabel = "Ask before changes";
inline constexpr std::string_view kYoloLabel = "YOLO — allow tools without asking";

// Draws the view; the list rows it drew for the mouse (only the skills list has any).
OverlayRowMap draw_overlay(term::Buffer& buffer, DiscoveryView& view, term::Rect area,
                           const AppState& state, const std::optional<std::string>& status,
                           const ResolvedPalette& palette);
// The texts wrapped to the area and drawn from the scroll's offset; the scroll takes the sizes.
void draw_scrolled_text(term::Buffer& buffer, term::Rect area, std::span<const std::string> texts,
                        TextScroll& scroll);
// "/skill:name [source]" (with " (invalid name)" for a name that cannot be inserted) and the
// description, each fitted to `width`.
std::array<std::string, 2> skill_row(const protocol::SkillCatalogEntry& entry, std::size_t width);
// The two permission options, the current mode marked.
std::array<term::Line, 2> permission_rows(const PermissionsView& view,
                                          const protocol::PermissionState* state, std::size_t width,
                                          const ResolvedPalette& palette);

}  // namespace discovery_view
}  // namespace nimb::tui
