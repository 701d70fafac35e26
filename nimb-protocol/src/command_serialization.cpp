// Frame bytes and sizes of typed commands, and the object-entry writer for bounded sinks.
#include "nimb/protocol/command_serialization.hpp"

#include <variant>

namespace nimb::protocol {

std::string command_frame(const NimbTypedClientRpcCommands& command) {
  std::string out;
  command.serialize_json(out);
  return out;
}

std::size_t command_frame_size(const NimbTypedClientRpcCommands& command) {
  return std::visit([](const auto& record) { return wire::compact_record_size(record); }, command.value);
}

std::expected<void, JsonWriteError> write_json_value_entry(JsonSink& sink, bool first, std::string_view key,
                                                           const Json& value) {
  std::string head;
  head.reserve(key.size() + 4);
  if (!first) {
    head += ',';
  }
  append_json_string(head, key);
  head += ':';
  if (auto written = sink.write(head); !written) {
    return written;
  }
  return write_compact_json(value, sink);
}

}  // namespace nimb::protocol
