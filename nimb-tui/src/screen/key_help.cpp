// The key help overlay's pages, wrapping and drawing.
#include "screen/key_help.hpp"

#include <algorithm>
#include <array>

#include "nimb/term/block.hpp"
#include "nimb/term/paragraph.hpp"
#include "nimb/term/unicode.hpp"
#include "text/overlay_area.hpp"
#include "text/ui.hpp"

namespace nimb::tui::key_help {
namespace {

// Joins a chord label to its description, both on the keys page and in binding_rows, so the two
// show a binding the same way.
constexpr std::string_view kSeparator = " — ";
// Starts the last line of the editor page, followed by the backend version.
constexpr std::string_view kBackendPrefix = "Backend ";

// Shown while an approval decision owns input; logical_lines stops after these lines, so no
// shortcut table is listed under a pending request.
constexpr std::array<std::string_view, 3> kApproval = {
    "Approval: 1/y once, 2/t tool for session, 3/a YOLO for project, 4/n deny; or ↑↓ then Enter.",
    "Positive decisions are disabled while this help covers the request.",
    "n denies immediately; close help to read and approve the request.",
};
// The other decision context: like kApproval it ends the page, so a trust request shows three
// lines in all, the close line and these two.
constexpr std::array<std::string_view, 2> kTrust = {
    "Project trust: y trusts, n denies, or ↑↓ then Enter. Close help before trusting.",
    "n denies immediately; Ctrl+C cancels the waiting operation.",
};
// The composer's page; keys it names, such as Ctrl+W, Alt+B and Ctrl+Z, are among those the chord
// grammar's reserved rules refuse to bind.
constexpr std::array<std::string_view, 9> kEditor = {
    "Editor: arrows move; Home/End or Ctrl+A/E move to line edges.",
    "Selection: Shift+arrows/Home/End; Ctrl+Shift+Home/End extends to document edges; Alt+A "
    "selects all.",
    "Words: Ctrl/Alt+Left/Right or Alt+B/F move; add Shift to extend selection.",
    "Delete: Ctrl+W / Alt+Backspace backward word, Alt+D / Ctrl+Delete forward word, Ctrl+U/K to "
    "line edges.",
    "Undo: Ctrl+Z. Redo: Ctrl+Y or Ctrl+Shift+Z.",
    "Clipboard: Ctrl+C/X/V copy, cut, or paste; Ctrl+Insert, Shift+Insert, and Shift+Delete are "
    "alternatives.",
    "Typing, paste, Tab, newline and deletion replace selected text. Plain arrows collapse "
    "selection.",
    "Large-paste markers expand on first cursor/edit interaction; an explicit selection replaces "
    "its raw text.",
    "Esc cancels active work; Ctrl+C cancels or exits when no composer text is selected.",
};
constexpr std::array<std::string_view, 2> kBrowse = {
    "Browse: Tab/Shift+Tab select, Right expand, Left collapse.",
    "Enter expands or opens retained detail. Esc returns to the prompt.",
};
// Serves both the file picker input owner and the FilePicker surface in kSurfaceLines.
constexpr std::array<std::string_view, 2> kFiles = {
    "Files: Up/Down select, Enter inserts, Tab switches fuzzy/tree.",
    "Tree: Left/Right navigate folders. Esc dismisses; modified submit keeps its meaning.",
};
constexpr std::array<std::string_view, 2> kCompletion = {
    "Completion: Up/Down select, Tab or submit fills a partial command.",
    "Enter activates an exact command; Escape dismisses suggestions.",
};
constexpr std::array<std::string_view, 2> kThemes = {
    "Themes: Up/Down/Page/Home/End preview; Enter applies.",
    "Esc/Ctrl+C restores the committed theme; theme toggle is ignored during preview.",
};
constexpr std::array<std::string_view, 2> kLogos = {
    "Startup logos: Up/Down/Page/Home/End preview; Enter applies.",
    "Esc/Ctrl+C restores the committed logo choice.",
};
constexpr std::array<std::string_view, 2> kHistory = {
    "History: type to search; Up/Down/Page/Home/End select.",
    "Enter restores without submitting; Esc/Ctrl+C closes.",
};
constexpr std::array<std::string_view, 2> kDiscovery = {
    "Skills/MCP: arrows and Page/Home/End navigate; r refreshes.",
    "Enter inserts a selected skill without submitting. Esc/Ctrl+C closes.",
};
// The context view and the commands overlay share their one line.
constexpr std::array<std::string_view, 1> kScrollView = {
    "Up/Down/Page/Home/End scroll; r refreshes; Esc/Ctrl+C closes.",
};
constexpr std::array<std::string_view, 3> kQueue = {
    "Queues: Up/Down/Home/End select; Enter activates; Esc closes.",
    "Clear requires confirmation. Queue changes invalidate old choices.",
    "Retained queues are read-only; mutations require an active run.",
};
constexpr std::array<std::string_view, 2> kModels = {
    "Models: Up/Down/Page/Home/End select; Left/Right choose effort.",
    "Enter applies, r refreshes, Esc/Ctrl+C closes.",
};
constexpr std::array<std::string_view, 2> kConnections = {
    "Connections: Up/Down select, Enter starts/submits, d disconnects, r refreshes.",
    "API-key input is masked. Escape closes/cancels the connection workflow.",
};
constexpr std::array<std::string_view, 2> kSessionTree = {
    "Tree: Up/Down/Page/Home/End select; Enter navigates; f forks; Esc closes.",
    "Ctrl+C retains normal cancellation/exit behavior.",
};
constexpr std::array<std::string_view, 4> kSessions = {
    "Sessions: type/paste to search names or IDs; Ctrl+U clears the query.",
    "Up/Down/Page/Home/End select; Ctrl+Left/Right changes page.",
    "Ctrl+R refreshes from the first page; Ctrl+Y retries the current page.",
    "Enter resumes a painted choice; Esc closes. Ctrl+C retains cancellation/exit behavior.",
};
constexpr std::array<std::string_view, 2> kDetails = {
    "Details: arrows/Page/Home/End scroll; Esc returns to card browse.",
    "Ctrl+C retains normal cancellation/exit behavior.",
};
// Replaces the whole page when update_instructions is set: no close line and no shortcuts follow
// these eight lines.
constexpr std::array<std::string_view, 8> kUpdate = {
    "External update only; this command preserves your draft and runs no update.",
    "1. Finish your work and quit Nimb.",
    "2. Run `nimb update --check` in your shell to check availability.",
    "3. Eligible uv tool installations can run `nimb update` to install.",
    "4. Source installations: follow the development guide's update/build steps.",
    "5. Rebuild or select a Zarn TUI binary matching the updated Python version before "
    "relaunching.",
    "The Zarn TUI never installs updates or restarts itself. Binary distribution and rollback "
    "remain separate work.",
    "Up/Down/Page/Home/End scroll. Ctrl+G / Esc closes; Ctrl+C retains cancellation behavior.",
};

// The help lines of each surface; None has none.
constexpr auto kSurfaceLines = [] {
  // Indexed by each surface's number; None is the only slot left unset, so it stays an empty span.
  std::array<std::span<const std::string_view>, kActiveSurfaces> lines{};
  const auto at = [&](ActiveSurface surface) -> auto& {
    return lines[static_cast<std::size_t>(surface)];
  };
  at(ActiveSurface::ThemePicker) = kThemes;
  at(ActiveSurface::LogoPicker) = kLogos;
  at(ActiveSurface::PromptHistory) = kHistory;
  at(ActiveSurface::Discovery) = kDiscovery;
  // Context and CommandsOverlay point at the same one-line array.
  at(ActiveSurface::Context) = kScrollView;
  at(ActiveSurface::Queue) = kQueue;
  at(ActiveSurface::CommandsOverlay) = kScrollView;
  at(ActiveSurface::ModelPicker) = kModels;
  at(ActiveSurface::ConnectionPanel) = kConnections;
  at(ActiveSurface::SessionTree) = kSessionTree;
  at(ActiveSurface::SessionPicker) = kSessions;
  at(ActiveSurface::DetailView) = kDetails;
  at(ActiveSurface::FilePicker) = kFiles;
  return lines;
}();

// Plain lookup by surface number; None yields an empty span, so an Overlay owner with that surface
// shows only the close line, the header and the shortcuts.
std::span<const std::string_view> overlay_lines(ActiveSurface surface) noexcept {
  return kSurfaceLines[static_cast<std::size_t>(surface)];
}

// Approval and Trust are the decision kinds; their pages end after the context lines.
bool is_decision(const HelpContext& context) noexcept {
  return context.get_if<InputOwner::Approval>() != nullptr ||
         context.get_if<InputOwner::Trust>() != nullptr;
}

}  // namespace

// Visits every alternative of InputOwner::Value; a new alternative without an operator here makes
// std::visit fail to compile rather than fall through.
std::span<const std::string_view> context_lines(const HelpContext& context) noexcept {
  struct Visitor {
    std::span<const std::string_view> operator()(const InputOwner::Approval&) const noexcept {
      return kApproval;
    }
    std::span<const std::string_view> operator()(const InputOwner::Trust&) const noexcept {
      return kTrust;
    }
    std::span<const std::string_view> operator()(const InputOwner::Composer&) const noexcept {
      return kEditor;
    }
    std::span<const std::string_view> operator()(const InputOwner::Browse&) const noexcept {
      return kBrowse;
    }
    std::span<const std::string_view> operator()(const InputOwner::FilePicker&) const noexcept {
      return kFiles;
    }
    std::span<const std::string_view> operator()(const InputOwner::Completion&) const noexcept {
      return kCompletion;
    }
    // Overlays differ only by surface, so their lines come from the table above.
    std::span<const std::string_view> operator()(const InputOwner::Overlay& o) const noexcept {
      return overlay_lines(o.surface);
    }
  };
  return std::visit(Visitor{}, context.value);
}

std::span<const std::string_view> update_lines() noexcept { return kUpdate; }

// Builds the page in a fixed order: the close line, the context lines, then, unless a decision
// owns input, the shortcuts header, one row per action in kBindingActions order, and in the
// composer context the backend line. A Trust context gives three lines: the close line and the two
// trust lines.
std::vector<std::string> logical_lines(const KeyHelp& help, const KeyBindings& bindings,
                                       std::optional<std::string_view> version) {
  std::vector<std::string> lines;
  if (help.update_instructions) {
    lines.assign(kUpdate.begin(), kUpdate.end());
    return lines;
  }
  lines.emplace_back(kCloseLine);
  for (const std::string_view line : context_lines(help.context)) lines.emplace_back(line);
  if (is_decision(help.context)) return lines;
  lines.emplace_back(kShortcutsHeader);
  for (const BindingAction action : kBindingActions) {
    // Only chords with a display text are listed, joined by " / "; default submit shows as "Enter
    // — Send prompt or steer an active run" because its Ctrl+Enter chord is hidden.
    std::string row = bindings.chord_label(action);
    row += kSeparator;
    row += binding_action_description(action);
    lines.push_back(std::move(row));
  }
  // The version line needs both a version and the composer context; overlay and other contexts
  // omit it even when a version is known.
  if (version && help.context.get_if<InputOwner::Composer>() != nullptr) {
    std::string row(kBackendPrefix);
    // The version goes through push_display_safe rather than being appended as is.
    display::push_display_safe(*version, row);
    lines.push_back(std::move(row));
  }
  return lines;
}

// Each logical line may become several rows; a line's rows follow it in order, so the row count
// depends on the width.
std::vector<std::string> wrap_lines(const std::vector<std::string>& lines, std::size_t width) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    for (const term::Line& wrapped : term::wrap_line(term::Line(line), width)) {
      std::string row;
      // Lines were built from plain strings, so joining the span texts loses no styling.
      for (const term::Span& span : wrapped.spans) row += span.content;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Builds each row from copies of the label and description; the input pairs are left untouched.
std::vector<term::Line> binding_rows(std::span<const std::pair<std::string, std::string>> rows) {
  std::vector<term::Line> lines;
  lines.reserve(rows.size());
  for (const auto& [label, description] : rows) {
    std::string line = label;
    line += kSeparator;
    line += description;
    lines.emplace_back(std::move(line));
  }
  return lines;
}

void draw_overlay(KeyHelp& help, term::Buffer& buffer, term::Rect area, const KeyBindings& bindings,
                  const ResolvedPalette& palette, std::optional<std::string_view> version) {
  // Cleared first so that cells the paragraph leaves blank do not keep what was drawn beneath the
  // overlay.
  display::clear_overlay_area(buffer, area, palette);
  const term::Block block =
      term::Block()
          .with_borders(term::BorderType::Plain)
          .with_style(display::overlay_style(palette))
          .with_title_top_left(
              term::Line(std::string(help.update_instructions ? kUpdateTitle : kKeysTitle)));
  block.render(area, buffer);
  // The area inside the border; its width sets the wrap and its height the number of rows shown.
  const term::Rect inner = block.inner(area);

  const std::vector<std::string> rows =
      wrap_lines(logical_lines(help, bindings, version), inner.width);
  // line_count follows the current width, so a resize changes it and with it how far scroll can
  // go.
  help.line_count = rows.size();
  // Keeps scroll on a real row: with 30 rows a scroll of 50 becomes 29, leaving one row visible;
  // with no rows it becomes 0, which also avoids taking one from an empty size.
  help.scroll = rows.empty() ? 0 : std::min<std::uint64_t>(help.scroll, rows.size() - 1);

  std::vector<term::Line> shown;
  // Takes at most inner.height rows from scroll on; with 30 rows, height 10 and scroll 25, rows 25
  // to 29 are shown and the rest of the box stays cleared.
  for (std::size_t i = help.scroll; i < rows.size() && shown.size() < inner.height; ++i) {
    shown.emplace_back(rows[i]);
  }
  term::Paragraph(term::Text(std::move(shown))).render(inner, buffer);
}

}  // namespace nimb::tui::key_help
