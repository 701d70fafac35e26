// The one bound on texts the reducers keep from the backend for the status line and notices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimb::tui::reducer {

inline constexpr std::uint64_t kStatusTextBytes = 1024;
inline constexpr std::uint64_t kStatusTextLines = 8;

// The head of `text` within 1024 bytes and 8 lines, cut on a character boundary.
std::string status_text(std::string_view text);

}  // namespace nimb::tui::reducer
