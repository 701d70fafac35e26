// One builder per client command: each takes the caller's command id and the command's parameters,
// builds the command object and hands it to encode_command, whose typed command or refusal it
// returns unchanged. Builders keep nothing and never make, check or change an id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/protocol_error.hpp"

namespace nimb::protocol {

using CommandResult = std::expected<NimbTypedClientRpcCommands, ProtocolError>;

// The session query is bounded in bytes, which is stricter than the schema's bound in characters:
// a query the builder accepts always passes the schema. A longer one is refused with
// BuilderRefusal.
inline constexpr std::size_t kMaxSessionQueryBytes = 1024;
inline constexpr std::string_view kSessionQueryTooLongMessage =
    "Session query exceeds 1024 UTF-8 bytes";

// Page sizes the builders fix, so that callers choose a builder rather than a combination of
// members.
inline constexpr std::uint64_t kSessionsPageLimit = 50;
inline constexpr std::uint64_t kSessionTreePageLimit = 200;
inline constexpr std::uint64_t kMessagesLatestLimit = 200;
inline constexpr std::uint64_t kMessagesPageLimit = 75;
inline constexpr std::uint64_t kMessagesBackfillLimit = 200;
inline constexpr std::uint64_t kMessagesAfterLimit = 75;

// The payload of a model change.
struct ModelConfiguration {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool clear_effort = false;
  bool persist_model_selection = false;

  // The present texts and both booleans as members of a new object; an absent text writes nothing.
  Json serialize() const;
};

// Conversation and control.
CommandResult prompt_command(std::string_view id, std::string_view prompt);
CommandResult init_command(std::string_view id);
CommandResult steer_command(std::string_view id, std::string_view content);
CommandResult follow_up_command(std::string_view id, std::string_view content);
CommandResult cancel_command(std::string_view id, std::string_view target_id);
CommandResult compact_command(std::string_view id, std::optional<std::string_view> instructions);
CommandResult shutdown_command(std::string_view id);

// Decisions on tool approvals and project trust.
CommandResult approval_command(std::string_view id, std::string_view call_id, bool approved,
                               std::optional<std::string_view> reason,
                               std::optional<ApprovalScope> scope);
CommandResult trust_command(std::string_view id, std::string_view request_id, bool trusted,
                            std::optional<std::string_view> reason, std::optional<bool> transient);

// The prompt queues. The token is always written, although the schema leaves it optional.
CommandResult get_queue_state_command(std::string_view id);
CommandResult pop_queue_command(std::string_view id, PopQueueCommandKind kind,
                                std::string_view expected_token);
CommandResult set_queue_mode_command(std::string_view id, SetQueueModeCommandKind kind,
                                     SetQueueModeCommandMode mode, std::string_view expected_token);
CommandResult clear_queue_command(std::string_view id, std::optional<ClearQueueCommandKind> kind,
                                  std::string_view expected_token);

// Permissions and configuration. Without a mode `permissions_command` reads the permissions
// ("get_permissions"); with one it sets them ("set_permissions").
CommandResult permissions_command(std::string_view id,
                                  std::optional<commands::PermissionMode> mode);
CommandResult configure_mode_command(std::string_view id, commands::AgentMode mode);
CommandResult configure_model_command(std::string_view id, const ModelConfiguration& configuration);
CommandResult configure_auto_compaction_command(std::string_view id, bool auto_compaction_enabled);

// Catalog requests.
CommandResult get_commands_command(std::string_view id);
CommandResult get_state_command(std::string_view id);
CommandResult get_model_catalog_command(std::string_view id);
CommandResult get_connection_catalog_command(std::string_view id);
CommandResult get_skills_command(std::string_view id);
CommandResult get_mcp_status_command(std::string_view id);
CommandResult get_project_files_command(std::string_view id);
CommandResult get_session_stats_command(std::string_view id);

// Provider connections. The key travels only inside the returned command; no refusal quotes it.
CommandResult store_api_key_command(std::string_view id, std::string_view provider,
                                    std::string_view api_key);
CommandResult disconnect_provider_command(std::string_view id, std::string_view provider);
CommandResult begin_device_code_command(std::string_view id, std::string_view provider);

// Sessions and the session tree. An empty query is the same as no search.
CommandResult get_sessions_command(std::string_view id, std::string_view query,
                                   std::optional<std::string_view> cursor);
CommandResult new_session_command(std::string_view id);
CommandResult select_session_command(std::string_view id, std::string_view session_id);
CommandResult clone_session_command(std::string_view id);
CommandResult fork_session_command(std::string_view id, std::string_view entry_id);
CommandResult set_session_name_command(std::string_view id, std::string_view name);
CommandResult get_session_tree_command(std::string_view id,
                                       std::optional<std::string_view> after_entry_id);
CommandResult navigate_session_tree_command(std::string_view id, std::string_view entry_id);
CommandResult unrevert_session_tree_command(std::string_view id);

// Pages of a session's persisted transcript ("get_messages"). Each form fixes the flags, and all
// but `get_messages_before_command` fix the page size.
CommandResult get_messages_latest_command(std::string_view id,
                                          std::optional<std::string_view> session_id);
CommandResult get_messages_entry_command(std::string_view id,
                                         std::optional<std::string_view> session_id,
                                         std::string_view entry_id);
CommandResult get_messages_before_command(std::string_view id,
                                          std::optional<std::string_view> session_id,
                                          std::string_view before_entry_id, std::uint64_t limit);
CommandResult get_messages_page_command(std::string_view id,
                                        std::optional<std::string_view> session_id,
                                        std::string_view before_entry_id);
CommandResult get_messages_backfill_command(std::string_view id,
                                            std::optional<std::string_view> session_id,
                                            std::string_view before_entry_id);
CommandResult get_messages_after_command(std::string_view id,
                                         std::optional<std::string_view> session_id,
                                         std::string_view after_entry_id);
CommandResult get_messages_session_entry_command(std::string_view id,
                                                 std::optional<std::string_view> session_id,
                                                 std::string_view entry_id);

}  // namespace nimb::protocol
