// The reader's two phases: the handshake reply, then the live-event frames.
#include "runtime/reader.hpp"

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"

namespace nimb::tui::transport {

namespace detail {

// The handshake sender is consumed on every path, so the session always gets exactly one result:
// the decoded reply, or the reason there is none.
std::optional<std::uint64_t> read_handshake_reply(framing::FrameReader& reader,
                                                  HandshakeSender handshake) {
  auto frame = framing::next_frame(reader, kHandshakeFrameLimit);
  if (!frame) {
    (void)std::move(handshake).send(std::unexpected(std::move(frame.error())));
    return std::nullopt;
  }
  // An empty result means the stream ended cleanly before any frame arrived, which is reported as
  // a handshake EOF rather than a read error.
  if (!*frame) {
    (void)std::move(handshake).send(std::unexpected(FrontendError::handshake_eof()));
    return std::nullopt;
  }
  auto reply = nimb::protocol::decode_handshake_frame(**frame);
  if (!reply) {
    (void)std::move(handshake).send(
        std::unexpected(FrontendError::invalid_json(std::move(reply.error()))));
    return std::nullopt;
  }
  // If the reply carries no accepted transport limits, the event phase keeps the 65536-byte
  // handshake limit.
  std::uint64_t limit = kHandshakeFrameLimit;
  if (auto limits = nimb::protocol::accepted_transport_limits(*reply)) {
    limit = limits->max_server_frame_bytes;
  }
  // A failed send ends the reader here, and no event phase runs.
  if (!std::move(handshake).send(std::move(*reply))) return std::nullopt;
  return limit;
}

TaskOutcome read_event_frames(framing::FrameReader& reader, std::uint64_t limit,
                              const std::function<TaskOutcome(std::string_view)>& deliver,
                              const std::function<void()>& before_read) {
  for (;;) {
    // This runs only when no whole frame is left in the buffer, so every frame already decoded
    // from one read is delivered before the callback announces them.
    if (!reader.holds_frame()) before_read();
    auto frame = framing::next_frame(reader, limit);
    if (!frame) return std::unexpected(std::move(frame.error()));
    // An empty result is a clean end of the stream and counts as success.
    if (!*frame) return {};
    if (auto delivered = deliver(**frame); !delivered) return delivered;
  }
}

}  // namespace detail

}  // namespace nimb::tui::transport
