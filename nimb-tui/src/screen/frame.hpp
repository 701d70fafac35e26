// One frame of the main screen: the transcript area, the slash-command completion list, the
// composer box (or a decision prompt, or a notice while the composer cannot take a prompt) and the
// status line, with the regions the mouse handler hit-tests until the next frame; and the
// rectangles overlays are drawn into.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/prompt_editor.hpp"
#include "nimb/protocol/reports/project_files.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/terminal.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_scroll.hpp"
#include "screen/approval_subject.hpp"
#include "screen/composer.hpp"
#include "screen/composer_layout.hpp"
#include "screen/frame_regions.hpp"
#include "screen/keybindings.hpp"
#include "screen/prompt_highlighting.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui {

using CommandDescriptors = std::shared_ptr<const std::vector<protocol::CommandDescriptor>>;
using ProjectFileList = std::shared_ptr<const protocol::ProjectFileSnapshot>;

// The highlight context of the last frame, kept while the catalog and the file snapshot it was
// built from stay the same, so that a frame does not rebuild large path sets.
struct HighlightContextCache {
  CommandDescriptors catalog;
  ProjectFileList snapshot;
  std::optional<HighlightContext> context;
};

// Everything a frame is drawn from; the caches and the scroll are written back.
struct FrameInput {
  const AppState& state;
  TranscriptScroll& scroll;
  TranscriptLayoutCache& layout_cache;
  ComposerLayoutCache& composer_cache;
  const PromptEditor& editor;
  const std::optional<std::string>& status_text;
  // Transcript browse mode is on while a row is selected.
  std::optional<std::uint64_t> browse_selection;
  bool no_overlay = true;
  // Present while the completion popup is open (only with an editable composer and no browsing).
  const CompletionCandidates* completion = nullptr;
  const KeyBindings& bindings;
  HighlightContextCache& highlight_cache;
  ApprovalSubjectCache& subject_cache;
  const SlashCommandSource& commands;
  // Passed on to the transcript area and the status line.
  std::string_view title;
  std::uint64_t spinner_counter = 0;
  std::optional<std::chrono::milliseconds> elapsed;
  StartupLogo logo = StartupLogo::Classic;
  bool new_content_below = false;
  // The highlighted option of an open decision prompt.
  std::optional<std::size_t> decision_selected;
  const ResolvedPalette& palette;
};

namespace ui {

inline constexpr std::string_view kTooSmallText = "Nimb: terminal too small (minimum 30x8)";
inline constexpr std::string_view kEditableWithoutLayout =
    "editable composer requires a visual layout";
inline constexpr std::string_view kPromptMarker = "› ";
inline constexpr std::string_view kSteerPlaceholder = "Steer Nimb, or queue a follow-up…";
inline constexpr std::string_view kShortSteerPlaceholder = "Steer Nimb…";
inline constexpr std::string_view kAskPlaceholder = "Ask Nimb anything…";
inline constexpr std::string_view kCancellingNotice = "Cancelling current prompt…";
inline constexpr std::string_view kRunningNotice =
    "Prompt in progress. Esc/Ctrl-C cancels; steering arrives in #466.";
inline constexpr std::string_view kClosedNotice = "Nimb's backend stopped. Ctrl-C exits.";

inline constexpr std::uint16_t kMinWidth = 30;
inline constexpr std::uint16_t kMinHeight = 8;
inline constexpr std::size_t kMaxCompletionRows = 5;

// The text the composer box shows while a session request is pending.
std::string_view session_operation_notice(SessionOperationKind kind) noexcept;
// The notice of a composer that cannot take a prompt: the pending session request's, else by run
// state; empty when there is none.
std::string_view composer_notice(const AppState& state) noexcept;
// The terminal area less the side margins: 1 column each below 60 columns, else 2.
term::Rect inner_area(term::Rect area) noexcept;
// The composer box's rows: 2 to 8, within what the inner area leaves.
std::uint16_t composer_height(term::Rect inner, const AppState& state,
                              const ComposerLayout* layout) noexcept;
// The composer layout for the frame's text width, when the composer is editable.
const ComposerLayout* editable_layout(term::Rect area, const AppState& state,
                                      const PromptEditor& editor, ComposerLayoutCache& cache);
// Above the composer box at the left edge, at most 12 rows and 100 columns.
std::optional<term::Rect> file_picker_area(term::Rect area, const AppState& state,
                                           const PromptEditor& editor, ComposerLayoutCache& cache);
// Above the composer box within the side margins, at most `height` rows.
std::optional<term::Rect> compact_popup_area(term::Rect area, const AppState& state,
                                             const PromptEditor& editor, ComposerLayoutCache& cache,
                                             std::uint16_t height);
HighlightContext build_highlight_context(const CommandDescriptors& catalog,
                                         const ProjectFileList& snapshot,
                                         const SlashCommandSource& commands);
// The cache's context, rebuilt only when the catalog or the snapshot is another one.
const HighlightContext& cached_highlight_context(HighlightContextCache& cache,
                                                 const CommandDescriptors& catalog,
                                                 const ProjectFileList& snapshot,
                                                 const SlashCommandSource& commands);
// Paints the whole screen, leaving nothing of what the frame held before.
FrameRegions paint_frame(term::Frame& frame, const FrameInput& input);

}  // namespace ui
}  // namespace nimb::tui
