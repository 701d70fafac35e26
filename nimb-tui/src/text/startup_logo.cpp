// Stored names and titles of the startup logos, and the logo drawn for a run.
#include "text/startup_logo.hpp"

#include <cstddef>

#include "text/display_safe.hpp"

namespace nimb::tui::startup_logo {
namespace {

// One row per choice, linking the enum value, the name the preferences store and the title shown.
struct LogoNames {
  StartupLogo logo;
  std::string_view stored;
  std::string_view title;
};

constexpr std::array<LogoNames, 5> kNames{{
    {StartupLogo::Random, "random", "Random"},
    {StartupLogo::Classic, "classic", "Classic NIMB"},
    {StartupLogo::NimbBraille, "nimb-braille", "Nimb Braille"},
    {StartupLogo::MavoBraille, "mavo-braille", "Mavo Braille"},
    {StartupLogo::MavoMarkBraille, "mavo-mark-braille", "Mavo Mark Braille"},
}};

// The order the sub-second bits index.
constexpr std::array<StartupLogo, 4> kDrawOrder{StartupLogo::Classic, StartupLogo::NimbBraille,
                                                StartupLogo::MavoBraille,
                                                StartupLogo::MavoMarkBraille};

// A linear search over the five rows. A value found in no row, such as a byte cast out of range,
// gets the Random row.
const LogoNames& names_of(StartupLogo logo) noexcept {
  for (const LogoNames& names : kNames) {
    if (names.logo == logo) return names;
  }
  return kNames[0];
}

}  // namespace

std::string_view stored_name(StartupLogo logo) noexcept { return names_of(logo).stored; }

std::string_view title(StartupLogo logo) noexcept { return names_of(logo).title; }

// Trims first, then compares case-insensitively against each stored name, so "  Classic " reads as
// Classic. A title such as "Classic NIMB" does not match.
std::optional<StartupLogo> from_name(std::string_view text) noexcept {
  const std::string_view name = trim_white_space(text);
  for (const LogoNames& names : kNames) {
    if (equal_ignoring_ascii_case(name, names.stored)) return names.logo;
  }
  return std::nullopt;
}

StartupLogo logo_at(std::chrono::system_clock::time_point now) noexcept {
  const auto since_epoch = now.time_since_epoch();
  // A negative count would make the modulo below negative, so times before the epoch take Classic
  // instead.
  if (since_epoch.count() < 0) return kDrawOrder[0];
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Only the low two bits of the sub-second nanoseconds pick the index. For example, 1'000'000'006
  // ns leaves 6, and 6 & 3 = 2 picks MavoBraille. The index follows `kDrawOrder`, not the enum
  // order.
  return kDrawOrder[static_cast<std::size_t>((nanos % 1'000'000'000) & 3)];
}

}  // namespace nimb::tui::startup_logo
