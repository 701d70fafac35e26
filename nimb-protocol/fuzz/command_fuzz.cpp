// Fuzz target: the type check of a command value, and its compact bytes reading back as the same command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_reader.hpp"

// The embedded documents are compiled before the fuzzer starts forking, not once per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimb::protocol::commands_schema();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::protocol;
  auto value = read_strict_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    return 0;
  }
  auto command = encode_command(commands_schema(), std::move(*value));
  if (!command) {
    fuzz::require_known_error(command.error(), {fuzz::decode_errors});
    return 0;
  }
  std::string bytes;
  command->serialize_json(bytes);
  auto reread = read_strict_json(bytes);
  fuzz::require(reread.has_value(), "command bytes are JSON");
  auto again = encode_command(commands_schema(), std::move(*reread));
  fuzz::require(again.has_value() && again->value == command->value, "command bytes encode to the same command");
  return 0;
}
