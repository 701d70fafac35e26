// Client events: the client's own, bounded view of one backend event, projected on the reader task
// so that the main loop never reads raw JSON. Every kept text is within its stated budget, and
// large snapshots sit in shared immutable holders so that copies of the state share them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/reports.hpp"
#include "state/shared_value.hpp"
#include "transcript/tool_call.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// A discovery snapshot the reducer and the views hold without copying, or why there is none.
// Duplicate is never projected: the reducer records it when a second report answers one request.
enum class DiscoveryFailure : std::uint8_t { TooLarge, Undisplayable, Duplicate };

inline constexpr std::string_view kDiscoveryTooLargeText =
    "Discovery report exceeds the 1 MiB display limit. Press r to retry.";
inline constexpr std::string_view kDiscoveryUndisplayableText =
    "Discovery report could not be displayed. Press r to retry.";
inline constexpr std::string_view kDiscoveryDuplicateText =
    "Discovery returned duplicate reports. Press r to retry.";
inline constexpr std::string_view kProjectFilesFailureText =
    "Project discovery report exceeds the 1 MiB display limit or could not be decoded.";

std::string_view discovery_failure_text(DiscoveryFailure failure) noexcept;

template <class T>
struct DiscoveryResult {
  std::variant<std::shared_ptr<const T>, DiscoveryFailure> value;

  // The snapshot, or null when the report could not be shown.
  const std::shared_ptr<const T>* snapshot() const noexcept {
    return std::get_if<std::shared_ptr<const T>>(&value);
  }
  // The fixed text of the failure; empty when there is a snapshot.
  std::string_view failure_text() const noexcept {
    const auto* failure = std::get_if<DiscoveryFailure>(&value);
    return failure == nullptr ? std::string_view() : discovery_failure_text(*failure);
  }

  bool operator==(const DiscoveryResult&) const = default;
};

enum class QueueKind : std::uint8_t { Steering = 0, FollowUp = 1 };
enum class QueueMode : std::uint8_t { OneAtATime = 0, All = 1 };
enum class QueueOperation : std::uint8_t { Pop, Clear };

// The content kind of a message delta. The schema admits only text and thinking; anything else
// keeps its text.
struct MessageContentKind {
  enum class Kind : std::uint8_t { Text, Thinking, Other };
  Kind kind = Kind::Text;
  std::string other;  // only for Other

  bool operator==(const MessageContentKind&) const = default;
};

// A session as a report names it: id and path at most 4096 bytes, the name cut to 512 bytes.
struct SessionRef {
  std::string session_id;
  std::string session_path;
  std::optional<std::string> name;

  bool operator==(const SessionRef&) const = default;
};

// One row of a session list.
struct SessionSummary {
  std::string session_id;
  std::string session_path;
  std::optional<std::string> name;
  std::string updated_at;  // the wire text cut to 128 bytes
  std::uint32_t entry_count = 0;

  bool operator==(const SessionSummary&) const = default;
};

// A clone or a fork: the source and the new session. The selected entry and prompt are a fork's.
struct SessionCopy {
  SessionRef source;
  SessionRef session;
  std::optional<std::string> selected_entry_id;
  std::optional<std::string> selected_prompt;
  std::optional<std::string> source_active_leaf_id;
  std::optional<std::string> active_leaf_id;
  std::uint32_t entry_count = 0;

  bool operator==(const SessionCopy&) const = default;
};

enum class SessionTreeNodeKind : std::uint8_t { Message, Event, Compaction };
enum class SessionTreeNodeRole : std::uint8_t { System, User, Assistant, Tool };

struct SessionTreeNode {
  std::string entry_id;  // unique within its page
  std::optional<std::string> parent_id;
  std::optional<std::string> operation_id;
  std::string created_at;  // cut to 128 bytes
  SessionTreeNodeKind kind = SessionTreeNodeKind::Message;
  std::optional<SessionTreeNodeRole> role;  // exactly for message nodes
  std::string preview;                      // cut to 512 bytes
  bool preview_truncated = false;

  bool operator==(const SessionTreeNode&) const = default;
};

// One page of a session tree. Its session has no name.
struct SessionTreePage {
  std::optional<SessionRef> session;
  std::optional<std::string> active_leaf_id;
  std::vector<SessionTreeNode> nodes;
  std::optional<std::string> next_after_entry_id;
  std::uint32_t total_node_count = 0;
  bool truncated = false;

  bool operator==(const SessionTreePage&) const = default;
};

struct TreeNavigation {
  SessionRef session;
  std::string selected_entry_id;
  std::optional<std::string> previous_active_leaf_id;
  std::optional<std::string> active_leaf_id;
  std::optional<std::string> editor_text;
  bool changed = false;  // exactly when the two leaves differ
  std::uint32_t entry_count = 0;

  bool operator==(const TreeNavigation&) const = default;
};

struct TreeUnrevert {
  SessionRef session;
  std::string source_transition_id;
  std::optional<std::string> previous_active_leaf_id;  // never equal to the active leaf
  std::optional<std::string> active_leaf_id;
  std::uint32_t entry_count = 0;

  bool operator==(const TreeUnrevert&) const = default;
};

// A page of persisted history, already projected into settled transcript entries.
struct MessagesPage {
  std::vector<std::string> entry_ids;  // of the projected messages, oldest first
  std::optional<SessionRef> session;   // without a name
  std::shared_ptr<const Transcript> transcript;
  std::optional<std::string> active_leaf_id;
  std::optional<std::string> next_before_entry_id;
  std::optional<std::string> next_after_entry_id;
  std::shared_ptr<const std::vector<protocol::Json>> messages;  // the raw message values
  std::optional<ToolResult> exact_result;  // the tool result of a one-message tool page
  bool truncated = false;

  // The shared transcript and messages compare by identity.
  bool operator==(const MessagesPage&) const = default;
};

enum class ClientEventKind : std::uint8_t {
  LiveMessage,
  ToolExecutionEnded,
  ProjectFiles,
  ProjectFilesInvalidated,
  Skills,
  SkillCatalogUpdated,
  Permissions,
  McpStatus,
  SessionStats,
  ContextEstimated,
  CompactionStarted,
  CompactionCompleted,
  MessageStarted,
  MessageDelta,
  MessageCompleted,
  ToolCall,
  ToolApprovalRequested,
  ToolApprovalResolved,
  ToolResult,
  TrustRequested,
  TrustResolved,
  ProjectConfigApplied,
  ConnectionCatalog,
  ModelCatalog,
  Commands,
  AgentMode,
  Error,
  DeviceCode,
  DeviceCodeProgress,
  QueueUpdated,
  QueueItemsRemoved,
  QueueMessageInjected,
  Sessions,
  SessionSelected,
  SessionNameChanged,
  SessionCloned,
  SessionForked,
  SessionTree,
  SessionTreeNavigated,
  SessionTreeUnreverted,
  Messages,
  MessagesFailed,
  CommandFinished,
  Other,
};

inline constexpr std::size_t kClientEventKinds = 44;

class ClientEvent {
 public:
  // Any projected stream or session event that carries a persisted message entry id.
  struct LiveMessage {
    std::unique_ptr<ClientEvent> event;
    std::string message_entry_id;             // at most 4096 bytes
    std::vector<std::string> tool_call_keys;  // from the first 128 tool calls
  };
  struct ToolExecutionEnded {
    std::string call_key;
  };
  struct ProjectFiles {
    std::string command_id;
    std::shared_ptr<const protocol::ProjectFileSnapshot> files;  // null: kProjectFilesFailureText
  };
  struct ProjectFilesInvalidated {
    std::uint64_t generation = 0;
  };
  struct Skills {
    std::string command_id;
    DiscoveryResult<protocol::SkillCatalogSnapshot> catalog;
  };
  struct SkillCatalogUpdated {
    DiscoveryResult<protocol::SkillCatalogSnapshot> catalog;
  };
  struct Permissions {
    std::string command_id;
    DiscoveryResult<protocol::PermissionState> permissions;
  };
  struct McpStatus {
    std::string command_id;
    DiscoveryResult<protocol::McpStatusSnapshot> status;
  };
  struct SessionStats {
    std::string command_id;
    protocol::SessionStats stats;
  };
  struct ContextEstimated {
    protocol::ContextEstimated estimate;
  };
  struct CompactionStarted {
    protocol::CompactionStarted started;
  };
  struct CompactionCompleted {
    protocol::CompactionCompleted completed;
  };
  struct MessageStarted {
    std::uint64_t turn = 0;
  };
  struct MessageDelta {
    std::uint64_t turn = 0;
    MessageContentKind content_kind;
    std::string delta;
  };
  struct MessageCompleted {
    std::uint64_t turn = 0;
    std::string content;
  };
  // The call as the transcript takes it: key, label, detail source and summarized arguments.
  struct ToolCall {
    ToolCallRequest request;
  };
  struct ToolApprovalRequested {
    std::string call_id;      // as sent, for the answer
    ToolCallRequest request;  // with the summarized arguments its card shows
    std::string safety;       // cut to 128 bytes and 8 lines
    // The call's own arguments, whole (the frame bounds them): the approval prompt shows what it
    // approves. Shared, so that a dry-run copy of the state does not copy them.
    SharedValue<protocol::Json> arguments{};
  };
  struct ToolApprovalResolved {
    std::string call_key;
    std::string label;
    bool approved = false;
    std::optional<std::string> reason;  // cut to 512 bytes and 8 lines
  };
  struct ToolResult {
    std::unique_ptr<::nimb::tui::ToolResult> result;
  };
  struct TrustRequested {
    std::string request_id;
    std::string project_path;
  };
  struct TrustResolved {
    std::string request_id;
    bool trusted = false;
  };
  struct ProjectConfigApplied {
    std::string provider;
    std::optional<std::string> model;
    std::optional<std::string> effort;
  };
  struct ConnectionCatalog {
    std::string command_id;
    protocol::ConnectionCatalogSnapshot catalog;
  };
  struct ModelCatalog {
    std::string command_id;
    protocol::ModelCatalogSnapshot catalog;
  };
  struct Commands {
    std::string command_id;
    std::shared_ptr<const std::vector<protocol::CommandDescriptor>> commands;  // sorted
  };
  struct AgentMode {
    std::string command_id;
    protocol::AgentMode mode{};
  };
  struct Error {
    std::string message;  // cut to 1024 bytes and 8 lines
  };
  struct DeviceCode {
    std::string command_id;
    protocol::DeviceCodeChallenge challenge;
  };
  struct DeviceCodeProgress {
    std::string command_id;
    protocol::DeviceCodeProgress progress;
  };
  struct QueueUpdated {
    std::vector<std::string> steering;
    std::vector<std::string> follow_up;
    QueueMode steering_mode = QueueMode::OneAtATime;
    QueueMode follow_up_mode = QueueMode::OneAtATime;
    std::optional<std::string> token;       // at most 128 bytes
    std::optional<std::string> command_id;  // at most 256 bytes
  };
  struct QueueItemsRemoved {
    std::string command_id;
    std::vector<std::string> steering;
    std::vector<std::string> follow_up;
    std::optional<QueueKind> kind;
    QueueOperation operation = QueueOperation::Pop;
  };
  struct QueueMessageInjected {
    std::string text;  // at most 8388608 bytes
    QueueKind kind = QueueKind::Steering;
  };
  struct Sessions {
    std::string command_id;
    std::vector<SessionSummary> sessions;  // at most 50
    std::optional<std::string> next_cursor;
    std::optional<std::string> previous_cursor;
    std::optional<SessionRef> selected;
  };
  struct SessionSelected {
    std::string command_id;
    SessionRef session;
  };
  struct SessionNameChanged {
    std::string command_id;
    SessionRef session;  // its name is the new name
    std::optional<std::string> previous_name;
    std::uint32_t entry_count = 0;
  };
  struct SessionCloned {
    std::string command_id;
    SessionCopy copy;
  };
  struct SessionForked {
    std::string command_id;
    SessionCopy copy;
  };
  struct SessionTree {
    std::string command_id;
    SessionTreePage page;
  };
  struct SessionTreeNavigated {
    std::string command_id;
    TreeNavigation navigation;
  };
  struct SessionTreeUnreverted {
    std::string command_id;
    TreeUnrevert unrevert;
  };
  struct Messages {
    std::string command_id;
    MessagesPage page;
  };
  struct MessagesFailed {
    std::string command_id;
    std::string error;  // cut to 1024 bytes and 8 lines
  };
  struct CommandFinished {
    std::string command_id;    // at most 256 bytes
    std::string command_type;  // cut to 128 bytes and 8 lines
    bool ok = false;
    std::optional<std::string> error;  // cut to 1024 bytes and 8 lines
  };
  // Every event type without a projection of its own.
  struct Other {
    std::string type;
  };

  // In the order of ClientEventKind.
  using Value =
      std::variant<LiveMessage, ToolExecutionEnded, ProjectFiles, ProjectFilesInvalidated, Skills,
                   SkillCatalogUpdated, Permissions, McpStatus, SessionStats, ContextEstimated,
                   CompactionStarted, CompactionCompleted, MessageStarted, MessageDelta,
                   MessageCompleted, ToolCall, ToolApprovalRequested, ToolApprovalResolved,
                   ToolResult, TrustRequested, TrustResolved, ProjectConfigApplied,
                   ConnectionCatalog, ModelCatalog, Commands, AgentMode, Error, DeviceCode,
                   DeviceCodeProgress, QueueUpdated, QueueItemsRemoved, QueueMessageInjected,
                   Sessions, SessionSelected, SessionNameChanged, SessionCloned, SessionForked,
                   SessionTree, SessionTreeNavigated, SessionTreeUnreverted, Messages,
                   MessagesFailed, CommandFinished, Other>;

  template <class K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, ClientEvent> &&
           std::is_constructible_v<Value, K&&>) ClientEvent(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  ClientEvent(ClientEvent&&) noexcept = default;
  ClientEvent& operator=(ClientEvent&&) noexcept = default;
  ~ClientEvent();

  ClientEventKind kind() const noexcept { return static_cast<ClientEventKind>(value.index()); }

  // A deep copy: texts and records copied, the inner event of a LiveMessage and a tool result
  // copied into new owners, shared snapshots shared.
  ClientEvent clone() const;

  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&value);
  }

  Value value;
};

static_assert(std::variant_size_v<ClientEvent::Value> == kClientEventKinds);

}  // namespace nimb::tui
