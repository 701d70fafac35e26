// The projection of persisted message pages into a transcript of settled entries: the driver, the
// user and assistant messages and the refusal texts.
#include "transcript/history.hpp"

#include <limits>
#include <unordered_set>
#include <utility>

#include "transcript/argument_summary.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/detail_source.hpp"
#include "transcript/json_fields.hpp"

namespace nimb::tui {

using protocol::Json;

namespace {

// An entry id must be a non-empty string of at most this many bytes; add() refuses anything else
// as an invalid entry_id field.
constexpr std::size_t kMaxEntryIdBytes = 4096;
// These bounds apply to a persisted text in bounded_content and to a skill request; a skill name
// is held to kSkillNameMaxBytes and a single line.
constexpr std::uint64_t kContentMaxBytes = 65536;
constexpr std::uint64_t kContentMaxLines = 500;
constexpr std::uint64_t kSkillNameMaxBytes = 128;
// bounded_content and message_text append this on a line of its own whenever a text was cut.
constexpr std::string_view kTruncationMarker = "[content truncated]";
// Shown for an assistant message with empty text and no tool calls, so that the message still
// leaves an entry.
constexpr std::string_view kEmptyAssistantMessage = "(empty assistant message)";

// A required member of one JSON type, or the error for `field`.
std::expected<const Json*, HistoryPageError> required(const Json& object, std::string_view key,
                                                      Json::value_t type, std::uint64_t index,
                                                      std::string_view field) {
  // A missing member and a member of the wrong JSON type give the same error. `field` is the label
  // reported, and it can differ from `key`, such as "skill_invocation.name" for key "name".
  const Json* value = find_member(object, key);
  if (value == nullptr || value->type() != type) {
    return std::unexpected(HistoryPageError::invalid_field(index, field));
  }
  return value;
}

std::expected<std::string_view, HistoryPageError> required_string(const Json& object,
                                                                  std::string_view key,
                                                                  std::uint64_t index,
                                                                  std::string_view field) {
  // The returned view points into `object`'s own string, so it is valid only while that JSON value
  // lives and is unchanged.
  auto value = required(object, key, Json::value_t::string, index, field);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::string_view((*value)->get_ref<const std::string&>());
}

std::expected<bool, HistoryPageError> required_bool(const Json& object, std::string_view key,
                                                    std::uint64_t index, std::string_view field) {
  auto value = required(object, key, Json::value_t::boolean, index, field);
  if (!value) return std::unexpected(std::move(value.error()));
  return (*value)->get<bool>();
}

// One projection run over the messages of one or more pages.
class Projection {
 public:
  // The transcript is owned through `handle_` and edited through the reference `transcript_`. The
  // historical process map is engaged here because finish_history_projection stops with a fatal
  // error when it is absent.
  Projection()
      : handle_(std::make_shared<Transcript>()), transcript_(Transcript::make_mut(handle_)) {
    transcript_.historical_processes().emplace();
  }

  std::expected<void, HistoryPageError> add(const Json& message) {
    // The index is taken before any check and keeps counting across every page of one run, so an
    // error names the message's position in projection order; a failing message ends the run.
    const std::uint64_t index = next_index_++;
    const Json* entry_id = find_member(message, "entry_id");
    if (entry_id == nullptr || !entry_id->is_string() ||
        entry_id->get_ref<const std::string&>().empty() ||
        entry_id->get_ref<const std::string&>().size() > kMaxEntryIdBytes) {
      return std::unexpected(HistoryPageError::invalid_field(index, "entry_id"));
    }
    const std::string& id = entry_id->get_ref<const std::string&>();
    // Ids must be unique across the whole run, not just within one page; this check comes before
    // the role is read.
    if (!seen_.insert(id).second) return std::unexpected(HistoryPageError::repeated_entry(id));
    // This message's new entries are appended from this position on, so assign_history_group below
    // tags only them.
    const std::size_t first_entry = transcript_.entries().size();

    auto role = required_string(message, "role", index, "role");
    if (!role) return std::unexpected(std::move(role.error()));
    std::vector<std::uint64_t> cards;
    std::optional<history::ProjectedToolMessage> tool;
    // A system message passes through with no entries, yet it still gets a history group over an
    // empty range and an id in entry_ids_.
    if (*role == "user") {
      auto text = history::user_text(message, index);
      if (!text) return std::unexpected(std::move(text.error()));
      transcript_.push_user_message(std::move(*text), std::nullopt);
    } else if (*role == "assistant") {
      auto projected = history::project_assistant(transcript_, process_calls_, message, index);
      if (!projected) return std::unexpected(std::move(projected.error()));
      cards = std::move(*projected);
    } else if (*role == "tool") {
      auto projected = history::project_tool_message(transcript_, process_calls_, message, index);
      if (!projected) return std::unexpected(std::move(projected.error()));
      tool = std::move(*projected);
    } else if (*role != "system") {
      return std::unexpected(HistoryPageError::invalid_field(index, "role"));
    }

    transcript_.assign_history_group(first_entry, id);
    // This also reaches a card lying before first_entry, which assign_history_group does not
    // touch; for a card it did tag, add_persisted_entry_id finds the id already last and adds
    // nothing.
    for (const std::uint64_t card : cards) transcript_.add_persisted_entry_id(card, id);
    if (tool) {
      // The tool result may have landed on a card made by an earlier message, so that card also
      // carries this message's id.
      transcript_.add_persisted_entry_id(tool->entry_id, id);
      // content_truncated is read only after the tool message has been applied; if it is missing
      // or not a boolean, the whole run still fails.
      auto truncated = required_bool(message, "content_truncated", index, "content_truncated");
      if (!truncated) return std::unexpected(std::move(truncated.error()));
      transcript_.entry_mut(tool->entry_id).content_truncated = *truncated;
      // A result whose call is not open in this projection waits on its entry until
      // stitch_history, during installation, finds the call on another page.
      if (tool->early_result) {
        transcript_.set_early_result(tool->entry_id, std::move(*tool->early_result));
      }
    }
    // One id per message, system messages included, in projection order.
    entry_ids_.push_back(id);
    return {};
  }

  // Consumes the projection: calls still open are closed with kNoPersistedResult and grouped
  // entries are settled before the transcript is handed out.
  ProjectedHistory finish() && {
    transcript_.finish_history_projection(history::kNoPersistedResult);
    return ProjectedHistory{std::move(entry_ids_), std::move(handle_)};
  }

 private:
  std::shared_ptr<Transcript> handle_;
  Transcript& transcript_;
  std::vector<std::string> entry_ids_;
  std::unordered_set<std::string> seen_;
  history::ProcessCallMap process_calls_;
  std::uint64_t next_index_ = 0;
};

}  // namespace

// Kinds not tied to one message report index 0; RepeatedEntry and MissingExactDetail carry the
// persisted id instead of a field.
HistoryPageError HistoryPageError::too_many_messages() {
  return HistoryPageError{HistoryPageErrorKind::TooManyMessages, 0, {}, {}};
}

HistoryPageError HistoryPageError::incomplete_tool_calls(std::uint64_t index) {
  return HistoryPageError{HistoryPageErrorKind::IncompleteToolCalls, index, {}, {}};
}

HistoryPageError HistoryPageError::invalid_field(std::uint64_t index, std::string_view field) {
  return HistoryPageError{HistoryPageErrorKind::InvalidField, index, field, {}};
}

HistoryPageError HistoryPageError::repeated_entry(std::string entry_id) {
  return HistoryPageError{HistoryPageErrorKind::RepeatedEntry, 0, {}, std::move(entry_id)};
}

HistoryPageError HistoryPageError::missing_exact_detail(std::string entry_id) {
  return HistoryPageError{HistoryPageErrorKind::MissingExactDetail, 0, {}, std::move(entry_id)};
}

// The `field` view must still point at live text when this runs; every field label passed in this
// file is a string literal.
std::string HistoryPageError::fmt() const {
  switch (kind) {
    case HistoryPageErrorKind::TooManyMessages:
      return "history page has more than " + std::to_string(kHistoryPageMessageLimit) + " messages";
    case HistoryPageErrorKind::IncompleteToolCalls:
      return "history message " + std::to_string(message_index) + " has incomplete tool calls";
    case HistoryPageErrorKind::InvalidField:
      return "history message " + std::to_string(message_index) + " has an invalid " +
             std::string(field) + " field";
    case HistoryPageErrorKind::RepeatedEntry:
      return "history page repeats persisted entry " + entry_id;
    case HistoryPageErrorKind::MissingExactDetail:
      return "history exact-detail response did not contain " + entry_id;
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

namespace history {

std::expected<ProjectedHistory, HistoryPageError> project_messages(std::span<const Json> messages) {
  // Only this single-page entry point enforces kHistoryPageMessageLimit; project_page leaves the
  // bound to its caller.
  if (messages.size() > kHistoryPageMessageLimit) {
    return std::unexpected(HistoryPageError::too_many_messages());
  }
  Projection projection;
  for (const Json& message : messages) {
    if (auto added = projection.add(message); !added) return std::unexpected(added.error());
  }
  return std::move(projection).finish();
}

std::expected<ProjectedHistory, HistoryPageError> project_page(
    std::span<const std::span<const Json>> pages) {
  Projection projection;
  // Pages are walked last to first, each page in its own order, with one shared set of seen ids.
  // Example: for pages {A, B} of 3 and 2 messages, B's messages get indexes 0 and 1 and A's get 2
  // to 4.
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    for (const Json& message : *page) {
      if (auto added = projection.add(message); !added) return std::unexpected(added.error());
    }
  }
  return std::move(projection).finish();
}

BoundedContent bounded_content(std::string_view text, bool truncated) {
  const BoundedText bounded =
      tool_cards::bounded_text(text, kContentMaxBytes, kContentMaxLines, false);
  // `cut` reports only this bound. A text that fits but that the backend marked truncated still
  // gets the marker, with cut false.
  const bool cut = bounded.omitted_bytes > 0 || bounded.omitted_lines > 0;
  if (!cut && !truncated) return BoundedContent{bounded.text, false};
  // The marker always stands on a line of its own: when making room takes away the kept text's
  // last line feed, the marker brings its own.
  std::string kept = bounded.text;
  // The marker needs one more byte when the kept text does not end in a line feed.
  const auto marker_size = [&kept] {
    return kTruncationMarker.size() + (!kept.empty() && kept.back() != '\n' ? 1 : 0);
  };
  // Trims one character at a time from the end, on a character boundary, until text plus marker
  // fit. Example: 65536 kept bytes with no final line feed need 20 bytes of room, so trimming goes
  // to 65516 bytes or fewer; if a line feed ends up last, only 19 are needed.
  while (kept.size() + marker_size() > kContentMaxBytes) {
    kept.resize(tool_cards::floor_char_boundary(kept, kept.size() - 1));
  }
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  kept += kTruncationMarker;
  return BoundedContent{std::move(kept), cut};
}

std::expected<std::string, HistoryPageError> message_text(const Json& message,
                                                          std::uint64_t index) {
  // Content is taken whole, without the byte or line bound of bounded_content. A truncated flag
  // only adds the marker on its own line, so empty truncated content becomes the bare marker.
  auto content = required_string(message, "content", index, "content");
  if (!content) return std::unexpected(std::move(content.error()));
  auto truncated = required_bool(message, "content_truncated", index, "content_truncated");
  if (!truncated) return std::unexpected(std::move(truncated.error()));
  std::string text(*content);
  if (*truncated) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += kTruncationMarker;
  }
  return text;
}

std::expected<std::string, HistoryPageError> skill_invocation_text(const Json& invocation,
                                                                   std::uint64_t index) {
  // All four fields are checked before any text is built, in this order, so the first bad one is
  // the one reported.
  auto name = required_string(invocation, "name", index, "skill_invocation.name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto request = required_string(invocation, "request", index, "skill_invocation.request");
  if (!request) return std::unexpected(std::move(request.error()));
  auto request_truncated =
      required_bool(invocation, "request_truncated", index, "skill_invocation.request_truncated");
  if (!request_truncated) return std::unexpected(std::move(request_truncated.error()));
  auto instructions_truncated = required_bool(invocation, "instructions_truncated", index,
                                              "skill_invocation.instructions_truncated");
  if (!instructions_truncated) return std::unexpected(std::move(instructions_truncated.error()));

  // The name keeps at most 128 bytes and one line. The request keeps the content bound and is then
  // folded into one line by collapse_whitespace.
  const BoundedText kept_name = tool_cards::bounded_text(*name, kSkillNameMaxBytes, 1, false);
  const BoundedText kept_request =
      tool_cards::bounded_text(*request, kContentMaxBytes, kContentMaxLines, false);
  const bool request_cut =
      *request_truncated || kept_request.omitted_bytes > 0 || kept_request.omitted_lines > 0;
  const std::string words = tool_cards::collapse_whitespace(kept_request.text);

  // Example: name "review", request "fix" and no flags give "skill /skill:review fix". An empty
  // request leaves no trailing space, and a request cut by the bound or by the backend adds "
  // [request truncated]".
  std::string text = "skill /skill:" + kept_name.text;
  if (!words.empty()) {
    text += ' ';
    text += words;
  }
  if (request_cut) text += " [request truncated]";
  if (*instructions_truncated) text += " [instructions truncated]";
  // A final pass through bounded_content, with no backend flag, marks only a text that itself
  // overruns the bounds.
  return bounded_content(text, false).text;
}

std::expected<std::string, HistoryPageError> user_text(const Json& message, std::uint64_t index) {
  const Json* invocation = find_member(message, "skill_invocation");
  // With a skill invocation present, the message's content and content_truncated are never read.
  if (is_absent_or_null(invocation)) return message_text(message, index);
  if (!invocation->is_object()) {
    return std::unexpected(HistoryPageError::invalid_field(index, "skill_invocation"));
  }
  return skill_invocation_text(*invocation, index);
}

std::expected<std::vector<std::uint64_t>, HistoryPageError> project_assistant(
    Transcript& transcript, ProcessCallMap& process_calls, const Json& message,
    std::uint64_t index) {
  // The text is checked and built before the calls are looked at, so a content error is reported
  // ahead of a tool_calls error.
  auto text = message_text(message, index);
  if (!text) return std::unexpected(std::move(text.error()));
  auto calls = required(message, "tool_calls", Json::value_t::array, index, "tool_calls");
  if (!calls) return std::unexpected(std::move(calls.error()));
  const std::size_t count = (*calls)->size();
  std::uint64_t declared = count;
  // A declared count that is not a non-negative integer falls back to the listed count. Example:
  // three listed calls with a declared count of 5 are refused as incomplete.
  if (const Json* original = find_member(message, "tool_calls_original_count")) {
    declared = non_negative_integer(*original).value_or(count);
  }
  if (is_true_member(message, "tool_calls_truncated") || declared > count) {
    return std::unexpected(HistoryPageError::incomplete_tool_calls(index));
  }

  // Every assistant message of a page is its own turn.
  const auto turn = static_cast<std::int64_t>(
      std::min<std::uint64_t>(index, std::numeric_limits<std::int64_t>::max() - 1) + 1);
  // Empty text with calls makes cards only; empty text with no calls gets the placeholder entry.
  if (!text->empty()) {
    transcript.complete_assistant_message(turn, std::move(*text));
  } else if (count == 0) {
    transcript.complete_assistant_message(turn, std::string(kEmptyAssistantMessage));
  }

  std::vector<std::uint64_t> cards;
  cards.reserve(count);
  // For each call, name, arguments (an object) and call_id are checked in that order. A failure
  // part way leaves earlier cards in a transcript that the failed run never returns.
  for (const Json& call : **calls) {
    auto name = required_string(call, "name", index, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto arguments =
        required(call, "arguments", Json::value_t::object, index, "tool_call.arguments");
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    // Details are marked unavailable when the arguments were truncated or a non-null parse_error
    // is present; the argument summary is still built from the arguments given.
    bool unavailable = is_true_member(call, "arguments_truncated");
    if (!unavailable) unavailable = !is_absent_or_null(find_member(call, "parse_error"));
    auto call_id = required_string(call, "call_id", index, "call_id");
    if (!call_id) return std::unexpected(std::move(call_id.error()));

    ToolCallRequest request;
    request.call_key = tool_cards::call_identity_key(*call_id);
    request.detail_source = unavailable ? ToolDetailSource{ToolDetailSource::Unavailable{
                                              DetailUnavailableReason::MalformedMetadata}}
                                        : tool_detail::from_arguments(*name, **arguments);
    request.arguments = tool_cards::argument_summary(*name, **arguments);
    request.arguments_available = !unavailable;
    request.name = tool_cards::tool_name_label(*name);
    // When the call names a process, its call key is mapped to the process key for the tool
    // message that answers it; a repeated call key replaces the earlier mapping.
    if (auto process = tool_cards::process_call(request.name, request.arguments)) {
      process_calls.insert_or_assign(request.call_key, std::move(process->process_key));
    }
    cards.push_back(transcript.start_historical_tool_call(request));
  }
  return cards;
}

}  // namespace history
}  // namespace nimb::tui
