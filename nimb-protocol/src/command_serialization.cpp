// Frame bytes and sizes of typed commands, and the object-entry writer for bounded sinks.
#include "nimb/protocol/command_serialization.hpp"

#include <variant>

#include "nimb/protocol/fatal.hpp"

namespace nimb::protocol {
namespace {

constexpr std::string_view kUnwritableCommandMessage = "validated typed commands must serialize";

// The command's value form, whose strings are wiped when it goes: it may hold a copy of a secret.
class CommandValue {
 public:
  explicit CommandValue(const NimbTypedClientRpcCommands& command) : value_(command.serialize()) {}
  CommandValue(const CommandValue&) = delete;
  CommandValue& operator=(const CommandValue&) = delete;
  ~CommandValue() { cleanse_strings(value_); }

  const Json& get() const { return value_; }

  // A command holds only texts, booleans and integers, which the compact writer always writes.
  std::size_t compact_size() const {
    auto size = compact_json_size(value_);
    if (!size) {
      fatal(kUnwritableCommandMessage, size.error().message);
    }
    return *size;
  }

 private:
  Json value_;
};

}  // namespace

CleansedString command_frame(const NimbTypedClientRpcCommands& command) {
  const CommandValue value(command);
  // Sized once, so that the text never moves to a larger buffer and leaves a copy behind.
  CleansedString frame = CleansedString::with_capacity(value.compact_size());
  if (auto written = append_compact_json(frame.buffer(), value.get()); !written) {
    fatal(kUnwritableCommandMessage, written.error().message);
  }
  return frame;
}

std::size_t command_frame_size(const NimbTypedClientRpcCommands& command) {
  return std::visit([](const auto& record) { return wire::compact_record_size(record); },
                    command.value);
}

std::expected<void, JsonWriteError> write_json_value_entry(JsonSink& sink, bool first,
                                                           std::string_view key,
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
