// The " session tree " overlay: a window of at most two pages and 400 nodes of the persisted
// session tree, in the backend's append order. Further pages join only while they belong to the
// same tree state and repeat no node shown; the oldest page goes when the window is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "state/client_event.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

struct SessionTreeOutcome {
  enum class Kind : std::uint8_t { Nothing, Close, Navigate, Fork, ForkRefused, NextPage };
  Kind kind = Kind::Nothing;
  // The node's entry id for `Navigate` and `Fork`; the page cursor for `NextPage`.
  std::string entry_id;

  friend bool operator==(const SessionTreeOutcome&, const SessionTreeOutcome&) = default;
};

enum class SessionTreePageRefusalKind : std::uint8_t { ChangedScope, RepeatedNode };

struct SessionTreePageRefusal {
  SessionTreePageRefusalKind kind = SessionTreePageRefusalKind::ChangedScope;
  std::string_view text;
};

class SessionTreePicker {
 public:
  static constexpr std::size_t kMaxPages = 2;
  static constexpr std::size_t kMaxNodes = 400;
  static constexpr std::string_view kChangedScopeText =
      "Session tree page changed scope while paging; kept the current rows.";
  static constexpr std::string_view kRepeatedNodeText =
      "Session tree page repeated an existing node; kept the current rows.";

  // The window holds `first` only; its first node is selected.
  explicit SessionTreePicker(SessionTreePage first);

  const std::deque<SessionTreePage>& pages() const noexcept { return pages_; }
  const std::optional<std::size_t>& selected() const noexcept { return selected_; }
  // Set once a page has been dropped from the front of the window.
  bool truncated() const noexcept { return truncated_; }
  // Nodes in the window.
  std::size_t total() const noexcept;

  // Adds a further page at the back; a refused page leaves the window as it was.
  std::expected<void, SessionTreePageRefusal> append_page(SessionTreePage page);
  bool at_last_row() const noexcept;
  const SessionTreeNode* selected_node() const noexcept;
  // A click on node line `line` of the window: selects it when the window has that many nodes.
  bool select_row(std::size_t line) noexcept;
  const SessionTreeNode* node_at(std::size_t line) const noexcept;
  SessionTreeOutcome handle_key(const term::KeyEvent& key);

 private:
  std::deque<SessionTreePage> pages_;
  std::optional<std::size_t> selected_;
  bool truncated_ = false;
};

namespace session_tree_picker {

// Draws the window's nodes (the omission notice above them once a page was dropped) and the key
// hints; the node lines drawn.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, const SessionTreePicker& picker,
                           const ResolvedPalette& palette);

}  // namespace session_tree_picker
}  // namespace nimb::tui
