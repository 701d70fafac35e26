// Command ids: every command the client sends is named by its kind and the next value of the App's
// one counter, so replies and finishes can be matched to the request that caused them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimb::tui {

// The kinds a command id names, in this order. Both the permissions read and change are
// "permissions".
enum class CommandKind : std::uint8_t {
  Prompt,
  Init,
  Compact,
  Steer,
  FollowUp,
  PopQueue,
  SetQueueMode,
  ClearQueue,
  GetQueueState,
  Approval,
  Cancel,
  Trust,
  GetSessionStats,
  GetSkills,
  GetMcpStatus,
  Permissions,
  GetProjectFiles,
  GetSessions,
  NewSession,
  SelectSession,
  GetMessages,
  SetSessionName,
  CloneSession,
  ForkSession,
  GetSessionTree,
  NavigateSessionTree,
  UnrevertSessionTree,
  GetConnectionCatalog,
  GetModelCatalog,
  GetCommands,
  GetState,
  Configure,
  StoreApiKey,
  DisconnectProvider,
  BeginDeviceCode,
};

inline constexpr std::size_t kCommandKinds = 35;

inline constexpr std::string_view kCommandIdsExhaustedText =
    "a frontend process cannot exhaust u64 command IDs";

// "prompt", "get_skills", ...: the command's wire type.
std::string_view command_kind_name(CommandKind kind) noexcept;

// Advances the counter and names the new value: "prompt-1" for the first id of a run. Stops the
// program when the counter is at its largest value.
std::string next_command_id(std::uint64_t& counter, CommandKind kind);

// The id the next `next_command_id` of this kind will return; the counter is not moved.
std::string peek_command_id(std::uint64_t counter, CommandKind kind);

// The id `ahead` calls of `next_command_id` from now would return (1 is the next one, 2 the one
// after), for commands measured before the ones ahead of them are sent. Stops the program when the
// counter would pass its largest value.
std::string command_id_ahead(std::uint64_t counter, CommandKind kind, std::uint64_t ahead);

}  // namespace nimb::tui
