// The handshake as the session runs it.
#include "runtime/handshake.hpp"

#include <utility>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/handshake.hpp"

namespace nimb::tui::runtime {

// Runs the exchange in a fixed order: send the request, wait for one reply, then check rejection,
// version and limits. The first failing step is the result, and nothing is retried.
std::expected<NegotiatedSession, FrontendError> run_handshake(transport::WriterSender& writer,
                                                              transport::HandshakeReceiver& reply,
                                                              std::string_view expected_version,
                                                              std::chrono::nanoseconds timeout) {
  // A request that cannot be built is reported as a protocol decode error, and then nothing has
  // been written to the backend.
  auto request = nimb::protocol::build_handshake_request(kFrontendName, expected_version);
  if (!request) {
    return std::unexpected(
        FrontendError::protocol(ProtocolDecodeError{std::move(request.error())}));
  }
  auto frame = nimb::protocol::CleansedString::with_capacity(128);
  request->serialize_json(frame.buffer());
  // The frame is checked against the fixed handshake limit, because no negotiated limit exists
  // until the reply is accepted.
  auto sent = transport::send_frame(writer, std::move(frame), transport::kHandshakeFrameLimit);
  if (!sent) return std::unexpected(std::move(sent.error()));

  // The deadline is counted from after the send, so time spent sending does not shorten the wait.
  // For example, a 5 s timeout gives now plus 5 s.
  auto answer = reply.wait(deadline_after(timeout, std::chrono::steady_clock::now()));
  if (!answer) {
    switch (answer.error().kind) {
      case WaitErrorKind::TimedOut:
        return std::unexpected(FrontendError::handshake_timeout());
      case WaitErrorKind::Cancelled:
        return std::unexpected(cancelled_io_error());
      case WaitErrorKind::NotReady:
      case WaitErrorKind::Closed:
        break;
    }
    // NotReady and Closed both end here: the reader finished without handing over a reply.
    return std::unexpected(FrontendError::handshake_eof());
  }
  // The outer expected is the wait's own result. The inner one is the reader's result, and its
  // frame or decode error is passed on unchanged.
  if (!*answer) return std::unexpected(std::move(answer->error()));
  const nimb::protocol::RpcHandshakeResponse& response = **answer;

  // Rejection is checked before the version, so a rejected handshake reports the backend's code
  // and message even when its version also differs.
  if (auto rejection = nimb::protocol::handshake_rejection(response)) {
    return std::unexpected(FrontendError::handshake_rejected(std::move(rejection->code),
                                                             std::move(rejection->message)));
  }
  std::string version = nimb::protocol::backend_package_version(response);
  // The comparison is byte for byte. For example, "1.2" against "1.2.0" is a mismatch.
  if (version != expected_version) {
    return std::unexpected(
        FrontendError::backend_version_mismatch(std::move(version), std::string(expected_version)));
  }
  auto limits = nimb::protocol::accepted_transport_limits(response);
  // A response that is neither rejected nor mismatched must carry accepted limits, so a response
  // without them stops the process through fatal().
  if (!limits) nimb::protocol::fatal("non-rejected validated handshake must be accepted");
  return NegotiatedSession{limits->max_client_frame_bytes, std::move(version)};
}

}  // namespace nimb::tui::runtime
