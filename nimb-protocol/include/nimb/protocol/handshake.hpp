// The first frame in each direction: the client's handshake request and the backend's reply.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nimb/protocol/generated/request.hpp"
#include "nimb/protocol/generated/response.hpp"
#include "nimb/protocol/protocol_error.hpp"

namespace nimb::protocol {

// A request with the given name and version and both capability lists empty, checked canonically
// (refusals: Schema, Invariant, TypedRead).
std::expected<RpcHandshakeRequest, ProtocolError> build_handshake_request(
    std::string_view frontend_name, std::string_view frontend_version);

// Reads one frame strictly, checks and reads it as a reply, then checks that only whitespace
// follows. Reader refusals (kind Read) carry their position; the others (NoDiscriminator,
// UnknownDiscriminator, Schema, Invariant, TypedRead) do not.
std::expected<RpcHandshakeResponse, ProtocolError> decode_handshake_frame(std::string_view frame);

struct HandshakeRejection {
  std::string code;
  std::string message;
};

struct TransportLimits {
  std::uint64_t max_client_frame_bytes;
  std::uint64_t max_server_frame_bytes;
};

// What a decoded reply says. The rejection is there only for a rejection, the limits only for an
// acceptance.
std::string backend_package_version(const RpcHandshakeResponse& response);
std::optional<HandshakeRejection> handshake_rejection(const RpcHandshakeResponse& response);
std::optional<TransportLimits> accepted_transport_limits(const RpcHandshakeResponse& response);

}  // namespace nimb::protocol
