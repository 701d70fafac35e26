// Effects: the follow-up instructions a reducer call returns, executed in order by the App. A
// reducer never sends, draws or waits itself; it says what should happen here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/reports.hpp"
#include "state/client_event.hpp"

namespace nimb::tui {

// Which way a history page just applied extended the loaded range.
enum class HistoryPageDirection : std::uint8_t { Older = 0, Newer = 1, None = 2 };

class Effect {
 public:
  struct Send {
    protocol::NimbTypedClientRpcCommands command;
  };
  struct RecordPromptHistory {
    std::string text;
  };
  // A command that carries a credential: sent without a size answer and released at once.
  struct SendCredential {
    protocol::NimbTypedClientRpcCommands command;
  };
  struct OpenConnectionPanel {
    std::vector<protocol::ConnectionProviderSnapshot> providers;
  };
  struct UpdateConnectionCatalog {
    std::vector<protocol::ConnectionProviderSnapshot> providers;
  };
  struct OpenModelPicker {};
  struct SetModelCatalog {
    protocol::ModelCatalogSnapshot catalog;
  };
  struct ModelPickerLoading {};
  struct ResetModelPicker {};
  struct ModelSelectionApplied {};
  struct ClearCompletion {};
  struct SkillCatalogUpdated {};
  struct SyncFileSnapshot {};
  struct ModeApplied {};
  struct AutoCompactionApplied {};
  // The challenge names its provider, which the connection panel matches.
  struct DeviceCode {
    protocol::DeviceCodeChallenge challenge;
  };
  struct DeviceProgress {
    std::string provider;
    std::uint32_t attempt = 0;
  };
  struct ClearConnectionRequest {};
  struct RestoreQueuedText {
    bool deferred = false;
    std::uint64_t order = 0;  // the queued item's submission order
    std::string text;
  };
  struct SessionPageRequested {
    std::string command_id;
  };
  struct SessionPageFailed {
    std::string command_id;
    std::string error;
  };
  // What the session picker takes of an "rpc.sessions" page.
  struct SessionPage {
    std::string command_id;
    std::vector<SessionSummary> sessions;
    std::optional<std::string> next_cursor;
    std::optional<std::string> previous_cursor;
    std::optional<std::string> selected_session_id;  // the session to mark
  };
  struct SessionTreePage {
    ::nimb::tui::SessionTreePage page;
    bool append = false;
  };
  struct CloseSessionTree {};
  struct RestoreSessionPrompt {
    std::string text;
  };
  struct SendCommittedSessionHistory {
    std::string target_session_id;
    protocol::NimbTypedClientRpcCommands command;  // get_messages
  };
  struct SendMetadataRefresh {
    protocol::NimbTypedClientRpcCommands command;  // get_messages
  };
  struct ResetTranscriptViews {};
  struct HistoryPageApplied {
    HistoryPageDirection direction = HistoryPageDirection::None;
  };
  struct Reanchor {
    std::uint64_t old_entry_id = 0;
    std::uint64_t new_entry_id = 0;
  };
  struct ClearPendingHistoryScroll {};
  struct OpenExactDetail {
    std::uint64_t entry_id = 0;
  };
  struct SetStatus {
    std::string text;
  };
  struct AppendStatus {
    std::string text;
  };
  struct Redraw {};
  struct StreamClosed {};

  // In kind order: the index is the kind number.
  using Value =
      std::variant<Send, RecordPromptHistory, SendCredential, OpenConnectionPanel,
                   UpdateConnectionCatalog, OpenModelPicker, SetModelCatalog, ModelPickerLoading,
                   ResetModelPicker, ModelSelectionApplied, ClearCompletion, SkillCatalogUpdated,
                   SyncFileSnapshot, ModeApplied, AutoCompactionApplied, DeviceCode, DeviceProgress,
                   ClearConnectionRequest, RestoreQueuedText, SessionPageRequested,
                   SessionPageFailed, SessionPage, SessionTreePage, CloseSessionTree,
                   RestoreSessionPrompt, SendCommittedSessionHistory, SendMetadataRefresh,
                   ResetTranscriptViews, HistoryPageApplied, Reanchor, ClearPendingHistoryScroll,
                   OpenExactDetail, SetStatus, AppendStatus, Redraw, StreamClosed>;

  template <class K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, Effect> && std::is_constructible_v<Value, K&&>)
      Effect(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  // The kind number, 0 to 35.
  std::size_t kind() const noexcept { return value.index(); }

  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&value);
  }

  Value value;
};

inline constexpr std::size_t kEffectKinds = 36;
static_assert(std::variant_size_v<Effect::Value> == kEffectKinds);

using Effects = std::vector<Effect>;

}  // namespace nimb::tui
