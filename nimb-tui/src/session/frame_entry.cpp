// The frame entry: the surface on top, the synchronized bracket around the toolkit's draw, and the
// frame's results handed to the App in a fixed order once the terminal has taken the frame.
#include "session/frame_entry.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "overlays/connection_panel.hpp"
#include "overlays/context_view.hpp"
#include "overlays/discovery_view.hpp"
#include "overlays/file_picker.hpp"
#include "overlays/logo_picker.hpp"
#include "overlays/model_picker.hpp"
#include "overlays/queue_view.hpp"
#include "overlays/session_picker.hpp"
#include "overlays/session_tree_picker.hpp"
#include "overlays/theme.hpp"
#include "overlays/theme_picker.hpp"
#include "screen/commands.hpp"
#include "screen/detail_pane.hpp"
#include "screen/key_help.hpp"
#include "screen/prompt_history.hpp"
#include "session/mouse.hpp"
#include "text/overlay_area.hpp"

namespace nimb::tui::lib {
namespace {

// Base heights of the two compact popups, before `permissions_popup_rows` adds its extra rows.
constexpr std::uint16_t kPermissionsPopupRows = 6;
constexpr std::uint16_t kConnectionPopupRows = 5;

// Below this size the screen does not record the pending decision (see `draw_screen`).
bool at_least_minimum(term::Rect area) {
  return area.width >= ui::kMinWidth && area.height >= ui::kMinHeight;
}

// The permissions popup grows by a row for the project path and one for a request, a notice or an
// unsaved mode.
std::uint16_t permissions_popup_rows(const AppState& state) {
  // For example, take a report with a project path, a saved mode equal to the mode, and nothing
  // pending: 6 + 1 = 7 rows. A pending request makes it 8. With no report and only a notice, it is
  // 7. The most is 8.
  const PermissionsSlot& slot = state.permissions_slot;
  std::uint16_t rows = kPermissionsPopupRows;
  const bool busy_or_notice = slot.pending.has_value() || slot.notice.has_value();
  if (const auto& report = slot.report) {
    if (report->project_path) ++rows;
    if (busy_or_notice || !report->saved_mode || *report->saved_mode != report->mode) ++rows;
  } else if (busy_or_notice) {
    ++rows;
  }
  return rows;
}

// The permissions view and the idle connection panel get a compact popup sized by their row
// counts; every other surface uses the centred modal. A nullopt result means the overlay is
// skipped for this frame. This relies on `discovery_view` being set whenever the surface is
// Discovery.
std::optional<term::Rect> overlay_area(App& app, term::Rect frame_area, ActiveSurface surface) {
  const auto compact = [&](std::uint16_t height) {
    return ui::compact_popup_area(frame_area, app.state, app.composer, app.composer_layout, height);
  };
  if (surface == ActiveSurface::Discovery &&
      std::holds_alternative<PermissionsView>(app.discovery_view->view)) {
    return compact(permissions_popup_rows(app.state));
  }
  if (surface == ActiveSurface::ConnectionPanel &&
      std::holds_alternative<ConnectionIdle>(app.state.connection)) {
    return compact(kConnectionPopupRows);
  }
  return ui::centered_modal_area(frame_area);
}

// Draws the surface's overlay and gives the rows it drew; overlays without mouse rows give none.
OverlayRowMap draw_overlay(term::Frame& frame, App& app, ActiveSurface surface, term::Rect area,
                           const ResolvedPalette& palette, FrameResults& results) {
  term::Buffer& buffer = frame.buffer();
  // The context view, the commands overlay and the detail view give an empty row map, so clicks on
  // them hit no row. None and FilePicker draw nothing here; `draw_screen` draws the file picker
  // itself.
  switch (surface) {
    case ActiveSurface::ThemePicker:
      return theme_picker::draw_overlay(buffer, area, *app.theme_picker, palette, app.monochrome);
    case ActiveSurface::LogoPicker:
      return logo_picker::draw_overlay(buffer, area, *app.logo_picker, palette, app.monochrome);
    case ActiveSurface::PromptHistory:
      return prompt_history::draw_overlay(*app.history_overlay, frame, area, app.prompt_history,
                                          palette);
    case ActiveSurface::Discovery:
      return discovery_view::draw_overlay(buffer, *app.discovery_view, area, app.state, app.status,
                                          palette);
    case ActiveSurface::Context:
      context_view::draw_overlay(app.context_scroll, buffer, area, app.state, palette);
      return {};
    case ActiveSurface::Queue:
      return queue_view::draw_overlay(buffer, area, *app.queue_view, app.state, palette);
    case ActiveSurface::CommandsOverlay:
      commands::draw_overlay(buffer, area, app.state, app.keybindings, palette,
                             app.commands_overlay.selected);
      return {};
    case ActiveSurface::ModelPicker:
      // Passed on to `store_results`, which only ever sets `app.model_picker_drawn` and never
      // clears it.
      results.model_picker_drawn = true;
      return model_picker::draw_overlay(buffer, area, *app.model_picker,
                                        app.state.model_request.kind == ModelRequestKind::Configure,
                                        app.status, palette);
    case ActiveSurface::ConnectionPanel:
      return connection_panel::draw_overlay(frame, area, *app.connection_panel, palette);
    case ActiveSurface::SessionTree:
      return session_tree_picker::draw_overlay(buffer, area, *app.session_tree, palette);
    case ActiveSurface::SessionPicker:
      return session_picker::draw_overlay(buffer, area, *app.session_picker, palette);
    case ActiveSurface::DetailView:
      ui::draw_detail_view(buffer, area, app.state, app.detail_view, palette);
      return {};
    case ActiveSurface::None:
    case ActiveSurface::FilePicker:
      break;
  }
  return {};
}

// Marks that let a click or a confirming key act once per frame; each draw sets its own again.
void clear_drawn_marks(App& app) {
  // Runs before each draw, so a mark left by an earlier frame cannot outlive a frame that no
  // longer shows that overlay.
  app.file_picker.drawn_entry.reset();
  if (app.theme_picker) app.theme_picker->drawn.reset();
  if (app.logo_picker) app.logo_picker->drawn.reset();
  if (app.history_overlay) app.history_overlay->painted = false;
  if (app.discovery_view) app.discovery_view->clear_notice();
}

// Applied only after a successful draw. Its order matters: `redraw` is cleared before the browse
// selection is pulled into view, so a moved selection can ask for one more frame.
void store_results(App& app, FrameResults results) {
  app.drawn_decision = std::move(results.decision_shown);
  app.drawn_highlight = results.decision_marker;
  if (results.model_picker_drawn) app.model_picker_drawn = true;
  app.drawn_surface = results.drawn_surface;
  // The session picker confirms its selection only once it has really been shown with at least one
  // row in an area of non-zero width.
  if (results.drawn_surface == ActiveSurface::SessionPicker && app.session_picker &&
      results.layout.overlay_rows.row_count > 0 && results.layout.overlay_area &&
      results.layout.overlay_area->width > 0) {
    app.session_picker->confirm_selection();
  }
  // Without mouse support, no layout is kept for mouse hits.
  if (app.mouse_enabled) {
    app.drawn_layout = std::move(results.layout);
  } else {
    app.drawn_layout.reset();
  }
  // Cleared first, so a label from an earlier frame never survives a frame without the popup.
  app.completion.clear();
  if (results.completion_label) app.completion.set_shown(std::move(*results.completion_label));
  app.redraw = false;

  // If the selection was on 42 and is pulled into view to 40, the values differ and the next loop
  // draws again.
  const std::optional<std::uint64_t> selected = app.browse_selection;
  app.keep_browse_selection_in_view();
  if (selected && app.browse_selection != selected) app.redraw = true;
}

// The popup's rows for the frame, with the list they were made from.
struct Completion {
  // Empty when no popup is offered; `rows` is filled only when `list` is set.
  std::optional<CompletionList> list;
  CompletionCandidates rows;
};

Completion completion_for(const App& app) {
  Completion completion;
  // There is no popup while the composer refuses input or a message is being browsed.
  if (!composer_accepts_input(app.state) || app.browse_selection) return completion;
  completion.list = app.completion.candidates(app.state.commands_catalog.get(),
                                              app.state.skills_slot.report.get());
  if (!completion.list) return completion;
  // Each candidate becomes a label and description row, and the list's selected index is copied
  // alongside.
  for (const CompletionCandidate& candidate : completion.list->candidates) {
    completion.rows.rows.push_back(
        {commands::skill_command_label(candidate), commands::entry_description(candidate)});
  }
  completion.rows.selected = completion.list->selected;
  return completion;
}

}  // namespace

// The file picker is drawn as a popup beside the composer, not as a modal, so it counts as no
// surface here. `draw_frame` still records the real surface in the layout.
ActiveSurface frame_surface(const App& app) {
  const ActiveSurface surface = app.overlay_surface();
  return surface == ActiveSurface::FilePicker ? ActiveSurface::None : surface;
}

std::expected<void, std::error_code> draw_synchronized(
    term::Terminal& terminal, const std::function<void(term::Frame&)>& draw) {
  // The frame is bracketed by the synchronized-update sequences, so the terminal shows it whole.
  auto drawn = terminal.draw(draw, kBeginSynchronizedUpdate, kEndSynchronizedUpdate);
  // A write that failed part way may have left the bracket open.
  if (!drawn) (void)terminal.write_raw(kEndSynchronizedUpdate);
  return drawn;
}

// Draws the base frame first and then at most one thing on top. The key help overrides everything,
// and otherwise a modal overlay is drawn after the file picker and completion marks. Results are
// written into `results` for `store_results`.
void draw_screen(term::Frame& frame, App& app, DrawContext& context, const ScreenInput& input,
                 FrameResults& results) {
  const term::Rect area = frame.area();
  const bool browsing = app.browse_selection.has_value();
  const Completion completion = completion_for(app);
  const SlashCommandSource commands{};
  results.layout.regions =
      ui::draw_frame(frame, FrameInput{
                                .state = app.state,
                                .scroll = app.scroll,
                                .layout_cache = app.layout_cache,
                                .composer_cache = app.composer_layout,
                                .editor = app.composer,
                                .status_text = app.shown_status(),
                                .browse_selection = app.browse_selection,
                                .no_overlay = input.surface == ActiveSurface::None && !app.key_help,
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

  // Returning here leaves the decision, the completion label, the overlay and `drawn_surface` at
  // their defaults for this frame.
  if (app.key_help) {
    if (const auto help_area = ui::centered_modal_area(area)) {
      key_help::draw_overlay(*app.key_help, frame.buffer(), *help_area, app.keybindings,
                             input.palette, context.backend_version);
    }
    return;
  }

  // Below the minimum size no decision is recorded, so `store_results` clears `drawn_decision`.
  if (at_least_minimum(area)) {
    results.decision_shown = app.pending_decision_id();
    results.decision_marker = app.decision_highlight;
  }
  // The label is taken only when no overlay covers the popup, the frame actually opened it, and
  // the selected index is inside the list.
  if (input.surface == ActiveSurface::None && results.layout.regions.completion_open &&
      completion.list && completion.list->selected < completion.list->candidates.size()) {
    results.completion_label =
        commands::skill_command_label(completion.list->candidates[completion.list->selected]);
  }
  // `file_picker_area` may give no area, for example when there is no room; the picker is then not
  // drawn and no rows are recorded.
  if (input.surface == ActiveSurface::None && !browsing && app.file_picker_shown()) {
    if (const auto picker_area =
            ui::file_picker_area(area, app.state, app.composer, app.composer_layout)) {
      results.layout.overlay_area = *picker_area;
      results.layout.overlay_rows =
          file_picker::draw_overlay(frame.buffer(), *picker_area, app.file_picker,
                                    app.state.project_discovery, input.palette);
    }
  }
  // A modal overlay replaces any file picker area recorded above.
  if (input.surface == ActiveSurface::None) return;
  const auto shown_area = overlay_area(app, area, input.surface);
  if (!shown_area) return;
  // Clearing first keeps base-frame text from showing through the overlay's empty cells.
  ui::clear_overlay_area(frame.buffer(), *shown_area, input.palette);
  results.layout.overlay_area = *shown_area;
  results.layout.overlay_rows =
      draw_overlay(frame, app, input.surface, *shown_area, input.palette, results);
  // Set only once the overlay has been drawn, so a surface with no area is not reported as drawn.
  results.drawn_surface = input.surface;
}

// Prepares the App, draws one synchronized frame, then stores its results. On a failed write the
// results are dropped: the drawn marks stay cleared, and `redraw` keeps its value for a retry.
std::expected<void, FrontendError> draw_frame(App& app, term::Terminal& terminal,
                                              DrawContext& context) {
  ScreenInput input;
  input.surface = frame_surface(app);
  input.palette = app.resolved_palette();
  FrameResults results;
  // This keeps the unmapped surface, so FilePicker is still recorded although `input.surface` is
  // None.
  results.layout.surface = app.overlay_surface();

  // Refreshed before the draw, because `completion_for` reads the candidates inside the frame.
  app.completion.refresh(app.composer);
  clear_drawn_marks(app);
  // Set only while a prompt is active; it is passed to the frame in whole milliseconds.
  if (const auto elapsed = app.active_prompt_elapsed(context.clock->now())) {
    input.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(*elapsed);
  }

  auto drawn = draw_synchronized(
      terminal, [&](term::Frame& frame) { draw_screen(frame, app, context, input, results); });
  if (!drawn) return std::unexpected(FrontendError::io(IoError::from_error_code(drawn.error())));
  store_results(app, std::move(results));
  return {};
}

}  // namespace nimb::tui::lib
