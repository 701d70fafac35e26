// The reader's two phases and the refusal of a frame that is not one valid live event.
#include "runtime/reader.hpp"

#include <cstddef>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"
#include "nimb/protocol/json_reader.hpp"

namespace nimb::tui::transport {

FrontendError invalid_json(std::string_view frame, const nimb::protocol::ProtocolError& error) {
  // The run's error keeps a reader error with its position; for a refusal while
  // reading, the frame is read again (only on this failing path) to recover it.
  // Other refusals have none.
  if (error.kind == nimb::protocol::ProtocolErrorKind::Read) {
    std::size_t position = 0;
    auto value = nimb::protocol::read_strict_json_value(frame, position);
    if (!value) return FrontendError::invalid_json(std::move(value.error()));
    auto end = nimb::protocol::check_json_end(frame, position);
    if (!end) return FrontendError::invalid_json(std::move(end.error()));
  }
  return FrontendError::invalid_json(nimb::protocol::JsonReadError{error.text, 0, 0});
}

namespace detail {

std::optional<std::uint64_t> read_handshake_reply(framing::FrameReader& reader,
                                                  HandshakeSender handshake) {
  auto frame = framing::next_frame(reader, kHandshakeFrameLimit);
  if (!frame) {
    (void)std::move(handshake).send(std::unexpected(std::move(frame.error())));
    return std::nullopt;
  }
  if (!*frame) {
    (void)std::move(handshake).send(std::unexpected(FrontendError::handshake_eof()));
    return std::nullopt;
  }
  auto reply = nimb::protocol::decode_handshake_frame(**frame);
  if (!reply) {
    (void)std::move(handshake).send(std::unexpected(invalid_json(**frame, reply.error())));
    return std::nullopt;
  }
  std::uint64_t limit = kHandshakeFrameLimit;
  if (auto limits = nimb::protocol::accepted_transport_limits(*reply)) {
    limit = limits->max_server_frame_bytes;
  }
  if (!std::move(handshake).send(std::move(*reply))) return std::nullopt;
  return limit;
}

TaskOutcome read_event_frames(framing::FrameReader& reader, std::uint64_t limit,
                              const std::function<TaskOutcome(std::string_view)>& deliver) {
  for (;;) {
    auto frame = framing::next_frame(reader, limit);
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return {};
    if (auto delivered = deliver(**frame); !delivered) return delivered;
  }
}

}  // namespace detail

}  // namespace nimb::tui::transport
