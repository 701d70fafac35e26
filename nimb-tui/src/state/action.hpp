// Actions: the closed set of inputs the controller gives the reducer. Every key, command, picker
// choice, backend event, unsendable request and the end of the backend's output becomes exactly
// one action; `reducer::reduce` hands it to the handler of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/reports.hpp"
#include "state/client_event.hpp"
#include "state/queue_state.hpp"

namespace nimb::tui {

// What a permissions request does: set one of the two modes, or read the current one.
enum class PermissionsRequest : std::uint8_t { SetAsk = 0, SetYolo = 1, Read = 2 };

// The scope of an approval answer; once and none send no scope.
enum class ApprovalAnswerScope : std::uint8_t {
  Once = 0,
  ToolSession = 1,
  AllSession = 2,
  AllProject = 3,
  // The default scope of AnswerApproval, so an answer built without a scope sends none.
  None = 4,
};

// A wrapper around one variant of kind structs; any kind converts into it implicitly, and readers
// check the kind with get_if.
class Action {
 public:
  struct SubmitPrompt {
    std::string text;
  };
  // Like SubmitPrompt, but it also carries a second text beside `text`; Steer and FollowUp have
  // the same pair of forms.
  struct SubmitPromptWithDisplay {
    std::string text;
    std::string display;  // the composer text with its paste markers
  };
  struct InitProject {};
  struct RequestSkills {};
  struct RequestMcpStatus {};
  // A default-built request only reads the current mode.
  struct RequestPermissions {
    PermissionsRequest request = PermissionsRequest::Read;
  };
  struct SetProjectDiscovery {
    bool on = false;
  };
  struct RefreshMetadata {};
  struct SetAutoCompaction {
    bool enabled = false;
  };
  // With no instructions the compaction carries none.
  struct Compact {
    std::optional<std::string> instructions;
  };
  struct Steer {
    std::string text;
  };
  struct SteerWithDisplay {
    std::string text;
    std::string display;
  };
  struct FollowUp {
    std::string text;
  };
  struct FollowUpWithDisplay {
    std::string text;
    std::string display;
  };
  struct RestoreQueuedItem {};
  // The token ties the change to the queue snapshot it was made against.
  struct ChangeQueue {
    QueueChange change;
    std::string token;  // the snapshot token the user saw
  };
  struct RefreshQueue {};
  struct RequestLatestMessages {};
  struct OpenConnectionPanel {};
  struct RefreshConnectionCatalog {};
  struct RequestModelCatalog {};
  struct RequestCommands {};
  struct RequestState {};
  struct SetMode {
    protocol::AgentMode mode = protocol::AgentMode::Build;
  };
  struct OpenModelPicker {};
  struct ConfigureModel {
    protocol::ModelConfiguration configuration;
  };
  // Stands for a model request that could not be sent; command_id names the request and status
  // carries its text.
  struct ModelRequestUnsent {
    std::string command_id;
    std::string status;
  };
  struct StoreApiKey {
    std::string provider;
    protocol::CleansedString key;  // wiped wherever it is released
  };
  struct DisconnectProvider {
    std::string provider;
  };
  struct BeginDeviceCode {
    std::string provider;
  };
  struct CancelConnectionRequest {};
  struct RequestSessions {};
  struct SearchSessions {
    std::string query;
    std::optional<std::string> cursor;
  };
  struct SelectSession {
    std::string session_id;
  };
  struct NewSession {};
  struct SetSessionName {
    std::string name;
  };
  struct CloneSession {};
  struct ForkSession {
    std::string entry_id;
  };
  struct RequestSessionTree {
    std::optional<std::string> cursor;
  };
  struct NavigateSessionTree {
    std::string entry_id;
  };
  struct UnrevertSessionTree {};
  // The frame_limit defaults to 0 when no limit is filled in, as it does in MetadataRefreshUnsent.
  struct SessionHistoryUnsent {
    std::string command_id;
    std::uint64_t frame_limit = 0;
  };
  struct MetadataRefreshUnsent {
    std::string command_id;
    std::uint64_t frame_limit = 0;
  };
  struct StatsRequestUnsent {
    std::string command_id;
  };
  struct HistoryBefore {};
  struct ContinueHistoryProjection {};
  struct HistoryAfter {};
  struct HistoryLatest {};
  struct RequestExactDetail {
    std::uint64_t entry_id = 0;  // a transcript entry
  };
  struct DropExactDetail {};
  // The defaults make a denial with no reason and no scope, so only a filled-in answer approves.
  struct AnswerApproval {
    std::string call_id;
    bool approved = false;
    std::optional<std::string> reason;
    ApprovalAnswerScope scope = ApprovalAnswerScope::None;
  };
  // Besides the decision and an optional reason, it carries a flag marking the answer as
  // transient.
  struct AnswerTrust {
    std::string request_id;
    bool trusted = false;
    std::optional<std::string> reason;
    bool transient = false;
  };
  struct DenyPendingDecision {};
  // Every backend event reaches the reducer wrapped here, and the end of the backend's output
  // arrives as ConnectionClosed.
  struct Event {
    ClientEvent event;
  };
  struct ConnectionClosed {};

  using Value = std::variant<
      SubmitPrompt, SubmitPromptWithDisplay, InitProject, RequestSkills, RequestMcpStatus,
      RequestPermissions, SetProjectDiscovery, RefreshMetadata, SetAutoCompaction, Compact, Steer,
      SteerWithDisplay, FollowUp, FollowUpWithDisplay, RestoreQueuedItem, ChangeQueue, RefreshQueue,
      RequestLatestMessages, OpenConnectionPanel, RefreshConnectionCatalog, RequestModelCatalog,
      RequestCommands, RequestState, SetMode, OpenModelPicker, ConfigureModel, ModelRequestUnsent,
      StoreApiKey, DisconnectProvider, BeginDeviceCode, CancelConnectionRequest, RequestSessions,
      SearchSessions, SelectSession, NewSession, SetSessionName, CloneSession, ForkSession,
      RequestSessionTree, NavigateSessionTree, UnrevertSessionTree, SessionHistoryUnsent,
      MetadataRefreshUnsent, StatsRequestUnsent, HistoryBefore, ContinueHistoryProjection,
      HistoryAfter, HistoryLatest, RequestExactDetail, DropExactDetail, AnswerApproval, AnswerTrust,
      DenyPendingDecision, Event, ConnectionClosed>;

  // The constraint keeps this template from catching an Action itself, so copies and moves use the
  // implicit constructors; it also admits only types the variant accepts, for example Action a =
  // Action::Steer{"hi"};.
  template <class K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, Action> && std::is_constructible_v<Value, K&&>)
      Action(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  // Returns nullptr when the action holds a different kind.
  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&value);
  }

  // Public, so callers can also visit or switch on it directly.
  Value value;
};

// The static_assert below stops the build whenever a kind is added to or removed from Value until
// this count is updated to match.
inline constexpr std::size_t kActionKinds = 55;
static_assert(std::variant_size_v<Action::Value> == kActionKinds);

}  // namespace nimb::tui
