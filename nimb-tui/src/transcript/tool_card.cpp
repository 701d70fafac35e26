// Tool cards: titles, display ids and the settling of a card by results and repeated calls.
#include "transcript/tool_card.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "text/ui.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"

namespace nimb::tui::tool_cards {

namespace {

// Raw ids longer than this many characters are shown by their SHA-256 key instead.
constexpr std::size_t kMaxShownIdChars = 128;
// Bounds of the short preview used as a card's result text, taken from the already bounded output.
constexpr std::uint64_t kPreviewBytes = 2000;
constexpr std::uint64_t kPreviewLines = 8;
// Result text of a card whose repeated call changed the tool name or the argument summary.
constexpr std::string_view kConflictingCall = "conflicting tool lifecycle metadata";
// Appended to a title in place of the summary when the arguments are not the call's own.
constexpr std::string_view kArgumentsUnavailable = "(arguments unavailable)";

// Titles by kind (rows, in `ToolKind` order) and state (columns, in `ToolCardState` order).
constexpr std::array<std::array<std::string_view, 7>, 7> kTitles{{
    {"Running", "Awaiting approval to run", "Running", "Ran", "Failed to run", "Denied running",
     "Cancelled running"},
    {"Read", "Awaiting approval to read", "Reading", "Read", "Failed to read", "Denied reading",
     "Cancelled reading"},
    {"Search", "Awaiting approval to search", "Searching", "Searched", "Failed to search",
     "Denied searching", "Cancelled searching"},
    {"Edit", "Awaiting approval to edit", "Editing", "Edited", "Failed to edit", "Denied editing",
     "Cancelled editing"},
    {"Write", "Awaiting approval to write", "Writing", "Wrote", "Failed to write", "Denied writing",
     "Cancelled writing"},
    {"List", "Awaiting approval to list", "Listing", "Listed", "Failed to list", "Denied listing",
     "Cancelled listing"},
    {"Call", "Awaiting approval to call", "Calling", "Called", "Failed to call", "Denied calling",
     "Cancelled calling"},
}};

bool is_hex_digest_key(std::string_view id) noexcept {
  // "h:" plus 64 hex digits, in either case, makes 66 characters.
  if (id.size() != 66 || !id.starts_with("h:")) return false;
  for (const char c : id.substr(2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

struct Outcome {
  // Holds the settled state, whether bounding keeps the tail of the text instead of the head, and
  // the text to bound.
  ToolCardState state = ToolCardState::Completed;
  bool tail = false;
  std::string_view text;
};

// The first matching row of the settling table.
Outcome outcome_of(const ToolCard& card, const ToolResult& result) {
  const auto& process_state = result.process_state;
  // "cancelled" is checked first, so a cancelled result that is also an error still settles as
  // Cancelled.
  if (process_state == "cancelled") return {ToolCardState::Cancelled, false, result.output};
  // Example: exit code 2 with is_error false still fails. A failure keeps the output's tail.
  const bool failed = result.is_error || (result.exit_code.has_value() && *result.exit_code != 0) ||
                      process_state == "timed_out" || process_state == "failed";
  if (failed) return {ToolCardState::Failed, true, result.output};
  // A completed bash card prefers the separate tail view when present and also keeps the tail.
  if (card.name == "bash") {
    return {ToolCardState::Completed, true,
            result.output_tail ? *result.output_tail : result.output};
  }
  return {ToolCardState::Completed, false, result.output};
}

void clear_detail(ToolCard& card) {
  card.detail = std::monostate{};
  card.detail_source.reset();
}

}  // namespace

ToolKind tool_kind(std::string_view name) noexcept {
  if (name == "bash") return ToolKind::Run;
  if (name == "read") return ToolKind::Read;
  if (name == "grep" || name == "find") return ToolKind::Search;
  if (name == "edit") return ToolKind::Edit;
  if (name == "write") return ToolKind::Write;
  if (name == "ls") return ToolKind::List;
  // Any unknown name falls back to Call, whose title also carries the name.
  return ToolKind::Call;
}

std::string display_id(std::string_view call_key) {
  // A key already in "h:" form, or one whose raw id has that form, is shown whole with its prefix.
  // Other raw ids up to 128 characters are shown as they are.
  if (call_key.starts_with("h:")) return std::string(call_key);
  const std::string_view raw = raw_call_id(call_key);
  if (is_hex_digest_key(raw)) return std::string(call_key);
  // Length is counted in characters, not bytes.
  if (display::char_count(raw) <= kMaxShownIdChars) return std::string(raw);
  return sha256_key(raw);
}

std::string bounded_message(std::string_view text) {
  std::string message = normalize_line_endings(text);
  if (message.size() > kMessageMaxBytes) {
    // The cut is placed by floor_char_boundary at or below kMessageMaxBytes.
    message.resize(floor_char_boundary(message, kMessageMaxBytes));
  }
  return message;
}

ToolCard card_from_call(const ToolCallRequest& request, ToolCardState state) {
  ToolCard card;
  card.display_id = display_id(request.call_key);
  card.name = tool_name_label(request.name);
  card.summary = summary_text(request.name, request.arguments);
  card.arguments_available = request.arguments_available;
  card.detail_source = request.detail_source;
  card.state = state;
  return card;
}

ToolCard card_from_result(const ToolResult& result) {
  ToolCallRequest request;
  request.call_key = result.call_key;
  request.name = result.name;
  // No call was seen, so the summary of the default empty arguments must not be shown as data.
  request.arguments_available = false;
  // Starts as pending because apply_result ignores settled cards.
  ToolCard card = card_from_call(request, ToolCardState::Pending);
  apply_result(card, result);
  return card;
}

bool refresh_from_call(ToolCard& card, const ToolCallRequest& request) {
  // A settled card ignores repeats. Otherwise true is returned even when nothing changed.
  if (is_settled(card.state)) return false;
  std::string name = tool_name_label(request.name);
  std::string summary = summary_text(request.name, request.arguments);
  if (name == card.name && summary == card.summary) {
    // An equal source is kept. A differing one becomes an unavailable marker, since the two calls
    // disagree on it.
    if (card.detail_source == request.detail_source) {
      card.detail_source = request.detail_source;
    } else {
      card.detail_source = ToolDetailSource{
          ToolDetailSource::Unavailable{DetailUnavailableReason::ConflictingLifecycleMetadata}};
    }
    card.name = std::move(name);
    card.summary = std::move(summary);
  } else {
    // A changed name or summary settles the card as failed, with the conflict text and no detail.
    card.state = ToolCardState::Failed;
    card.result_text = kConflictingCall;
    clear_detail(card);
  }
  return true;
}

bool apply_result(ToolCard& card, const ToolResult& result) {
  // The first result settles the card; later ones return false.
  if (is_settled(card.state)) return false;
  const Outcome outcome = outcome_of(card, result);
  card.state = outcome.state;

  const std::string text = normalize_line_endings(outcome.text);
  card.output = bounded_text(text, kOutputMaxBytes, kOutputMaxLines, outcome.tail);
  // Counts the whole text: the normalized shown text plus what the tool produced beyond it.
  // Example: output_bytes 5000 and a 1000-byte output normalizing to 980 bytes give 980 + 4000 =
  // 4980.
  card.output.original_bytes =
      saturating_add(text.size(), saturating_sub(result.output_bytes, outcome.text.size()));
  card.output.omitted_bytes = saturating_sub(card.output.original_bytes, card.output.text.size());
  // A tail view starts after the omitted bytes.
  if (outcome.tail) card.output.start_offset = card.output.omitted_bytes;

  const BoundedText preview =
      bounded_text(card.output.text, kPreviewBytes, kPreviewLines, outcome.tail);
  switch (outcome.state) {
    case ToolCardState::Completed:
      card.result_text = has_text(result.summary) ? bounded_message(*result.summary) : preview.text;
      break;
    case ToolCardState::Failed:
      // A failure prefers the process error, then the recovery hint, then the preview.
      if (has_text(result.process_error)) {
        card.result_text = bounded_message(*result.process_error);
      } else if (has_text(result.recovery_hint)) {
        card.result_text = bounded_message(*result.recovery_hint);
      } else {
        card.result_text = preview.text;
      }
      break;
    default:
      card.result_text = preview.text;
      break;
  }
  card.truncated = result.truncated;
  card.retryable = result.retryable;
  card.failure_code =
      result.failure_code ? std::optional(bounded_message(*result.failure_code)) : std::nullopt;

  // A detail is built only when the result's name equals the card's name and the call completed. A
  // completed card with a source but a mismatched name gets the conflict reason instead.
  if (result.name == card.name && outcome.state == ToolCardState::Completed) {
    DetailResultContext context;
    context.previous_content = result.before_text;
    context.summary = result.summary;
    context.output = text;
    context.omitted_bytes = saturating_sub(result.output_bytes, text.size());
    context.omitted_lines = saturating_sub(result.output_lines, line_count(text));
    context.created = result.created;
    context.truncated = result.truncated;
    context.head_cut = result.output_head_cut;
    card.detail = tool_detail::present(card.detail_source.value_or(ToolDetailSource{}), context);
  } else if (outcome.state != ToolCardState::Completed || !card.detail_source) {
    card.detail = std::monostate{};
  } else {
    card.detail = DetailUnavailableReason::ConflictingLifecycleMetadata;
  }

  // A detail replaces the raw output; an unavailable reason is appended to the result text
  // instead.
  if (std::holds_alternative<ToolDetail>(card.detail)) {
    card.output = BoundedText{};
  } else if (const auto* reason = std::get_if<DetailUnavailableReason>(&card.detail)) {
    card.result_text = tool_detail::with_reason(card.result_text, *reason);
  }
  // A settled card keeps no pending source, so retain_pending_detail drops it.
  card.detail_source.reset();
  return true;
}

bool settle_from_history(ToolCard& live, const ToolResult& result, const ToolCard& history,
                         std::optional<ToolDetailSource> source) {
  // Only a pending or cancelled live card takes a history outcome. It is reset to pending so
  // apply_result accepts it.
  if (live.state != ToolCardState::Pending && live.state != ToolCardState::Cancelled) return false;
  live.state = ToolCardState::Pending;
  live.detail_source = std::move(source);
  live.detail = std::monostate{};
  if (history.state != ToolCardState::Denied) return apply_result(live, result);
  // A denied history card's outcome is copied as is rather than rebuilt from the result.
  live.state = ToolCardState::Denied;
  live.result_text = history.result_text;
  live.output = history.output;
  live.truncated = history.truncated;
  live.failure_code = history.failure_code;
  live.retryable = history.retryable;
  live.detail_source.reset();
  return true;
}

std::string card_title(const ToolCard& card) {
  const ToolKind kind = tool_kind(card.name);
  // Indexes kTitles by the enum values, so each ToolKind and each ToolCardState needs a row and a
  // column, in order.
  std::string title(kTitles[static_cast<std::size_t>(kind)][static_cast<std::size_t>(card.state)]);
  // A generic call's title alone would not say which tool ran, so the name follows it.
  if (kind == ToolKind::Call) {
    title += ' ';
    title += card.name;
  }
  return title;
}

std::string title_with_arguments(const ToolCard& card) {
  std::string title = card_title(card);
  // The unavailable marker takes precedence over the summary; either one follows two spaces.
  if (!card.arguments_available) {
    title += "  ";
    title += kArgumentsUnavailable;
  } else if (shows_summary(card)) {
    title += "  ";
    title += card.summary;
  }
  return title;
}

}  // namespace nimb::tui::tool_cards
