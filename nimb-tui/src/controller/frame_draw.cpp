// The frame draw: the surface on top, the synchronized bracket around the toolkit's draw, and the
// frame's results handed to the App in a fixed order once the terminal has taken the frame.
#include "controller/frame_draw.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "controller/mouse.hpp"
#include "overlays/file_picker.hpp"
#include "screen/commands.hpp"

namespace nimb::tui {
namespace {

// True only when both sides reach the minimums; a smaller frame still paints, but draw_screen
// records no pending decision for it.
bool at_least_minimum(term::Rect area) {
  return area.width >= ui::kMinWidth && area.height >= ui::kMinHeight;
}

// What the frame showed, for input to act on; Changed when the browse selection left the view and
// moved, which the next frame shows.
Screen store_results(App& app, FrameResults results) {
  // The layout is engaged here: draw_app_frame emplaces it before the draw, and draw_screen
  // emplaces it again if it is empty.
  const DrawnLayout& layout = *results.drawn.layout;
  SessionPicker* picker = app.overlays.find<SessionPicker>();
  // The session picker's selection is confirmed only when this frame drew it as the surface with
  // at least one row in an area of nonzero width; a picker squeezed out of the frame keeps its
  // selection unconfirmed.
  if (results.drawn.surface == ActiveSurface::SessionPicker && picker &&
      layout.overlay_rows.row_count > 0 && layout.overlay_area && layout.overlay_area->width > 0) {
    picker->confirm_selection();
  }
  app.drawn = std::move(results.drawn);
  // The layout is kept only while the mouse is enabled; otherwise app.drawn holds the rest of the
  // record without the regions or overlay rows.
  if (!app.mouse_enabled) app.drawn.layout.reset();
  if (results.completion_label) app.completion.set_shown(std::move(*results.completion_label));

  // The selection is read before keep_browse_selection_in_view so that a move it makes can be
  // seen: selection 12 moved to 9 gives Changed, and no selection at all gives Unchanged.
  const std::optional<std::uint64_t> selected = app.browser.selection();
  app.keep_browse_selection_in_view();
  return selected && app.browser.selection() != selected ? Screen::Changed : Screen::Unchanged;
}

// The popup's rows for the frame, with the list they were made from.
struct Completion {
  // Left empty when the composer takes no input or a browse selection is active; draw_screen then
  // passes no popup to the paint and records no label.
  std::optional<CompletionList> list;
  CompletionCandidates rows;
};

Completion completion_for(const App& app) {
  Completion completion;
  if (!composer_accepts_input(app.state) || app.browser.selection()) return completion;
  completion.list = app.completion.candidates(app.state.commands_catalog.get(),
                                              app.state.skills_slot.report.get());
  if (!completion.list) return completion;
  for (const CompletionCandidate& candidate : completion.list->candidates) {
    completion.rows.rows.push_back(
        {commands::skill_command_label(candidate), commands::entry_description(candidate)});
  }
  // The index is copied unchecked; draw_screen checks it against the candidate count before it
  // reads a label.
  completion.rows.selected = completion.list->selected;
  return completion;
}

}  // namespace

// The file picker counts as no surface because draw_screen draws it from file_picker_shown beside
// the composer, not through draw_overlay; the layout's own surface field still records the
// unmapped value.
ActiveSurface frame_surface(const App& app) {
  const ActiveSurface surface = app.overlay_surface();
  return surface == ActiveSurface::FilePicker ? ActiveSurface::None : surface;
}

std::expected<void, std::error_code> draw_synchronized(
    term::Terminal& terminal, const std::function<void(term::Frame&)>& draw) {
  // terminal.draw writes the begin and end sequences around the frame; when it fails the end
  // sequence is sent once more with its own result ignored, so the returned error is always the
  // draw's.
  auto drawn = terminal.draw(draw, kBeginSynchronizedUpdate, kEndSynchronizedUpdate);
  // A write that failed part way may have left the bracket open.
  if (!drawn) (void)terminal.write_raw(kEndSynchronizedUpdate);
  return drawn;
}

void draw_screen(term::Frame& frame, App& app, DrawContext& context, const ScreenInput& input,
                 FrameResults& results) {
  const term::Rect area = frame.area();
  const bool browsing = app.browser.selection().has_value();
  const Completion completion = completion_for(app);
  const SlashCommandSource commands{};
  DrawnFrame& drawn = results.drawn;
  // draw_app_frame has already emplaced the layout with its surface, so this emplace only matters
  // for a caller that has not.
  if (!drawn.layout) drawn.layout.emplace();
  DrawnLayout& layout = *drawn.layout;
  layout.regions = ui::paint_frame(
      frame,
      FrameInput{
          .state = app.state,
          .scroll = app.scroll,
          .layout_cache = app.layout_cache,
          .composer_cache = app.composer_layout,
          .editor = app.composer,
          .status_text = app.shown_status(),
          .browse_selection = app.browser.selection(),
          .no_overlay = input.surface == ActiveSurface::None && !app.overlays.contains<KeyHelp>(),
          .completion = completion.list ? &completion.rows : nullptr,
          .bindings = app.keybindings,
          .highlight_cache = context.highlight_cache,
          .subject_cache = context.subject_cache,
          .commands = commands,
          .title = context.backend_version,
          .spinner_counter = app.activity_frame,
          .elapsed = input.elapsed,
          .logo = app.drawn_logo,
          .new_content_below = app.scroll.new_content_below,
          .decision_selected = app.decision_highlight,
          .palette = input.palette,
      });

  // Key help takes over the frame: returning here leaves the decision, the completion label and
  // the file picker unrecorded for this frame.
  if (app.overlays.contains<KeyHelp>()) {
    app.draw_overlay(frame, input.palette, context.backend_version, drawn);
    return;
  }

  if (at_least_minimum(area)) {
    drawn.decision = app.pending_decision_id();
    drawn.decision_marker = app.decision_highlight;
  }
  // The label is recorded only when no surface covers the screen, the paint reported the popup
  // open and the selected index is in range; with three candidates, index 3 records nothing.
  if (input.surface == ActiveSurface::None && layout.regions.completion_open && completion.list &&
      completion.list->selected < completion.list->candidates.size()) {
    results.completion_label =
        commands::skill_command_label(completion.list->candidates[completion.list->selected]);
  }
  if (input.surface == ActiveSurface::None && !browsing && app.file_picker_shown()) {
    // file_picker_area may find no room, and then no overlay area or rows are recorded for the
    // picker.
    if (const auto picker_area =
            ui::file_picker_area(area, app.state, app.composer, app.composer_layout)) {
      layout.overlay_area = *picker_area;
      layout.overlay_rows = file_picker::draw_overlay(frame.buffer(), *picker_area, app.file_picker,
                                                      app.state.project_discovery, input.palette);
    }
  }
  if (input.surface == ActiveSurface::None) return;
  app.draw_overlay(frame, input.palette, context.backend_version, drawn);
}

std::expected<Screen, FrontendError> draw_app_frame(App& app, term::Terminal& terminal,
                                                    DrawContext& context) {
  ScreenInput input;
  input.surface = frame_surface(app);
  input.palette = app.resolved_palette();
  FrameResults results;
  // The recorded layout names the unmapped overlay surface, so a file picker shows here even
  // though input.surface says None.
  results.drawn.layout.emplace().surface = app.overlay_surface();

  // The completion is refreshed from the composer before draw_screen reads its candidates, and the
  // previous record is cleared so a frame that fails leaves nothing recorded as shown.
  app.completion.refresh(app.composer);
  // Each draw records what it shows afresh.
  app.forget_drawn_frame();
  // Elapsed time is set only while a prompt is active, truncated to whole milliseconds.
  if (const auto elapsed = app.active_prompt_elapsed(context.clock->now())) {
    input.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(*elapsed);
  }

  auto drawn = draw_synchronized(
      terminal, [&](term::Frame& frame) { draw_screen(frame, app, context, input, results); });
  // On failure the results are dropped without store_results, so this frame's layout, completion
  // label and picker confirmation never reach the App.
  if (!drawn) return std::unexpected(FrontendError::io(IoError::from_error_code(drawn.error())));
  return store_results(app, std::move(results));
}

}  // namespace nimb::tui
