// The base screen drawn from the App's records.
#include "session/frame_drawer.hpp"

#include "overlays/theme.hpp"

namespace nimb::tui::lib {

// Draws the base screen with overlays and the completion popup switched off. Only after the
// terminal has taken the frame does it store the regions and clear the redraw flag. A failed draw
// leaves `drawn_layout` and `redraw` as they were, so the App still asks for a frame.
std::expected<void, FrontendError> FrameDrawer::draw(App& app) {
  // The theme's palette, reduced when the App is in monochrome mode; the same palette colours the
  // whole frame.
  const ResolvedPalette palette = theme::resolve_palette(*app.theme.current, app.monochrome);
  const SlashCommandSource commands{};
  FrameRegions regions;
  // `regions` is filled inside the closure by reference and is read only once the draw has
  // succeeded.
  auto drawn = terminal_.draw([&](nimb::term::Frame& frame) {
    regions = ui::draw_frame(frame, FrameInput{
                                        .state = app.state,
                                        .scroll = app.scroll,
                                        .layout_cache = app.layout_cache,
                                        .composer_cache = app.composer_layout,
                                        .editor = app.composer,
                                        .status_text = app.status,
                                        .browse_selection = app.browse_selection,
                                        .no_overlay = true,
                                        .completion = nullptr,
                                        .bindings = app.keybindings,
                                        .highlight_cache = highlight_cache_,
                                        .commands = commands,
                                        .title = title_,
                                        .spinner_counter = app.activity_frame,
                                        .elapsed = std::nullopt,
                                        .logo = app.drawn_logo,
                                        .new_content_below = false,
                                        .decision_selected = app.decision_highlight,
                                        .palette = palette,
                                    });
  });
  // The terminal's error code becomes an Io frontend error, and the App's drawn state stays
  // untouched.
  if (!drawn) return std::unexpected(FrontendError::io(IoError::from_error_code(drawn.error())));
  // No surface is recorded, since this draw never shows one, so input handling sees only the base
  // regions.
  app.drawn_layout = DrawnLayout{regions, ActiveSurface::None};
  app.redraw = false;
  return {};
}

}  // namespace nimb::tui::lib
