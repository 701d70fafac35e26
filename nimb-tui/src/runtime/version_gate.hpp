// The version gate: the client runs only against the backend package of its own release.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime/frontend_error.hpp"

namespace nimb::tui {

inline constexpr std::string_view kClientVersion = "0.2.0-rc.7";

// A version in the backend package's spelling: a pre-release "-alpha.N", "-beta.N" or "-rc.N"
// (N one or more ASCII digits) becomes "aN", "bN" or "vaN" right after the release part; any other
// version stays as it is.
std::string backend_package_version(std::string_view version);

// Passes when the expected version equals the client's version in the backend's spelling byte for
// byte; otherwise the mismatch carries the client's version, the expected text and the form it was
// compared with.
std::expected<void, FrontendError> backend_version_form(std::string_view expected_backend_version);

}  // namespace nimb::tui
