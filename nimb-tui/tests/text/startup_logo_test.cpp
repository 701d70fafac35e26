// Startup-logo names and titles, typed names, and the logo a run draws for `Random`.
#include "text/startup_logo.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace nimb::tui {
namespace {

// Each logo round-trips through its stored name; titles are separate and are not accepted as
// names, as "Classic NIMB" shows below.
TEST(StartupLogo, StoredNamesAndTitles) {
  const struct {
    StartupLogo logo;
    std::string_view stored;
    std::string_view title;
  } cases[] = {
      {StartupLogo::Random, "random", "Random"},
      {StartupLogo::Classic, "classic", "Classic NIMB"},
      {StartupLogo::MavoBraille, "mavo-braille", "Mavo Braille"},
      {StartupLogo::MavoMarkBraille, "mavo-mark-braille", "Mavo Mark Braille"},
      {StartupLogo::NimbBraille, "nimb-braille", "Nimb Braille"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_logo::stored_name(c.logo), c.stored);
    EXPECT_EQ(startup_logo::title(c.logo), c.title);
    EXPECT_EQ(startup_logo::from_name(c.stored), c.logo);
  }
}

// Surrounding Unicode white space (tab, NBSP, U+3000) is trimmed and letter case ignored, but the
// inner text must match exactly: a space for the hyphen, a trailing hyphen, an empty or a blank
// name gives nothing.
TEST(StartupLogo, TypedNames) {
  const struct {
    std::string_view typed;
    std::optional<StartupLogo> logo;
  } cases[] = {
      {"  MaVo-BRAILLE \t", StartupLogo::MavoBraille},
      {"\u00a0classic\u3000", StartupLogo::Classic},
      {"RANDOM", StartupLogo::Random},
      {"Nimb-Braille", StartupLogo::NimbBraille},
      {"mavo braille", std::nullopt},
      {"mavo-braille-", std::nullopt},
      {"Classic NIMB", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_logo::from_name(c.typed), c.logo) << c.typed;
}

// Nanoseconds 0, 1, 2 and 999,999,999 give Classic, NimbBraille, MavoBraille and MavoMarkBraille,
// which fits counting the sub-second nanoseconds modulo four (999,999,999 mod 4 = 3); a time
// before the epoch gives Classic.
TEST(StartupLogo, RunLogoFromTheSubSecondClock) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // The cast is to the clock's own duration, and the 1 and 2 nanosecond cases rely on it keeping
  // single nanoseconds.
  const auto at = [](seconds s, nanoseconds ns) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(s + ns));
  };
  const struct {
    system_clock::time_point now;
    StartupLogo logo;
  } cases[] = {
      {at(seconds(1'700'000'000), nanoseconds(0)), StartupLogo::Classic},
      {at(seconds(1'700'000'000), nanoseconds(1)), StartupLogo::NimbBraille},
      {at(seconds(1'700'000'000), nanoseconds(2)), StartupLogo::MavoBraille},
      {at(seconds(1'700'000'000), nanoseconds(999'999'999)), StartupLogo::MavoMarkBraille},
      {at(seconds(-5), nanoseconds(3)), StartupLogo::Classic},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_logo::logo_at(c.now), c.logo);
}

}  // namespace
}  // namespace nimb::tui
