// Frame bytes and sizes of typed commands, and the object-entry writer for bounded sinks.
#include "nimb/protocol/command_serialization.hpp"

#include "nimb/protocol/fatal.hpp"

namespace nimb::protocol {
namespace {

class CountingSink final : public JsonSink {
 public:
  std::expected<void, JsonWriteError> write(std::string_view bytes) override {
    total_ += bytes.size();
    return {};
  }
  std::size_t total() const { return total_; }

 private:
  std::size_t total_ = 0;
};

constexpr std::string_view unwritable_command_message = "validated typed commands must serialize";

}  // namespace

std::string command_frame(const NimbTypedClientRpcCommands& command) {
  std::string out;
  command.serialize_json(out);
  return out;
}

std::size_t command_frame_size(const NimbTypedClientRpcCommands& command) {
  CountingSink counter;
  // A command holds only texts, booleans and integers, which the compact writer always writes.
  if (auto written = write_compact_json(command.serialize(), counter); !written) {
    fatal(unwritable_command_message, written.error().message);
  }
  return counter.total();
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
