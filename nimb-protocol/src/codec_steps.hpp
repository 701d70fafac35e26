// The inner steps of decoding and encoding, shared by the codec, the handshake and the builders:
// the discriminator check, the canonical check and the typed read in their fixed order, schema
// defaults, and the strict reading of one frame around them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nimb/protocol/canonical.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/generated/request.hpp"
#include "nimb/protocol/generated/response.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/protocol_error.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {

// `value` has a string `type`, and the document's discriminator maps it. Gives the record
// definition the mapping names (null when its target names none), or the refusal: NoDiscriminator
// or UnknownDiscriminator.
std::expected<const Json*, ProtocolError> check_discriminator(const CompiledSchema& schema,
                                                              const Json& value);

// The canonical check, then the typed read (a TypedRead refusal carries the reader's text after
// "invalid RPC value: ").
template <class T>
std::expected<T, ProtocolError> read_checked(const CompiledSchema& schema, const Json& value) {
  if (auto valid = canonical_validate(schema, value); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto typed = T::deserialize(value);
  if (!typed) {
    return std::unexpected(ProtocolError(ProtocolErrorKind::TypedRead,
                                         std::string(kInvalidValuePrefix) + typed.error()));
  }
  return std::move(*typed);
}

// The sequence every discriminated value goes through: discriminator, canonical check, typed read.
template <class T>
std::expected<T, ProtocolError> read_discriminated(const CompiledSchema& schema,
                                                   const Json& value) {
  if (auto type = check_discriminator(schema, value); !type) {
    return std::unexpected(std::move(type.error()));
  }
  return read_checked<T>(schema, value);
}

// One frame read strictly, decoded by `decode`, then the end check: only whitespace may follow.
// Reader refusals are of kind Read and carry their position; `decode`'s refusal comes before the
// end check's.
template <class Decode>
auto decode_frame(std::string_view frame, Decode decode) -> decltype(decode(Json())) {
  std::size_t position = 0;
  auto value = read_strict_json_value(frame, position);
  if (!value) {
    return std::unexpected(ProtocolError(ProtocolErrorKind::Read, value.error().text()));
  }
  auto decoded = decode(std::move(*value));
  if (!decoded) {
    return decoded;
  }
  if (auto end = check_json_end(frame, position); !end) {
    return std::unexpected(ProtocolError(ProtocolErrorKind::Read, end.error().text()));
  }
  return decoded;
}

// A message.delta frame in the plain form a backend writes, read without building its JSON value:
// the record the full decoding of the frame gives. None for every other frame and for the forms
// this reading leaves to the full decoding: \u escapes, numbers other than small non-negative
// integers, escaped keys, unknown or repeated members, and everything the full decoding refuses.
std::optional<events::MessageDelta> read_plain_message_delta(std::string_view frame);

// Completes a live event with its schema defaults, checks it canonically and reads it as a typed
// event.
std::expected<NimbCurrentLiveEventOutput, ProtocolError> decode_live_event(Json value);

// The checks and typed read of a live event, without defaults.
std::expected<NimbCurrentLiveEventOutput, ProtocolError> decode_event(const CompiledSchema& schema,
                                                                      const Json& value);

// Inserts every default of `definition`'s properties that `value` lacks, and descends into present
// members through `$ref` (resolved in the live-event document), nullable branches and array items.
// A member that is present, null included, is never replaced.
void fill_schema_defaults(const Json& definition, Json& value);
void fill_schema_defaults_in(const Json& schema_node, Json& value);

// The handshake reply read from a value, and the request checked canonically.
std::expected<RpcHandshakeResponse, ProtocolError> decode_handshake_response(const Json& value);
std::expected<RpcHandshakeRequest, ProtocolError> validate_handshake_request(const Json& value);

}  // namespace nimb::protocol
