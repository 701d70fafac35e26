// Tool cards: the record behind the card of one tool call, its titles, and its settling by a
// result, by a repeated call or by the persisted outcome of the same call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transcript/bounded_text.hpp"
#include "transcript/detail_source.hpp"
#include "transcript/tool_call.hpp"
#include "transcript/tool_detail.hpp"

namespace nimb::tui {

enum class ToolKind : std::uint8_t { Run, Read, Search, Edit, Write, List, Call };

// States from Completed on are settled; a settled card never changes state through a result.
enum class ToolCardState : std::uint8_t {
  Pending = 0,
  AwaitingApproval = 1,
  Running = 2,
  Completed = 3,
  Failed = 4,
  Denied = 5,
  Cancelled = 6,
};

struct ToolCard {
  std::string display_id;
  std::string name;     // tool name label
  std::string summary;  // one line, at most 200 characters
  bool arguments_available = true;
  std::string result_text;
  BoundedText output;  // at most 65536 bytes and 500 lines, counted against the whole output
  std::optional<std::string> failure_code;
  DetailOutcome detail;
  std::optional<ToolDetailSource> detail_source;  // kept from the call until its result
  bool truncated = false;
  bool retryable = false;
  ToolCardState state = ToolCardState::Pending;

  bool operator==(const ToolCard&) const = default;
};

namespace tool_cards {

inline constexpr std::uint64_t kOutputMaxBytes = 65536;
inline constexpr std::uint64_t kOutputMaxLines = 500;
inline constexpr std::size_t kMessageMaxBytes = 512;

ToolKind tool_kind(std::string_view name) noexcept;

inline bool is_settled(ToolCardState state) noexcept { return state >= ToolCardState::Completed; }

// An optional text of a result counts only when it is present and not empty.
inline bool has_text(const std::optional<std::string>& text) noexcept {
  return text.has_value() && !text->empty();
}

// How a card shows the call id that `call_key` stands for: the raw id up to 128 characters, else
// its SHA-256 as "h:" and 64 lowercase hexadecimal digits.
std::string display_id(std::string_view call_key);

// Line endings normalized, then at most 512 bytes, cut back to a character boundary.
std::string bounded_message(std::string_view text);

ToolCard card_from_call(const ToolCallRequest& request, ToolCardState state);

// A card for a result whose call is unknown, settled by it.
ToolCard card_from_result(const ToolResult& result);

// A repeated call for an existing card; true when the card was still unsettled.
bool refresh_from_call(ToolCard& card, const ToolCallRequest& request);

// True when the card was unsettled and is now settled by the result.
bool apply_result(ToolCard& card, const ToolResult& result);

// The persisted outcome of a live card's call; true when the live card changed.
bool settle_from_history(ToolCard& live, const ToolResult& result, const ToolCard& history,
                         std::optional<ToolDetailSource> source);

// The state's title for the card's kind, followed by the name for tools that are not built in.
std::string card_title(const ToolCard& card);

// The title and, when there is one, two spaces and the argument summary; without the call's
// arguments, the title and "  (arguments unavailable)".
std::string title_with_arguments(const ToolCard& card);

// Whether the card's header shows an argument summary after its title.
inline bool shows_summary(const ToolCard& card) noexcept {
  return card.arguments_available && !card.summary.empty();
}

}  // namespace tool_cards
}  // namespace nimb::tui
