// The one road by which a frame reaches the terminal: which surface owns the screen, the whole
// screen drawn inside a synchronized-update bracket, and what the frame leaves in the App for the
// input that follows it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "controller/app.hpp"
#include "controller/handled.hpp"
#include "nimb/term/terminal.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/wait.hpp"
#include "screen/frame.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

inline constexpr std::string_view kBeginSynchronizedUpdate = "\x1b[?2026h";
inline constexpr std::string_view kEndSynchronizedUpdate = "\x1b[?2026l";

// What the session lends every frame.
struct DrawContext {
  explicit DrawContext(std::string version) : backend_version(std::move(version)) {}

  // The accepted backend's package version: the welcome screen's title and key help's last line.
  std::string backend_version;
  HighlightContextCache highlight_cache;
  ApprovalSubjectCache subject_cache;
  Clock* clock = &steady_clock();
};

// What one frame produced; the App takes it only once the terminal has taken the frame.
struct FrameResults {
  DrawnFrame drawn;
  // The completion candidate the frame highlighted, for the completion's own record.
  std::optional<std::string> completion_label;
};

// What the frame is drawn for, fixed before the draw starts.
struct ScreenInput {
  ActiveSurface surface = ActiveSurface::None;
  ResolvedPalette palette;
  std::optional<std::chrono::milliseconds> elapsed;
};

// The surface that owns the screen: none while a decision is pending, else the first open overlay
// (the queue view before the context view). The file picker is not a surface here.
ActiveSurface frame_surface(const App& app);

// Draws one frame of the App and records what it showed. Changed when recording it moved what the
// next frame shows (a browse selection scrolled out of view). Io when the terminal fails, and then
// nothing counts as shown (part of the frame may be on the screen).
std::expected<Screen, FrontendError> draw_app_frame(App& app, term::Terminal& terminal,
                                                    DrawContext& context);

// The draw inside the begin and end sequences, all in one write; when that write fails, the end
// sequence alone is written after it. The frame's error is the result.
std::expected<void, std::error_code> draw_synchronized(
    term::Terminal& terminal, const std::function<void(term::Frame&)>& draw);

// Fills the frame: the base screen, then key help alone when it is open, else the decision record,
// the file picker and the surface's overlay in its area.
void draw_screen(term::Frame& frame, App& app, DrawContext& context, const ScreenInput& input,
                 FrameResults& results);

}  // namespace nimb::tui
