// UTC instants as the wire carries them: RFC 3339 texts, held to the nanosecond.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nimb::protocol::wire {

struct UtcTimestamp {
  // Seconds since 1970-01-01T00:00:00Z, leap seconds not counted.
  std::int64_t unix_seconds = 0;
  // Below 1'000'000'000, or up to 1'999'999'999 for an instant inside a leap second.
  std::uint32_t nanoseconds = 0;

  friend constexpr auto operator<=>(const UtcTimestamp&, const UtcTimestamp&) = default;
};

// Parses an RFC 3339 date-time: "T", "t" or one blank between date and time, an optional fraction
// of any length (nanoseconds kept), and an offset "Z", "z", "UTC" in any case, or a sign ("+", "-"
// or U+2212) with hours and minutes, the colon optional. Whitespace after the offset is ignored.
std::expected<UtcTimestamp, std::string> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the shortest exact fraction, none when zero.
std::string serialize_timestamp(UtcTimestamp timestamp);

}  // namespace nimb::protocol::wire
