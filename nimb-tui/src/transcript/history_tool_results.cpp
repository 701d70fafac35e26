// Tool messages of persisted history: the result record they carry, its pairing with the call the
// projection opened, the process reports of bash polls and cancellations, and the exact-detail
// reply.
#include <charconv>
#include <limits>
#include <utility>

#include "transcript/argument_summary.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/history.hpp"
#include "transcript/json_fields.hpp"

namespace nimb::tui::history {

using protocol::Json;

namespace {

// A before_text is kept only when it fits within 65536 bytes and 500 lines. Past either limit it
// is dropped whole rather than cut, and the result is then marked truncated.
constexpr std::uint64_t kBeforeTextMaxBytes = 65536;
constexpr std::uint64_t kBeforeTextMaxLines = 500;
// A summary over 512 bytes or 8 lines is cut to fit rather than dropped, and cutting it does not
// mark the result truncated.
constexpr std::uint64_t kSummaryMaxBytes = 512;
constexpr std::uint64_t kSummaryMaxLines = 8;
// Key given to a result whose message carries no tool_call_id. The message index is appended, so
// each such result gets its own key; index 7 gives "s:history-result-boundary-7".
constexpr std::string_view kBoundaryKeyPrefix = "s:history-result-boundary-";

// A null object, meaning the tool_result metadata is absent or not an object, reads as false for
// every key.
bool is_true(const Json* object, std::string_view key) {
  return object != nullptr && is_true_member(*object, key);
}

// A member that may be absent or null, else must be a string.
std::expected<std::optional<std::string_view>, HistoryPageError> optional_string(
    const Json* object, std::string_view key, std::uint64_t index, std::string_view field) {
  // With no metadata object, every metadata member reads as absent rather than as an error.
  if (object == nullptr) return std::nullopt;
  const Json* value = find_member(*object, key);
  if (is_absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(HistoryPageError::invalid_field(index, field));
  return std::string_view(value->get_ref<const std::string&>());
}

// An integer in the signed 64-bit range; a number read with a fraction or exponent never counts.
std::optional<std::int64_t> signed_integer(const Json& value) {
  // An unsigned value above INT64_MAX, such as 9223372036854775808, is rejected. A floating value
  // such as 1.0 passes neither check and yields nothing.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A decimal integer written exactly as the value writes itself: an optional minus, no plus, no
// leading zeros.
std::optional<std::int64_t> canonical_decimal(std::string_view text) {
  std::int64_t value = 0;
  // from_chars rejects a leading plus and values out of range. The end check rejects trailing
  // text, so "5 " fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // The round trip rejects forms from_chars accepts: "007" parses to 7 but prints as "7", and "-0"
  // prints as "0".
  if (std::to_string(value) != text) return std::nullopt;
  return value;
}

}  // namespace

// Checks the fields in a fixed order and stops at the first bad one, returning invalid_field with
// this message index. Absent optional members fall back to defaults, but members of the wrong type
// are errors.
std::expected<ToolResult, HistoryPageError> read_tool_result(const Json& message,
                                                             std::uint64_t index) {
  // An absent or null tool_name becomes "unknown"; any non-string value is an error.
  std::string_view tool_name = "unknown";
  const Json* name_value = find_member(message, "tool_name");
  if (!is_absent_or_null(name_value)) {
    if (!name_value->is_string()) {
      return std::unexpected(HistoryPageError::invalid_field(index, "tool_name"));
    }
    tool_name = name_value->get_ref<const std::string&>();
  }

  const Json* metadata = find_member(message, "tool_result");
  // Unlike the top-level fields, a tool_result that is not an object is quietly treated as absent.
  if (metadata != nullptr && !metadata->is_object()) metadata = nullptr;
  const std::optional<std::string_view> status =
      metadata != nullptr ? string_member(*metadata, "status") : std::nullopt;

  bool is_error = false;
  const Json* error_value = find_member(message, "is_error");
  if (!is_absent_or_null(error_value)) {
    if (!error_value->is_boolean()) {
      return std::unexpected(HistoryPageError::invalid_field(index, "is_error"));
    }
    is_error = error_value->get<bool>();
  }
  // A status of "error" or "denied" forces is_error to true, even when is_error is explicitly
  // false; the status can never clear the flag.
  is_error = is_error || status == "error" || status == "denied";

  const Json* content = find_member(message, "content");
  // content and content_truncated are the only required members; absence, null or a wrong type is
  // an error.
  if (content == nullptr || !content->is_string()) {
    return std::unexpected(HistoryPageError::invalid_field(index, "content"));
  }
  const Json* content_truncated = find_member(message, "content_truncated");
  if (content_truncated == nullptr || !content_truncated->is_boolean()) {
    return std::unexpected(HistoryPageError::invalid_field(index, "content_truncated"));
  }
  BoundedContent output =
      bounded_content(content->get_ref<const std::string&>(), content_truncated->get<bool>());

  ToolResult result;
  bool before_text_dropped = false;
  auto before_text = optional_string(metadata, "before_text", index, "tool_result.before_text");
  if (!before_text) return std::unexpected(std::move(before_text.error()));
  if (*before_text) {
    const BoundedText kept =
        tool_cards::bounded_text(**before_text, kBeforeTextMaxBytes, kBeforeTextMaxLines, false);
    // Any omission at all discards the whole before_text. The flag is folded into truncated below.
    before_text_dropped = kept.omitted_bytes > 0 || kept.omitted_lines > 0;
    if (!before_text_dropped) result.before_text = std::string(**before_text);
  }
  auto summary = optional_string(metadata, "summary", index, "tool_result.summary");
  if (!summary) return std::unexpected(std::move(summary.error()));
  if (*summary) {
    result.summary =
        tool_cards::bounded_text(**summary, kSummaryMaxBytes, kSummaryMaxLines, false).text;
  }
  if (metadata != nullptr) {
    const Json* exit_code = find_member(*metadata, "exit_code");
    if (!is_absent_or_null(exit_code)) {
      // Must be an integer within the int64 range. A fractional value or 2^63 is an invalid field,
      // not an absent one.
      result.exit_code = signed_integer(*exit_code);
      if (!result.exit_code) {
        return std::unexpected(HistoryPageError::invalid_field(index, "tool_result.exit_code"));
      }
    }
  }

  const Json* call_id = find_member(message, "tool_call_id");
  if (is_absent_or_null(call_id)) {
    result.call_key = std::string(kBoundaryKeyPrefix) + std::to_string(index);
  } else if (call_id->is_string()) {
    // A string id, including an empty one, goes through call_identity_key; only absence or null
    // falls back to the synthetic boundary key.
    result.call_key = tool_cards::call_identity_key(call_id->get_ref<const std::string&>());
  } else {
    return std::unexpected(HistoryPageError::invalid_field(index, "tool_call_id"));
  }

  result.name = tool_cards::tool_name_label(tool_name);
  const Json* original_bytes = find_member(message, "content_original_bytes");
  // A non-negative integer content_original_bytes is taken as given. Any other value falls back to
  // the size of the kept text instead of failing.
  result.output_bytes = original_bytes != nullptr
                            ? non_negative_integer(*original_bytes).value_or(output.text.size())
                            : output.text.size();
  result.output_lines = tool_cards::line_count(output.text);
  result.output_has_exit_status = is_true(metadata, "output_has_exit_status");
  result.created = is_true(metadata, "created");
  // Four sources can set truncated: the metadata flag, the message flag, cutting by
  // bounded_content, or a dropped before_text.
  result.truncated = is_true(metadata, "truncated") || content_truncated->get<bool>() ||
                     output.cut || before_text_dropped;
  // Only "cancelled" sets a process state at this stage; parse_process_text may later clear or
  // replace it.
  if (status == "cancelled") result.process_state = "cancelled";
  result.is_error = is_error;
  result.output = std::move(output.text);
  return result;
}

std::expected<ProjectedToolMessage, HistoryPageError> project_tool_message(
    Transcript& transcript, ProcessCallMap& process_calls, const Json& message,
    std::uint64_t index) {
  auto read = read_tool_result(message, index);
  if (!read) return std::unexpected(std::move(read.error()));
  ToolResult result = std::move(*read);

  // The call counts as open only if it has a binding still in the Open state. A closed or missing
  // binding means the result arrives without a live call card.
  const auto binding = transcript.call_bindings().find(result.call_key);
  const bool open =
      binding != transcript.call_bindings().end() && binding->second.state == BindingState::Open;

  // Cleared first so that only a matching process_calls entry can give the result a process id.
  result.process_id.reset();
  // The entry is consumed, so a later result with the same key gets no process id.
  if (const auto process = process_calls.find(result.call_key); process != process_calls.end()) {
    result.process_id = std::move(process->second);
    process_calls.erase(process);
  }
  // Process reports are parsed only for results paired with a recorded process call.
  if (result.process_id) parse_process_text(result, *result.process_id);

  const Json* metadata = find_member(message, "tool_result");
  // The status is read again from the raw message because ToolResult keeps only the folded
  // is_error flag, which cannot tell a denial from an error.
  if (metadata != nullptr && string_member(*metadata, "status") == "denied") {
    // With no open call, a historical call without arguments is started so that the denial has a
    // card to resolve.
    if (!open) {
      ToolCallRequest request;
      request.call_key = result.call_key;
      request.name = result.name;
      request.detail_source = ToolDetailSource{ToolDetailSource::None{}};
      request.arguments_available = false;
      transcript.start_historical_tool_call(request);
    }
    transcript.resolve_tool_approval(result.call_key, false, "denied");
  }

  ProjectedToolMessage projected;
  // The caller gets its own copy of the result only when no open call was there to receive it.
  if (!open) projected.early_result = result;
  projected.entry_id = transcript.apply_tool_result(result);
  return projected;
}

void parse_process_text(ToolResult& result, std::string_view process_key) {
  // A "cancelled" state taken from the status survives only if the output equals
  // kInterruptedOutput. Otherwise it is cleared, and the first line may set it again.
  if (result.process_state == "cancelled" && result.output != kInterruptedOutput) {
    result.process_state.reset();
  }
  // CRLF is normalized first so that splitting lines and matching the stream headers only has to
  // deal with LF.
  const std::string text = tool_cards::normalize_line_endings(result.output);
  const std::size_t first_break = text.find('\n');
  const std::string_view first_line = std::string_view(text).substr(0, first_break);
  const std::string_view rest = first_break == std::string::npos
                                    ? std::string_view{}
                                    : std::string_view(text).substr(first_break + 1);

  const std::string prefix = "Process " + std::string(tool_cards::raw_call_id(process_key));
  // A first line not naming this process leaves the result as it is, apart from the reset above.
  if (!first_line.starts_with(prefix)) return;
  const std::string_view outcome = first_line.substr(prefix.size());

  std::string_view state;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> error;
  constexpr std::string_view kCompleted = " completed with exit code ";
  constexpr std::string_view kFailedWith = " failed: ";
  // For example, "Process p1 completed with exit code 3" gives state "completed" and exit code 3.
  // An unknown outcome abandons the parse with nothing changed.
  if (outcome == " is still running") {
    state = "running";
  } else if (outcome.starts_with(kCompleted)) {
    // A non-canonical code such as "03" abandons the whole parse.
    exit_code = canonical_decimal(outcome.substr(kCompleted.size()));
    if (!exit_code) return;
    state = "completed";
  } else if (outcome == " timed out") {
    state = "timed_out";
  } else if (outcome == " cancelled") {
    state = "cancelled";
  } else if (outcome == " failed") {
    state = "failed";
  } else if (outcome.starts_with(kFailedWith)) {
    state = "failed";
    error = std::string(outcome.substr(kFailedWith.size()));
  } else {
    return;
  }

  constexpr std::string_view kStdout = "stdout:\n";
  constexpr std::string_view kStderr = "stderr:\n";
  constexpr std::string_view kStderrAfterStdout = "\nstderr:\n";
  std::optional<std::string> out;
  std::optional<std::string> err;
  // The remaining text must be "stdout:\n…", optionally followed by "\nstderr:\n…", or
  // "stderr:\n…" alone, or nothing. For "stdout:\na\nstderr:\nb", out is "a" and err is "b"; any
  // other shape abandons the parse.
  if (rest.starts_with(kStdout)) {
    const std::string_view streams = rest.substr(kStdout.size());
    const std::size_t split = streams.find(kStderrAfterStdout);
    out = std::string(streams.substr(0, split));
    if (split != std::string_view::npos) {
      err = std::string(streams.substr(split + kStderrAfterStdout.size()));
    }
  } else if (rest.starts_with(kStderr)) {
    err = std::string(rest.substr(kStderr.size()));
  } else if (!rest.empty()) {
    return;
  }

  // Reached only after the whole text has matched, so the fields change together or not at all. An
  // absent exit code leaves the earlier one in place.
  result.process_state = std::string(state);
  if (exit_code) result.exit_code = exit_code;
  result.process_error = std::move(error);
  result.stdout_bytes = out ? out->size() : 0;
  result.stderr_bytes = err ? err->size() : 0;
  result.stdout_text = std::move(out);
  result.stderr_text = std::move(err);
}

std::expected<ToolResult, HistoryPageError> exact_tool_result(std::span<const Json> messages,
                                                              std::string_view expected_entry_id) {
  const auto missing = [&] {
    return std::unexpected(HistoryPageError::missing_exact_detail(std::string(expected_entry_id)));
  };
  // Zero or several messages count as missing detail, not as a malformed page.
  if (messages.size() != 1) return missing();
  const Json& message = messages.front();
  const std::optional<std::string_view> entry_id = string_member(message, "entry_id");
  // The index is 0 because the reply holds a single message.
  if (!entry_id) return std::unexpected(HistoryPageError::invalid_field(0, "entry_id"));
  // A valid but different entry id, or a role other than tool, reports missing detail rather than
  // an invalid field.
  if (*entry_id != expected_entry_id) return missing();
  const std::optional<std::string_view> role = string_member(message, "role");
  if (!role) return std::unexpected(HistoryPageError::invalid_field(0, "role"));
  if (*role != "tool") return missing();
  return read_tool_result(message, 0);
}

}  // namespace nimb::tui::history
