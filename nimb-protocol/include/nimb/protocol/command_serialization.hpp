// What the command writers add around a typed command: the frame bytes and their size before
// sending, and the object-entry writer that writes JSON values into a bounded sink such as a
// preview.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_writer.hpp"

namespace nimb::protocol {

// The body of the frame that carries `command`: its compact JSON text, without the line feed that
// the transport adds. The same bytes as `command.serialize()` written compactly. A frame may carry
// a secret (an API key), so its bytes are wiped when it is dropped, and no copy is left on the way.
CleansedString command_frame(const NimbTypedClientRpcCommands& command);

// The byte length of `command_frame(command)`, counted from the typed command without writing it or
// copying any of its texts; this is the number that frame limits are compared with.
std::size_t command_frame_size(const NimbTypedClientRpcCommands& command);

// Writes one member of an object into `sink`: "," unless it is the first, the key as a JSON string,
// ":", then the value in compact form. The sink's first failed write ends the writing and is
// returned; nothing is written after it.
std::expected<void, JsonWriteError> write_json_value_entry(JsonSink& sink, bool first,
                                                           std::string_view key, const Json& value);

}  // namespace nimb::protocol
