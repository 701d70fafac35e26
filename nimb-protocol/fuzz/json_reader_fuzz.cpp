// Fuzz target: the strict reader and its end check. What it reads writes back compactly and reads
// again as the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "fuzz_target.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::protocol;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t position = 0;
  auto value = read_strict_json_value(input, position);
  if (!value) {
    fuzz::require_known_error(value.error().message, {fuzz::reader_errors});
    return 0;
  }
  fuzz::require(position <= input.size(), "position stays inside the input");
  if (auto end = check_json_end(input, position); !end) {
    fuzz::require(end.error().message == "trailing characters",
                  "the end check names trailing characters");
  }
  auto text = to_compact_json(*value);
  fuzz::require(text.has_value(), "a read value writes");
  auto again = read_strict_json(*text);
  fuzz::require(again.has_value() && wire_equal(*again, *value),
                "a written value reads back equal");
  return 0;
}
