// The main screen's frame: the vertical stack, the composer box in its three forms, the regions
// for the mouse, and the overlay rectangles.
#include "screen/frame.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/block.hpp"
#include "nimb/term/layout.hpp"
#include "nimb/term/list.hpp"
#include "nimb/term/paragraph.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/saturating.hpp"
#include "screen/decision_prompt.hpp"
#include "screen/palette_style.hpp"
#include "screen/queue_strip.hpp"
#include "screen/status_line.hpp"
#include "screen/transcript_area.hpp"
#include "screen/transcript_style.hpp"
#include "text/ui.hpp"

namespace nimb::tui::ui {
namespace {

using term::saturating_add;
using term::saturating_sub;

// Below this terminal width, inner_area keeps a 1-column margin on each side instead of 2.
constexpr std::uint16_t kNarrowWidth = 60;
// Below this inner height, the decision prompt takes the whole inner area and no transcript or
// status row is drawn.
constexpr std::uint16_t kMinDecisionInner = 11;
// From this inner height up, the composer gets a rounded border, and composer_height counts 2 rows
// for it.
constexpr std::uint16_t kMinBorderedInner = 16;
constexpr std::uint16_t kMaxComposerRows = 8;
// composer_height and draw_editable_composer both cap queued rows here, so the box height and its
// contents agree.
constexpr std::uint16_t kMaxQueuedRows = 3;
constexpr std::uint16_t kFilePickerRows = 12;
constexpr std::uint16_t kFilePickerWidth = 100;
constexpr std::uint16_t kPromptMarkerWidth = 2;

// Caps at 65535 so that narrowing to 16 bits cannot wrap around.
std::uint16_t clamp16(std::uint64_t value) noexcept {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 0xFFFF));
}

// One column in from each side. The width saturates at 0 on a rect narrower than 2.
term::Rect narrowed(term::Rect rect) noexcept {
  return term::Rect(saturating_add(rect.x, 1), rect.y, saturating_sub(rect.width, 2), rect.height);
}

bool too_small(term::Rect area) noexcept {
  return area.width < kMinWidth || area.height < kMinHeight;
}

// The composer's wrap width, 4 columns less than the inner width and at least 1. paint_frame and
// editable_layout both use it, so the cached layout is built at a single width.
std::uint16_t text_width(term::Rect inner) noexcept {
  return std::max<std::uint16_t>(saturating_sub(inner.width, 4), 1);
}

// The decision box's rows: the subject rows, plus 3 plus one row per option, plus 2 when there is
// a note, capped at the inner height less 3. For example, with an inner height of 20 and 3
// options, most is 17 and chrome is 6, so the subject may take 11 rows. A 4-row subject with a
// note then gives 4+6+2 = 12.
std::uint16_t decision_height(const AppState& state, ApprovalSubjectCache& cache,
                              term::Rect inner) {
  const std::size_t width = std::max<std::size_t>(saturating_sub(inner.width, 4), 1);
  const DecisionPrompt prompt = decision_prompt(state, width);
  if (prompt.kind == DecisionPrompt::Kind::None) return 0;
  // The box grows with its subject up to the height the transcript leaves it.
  const std::uint16_t most = saturating_sub(inner.height, 3);
  const std::size_t chrome = 3 + prompt.options.size();
  // When there is no room beyond the chrome, the subject is still asked for 1 row.
  const std::size_t subject =
      decision_subject_rows(prompt, state, cache, width, most > chrome + 1 ? most - chrome : 1)
          .size();
  const std::size_t height = subject + chrome + (prompt.note ? 2 : 0);
  // The cap leaves at least 3 rows, which the layout's 2-row transcript minimum and 1-row status
  // line need.
  return std::min(clamp16(height), most);
}

void draw_status(term::Buffer& buffer, term::Rect area, term::Rect row, const FrameInput& input) {
  draw_status_line(buffer, area.width, narrowed(row), input.state, input.status_text,
                   ScrollFlags{input.scroll.follow_tail, input.new_content_below}, input.palette,
                   input.bindings);
}

void draw_transcript(term::Buffer& buffer, term::Rect area, term::Rect rect,
                     const FrameInput& input) {
  draw_transcript_area(buffer, area, rect, input.state, input.scroll, input.layout_cache,
                       input.browse_selection.has_value(), input.browse_selection, input.title,
                       input.spinner_counter, input.elapsed, input.palette, input.bindings,
                       input.logo);
}

void draw_decision_frame(term::Buffer& buffer, term::Rect area, term::Rect inner,
                         const FrameInput& input) {
  // A short inner area gets only the prompt, and it fills all of that area.
  if (inner.height < kMinDecisionInner) {
    draw_decision_prompt(buffer, inner, input.state, input.status_text, input.decision_selected,
                         input.palette, input.subject_cache);
    return;
  }
  // Order from the top: transcript, then the prompt box at its computed height, then the status
  // row.
  const auto [transcript, prompt, status] = term::vertical_layout(
      inner, {term::Constraint::min(2),
              term::Constraint::length(decision_height(input.state, input.subject_cache, inner)),
              term::Constraint::length(1)});
  draw_transcript(buffer, area, transcript, input);
  draw_decision_prompt(buffer, prompt, input.state, input.status_text, input.decision_selected,
                       input.palette, input.subject_cache);
  draw_status(buffer, area, status, input);
}

// Draws the completion list, marking the selected row, and reports which candidates are on screen.
// The first visible candidate comes from the list state's offset as read back after rendering.
CompletionRegion draw_completion(term::Buffer& buffer, term::Rect rect,
                                 const CompletionCandidates& completion,
                                 const ResolvedPalette& palette) {
  const term::List list = term::List(completion_rows(completion.rows))
                              .with_highlight_symbol(std::string(kPromptMarker))
                              .with_highlight_style(display::selection_style(palette));
  term::ListState state{completion.selected, 0};
  list.render(rect, buffer, state);
  // Clamped so the count below cannot underflow. For example, 7 rows at offset 3 in a 5-row rect
  // give first 3 and a count of 4.
  const std::size_t first = std::min(state.offset, completion.rows.size());
  return {rect, first, std::min<std::uint64_t>(completion.rows.size() - first, rect.height), true};
}

// The editable composer inside its box: queued rows, marker, text or placeholder and cursor.
ComposerRegion draw_editable_composer(term::Frame& frame, term::Rect inner,
                                      const ComposerLayout& layout, std::uint16_t wrap_width,
                                      const FrameInput& input) {
  term::Buffer& buffer = frame.buffer();
  const AppState& state = input.state;
  const ResolvedPalette& palette = input.palette;
  const bool steering = state.run_queue_editability();
  // Queued rows are capped by the item count, by the box height less one (so a text row remains),
  // and by kMaxQueuedRows.
  const std::uint16_t queued =
      state.queue_in_sight()
          ? clamp16(std::min<std::size_t>(
                {queued_item_count(state.queue), saturating_sub(inner.height, 1), kMaxQueuedRows}))
          : 0;
  if (queued > 0) {
    term::Paragraph(term::Text(queue_strip_lines(state.queue, queued, inner.width)))
        .render(term::Rect(inner.x, inner.y, inner.width, queued), buffer);
  }
  const std::uint16_t text_y = saturating_add(inner.y, queued);
  // The marker is drawn only when the box has a column and a row left for it below the queue.
  if (inner.width != 0 && text_y < inner.bottom()) {
    buffer.set_stringn(inner.x, text_y, kPromptMarker,
                       std::min<std::size_t>(kPromptMarkerWidth, inner.width),
                       fg_when_set(palette.primary));
  }
  // The text starts after the 2-column marker, clamped to the box's right edge.
  const term::Rect text(std::min(saturating_add(inner.x, kPromptMarkerWidth), inner.right()),
                        text_y, saturating_sub(inner.width, kPromptMarkerWidth),
                        saturating_sub(inner.height, queued));

  // When the cursor's visual row lies past the box, the view scrolls so that row is the last one
  // shown. For example, with a height of 3 and cursor_row 5, last_row is 2 and first is 3, so rows
  // 3 to 5 show with the cursor on the box's third row.
  const std::uint64_t last_row = text.height > 0 ? text.height - 1u : 0u;
  const std::uint64_t first = layout.cursor_row > last_row ? layout.cursor_row - last_row : 0;
  const std::size_t begin = std::min<std::size_t>(first, layout.visual_lines.size());
  const std::size_t count = std::min<std::size_t>(layout.visual_lines.size() - begin, text.height);
  const std::span<const VisualLine> visible(layout.visual_lines.data() + begin, count);

  if (layout.empty) {
    std::string_view placeholder = kAskPlaceholder;
    // While steering, the longer placeholder is used only if it fits the wrap width.
    if (steering) {
      placeholder = term::display_width(kSteerPlaceholder) <= wrap_width ? kSteerPlaceholder
                                                                         : kShortSteerPlaceholder;
    }
    term::Paragraph(term::Text(term::Line(std::string(placeholder), fg_when_set(palette.muted))))
        .render(text, buffer);
  } else {
    // Reuses the frame cache's context, so an unchanged catalog and snapshot cost no rebuild.
    const HighlightContext& context =
        cached_highlight_context(input.highlight_cache, state.commands_catalog,
                                 state.project_discovery.snapshot, input.commands);
    term::Paragraph(
        term::Text(composer_visible_lines(visible, layout, wrap_width, context, palette)))
        .render(text, buffer);
  }

  // The cursor position is relative to the first visible row. Each part is clamped so the sum
  // stays in 16 bits.
  const std::uint16_t column = clamp16(saturating_add(text.x, clamp16(layout.cursor_column)));
  const std::uint16_t row = clamp16(saturating_add(text.y, clamp16(layout.cursor_row - first)));
  // A cursor position is set only with no overlay, no transcript browsing, and the position inside
  // the text rect.
  if (input.no_overlay && !input.browse_selection && column < text.right() && row < text.bottom()) {
    frame.set_cursor_position({column, row});
  }

  // Records the text rect, the layout revision, and for each visible line its source line with its
  // start and end columns (start plus display width), for mapping clicks back to the text.
  ComposerRegion region;
  region.text_area = text;
  region.revision = layout.revision;
  for (const VisualLine& line : visible) {
    const std::uint64_t width = term::display_width(line.text);
    const std::uint64_t end = tui::saturating_add(line.start_column, width);
    region.lines.push_back({line.line, line.start_column, end});
  }
  return region;
}

}  // namespace

// Several kinds share a notice; a value outside the enum yields an empty one.
std::string_view session_operation_notice(SessionOperationKind kind) noexcept {
  switch (kind) {
    case SessionOperationKind::SessionList:
      return "Loading sessions…";
    case SessionOperationKind::Select:
      return "Selecting session…";
    case SessionOperationKind::StartupHistory:
    case SessionOperationKind::CommittedSession:
      return "Loading session history…";
    case SessionOperationKind::Rename:
      return "Naming session…";
    case SessionOperationKind::Clone:
      return "Cloning session…";
    case SessionOperationKind::Fork:
      return "Forking session…";
    case SessionOperationKind::TreePage:
      return "Loading session tree…";
    case SessionOperationKind::Navigate:
      return "Navigating session tree…";
    case SessionOperationKind::Unrevert:
      return "Restoring session tree…";
    case SessionOperationKind::NewSession:
      return "Creating new session…";
  }
  return {};
}

std::string_view composer_notice(const AppState& state) noexcept {
  // A pending session request outranks the run state. A running prompt shows the cancelling notice
  // once a cancel was requested.
  if (state.session_operation) return session_operation_notice(state.session_operation->kind());
  switch (state.run_state) {
    case RunState::Running:
      return state.cancel_requested ? kCancellingNotice : kRunningNotice;
    case RunState::Closed:
      return kClosedNotice;
    default:
      return {};
  }
}

term::Rect inner_area(term::Rect area) noexcept {
  // For example, a width of 50 gives x+1 and width 48, while a width of 80 gives x+2 and width 76.
  // The height is unchanged.
  const std::uint16_t margin = area.width < kNarrowWidth ? 1 : 2;
  return term::Rect(saturating_add(area.x, margin), area.y,
                    saturating_sub(area.width, static_cast<std::uint16_t>(2 * margin)),
                    area.height);
}

std::uint16_t composer_height(term::Rect inner, const AppState& state,
                              const ComposerLayout* layout) noexcept {
  // The bound leaves 3 rows for the transcript minimum and the status row, and it never exceeds 8.
  // A bound under 3 falls to 2, so an inner height of 5 gives 2.
  std::uint16_t bound = std::min(saturating_sub(inner.height, 3), kMaxComposerRows);
  if (bound < 3) bound = 2;
  // A composer that cannot take a prompt shows only a notice, in 2 rows.
  if (!state.prompt_submit_allowed()) return 2;
  const std::size_t queued =
      state.queue_in_sight() ? std::min<std::size_t>(queued_item_count(state.queue), kMaxQueuedRows)
                             : 0;
  // The total is the visual lines (1 without a layout), plus the queued rows, plus 2 border rows
  // when the box is tall enough. For example, with an inner height of 20, 3 lines and 1 queued
  // item, the total is 6, within a bound of 8.
  std::uint64_t total = layout != nullptr ? layout->visual_lines.size() : 1;
  total += queued + (inner.height >= kMinBorderedInner ? 2 : 0);
  // Guards the 16-bit cast below against a huge line count.
  if (total >= 65536) total = kMaxComposerRows;
  return total < 2 ? std::uint16_t{2} : std::min(static_cast<std::uint16_t>(total), bound);
}

const ComposerLayout* editable_layout(term::Rect area, const AppState& state,
                                      const PromptEditor& editor, ComposerLayoutCache& cache) {
  // Without an editable composer there is no layout. Otherwise the cache supplies it at the same
  // wrap width paint_frame uses.
  if (!state.prompt_submit_allowed()) return nullptr;
  return &composer_layout(cache, editor, text_width(inner_area(area)));
}

std::optional<term::Rect> file_picker_area(term::Rect area, const AppState& state,
                                           const PromptEditor& editor, ComposerLayoutCache& cache) {
  if (too_small(area)) return std::nullopt;
  const std::uint16_t rows =
      composer_height(inner_area(area), state, editable_layout(area, state, editor, cache));
  // The popup's bottom edge sits above the composer rows and the status row, but at least 4 rows
  // below the top. For example, with y 0, a height of 30 and 4 composer rows, the edge is 25 and
  // the popup spans rows 13 to 24. The popup starts at the area's left edge, ignoring the margins.
  const std::uint16_t edge =
      std::max(saturating_sub(area.bottom(), saturating_add(rows, 1)), saturating_add(area.y, 4));
  const std::uint16_t height = std::min<std::uint16_t>(edge - area.y, kFilePickerRows);
  return term::Rect(area.x, static_cast<std::uint16_t>(edge - height),
                    std::min(area.width, kFilePickerWidth), height);
}

std::optional<term::Rect> compact_popup_area(term::Rect area, const AppState& state,
                                             const PromptEditor& editor, ComposerLayoutCache& cache,
                                             std::uint16_t height) {
  if (too_small(area)) return std::nullopt;
  const term::Rect inner = inner_area(area);
  const std::uint16_t rows =
      composer_height(inner, state, editable_layout(area, state, editor, cache));
  // The same placement as the file picker, but inside the side margins and with the caller's
  // height limit.
  const std::uint16_t edge =
      std::max(saturating_sub(inner.bottom(), saturating_add(rows, 1)), saturating_add(inner.y, 4));
  const std::uint16_t rows_above = std::min<std::uint16_t>(edge - inner.y, height);
  return term::Rect(inner.x, static_cast<std::uint16_t>(edge - rows_above), inner.width,
                    rows_above);
}

HighlightContext build_highlight_context(const CommandDescriptors& catalog,
                                         const ProjectFileList& snapshot,
                                         const SlashCommandSource& commands) {
  HighlightContext context;
  // Project entries are split into directory and file path sets. The context counts as complete
  // only for a snapshot that is neither truncated nor empty.
  if (snapshot) {
    for (const protocol::ProjectFileEntry& entry : snapshot->entries) {
      auto& set =
          entry.kind == protocol::ProjectFileKind::Directory ? context.directories : context.files;
      set.insert(entry.path);
    }
    context.complete = !snapshot->truncated && !snapshot->entries.empty();
  }
  context.catalog = catalog;
  context.catalog_len = catalog ? catalog->size() : 0;
  // Command descriptors come from the source's callback only when one is set.
  if (commands.catalog != nullptr) context.commands = commands.catalog(catalog.get());
  context.has_usage = commands.has_usage;
  return context;
}

const HighlightContext& cached_highlight_context(HighlightContextCache& cache,
                                                 const CommandDescriptors& catalog,
                                                 const ProjectFileList& snapshot,
                                                 const SlashCommandSource& commands) {
  // Rebuilt when there is no context yet, when the catalog or snapshot pointer differs, or when
  // the usage flag changed. Pointer identity, not content, decides.
  if (!cache.context || cache.catalog != catalog || cache.snapshot != snapshot ||
      cache.context->has_usage != commands.has_usage) {
    cache.context = build_highlight_context(catalog, snapshot, commands);
    cache.catalog = catalog;
    cache.snapshot = snapshot;
  }
  return *cache.context;
}

FrameRegions paint_frame(term::Frame& frame, const FrameInput& input) {
  // Answered, a call's arguments (up to megabytes) need not outlive their question.
  if (!input.state.pending_approval) input.subject_cache.release();
  const ResolvedPalette& palette = input.palette;
  const term::Style screen = row_style(palette, false, false);
  frame.fill(screen);
  term::Buffer& buffer = frame.buffer();
  const term::Rect area = frame.area();

  // A too-small terminal gets only a centred, wrapped message and no mouse regions.
  if (too_small(area)) {
    term::Paragraph(term::Text(term::Line(std::string(kTooSmallText))))
        .wrapped()
        .with_alignment(term::Alignment::Center)
        .render(area, buffer);
    return {};
  }
  const term::Rect inner = inner_area(area);
  const AppState& state = input.state;
  // A pending decision replaces the composer and completion, so the returned regions are empty.
  if (state.decision_pending()) {
    draw_decision_frame(buffer, area, inner, input);
    return {};
  }

  const bool editable = state.prompt_submit_allowed();
  const std::uint16_t wrap_width = text_width(inner);
  const ComposerLayout* layout =
      editable ? &composer_layout(input.composer_cache, input.editor, wrap_width) : nullptr;
  const std::uint16_t composer_rows = composer_height(inner, state, layout);
  std::uint16_t completion_rows = 0;
  // Completion rows are capped by the candidates, by kMaxCompletionRows, and by the inner height
  // less the composer rows and 3 more rows. For example, an inner height of 20 with 6 composer
  // rows allows up to 11, so at most 5 are used.
  if (input.completion != nullptr) {
    completion_rows = clamp16(
        std::min<std::size_t>({input.completion->rows.size(), kMaxCompletionRows,
                               saturating_sub(inner.height, saturating_add(composer_rows, 3))}));
  }

  // With a popup open, the transcript's minimum drops to 0 so the popup can take those rows.
  const auto [transcript, completion, composer, status] = term::vertical_layout(
      inner, {term::Constraint::min(completion_rows == 0 ? 2 : 0),
              term::Constraint::length(completion_rows), term::Constraint::length(composer_rows),
              term::Constraint::length(1)});
  draw_transcript(buffer, area, transcript, input);

  FrameRegions regions;
  if (input.completion != nullptr && completion_rows > 0) {
    regions.completion = draw_completion(buffer, completion, *input.completion, palette);
  }

  term::Block box;
  box.with_border_style(fg_when_set(palette.muted)).with_style(screen);
  // A rounded border is used only for an editable composer at least 3 rows tall in a tall enough
  // area; otherwise padding replaces the border.
  if (editable && inner.height >= kMinBorderedInner && composer.height >= 3) {
    box.with_borders(term::BorderType::Rounded);
  } else {
    box.with_padding({1, 1, 0, 0});
  }
  if (!editable) {
    term::Paragraph(term::Text(term::Line(std::string(composer_notice(state)))))
        .with_block(box)
        .wrapped()
        .with_alignment(term::Alignment::Center)
        .render(composer, buffer);
  } else {
    // Cannot trigger in practice, since an editable frame always computed a layout above.
    if (layout == nullptr) protocol::fatal(kEditableWithoutLayout);
    box.render(composer, buffer);
    regions.composer =
        draw_editable_composer(frame, box.inner(composer), *layout, wrap_width, input);
  }

  draw_status(buffer, area, status, input);
  // The transcript's mouse region stretches to the terminal's right edge, taking in the right
  // margin. For example, in an area 80 wide with the transcript at x 2, the region is 78 wide.
  regions.transcript = term::Rect(transcript.x, transcript.y,
                                  saturating_sub(area.right(), transcript.x), transcript.height);
  regions.completion_open = completion_rows > 0;
  return regions;
}

}  // namespace nimb::tui::ui
