// Fuzz target for the preferences reader's text side: any bytes must scan without fault; an
// accepted text must keep its members through a write and a second read, and must be accepted
// whenever the strict wire reader reads it as an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "overlays/theme_preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::tui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto map = theme_preferences::parse_json(text);
  const auto strict = nimb::protocol::read_strict_json(text);
  if (strict && strict->is_object()) {
    if (!map || map->size() != strict->size()) std::abort();
    for (const auto& [name, value] : strict->items()) {
      if (!map->contains(name)) std::abort();
    }
  }
  if (map) {
    const auto again = theme_preferences::parse_json(theme_preferences::serialize(*map));
    if (!again || *again != *map) std::abort();
  } else if (map.error().kind != PreferencesErrorKind::Json) {
    std::abort();
  }
  // Member values go through the string reader when the client reads its own members.
  (void)parse_json_string(text);
  return 0;
}
