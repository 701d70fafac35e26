// The version gate and the backend's spelling of a version.
#include "runtime/version_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/diagnostic_text.hpp"

namespace nimb::tui {
namespace {

// backend_version_form compares the given expected version with the client's version in the
// backend's spelling. Only an exact "0.2.0va7" passes. Surrounding spaces, other letter case,
// other spellings and an empty string are all refused with FrontendVersionMismatch. The message
// names the client version, the expected version and the form compared.
TEST(VersionGateTest, OnlyTheBackendSpellingOfTheClientVersionPasses) {
  EXPECT_TRUE(backend_version_form("0.2.0va7").has_value());
  for (const std::string expected :
       {"0.2.0-rc.7", "0.2.0rc7", "0.2.0va7 ", " 0.2.0va7", "0.2.0VA7", "1.0", ""}) {
    const auto gate = backend_version_form(expected);
    ASSERT_FALSE(gate.has_value()) << expected;
    EXPECT_EQ(gate.error().kind(), FrontendErrorKind::FrontendVersionMismatch);
    EXPECT_EQ(gate.error().display(),
              "Zarn frontend version \"0.2.0-rc.7\" does not match expected backend version \"" +
                  expected + "\" (compared as \"0.2.0va7\")");
  }
  // What --version prints is refused, and the line says which form it was compared with.
  EXPECT_EQ(format_fatal_error(backend_version_form("0.2.0-rc.7").error()),
            "nimb-tui: Zarn frontend version \"0.2.0-rc.7\" does not match expected backend "
            "version \"0.2.0-rc.7\" (compared as \"0.2.0va7\")");
}

// A pre-release with a purely numeric number takes the short marker: "-rc.7" becomes "va7" and
// "-beta.12" becomes "b12". An unknown tag, a missing or non-numeric number, or anything trailing
// leaves the version unchanged, as with "1.0.0-rc.1-2".
TEST(VersionGateTest, PreReleasesTakeTheBackendMarker) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.2.0-rc.7", "0.2.0va7"},     {"1.0.0-alpha.3", "1.0.0a3"},
      {"1.0.0-beta.12", "1.0.0b12"},  {"1.0.0", "1.0.0"},
      {"1.0.0-rc.x", "1.0.0-rc.x"},   {"1.0.0-rc.", "1.0.0-rc."},
      {"1.0.0-dev.1", "1.0.0-dev.1"}, {"1.0.0-rc.1-2", "1.0.0-rc.1-2"},
  };
  for (const auto& [version, spelled] : cases) {
    EXPECT_EQ(backend_package_version(version), spelled) << version;
  }
}

}  // namespace
}  // namespace nimb::tui
