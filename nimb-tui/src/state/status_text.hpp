// The one bound on texts the reducers keep from the backend for the status line and notices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimb::tui::reducer {

inline constexpr std::uint64_t kStatusTextBytes = 1024;
inline constexpr std::uint64_t kStatusTextLines = 8;

inline constexpr std::string_view kBackendReportedFailure = "backend reported failure";

// The head of `text` within 1024 bytes and 8 lines, cut on a character boundary.
std::string status_text(std::string_view text);

// "<text>; <hint>" within the status bounds: the head of `text` is cut to leave the hint whole,
// since the hint says what the user can do about it.
std::string status_text_with_hint(std::string_view text, std::string_view hint);

// The backend's error text, or `fallback` without one, within the status bounds.
std::string status_text_or(const std::optional<std::string>& error, std::string_view fallback);

// The one status text of a failed backend request: "<label> failed: " and the backend's error, or
// "backend reported failure" without one, within the status bounds.
std::string failure_text(std::string_view label, const std::optional<std::string>& error);

}  // namespace nimb::tui::reducer
