// The one session-level request in flight: what was asked and the two halves of its answer (the
// typed reply and the command's finish), each kept as first received.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "state/client_event.hpp"
#include "state/command_outcome.hpp"
#include "state/seen_entry_ids.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// The startup history gathered so far, newest page first.
struct HistoryBackfill {
  MessagesPage page;  // the most recently fetched page; its entry ids move into `seen`
  std::vector<std::shared_ptr<const std::vector<protocol::Json>>> pages;
  SeenEntryIds seen;

  bool operator==(const HistoryBackfill&) const = default;
};

// The reply of a rename: the session under its new name.
struct SessionRenameReply {
  SessionRef session;
  std::optional<std::string> previous_name;
  std::uint32_t entry_count = 0;

  bool operator==(const SessionRenameReply&) const = default;
};

// Kind numbers are the order of the alternatives in SessionOperation::Value.
enum class SessionOperationKind : std::uint8_t {
  StartupHistory = 0,
  SessionList = 1,
  Select = 2,
  CommittedSession = 3,
  Rename = 4,
  Clone = 5,
  Fork = 6,
  TreePage = 7,
  Navigate = 8,
  Unrevert = 9,
  NewSession = 10,
};

inline constexpr std::size_t kSessionOperationKinds = 11;

struct SessionOperation {
  // The latest page and then older pages of the session the backend already has open.
  struct StartupHistory {
    std::string command_id;
    std::optional<MessagesPage> page;
    std::optional<HistoryBackfill> backfill;
    std::optional<CommandOutcome> outcome;

    bool operator==(const StartupHistory&) const = default;
  };
  struct SessionList {
    std::string command_id;
    std::optional<std::string> next_cursor;
    std::optional<std::string> previous_cursor;
    std::optional<std::vector<SessionSummary>> sessions;
    std::optional<std::string> selected_session_id;
    std::optional<CommandOutcome> outcome;

    bool operator==(const SessionList&) const = default;
  };
  struct Select {
    std::string command_id;
    std::string session_id;  // as asked for
    std::optional<SessionRef> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const Select&) const = default;
  };
  // The history of a session just switched to.
  struct CommittedSession {
    std::string command_id;
    SessionRef target;
    std::optional<std::string> restore_text;  // for the composer once the history is installed
    std::optional<MessagesPage> page;
    std::optional<HistoryBackfill> backfill;
    std::optional<CommandOutcome> outcome;
    std::string_view label;  // names the switch: "Session selection", "Session fork", ...

    bool operator==(const CommittedSession&) const = default;
  };
  struct Rename {
    std::string command_id;
    std::optional<SessionRenameReply> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const Rename&) const = default;
  };
  struct Clone {
    std::string command_id;
    std::optional<SessionCopy> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const Clone&) const = default;
  };
  struct Fork {
    std::string command_id;
    std::string entry_id;  // as asked for
    std::optional<SessionCopy> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const Fork&) const = default;
  };
  struct TreePage {
    std::string command_id;
    std::optional<std::string> cursor;  // the `after_entry_id` sent
    std::optional<SessionTreePage> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const TreePage&) const = default;
  };
  struct Navigate {
    std::string command_id;
    std::string entry_id;  // as asked for
    std::optional<TreeNavigation> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const Navigate&) const = default;
  };
  struct Unrevert {
    std::string command_id;
    std::optional<TreeUnrevert> reply;
    std::optional<CommandOutcome> outcome;

    bool operator==(const Unrevert&) const = default;
  };
  struct NewSession {
    std::string command_id;

    bool operator==(const NewSession&) const = default;
  };

  // In the order of SessionOperationKind.
  using Value = std::variant<StartupHistory, SessionList, Select, CommittedSession, Rename, Clone,
                             Fork, TreePage, Navigate, Unrevert, NewSession>;

  SessionOperationKind kind() const noexcept {
    return static_cast<SessionOperationKind>(value.index());
  }

  Value value;

  bool operator==(const SessionOperation&) const = default;
};

static_assert(std::variant_size_v<SessionOperation::Value> == kSessionOperationKinds);

}  // namespace nimb::tui
