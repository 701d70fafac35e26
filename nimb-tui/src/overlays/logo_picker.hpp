// The startup logo picker (" Startup logo "): the highlighted logo is previewed below the rows when
// there is room, and Enter applies it once a frame has shown it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "overlays/drawn_mark.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui {

struct LogoPickerOutcome {
  enum class Kind : std::uint8_t { None, Cancel, Apply };
  Kind kind = Kind::None;
  // For `Apply`: the chosen setting, and the concrete logo to show for it.
  StartupLogo choice = StartupLogo::Random;
  StartupLogo logo = StartupLogo::Classic;

  friend bool operator==(const LogoPickerOutcome&, const LogoPickerOutcome&) = default;
};

class LogoPicker {
 public:
  // The highlight as of the last completed draw; none since any move.
  DrawnMark<std::size_t> drawn;
  // An index into `logo_picker::kRows`.
  std::size_t highlight = 0;
  // The concrete logo the `Random` row stands for.
  StartupLogo run_logo = StartupLogo::Classic;

  // Highlights the row of `setting`. `Random` keeps showing `drawn_logo` when it is the setting
  // already; otherwise it stands for `run_logo`, the run's random logo.
  static LogoPicker open(StartupLogo setting, StartupLogo drawn_logo, StartupLogo run_logo);
  // The concrete logo of the highlighted row.
  StartupLogo highlighted_logo() const;
  LogoPickerOutcome handle_key(const term::KeyEvent& key);
};

namespace logo_picker {

inline constexpr std::string_view kTitle = " Startup logo ";
inline constexpr std::array<StartupLogo, 5> kRows{
    StartupLogo::Random, StartupLogo::Classic, StartupLogo::NimbBraille, StartupLogo::MavoBraille,
    StartupLogo::MavoMarkBraille};

// The titles of `count` rows from `first`.
std::vector<std::string> row_lines(std::size_t first, std::size_t count);

// Draws the picker into `area`, with the preview below the five rows when the area is tall enough,
// and records the highlight as drawn when the rows had room.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, LogoPicker& picker,
                           const ResolvedPalette& palette, bool no_color);

}  // namespace logo_picker
}  // namespace nimb::tui
