// The startup-logo choice, shared by the welcome screen and the logo picker: its stored names and
// titles, the reading of a typed name, and the one concrete logo that `Random` stands for in a run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimb::tui {

// `Random` stands for the one concrete logo drawn for the run; the others are the logos themselves.
enum class StartupLogo : std::uint8_t {
  Random = 0,
  Classic = 1,
  MavoBraille = 2,
  MavoMarkBraille = 3,
  NimbBraille = 4,
};

namespace startup_logo {

// Every choice, in code order.
inline constexpr std::array<StartupLogo, 5> kAll{
    StartupLogo::Random, StartupLogo::Classic, StartupLogo::MavoBraille,
    StartupLogo::MavoMarkBraille, StartupLogo::NimbBraille};

// The name the preferences file stores ("random", "classic", "mavo-braille", ...).
std::string_view stored_name(StartupLogo logo) noexcept;
// The title pickers and status texts show ("Random", "Classic NIMB", ...).
std::string_view title(StartupLogo logo) noexcept;

// A stored name typed by a user: white space around it is ignored and ASCII letters match in either
// case; none for anything else.
std::optional<StartupLogo> from_name(std::string_view text) noexcept;

// The concrete logo a run draws for `Random` when it starts at `now`: the low two bits of the
// sub-second nanoseconds pick it; a clock before the epoch gives the first. A session resolves it
// once, when it starts.
StartupLogo logo_at(std::chrono::system_clock::time_point now) noexcept;

}  // namespace startup_logo
}  // namespace nimb::tui
