// The session tree picker's paging window, keys and drawing.
#include "overlays/session_tree_picker.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/overlay_draw.hpp"
#include "text/display_safe.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace {

using Kind = SessionTreeOutcome::Kind;
using term::Key;
using term::KeyModifiers;

// PgUp and PgDn move the selection by this many node lines; clamped_step keeps the result between
// the first and last node of the window.
constexpr std::int64_t kPageStep = 10;
// Labels are padded to this width so previews start in one column; "compaction", the longest
// label, fills it exactly, and the min in node_text stops a longer label from underflowing the
// padding count.
constexpr std::size_t kLabelWidth = 10;
// With these three values, an id of up to twelve clusters is kept whole and a longer one shrinks
// to twelve clusters around the ellipsis.
constexpr std::size_t kWholeIdClusters = 12;
constexpr std::size_t kIdHeadClusters = 5;
constexpr std::size_t kIdTailClusters = 6;
constexpr std::string_view kTitle = " session tree ";
constexpr std::string_view kOmittedText = "… earlier nodes omitted; reopen /tree to restart";
constexpr std::string_view kNoNodesText = "No persisted tree nodes.";
constexpr std::string_view kFooter =
    "↑/↓ move · PgUp/PgDn · Home/End · Enter navigate · f fork user · Esc close";

// Pages are one tree state only when both have a session or both lack one, with equal id and path,
// and when the active leaf and total node count also match; any change between fetches, such as
// one more node in the tree, makes append_page refuse the page.
bool same_scope(const SessionTreePage& a, const SessionTreePage& b) {
  const bool same_session = a.session.has_value() == b.session.has_value() &&
                            (!a.session || (a.session->session_id == b.session->session_id &&
                                            a.session->session_path == b.session->session_path));
  return same_session && a.active_leaf_id == b.active_leaf_id &&
         a.total_node_count == b.total_node_count;
}

// The role, when present, decides the label; only nodes without a role fall back to their kind.
std::string_view label_of(const SessionTreeNode& node) {
  if (node.role) {
    switch (*node.role) {
      case SessionTreeNodeRole::System:
        return "system";
      case SessionTreeNodeRole::User:
        return "user";
      case SessionTreeNodeRole::Assistant:
        return "assistant";
      case SessionTreeNodeRole::Tool:
        return "tool";
    }
  }
  switch (node.kind) {
    case SessionTreeNodeKind::Message:
      return "message";
    case SessionTreeNodeKind::Event:
      return "event";
    case SessionTreeNodeKind::Compaction:
      return "compaction";
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return "message";
}

// Ids of up to 12 characters whole; longer ones as their first 5 and last 6 around "…".
std::string short_id(std::string_view id) {
  // Byte offsets of each grapheme cluster's start, so the cuts below never split a cluster.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < id.size(); pos = term::grapheme_end(id, pos)) {
    starts.push_back(pos);
  }
  if (starts.size() <= kWholeIdClusters) return std::string(id);
  // starts[5] is where the sixth cluster begins, so this keeps exactly five clusters; starts[size
  // - 6] keeps the last six. Example: the 20-letter id "abcdefghijklmnopqrst" becomes
  // "abcde…opqrst".
  std::string out(id.substr(0, starts[kIdHeadClusters]));
  out += display::kEllipsis;
  out += id.substr(starts[starts.size() - kIdTailClusters]);
  return out;
}

// The line reads marker, active-leaf star, label padded to ten, preview (with an ellipsis when the
// backend cut it), then the short id and short parent id, or "root" for a node without a parent.
std::string node_text(const SessionTreeNode& node, bool selected, bool active_leaf) {
  std::string text = selected ? ">" : " ";
  text += active_leaf ? "*" : " ";
  text += " ";
  const std::string_view label = label_of(node);
  text += label;
  text.append(kLabelWidth - std::min(kLabelWidth, label.size()), ' ');
  text += " " + node.preview;
  if (node.preview_truncated) text += display::kEllipsis;
  text += " · id " + short_id(node.entry_id) + " · parent ";
  text += node.parent_id ? short_id(*node.parent_id) : "root";
  return text;
}

}  // namespace

// A first page with no nodes leaves the selection empty.
SessionTreePicker::SessionTreePicker(SessionTreePage first) {
  pages_.push_back(std::move(first));
  if (total() > 0) selected_ = 0;
}

// Sums the nodes over every held page on each call; the window is at most two pages.
std::size_t SessionTreePicker::total() const noexcept {
  std::size_t nodes = 0;
  for (const SessionTreePage& page : pages_) nodes += page.nodes.size();
  return nodes;
}

std::expected<void, SessionTreePageRefusal> SessionTreePicker::append_page(SessionTreePage page) {
  // The first page into an empty window gets no scope or repeat check, since there is nothing to
  // compare it with.
  if (pages_.empty()) {
    pages_.push_back(std::move(page));
    selected_ = total() > 0 ? std::optional<std::size_t>(0) : std::nullopt;
    return {};
  }
  if (!same_scope(pages_.front(), page)) {
    return std::unexpected(
        SessionTreePageRefusal{SessionTreePageRefusalKind::ChangedScope, kChangedScopeText});
  }
  // Every entry id already in the window; a single id repeated anywhere in the new page refuses
  // the whole page.
  std::unordered_set<std::string_view> shown;
  for (const SessionTreePage& held : pages_) {
    for (const SessionTreeNode& node : held.nodes) shown.insert(node.entry_id);
  }
  if (std::ranges::any_of(
          page.nodes, [&](const SessionTreeNode& node) { return shown.contains(node.entry_id); })) {
    return std::unexpected(
        SessionTreePageRefusal{SessionTreePageRefusalKind::RepeatedNode, kRepeatedNodeText});
  }

  // The count before the new page is the new page's first line, where the selection lands. Each
  // page dropped from the front takes its nodes off that count, so it still names the same node.
  // Example: pages of 100 and 100 plus a new 100 make three pages, so the front one goes: 200
  // becomes 100, the first line of the new page.
  std::size_t before = total();
  pages_.push_back(std::move(page));
  while (!pages_.empty() && (pages_.size() > kMaxPages || total() > kMaxNodes)) {
    before -= std::min(before, pages_.front().nodes.size());
    pages_.pop_front();
    truncated_ = true;
  }
  const std::size_t nodes = total();
  // min keeps the selection on the last node when the new page added none.
  selected_ = nodes == 0 ? std::nullopt : std::optional<std::size_t>(std::min(before, nodes - 1));
  return {};
}

// On an empty window this is true only while nothing is selected; PageDown uses it to decide
// whether to ask for the next page.
bool SessionTreePicker::at_last_row() const noexcept {
  const std::size_t nodes = total();
  if (nodes == 0) return !selected_;
  return selected_ == nodes - 1;
}

const SessionTreeNode* SessionTreePicker::node_at(std::size_t line) const noexcept {
  for (const SessionTreePage& page : pages_) {
    if (line < page.nodes.size()) return &page.nodes[line];
    line -= page.nodes.size();
  }
  return nullptr;
}

const SessionTreeNode* SessionTreePicker::selected_node() const noexcept {
  return selected_ ? node_at(*selected_) : nullptr;
}

bool SessionTreePicker::select_row(std::size_t line) noexcept {
  if (line >= total()) return false;
  selected_ = line;
  return true;
}

SessionTreeOutcome SessionTreePicker::handle_key(const term::KeyEvent& key) {
  // Any modifier, Shift included, makes the key do nothing, so only a plain lowercase f forks.
  if (key.modifiers != KeyModifiers::None) return {};
  const std::size_t nodes = total();
  const std::size_t last = nodes == 0 ? 0 : nodes - 1;
  switch (key.code.key) {
    case Key::Esc:
      return {Kind::Close, {}};
    case Key::Enter:
      if (const SessionTreeNode* node = selected_node()) return {Kind::Navigate, node->entry_id};
      return {};
    case Key::Char: {
      if (key.code.ch != U'f') return {};
      const SessionTreeNode* node = selected_node();
      // Only a user message can be forked; any other node, or no selection, yields ForkRefused
      // rather than Nothing, so the caller can tell the key was seen.
      if (node != nullptr && node->kind == SessionTreeNodeKind::Message &&
          node->role == SessionTreeNodeRole::User) {
        return {Kind::Fork, node->entry_id};
      }
      return {Kind::ForkRefused, {}};
    }
    case Key::Up:
      if (selected_) selected_ = overlay_draw::clamped_step(*selected_, -1, last);
      return {};
    case Key::Down:
      if (selected_) selected_ = overlay_draw::clamped_step(*selected_, 1, last);
      return {};
    case Key::PageUp:
      if (selected_) selected_ = overlay_draw::clamped_step(*selected_, -kPageStep, last);
      return {};
    case Key::Home:
      selected_ = nodes == 0 ? std::nullopt : std::optional<std::size_t>(0);
      return {};
    case Key::End:
      selected_ = nodes == 0 ? std::nullopt : std::optional<std::size_t>(last);
      return {};
    case Key::PageDown:
      // At the last row PgDn asks for the page after the newest one, using its next_after_entry_id
      // as the cursor; without a cursor there is no further page and the key does nothing.
      if (at_last_row()) {
        const auto& cursor = pages_.empty() ? std::nullopt : pages_.back().next_after_entry_id;
        if (cursor) return {Kind::NextPage, *cursor};
        return {};
      }
      if (selected_) selected_ = overlay_draw::clamped_step(*selected_, kPageStep, last);
      return {};
    default:
      return {};
  }
}

namespace session_tree_picker {

OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, const SessionTreePicker& picker,
                           const ResolvedPalette& palette) {
  using term::Constraint;
  const term::Style muted = overlay_draw::colour_style(palette.muted);
  // The list takes at least two rows and the footer one row below it.
  const auto [list, footer] =
      term::vertical_layout(area, {Constraint::min(2), Constraint::length(1)});
  term::Block block;
  block.with_borders().with_border_style(muted).with_title_top_left(
      term::Line(std::string(kTitle)));
  block.render(list, buffer);
  term::Rect inside = block.inner(list);

  const std::size_t width = overlay_draw::inner_extent(list.width);
  std::size_t lines_available = overlay_draw::inner_extent(list.height);
  // The omission notice takes the first inner line, and the rows start one line lower.
  if (picker.truncated()) {
    overlay_draw::draw_fitted(buffer, inside, kOmittedText, muted);
    lines_available -= 1;
    if (!inside.is_empty()) {
      inside = term::Rect(inside.x, static_cast<std::uint16_t>(inside.y + 1), inside.width,
                          static_cast<std::uint16_t>(inside.height - 1));
    }
  }

  const std::size_t nodes = picker.total();
  const std::size_t selected = picker.selected().value_or(0);
  // first_shown picks the first line so the selected line is visible; with no room, the window
  // starts at the selection itself.
  const std::size_t first =
      lines_available == 0 ? selected : overlay_draw::first_shown(selected, lines_available);
  std::size_t shown = 0;
  if (nodes == 0) {
    overlay_draw::draw_fitted(buffer, inside, kNoNodesText, muted);
  } else {
    // The active leaf is read from the newest page.
    const std::optional<std::string>& active_leaf = picker.pages().back().active_leaf_id;
    // Lines left from the first shown one, capped at the room available but never below one, so a
    // node is always drawn when any exist.
    shown = std::min(nodes - std::min(first, nodes), std::max<std::size_t>(lines_available, 1));
    std::vector<term::Line> lines;
    lines.reserve(shown);
    for (std::size_t line = first; line < first + shown; ++line) {
      const SessionTreeNode& node = *picker.node_at(line);
      const bool is_selected = picker.selected() == line;
      const bool is_active = active_leaf == node.entry_id;
      term::Style style;
      // Selection styling wins over the active-leaf colour when both apply.
      if (is_selected) {
        style = display::selection_style(palette);
      } else if (is_active) {
        style = overlay_draw::colour_style(palette.success);
      }
      lines.emplace_back(fit_to_width(node_text(node, is_selected, is_active), width), style);
    }
    overlay_draw::draw_rows(buffer, inside, lines);
  }
  overlay_draw::draw_fitted(buffer, footer, kFooter, muted);

  OverlayRowMap map;
  map.area = inside;
  map.first_row = first;
  // Counts the node lines that fit in the inner area from the first shown one; an empty window
  // maps no rows, so a click there selects nothing.
  map.row_count = std::min(nodes - std::min(first, nodes), std::size_t{inside.height});
  map.row_height = 1;
  return map;
}

}  // namespace session_tree_picker
}  // namespace nimb::tui
