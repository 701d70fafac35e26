// The transcript area over the status line, drawn from the App's records.
#include "session/frame_drawer.hpp"

#include "overlays/theme.hpp"
#include "screen/status_line.hpp"
#include "screen/transcript_area.hpp"

namespace nimb::tui::lib {

std::expected<void, FrontendError> FrameDrawer::draw(App& app) {
  const ResolvedPalette palette = theme::resolve_palette(*app.theme.current, app.monochrome);
  auto drawn = terminal_.draw([&](nimb::term::Frame& frame) {
    const nimb::term::Rect area = frame.area();
    if (area.height == 0 || area.width == 0) return;
    const auto rows = static_cast<std::uint16_t>(area.height - 1);
    const nimb::term::Rect transcript(area.x, area.y, area.width, rows);
    const nimb::term::Rect status(area.x, static_cast<std::uint16_t>(area.y + rows), area.width, 1);
    ui::draw_transcript_area(frame.buffer(), area, transcript, app.state, app.scroll,
                             app.layout_cache, app.browse_selection.has_value(),
                             app.browse_selection, title_, app.activity_frame, std::nullopt,
                             palette, app.keybindings, app.drawn_logo);
    ui::draw_status_line(frame.buffer(), area.width, status, app.state, app.status, ScrollFlags{},
                         palette, app.keybindings);
  });
  if (!drawn) return std::unexpected(FrontendError::io(IoError::from_error_code(drawn.error())));
  app.redraw = false;
  return {};
}

}  // namespace nimb::tui::lib
