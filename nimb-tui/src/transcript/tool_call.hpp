// The two records a tool call reaches the transcript as: the call (or its approval request) and its
// result. The event projection and the history projection fill them once; the transcript and the
// cards only read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"
#include "transcript/detail_source.hpp"

namespace nimb::tui {

// The output of a result whose call was interrupted; with the process state "cancelled" it stands
// for an interrupted process operation.
inline constexpr std::string_view kInterruptedOutput =
    "Tool call interrupted before completion; execution outcome is unknown.";

struct ToolCallRequest {
  std::string call_key;  // call identity key of the call id
  std::string name;      // tool name label
  std::optional<ToolDetailSource> detail_source;
  protocol::Json arguments = protocol::Json::object();  // summarized arguments
  // False when the arguments are not the call's own: a result came without its call, or history
  // kept the call's arguments cut or unparsed. A summary of them would show defaults as data.
  bool arguments_available = true;
};

// Texts are already bounded and their line endings normalized; the totals describe the whole
// texts as the tool produced them.
struct ToolResult {
  std::optional<std::int64_t> exit_code;
  std::string call_key;
  std::string name;
  std::string output;  // the tail view for a failed result, else the head view
  std::optional<std::string> output_tail;
  std::optional<std::string> failure_code;
  std::optional<std::string> recovery_hint;
  std::optional<std::string> before_text;  // a written file's retained previous contents
  std::optional<std::string> summary;
  std::optional<std::string> process_id;  // call identity key of the process id
  std::optional<std::string> process_state;
  std::optional<std::string> process_error;
  std::optional<std::string> stdout_text;  // `stdout` and `stderr` are names of the C library
  std::optional<std::string> stderr_text;
  std::uint64_t output_bytes = 0;
  std::uint64_t output_lines = 0;
  std::uint64_t stdout_bytes = 0;
  std::uint64_t stderr_bytes = 0;
  std::uint64_t stdout_dropped_bytes = 0;
  std::uint64_t stderr_dropped_bytes = 0;
  bool output_head_cut = false;  // the head view ends in the middle of a line
  bool is_error = false;
  bool retryable = false;
  bool output_has_exit_status = false;
  bool created = false;
  bool truncated = false;
  bool stdout_truncated = false;
  bool stderr_truncated = false;

  bool operator==(const ToolResult&) const = default;
};

}  // namespace nimb::tui
