// The session's first exchange: announce the client, take the backend's answer,
// and check that it is exactly the backend package this client was started for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/frontend_error.hpp"
#include "runtime/reader.hpp"
#include "runtime/writer.hpp"

namespace nimb::tui::runtime {

inline constexpr std::string_view kFrontendName = "nimb-zarn-tui";
inline constexpr std::chrono::seconds kHandshakeTimeout{5};

// What an accepted handshake settles for the rest of the session.
struct NegotiatedSession {
  // Every frame sent from now on is checked against this.
  std::uint64_t outbound_limit = 0;
  // The accepted backend's version, equal to the expected one byte for byte.
  std::string backend_package_version;
};

// Sends the handshake request with `expected_version` as the frontend version,
// then waits for the reader's reply at most `timeout` from its admission. Every
// failure is the run's error: the writer's admission errors, the reader's frame
// or decode error, HandshakeEof, HandshakeTimeout, HandshakeRejected,
// BackendVersionMismatch.
std::expected<NegotiatedSession, FrontendError> run_handshake(
    transport::WriterSender& writer, transport::HandshakeReceiver& reply,
    std::string_view expected_version, std::chrono::nanoseconds timeout = kHandshakeTimeout);

}  // namespace nimb::tui::runtime
