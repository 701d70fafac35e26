// Fuzz target: the type check of a command value, its compact bytes reading back as the same
// command, and its counted frame size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.hpp"
#include "fuzz_target.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/schema.hpp"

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
  auto command = encode_command(*value);
  if (!command) {
    fuzz::require_known_refusal(command.error(), fuzz::decode_kinds);
    return 0;
  }
  std::string bytes;
  command->serialize_json(bytes);
  fuzz::require(command_frame_size(*command) == bytes.size(),
                "the counted frame size is the written one");
  auto reread = read_strict_json(bytes);
  fuzz::require(reread.has_value(), "command bytes are JSON");
  auto again = encode_command(*reread);
  fuzz::require(again.has_value() && again->value == command->value,
                "command bytes encode to the same command");
  return 0;
}
