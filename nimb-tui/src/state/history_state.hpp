// The history pager (the persisted range the transcript holds, its cursors and the exact detail of
// one tool card) and the one `get_messages` request in flight for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/client_event.hpp"
#include "state/entry_id_set.hpp"
#include "state/shared_value.hpp"
#include "transcript/tool_detail.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// The full detail of one tool card, read from its persisted entry.
struct RetainedExactDetail {
  ToolDetail detail;
  std::uint64_t entry_id = 0;  // the transcript entry it belongs to

  bool operator==(const RetainedExactDetail&) const = default;
};

// The entry list and index can hold a whole session's ids: copies of the state share them.
struct HistoryPager {
  SharedValue<std::vector<std::string>> entries;  // persisted entry ids loaded, oldest first
  std::optional<SessionRef> session;
  std::optional<std::string> active_leaf_id;
  std::optional<std::string> before_cursor;
  std::optional<std::string> after_cursor;
  bool newer_history = false;
  std::optional<RetainedExactDetail> exact_detail;
  // The loaded ids and every persisted id the transcript's entries carry.
  SharedValue<EntryIdSet> entry_index;

  bool operator==(const HistoryPager&) const = default;
};

// Kind numbers are the order of the alternatives in HistoryRequest::Kind.
enum class HistoryRequestKind : std::uint8_t {
  Projection = 0,
  Before = 1,
  After = 2,
  Latest = 3,
  MetadataRefresh = 4,
  ExactDetail = 5,
};

struct HistoryRequest {
  // The transcript's pending history record as it was when the request was issued.
  struct Projection {
    HistorySource source;

    bool operator==(const Projection&) const = default;
  };
  struct Before {
    std::string cursor;

    bool operator==(const Before&) const = default;
  };
  struct After {
    std::string cursor;

    bool operator==(const After&) const = default;
  };
  struct Latest {
    bool operator==(const Latest&) const = default;
  };
  struct MetadataRefresh {
    bool operator==(const MetadataRefresh&) const = default;
  };
  struct ExactDetail {
    std::string persisted_entry_id;  // as asked for
    std::uint64_t entry_id = 0;      // the transcript entry it belongs to

    bool operator==(const ExactDetail&) const = default;
  };

  // In the order of HistoryRequestKind.
  using Kind = std::variant<Projection, Before, After, Latest, MetadataRefresh, ExactDetail>;

  HistoryRequestKind kind() const noexcept {
    return static_cast<HistoryRequestKind>(request.index());
  }

  Kind request;
  std::string command_id;
  // A prompt was running, or the transcript held entries outside every history group, when the
  // request was issued.
  bool live_work = false;
  std::optional<MessagesPage> page;
  // Only a successful finish is kept: a failed one ends the request at once.
  bool finished = false;

  bool operator==(const HistoryRequest&) const = default;
};

}  // namespace nimb::tui
