// What the controller reads of a typed command before it is sent: its wire type, its id, and how
// a refusal for its size is answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/commands.hpp"
#include "runtime/frontend_error.hpp"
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

// "invalid UI state transition: " and the reducer's refusal.
FrontendError state_transition_error(const ReducerError& error);

}  // namespace nimb::tui
