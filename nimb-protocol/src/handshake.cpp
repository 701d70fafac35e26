// Building and checking the handshake request, and decoding and classifying the backend's reply.
#include "nimb/protocol/handshake.hpp"

#include <utility>
#include <variant>

#include "codec_steps.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {
namespace {

constexpr std::string_view kAcceptedType = "rpc.handshake.accepted";
constexpr std::string_view kRejectedType = "rpc.handshake.rejected";

// The held record when it is `R` and carries `type`; the reply's own `type` decides, as on the
// wire.
template <class R>
const R* held_record(const RpcHandshakeResponse& response, std::string_view type) {
  // get_if gives null when the variant holds the other alternative; the type test then also
  // refuses a record whose own type text disagrees, so such a reply counts as neither accepted nor
  // rejected.
  const R* record = std::get_if<R>(&response.value);
  return record != nullptr && record->type == type ? record : nullptr;
}

}  // namespace

std::expected<RpcHandshakeRequest, ProtocolError> build_handshake_request(
    std::string_view frontend_name, std::string_view frontend_version) {
  // The request is built as JSON and then run through the same schema check as a received one, so
  // a name or version the schema refuses comes back as a ProtocolError rather than a record; both
  // capability lists start empty.
  Json request = Json::object();
  request["type"] = "rpc.handshake.request";
  request["frontend_name"] = std::string(frontend_name);
  request["frontend_version"] = std::string(frontend_version);
  request["supported_capabilities"] = Json::array();
  request["required_capabilities"] = Json::array();
  return validate_handshake_request(request);
}

std::expected<RpcHandshakeRequest, ProtocolError> validate_handshake_request(const Json& value) {
  return read_checked<RpcHandshakeRequest>(handshake_request_schema(), value);
}

std::expected<RpcHandshakeResponse, ProtocolError> decode_handshake_frame(std::string_view frame) {
  // decode_frame supplies the parsed JSON; the lambda hands it to decode_handshake_response, so a
  // frame and a parsed value pass the same checks.
  return decode_frame(frame, [](const Json& value) { return decode_handshake_response(value); });
}

std::expected<RpcHandshakeResponse, ProtocolError> decode_handshake_response(const Json& value) {
  return read_discriminated<RpcHandshakeResponse>(handshake_response_schema(), value);
}

std::string backend_package_version(const RpcHandshakeResponse& response) {
  // std::visit calls the lambda on whichever record is held, so the version is read for a
  // rejection as well as an acceptance; every alternative of value must carry
  // backend_package_version for this to compile.
  return std::visit([](const auto& record) { return record.backend_package_version.str(); },
                    response.value);
}

std::optional<HandshakeRejection> handshake_rejection(const RpcHandshakeResponse& response) {
  const auto* rejected = held_record<RpcHandshakeRejected>(response, kRejectedType);
  if (rejected == nullptr) {
    return std::nullopt;
  }
  // The code is turned into its wire text, so callers see the same string the backend sent rather
  // than the enum value.
  return HandshakeRejection{std::string(wire::wire_text(rejected->code)), rejected->message.str()};
}

std::optional<TransportLimits> accepted_transport_limits(const RpcHandshakeResponse& response) {
  const auto* accepted = held_record<RpcHandshakeAccepted>(response, kAcceptedType);
  if (accepted == nullptr) {
    return std::nullopt;
  }
  // Aggregate initialisation fills TransportLimits' fields in order, client limit first and then
  // server limit.
  return TransportLimits{accepted->limits.max_client_frame_bytes.value,
                         accepted->limits.max_server_frame_bytes.value};
}

}  // namespace nimb::protocol
