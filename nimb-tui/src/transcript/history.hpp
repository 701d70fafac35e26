// Persisted history: pages of persisted messages turned into a fresh transcript of settled entries
// that carry the persisted entry ids they came from, or refused whole with one error. Everything
// here is pure and touches only the transcript it builds, so it also runs on the reader task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "transcript/tool_call.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {

// The most messages one page may hold.
inline constexpr std::size_t kHistoryPageMessageLimit = 200;

enum class HistoryPageErrorKind : std::uint8_t {
  TooManyMessages,
  IncompleteToolCalls,
  InvalidField,
  RepeatedEntry,
  MissingExactDetail,
};

// The refusal of a whole page. `message_index` counts from 0 across everything projected in one
// run; `entry_id` is the repeated or the expected persisted id.
struct HistoryPageError {
  HistoryPageErrorKind kind = HistoryPageErrorKind::TooManyMessages;
  std::uint64_t message_index = 0;
  std::string_view field;
  std::string entry_id;

  static HistoryPageError too_many_messages();
  static HistoryPageError incomplete_tool_calls(std::uint64_t index);
  static HistoryPageError invalid_field(std::uint64_t index, std::string_view field);
  static HistoryPageError repeated_entry(std::string entry_id);
  static HistoryPageError missing_exact_detail(std::string entry_id);

  // The display text.
  std::string fmt() const;

  bool operator==(const HistoryPageError&) const = default;
};

// The persisted ids of the messages in order, one per message, and the transcript made of them.
struct ProjectedHistory {
  std::vector<std::string> entry_ids;
  std::shared_ptr<Transcript> transcript;
};

namespace history {

// Call key of a bash poll or cancellation to the process key it names, filled by assistant
// messages and taken by the tool messages that answer them.
using ProcessCallMap = TextMap<std::string>;

// Tool calls whose result never came are closed with this.
inline constexpr std::string_view kNoPersistedResult = "No persisted tool result.";

// One page of at most `kHistoryPageMessageLimit` messages.
std::expected<ProjectedHistory, HistoryPageError> project_messages(
    std::span<const protocol::Json> messages);

// Pages the caller has bounded, walked from the last to the first, each in order.
std::expected<ProjectedHistory, HistoryPageError> project_page(
    std::span<const std::span<const protocol::Json>> pages);

// A persisted text within 65536 bytes and 500 lines, head kept, with "[content truncated]" on a
// line of its own when it was cut or `truncated` says the backend cut it. `cut` says whether the
// bound cut it.
struct BoundedContent {
  std::string text;
  bool cut = false;

  bool operator==(const BoundedContent&) const = default;
};
BoundedContent bounded_content(std::string_view text, bool truncated);

// The text of a user or assistant message: its content, marked when the backend cut it.
std::expected<std::string, HistoryPageError> message_text(const protocol::Json& message,
                                                          std::uint64_t index);

// "skill /skill:" with the name, the request as one line, and its truncation marks.
std::expected<std::string, HistoryPageError> skill_invocation_text(const protocol::Json& invocation,
                                                                   std::uint64_t index);

// The text a user message shows: its message text, or its skill invocation's text.
std::expected<std::string, HistoryPageError> user_text(const protocol::Json& message,
                                                       std::uint64_t index);

// An assistant message: its text entry and one card per call; the card entry ids in call order.
std::expected<std::vector<std::uint64_t>, HistoryPageError> project_assistant(
    Transcript& transcript, ProcessCallMap& process_calls, const protocol::Json& message,
    std::uint64_t index);

// A tool message read into the record a live result event makes.
std::expected<ToolResult, HistoryPageError> read_tool_result(const protocol::Json& message,
                                                             std::uint64_t index);

struct ProjectedToolMessage {
  std::uint64_t entry_id = 0;              // the card or result entry the result went to
  std::optional<ToolResult> early_result;  // present when its call is not open here
};

// A tool message applied to the projection's transcript.
std::expected<ProjectedToolMessage, HistoryPageError> project_tool_message(
    Transcript& transcript, ProcessCallMap& process_calls, const protocol::Json& message,
    std::uint64_t index);

// Reads a persisted process report in `result.output` for the process `process_key` into the
// result's process fields; a report that does not follow the format changes nothing.
void parse_process_text(ToolResult& result, std::string_view process_key);

// The one tool message an exact-detail reply must hold for `expected_entry_id`.
std::expected<ToolResult, HistoryPageError> exact_tool_result(
    std::span<const protocol::Json> messages, std::string_view expected_entry_id);

}  // namespace history
}  // namespace nimb::tui
