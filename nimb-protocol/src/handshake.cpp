// Building and checking the handshake request, and decoding and classifying the backend's reply.
#include "nimb/protocol/handshake.hpp"

#include "nimb/protocol/canonical.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {
namespace {

constexpr std::string_view accepted_type = "rpc.handshake.accepted";
constexpr std::string_view rejected_type = "rpc.handshake.rejected";

// The accessors read the reply back through its written form, so they see exactly the wire members.
const Json& member(const Json& object, std::string_view name, std::string_view fatal_text) {
  const auto found = object.find(name);
  if (found == object.end()) {
    fatal(fatal_text);
  }
  return *found;
}

}  // namespace

std::expected<RpcHandshakeRequest, std::string> build_handshake_request(std::string_view frontend_name,
                                                                       std::string_view frontend_version) {
  Json request = Json::object();
  request["type"] = "rpc.handshake.request";
  request["frontend_name"] = std::string(frontend_name);
  request["frontend_version"] = std::string(frontend_version);
  request["supported_capabilities"] = Json::array();
  request["required_capabilities"] = Json::array();
  return validate_handshake_request(std::move(request));
}

std::expected<RpcHandshakeRequest, std::string> validate_handshake_request(Json value) {
  if (auto valid = canonical_validate(handshake_request_schema(), value); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto request = RpcHandshakeRequest::deserialize(value);
  if (!request) {
    return std::unexpected(std::string(invalid_value_prefix) + request.error());
  }
  return std::move(*request);
}

std::expected<RpcHandshakeResponse, std::string> decode_handshake_frame(std::string_view frame) {
  std::size_t position = 0;
  auto value = read_strict_json_value(frame, position);
  if (!value) {
    return std::unexpected(value.error().text());
  }
  auto response = decode_handshake_response(std::move(*value));
  if (!response) {
    return response;
  }
  if (auto end = check_json_end(frame, position); !end) {
    return std::unexpected(end.error().text());
  }
  return response;
}

std::expected<RpcHandshakeResponse, std::string> decode_handshake_response(Json value) {
  const CompiledSchema& schema = handshake_response_schema();
  if (auto type = check_discriminator(schema, value); !type) {
    return std::unexpected(std::move(type.error()));
  }
  if (auto valid = canonical_validate(schema, value); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto response = RpcHandshakeResponse::deserialize(value);
  if (!response) {
    return std::unexpected(std::string(invalid_value_prefix) + response.error());
  }
  return std::move(*response);
}

std::string backend_package_version(const RpcHandshakeResponse& response) {
  const Json value = response.serialize();
  const Json& version = member(value, "backend_package_version", "validated handshake has a backend package version");
  if (!version.is_string()) {
    fatal("validated handshake has a backend package version");
  }
  return version.get<std::string>();
}

std::optional<HandshakeRejection> handshake_rejection(const RpcHandshakeResponse& response) {
  const Json value = response.serialize();
  if (value.value("type", Json()) != rejected_type) {
    return std::nullopt;
  }
  const Json& code = member(value, "code", "validated rejection has a code");
  if (!code.is_string()) {
    fatal("validated rejection has a code");
  }
  const Json& message = member(value, "message", "validated rejection has a message");
  if (!message.is_string()) {
    fatal("validated rejection has a message");
  }
  return HandshakeRejection{code.get<std::string>(), message.get<std::string>()};
}

std::optional<TransportLimits> accepted_transport_limits(const RpcHandshakeResponse& response) {
  const Json value = response.serialize();
  if (value.value("type", Json()) != accepted_type) {
    return std::nullopt;
  }
  constexpr std::string_view fault = "validated handshake limits are non-negative integers";
  const Json& limits = member(value, "limits", fault);
  const Json& client = member(limits, "max_client_frame_bytes", fault);
  const Json& server = member(limits, "max_server_frame_bytes", fault);
  if (!client.is_number_unsigned() || !server.is_number_unsigned()) {
    fatal(fault);
  }
  return TransportLimits{client.get<std::uint64_t>(), server.get<std::uint64_t>()};
}

}  // namespace nimb::protocol
