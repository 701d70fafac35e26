// Where the App's commands leave for the backend: the writer the session lends and the frame limit
// the handshake negotiated, and what the controller reads of a typed command before it is sent
// (its wire type, its id, and how a refusal for its size is answered).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/generated/commands.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/writer.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui {

// How a request the state waits on is released when its command does not fit the frame limit.
enum class OversizeAnswer : std::uint8_t {
  None,                // not answered: the transport refuses the frame
  FailedFinish,        // a failed command-finished event for its id
  ModelRequestUnsent,  // the model request is released
  StatsRequestUnsent,  // the stats refresh is skipped
};

struct CommandFacts {
  std::string type;
  std::optional<std::string> id;
  OversizeAnswer answer = OversizeAnswer::None;
};

CommandFacts command_facts(const protocol::NimbTypedClientRpcCommands& command);

// The command's id; the builders always give one.
std::string expect_command_id(const CommandFacts& facts);

class CommandSink {
 public:
  // Before the session lends a writer: nothing fits, and sending is a fault of the caller.
  CommandSink() = default;
  // The writer must outlive every send.
  CommandSink(transport::WriterSender& writer, std::uint64_t frame_limit) noexcept
      : writer_(&writer), frame_limit_(frame_limit) {}

  std::uint64_t frame_limit() const noexcept { return frame_limit_; }

  // Queues the frame for the writer; one over the limit is refused (FrameTooLarge), which ends
  // the run.
  std::expected<void, FrontendError> send(protocol::CleansedString frame);
  // Queues the frame and waits until it is written, within `timeout`.
  std::expected<void, FrontendError> submit_with_ack(protocol::CleansedString frame,
                                                     std::chrono::nanoseconds timeout);

  // "<prefix>exceeds the negotiated <limit>-byte frame limit; input was kept.": the failed
  // finish that releases a request whose command was never sent.
  std::string unsent_request_text(std::string_view prefix) const;

 private:
  transport::WriterSender& writer() const;

  transport::WriterSender* writer_ = nullptr;
  std::uint64_t frame_limit_ = 0;
};

// "invalid UI state transition: " and the reducer's refusal.
FrontendError state_transition_error(const ReducerError& error);

}  // namespace nimb::tui
