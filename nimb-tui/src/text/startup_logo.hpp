// The startup-logo choice, shared by the welcome screen and the logo picker.
#pragma once

#include <cstdint>

namespace nimb::tui {

// `Random` stands for the one concrete logo drawn for the run; the others are the logos themselves.
enum class StartupLogo : std::uint8_t {
  Random = 0,
  Classic = 1,
  MavoBraille = 2,
  MavoMarkBraille = 3,
  NimbBraille = 4,
};

}  // namespace nimb::tui
