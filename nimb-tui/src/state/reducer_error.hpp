// The refusal of a reducer call: an inconsistency between an action and the state that only a
// fault of the caller or of the backend can cause. The run ends with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace nimb::tui {

enum class ReducerErrorKind : std::uint8_t {
  PromptActive,            // payload: the active command's id
  NoPendingApproval,       // payload: the answered call id
  NoPendingTrust,          // payload: the answered request id
  InvalidCommand,          // payload: the command builder's refusal
  SessionOperationActive,  // no payload
};

struct ReducerError {
  ReducerErrorKind kind = ReducerErrorKind::InvalidCommand;
  std::string payload;

  static ReducerError prompt_active(std::string command_id) {
    return {ReducerErrorKind::PromptActive, std::move(command_id)};
  }
  static ReducerError no_pending_approval(std::string call_id) {
    return {ReducerErrorKind::NoPendingApproval, std::move(call_id)};
  }
  static ReducerError no_pending_trust(std::string request_id) {
    return {ReducerErrorKind::NoPendingTrust, std::move(request_id)};
  }
  static ReducerError invalid_command(std::string builder_text) {
    return {ReducerErrorKind::InvalidCommand, std::move(builder_text)};
  }
  static ReducerError session_operation_active() {
    return {ReducerErrorKind::SessionOperationActive, {}};
  }

  std::string display() const;

  bool operator==(const ReducerError&) const = default;
};

}  // namespace nimb::tui
