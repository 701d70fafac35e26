// The RPC writer: the one task that writes to the backend's standard input, fed through a
// one-place channel so that producers never run ahead of the pipe by more than one frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "nimb/protocol/cleansed_string.hpp"
#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/unique_fd.hpp"

namespace nimb::tui::transport {

inline constexpr std::size_t kWriterChannelCapacity = 1;
inline constexpr std::chrono::seconds kWriterAdmissionTimeout{5};
inline constexpr std::chrono::seconds kFrameWriteTimeout{5};
inline constexpr std::chrono::seconds kQueueSubmissionTimeout{5};
inline constexpr std::string_view kShutdownCommandId = "zarn-tui-shutdown";

// Whether the writer wrote the frame; nothing more is told.
using AckSender = OneShotSender<bool>;

// Write `frame` (without its line feed) under the outbound limit that held when it was made. A
// frame may carry an API key, so its bytes stay in a type that wipes them.
struct FrameRequest {
  nimb::protocol::CleansedString frame;
  std::optional<AckSender> ack;
  std::uint64_t limit = 0;
};

// Write nothing more and close the backend's standard input.
struct CloseRequest {};

using WriterRequest = std::variant<FrameRequest, CloseRequest>;
using WriterSender = ChannelSender<WriterRequest>;
using WriterReceiver = ChannelReceiver<WriterRequest>;

// Queues `frame` for writing: success once it is in the channel. FrameTooLarge (over `limit`,
// nothing queued), WriterAdmissionStalled (no room within `admission`), WriterStopped.
std::expected<void, FrontendError> send_frame(
    WriterSender& sender, nimb::protocol::CleansedString frame, std::uint64_t limit,
    std::chrono::nanoseconds admission = kWriterAdmissionTimeout);

// Queues `frame` and waits until it is written, both within one `timeout`: success, WriterStopped
// (a failed or unanswered write, or no writer) or QueueSubmissionTimeout. The writer checks the
// size.
std::expected<void, FrontendError> submit_frame_with_ack(
    WriterSender& sender, nimb::protocol::CleansedString frame, std::uint64_t limit,
    std::chrono::nanoseconds timeout = kQueueSubmissionTimeout);

// The `shutdown` command and then a close request, handed to the writer one at a time without
// waiting, so the command is the last frame the backend reads before the end of its input. The
// caller decides how long to wait for a place between two tries.
class ShutdownSend {
 public:
  // The command with the id kShutdownCommandId; FrameTooLarge when its frame exceeds `limit`.
  static std::expected<ShutdownSend, FrontendError> create(std::uint64_t limit);

  // Hands the next request to the writer if its channel has a place now: true when one was
  // taken, false when none is free; WriterStopped once the writer is gone.
  std::expected<bool, FrontendError> try_admit(WriterSender& sender);
  // The command has been taken; the close request may still wait.
  bool frame_admitted() const noexcept { return stage_ != Stage::Frame; }
  // Both have been taken.
  bool done() const noexcept { return stage_ == Stage::Done; }

 private:
  enum class Stage : std::uint8_t { Frame, Close, Done };
  explicit ShutdownSend(WriterRequest frame) : pending_(std::move(frame)) {}

  Stage stage_ = Stage::Frame;
  std::optional<WriterRequest> pending_;
};

// The writer task's body: writes frames in arrival order until a close request or the last sender
// goes (success, the input closed), or until a write fails (its error; FrameTooLarge, Io, or
// WriterTimeout when one frame takes longer than `frame_timeout`). Ending closes the channel and
// the pipe.
std::expected<void, FrontendError> run_writer(
    UniqueFd backend_stdin, WriterReceiver requests,
    std::chrono::nanoseconds frame_timeout = kFrameWriteTimeout);

}  // namespace nimb::tui::transport
