// The client's version written the way the backend package spells its own, and the gate on it.
#include "runtime/version_gate.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace nimb::tui {
namespace {

struct PreRelease {
  std::string_view word;    // with its dot
  std::string_view marker;  // what the backend writes in its place
};

// Every release the backend has published spells a release candidate "va".
constexpr std::array<PreRelease, 3> kPreReleases = {{
    {"alpha.", "a"},
    {"beta.", "b"},
    {"rc.", "va"},
}};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string backend_package_version(std::string_view version) {
  const std::size_t hyphen = version.find('-');
  if (hyphen == std::string_view::npos) return std::string(version);
  const std::string_view core = version.substr(0, hyphen);
  const std::string_view pre_release = version.substr(hyphen + 1);
  for (const PreRelease& known : kPreReleases) {
    if (!pre_release.starts_with(known.word)) continue;
    const std::string_view number = pre_release.substr(known.word.size());
    if (!all_digits(number)) break;
    std::string out(core);
    out += known.marker;
    out += number;
    return out;
  }
  return std::string(version);
}

std::expected<void, FrontendError> backend_version_form(std::string_view expected_backend_version) {
  std::string compared = backend_package_version(kClientVersion);
  if (compared == expected_backend_version) return {};
  return std::unexpected(FrontendError::frontend_version_mismatch(
      std::string(kClientVersion), std::string(expected_backend_version), std::move(compared)));
}

}  // namespace nimb::tui
