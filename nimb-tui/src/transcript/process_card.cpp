// Process cards: titles, the log and its sections, denials, results and the joining of a persisted
// card with a live one.
#include "transcript/process_card.hpp"

#include <array>
#include <cstddef>
#include <limits>

#include "nimb/protocol/fatal.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/tool_card.hpp"

namespace nimb::tui::tool_cards {

namespace {

// A title shows at most 64 characters of the process id, after its whitespace is collapsed.
constexpr std::size_t kShownProcessIdChars = 64;

// Indexed by the numeric value of ProcessCardState in process_title, so the order of these 16
// titles must follow that enum.
constexpr std::array<std::string_view, 16> kProcessTitles{
    "Process poll awaiting approval",
    "Process cancellation awaiting approval",
    "Polling process",
    "Cancelling process",
    "Running process",
    "Process completed",
    "Process failed",
    "Process timed out",
    "Process cancelled",
    "Process poll denied",
    "Process cancellation denied",
    "Process poll interrupted",
    "Process cancellation interrupted",
    "Process poll failed",
    "Process cancellation failed",
    "Observed process",
};

// Clamps rather than wraps: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF.
std::uint32_t saturating_add32(std::uint32_t a, std::uint32_t b) noexcept {
  return b > std::numeric_limits<std::uint32_t>::max() - a
             ? std::numeric_limits<std::uint32_t>::max()
             : a + b;
}

// The normalized text without its trailing line feeds; a text of only line feeds is one LF.
std::string trimmed_lines(std::string_view text) {
  // For example, "a\r\nb\n\n" becomes "a\nb".
  std::string lines = normalize_line_endings(text);
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  // Text made only of line feeds, such as "\n\n", still yields one LF, so non-empty input always
  // appends something.
  if (lines.empty()) return "\n";
  return lines;
}

// Scans each line of the text, ignoring one trailing CR, for an exact match with the given line.
bool has_line(std::string_view text, std::string_view line) noexcept {
  std::size_t start = 0;
  // The <= bound makes the empty line after a trailing LF count as a line too.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view current = text.substr(start, end - start);
    if (current.ends_with('\r')) current.remove_suffix(1);
    if (current == line) return true;
    if (end == text.size()) break;
    start = end + 1;
  }
  return false;
}

// A section is remembered only while its label line is still in the log; bounding may have cut it
// from the front.
std::optional<ProcessSection> visible_section(std::string_view log,
                                              std::optional<ProcessSection> section) {
  if (section && has_line(log, section_label(*section))) return section;
  return std::nullopt;
}

}  // namespace

std::string_view section_label(ProcessSection section) noexcept {
  return section == ProcessSection::Stdout ? "stdout:" : "stderr:";
}

std::string process_title(const ProcessCard& card) {
  // Produces, for example, "Process completed  p1 · 1 call · 2 polls", with singular words only
  // for a count of exactly 1.
  std::string title(kProcessTitles[static_cast<std::size_t>(card.state)]);
  title += "  ";
  title += truncate_chars(collapse_whitespace(raw_call_id(card.process_key)), kShownProcessIdChars);
  title += " · ";
  title += std::to_string(card.calls);
  title += card.calls == 1 ? " call" : " calls";
  title += " · ";
  title += std::to_string(card.polls);
  title += card.polls == 1 ? " poll" : " polls";
  return title;
}

void append_process_text(ProcessCard& card, std::string_view text) {
  std::string joined;
  if (!card.log.text.empty()) {
    joined.reserve(card.log.text.size() + 1 + text.size());
    joined = card.log.text;
    joined += '\n';
  }
  joined += text;
  // bounded_text sees only the retained window, so the counts that earlier bounding dropped are
  // added back. This lets the log's counters cover all text ever appended.
  const std::uint64_t dropped_bytes = card.log.start_offset;
  const std::uint64_t dropped_lines = card.log.omitted_lines;
  BoundedText bounded = bounded_text(joined, kOutputMaxBytes, kOutputMaxLines, true);
  bounded.start_offset = saturating_add(dropped_bytes, bounded.start_offset);
  bounded.original_bytes = saturating_add(dropped_bytes, bounded.original_bytes);
  bounded.original_lines = saturating_add(dropped_lines, bounded.original_lines);
  // Omitted bytes are kept equal to the cumulative start offset, so both count the same bytes cut
  // from the front.
  bounded.omitted_bytes = bounded.start_offset;
  bounded.omitted_lines = saturating_add(dropped_lines, bounded.omitted_lines);
  card.log = std::move(bounded);
}

void append_process_lines(ProcessCard& card, std::string_view text) {
  if (text.empty()) return;
  append_process_text(card, trimmed_lines(text));
  // A plain line ends any open section, so the next section append writes its label again.
  card.section.reset();
}

void append_process_section(ProcessCard& card, ProcessSection section, std::string_view text) {
  if (text.empty()) return;
  const std::string lines = trimmed_lines(text);
  // Consecutive output from the same stream continues under the existing label instead of
  // repeating it.
  if (card.section == section) {
    append_process_text(card, lines);
  } else {
    std::string labelled(section_label(section));
    labelled += '\n';
    labelled += lines;
    append_process_text(card, labelled);
  }
  card.section = visible_section(card.log.text, section);
}

bool deny_process_call(ProcessCard& card, ProcessOperation operation,
                       std::optional<std::string_view> reason, std::uint64_t sequence) {
  // A repeat of the same denial, or a sequence older than the last one seen, leaves the card as it
  // is and returns false.
  if (card.denied && card.denied_sequence == sequence) return false;
  if (card.last_sequence && *card.last_sequence > sequence) return false;
  card.last_sequence = sequence;
  card.denied_sequence = sequence;
  card.denied = true;
  if (reason && !reason->empty()) append_process_lines(card, bounded_message(*reason));
  card.state = paired_state(ProcessCardState::PollDenied, operation);
  return true;
}

bool apply_process_result(ProcessCard& card, ProcessOperation operation, const ToolResult& result,
                          std::uint64_t sequence) {
  // A stale result still adds its output and dropped counts, but it changes neither last_sequence
  // nor the state.
  const bool stale = card.last_sequence && *card.last_sequence > sequence;
  if (!stale) card.last_sequence = sequence;

  if (has_text(result.stdout_text)) {
    append_process_section(card, ProcessSection::Stdout, *result.stdout_text);
  }
  if (has_text(result.stderr_text)) {
    append_process_section(card, ProcessSection::Stderr, *result.stderr_text);
  }
  bool output_appended = false;
  // output_tail, when present, is used in place of the full output.
  const std::string& output = result.output_tail ? *result.output_tail : result.output;
  // Raw output is appended only when the result parsed into no streams, no process state and no
  // error, that is, when it was not a process report.
  if (has_text(result.process_error)) {
    append_process_lines(card, bounded_message(*result.process_error));
  } else if (!has_text(result.stdout_text) && !has_text(result.stderr_text) &&
             !result.process_state && !output.empty()) {
    append_process_lines(card, output);
    output_appended = true;
  }
  if (has_text(result.recovery_hint)) {
    append_process_lines(card, "Recovery: " + bounded_message(*result.recovery_hint));
  }

  if (result.truncated || result.stdout_truncated || result.stderr_truncated) card.truncated = true;
  // Bytes lost are the explicit drop counts plus each declared size beyond its kept text. For
  // example, stdout_bytes 1000 with 600 bytes kept adds 400.
  std::uint64_t dropped = saturating_add(result.stdout_dropped_bytes, result.stderr_dropped_bytes);
  dropped = saturating_add(
      dropped, saturating_sub(result.stdout_bytes, result.stdout_text.value_or("").size()));
  dropped = saturating_add(
      dropped, saturating_sub(result.stderr_bytes, result.stderr_text.value_or("").size()));
  // The output size gap counts only when that output was actually appended.
  if (output_appended) {
    dropped = saturating_add(dropped, saturating_sub(result.output_bytes, output.size()));
  }
  card.dropped_bytes = saturating_add(card.dropped_bytes, dropped);
  if (stale) return true;

  const auto& state = result.process_state;
  // "completed" with a nonzero exit code or is_error becomes Failed rather than Completed.
  const bool exit_failed = result.exit_code.has_value() && *result.exit_code != 0;
  if (state == "running") {
    card.state = ProcessCardState::Running;
  } else if (state == "completed") {
    card.state =
        !result.is_error && !exit_failed ? ProcessCardState::Completed : ProcessCardState::Failed;
  } else if (state == "failed") {
    card.state = ProcessCardState::Failed;
  } else if (state == "timed_out") {
    card.state = ProcessCardState::TimedOut;
  } else if (state == "cancelled") {
    card.state = ProcessCardState::Cancelled;
  } else if (result.is_error || exit_failed) {
    card.state = paired_state(ProcessCardState::PollFailed, operation);
  } else {
    card.state = ProcessCardState::Observed;
  }
  return true;
}

std::uint64_t merge_process_cards(ProcessCard& earlier, const ProcessCard& later) {
  const std::string& first = earlier.log.text;
  const std::string& second = later.log.text;
  const bool both = !first.empty() && !second.empty();
  std::string joined = first;
  if (both) joined += '\n';
  joined += second;
  // Totals come from each card's original counts rather than the kept text. For example, 100 and
  // 50 original bytes with both logs non-empty give 151, counting the joining LF.
  const std::uint64_t total_bytes = saturating_add(
      saturating_add(earlier.log.original_bytes, later.log.original_bytes), both ? 1 : 0);
  // The joining LF adds a line only when the first text already ends in LF.
  const std::uint64_t total_lines =
      saturating_add(saturating_add(earlier.log.original_lines, later.log.original_lines),
                     both && first.ends_with('\n') ? 1 : 0);
  const BoundedText bounded = bounded_text(joined, kOutputMaxBytes, kOutputMaxLines, true);
  const std::uint64_t kept_lines = saturating_sub(bounded.original_lines, bounded.omitted_lines);
  // The later card's section applies unless its log is empty, in which case the earlier section
  // still ends the log.
  const std::optional<ProcessSection> last_section =
      second.empty() ? earlier.section : later.section;

  BoundedText log;
  log.text = bounded.text;
  log.original_bytes = total_bytes;
  log.original_lines = total_lines;
  // The omitted counts are whatever the totals hold beyond what the re-bounded text kept.
  log.omitted_bytes = saturating_sub(total_bytes, log.text.size());
  log.omitted_lines = saturating_sub(total_lines, kept_lines);
  log.start_offset = log.omitted_bytes;
  earlier.log = std::move(log);
  earlier.section = visible_section(earlier.log.text, last_section);

  // Shifts the later card's sequences above all of the earlier card's. With earlier last 4 and
  // later last 2, the merged last is 7 and 5 is returned.
  const std::uint64_t shift = earlier.last_sequence ? saturating_add(*earlier.last_sequence, 1) : 0;
  earlier.state = later.state;
  earlier.calls = saturating_add32(earlier.calls, later.calls);
  earlier.polls = saturating_add32(earlier.polls, later.polls);
  earlier.truncated = earlier.truncated || later.truncated;
  earlier.dropped_bytes = saturating_add(earlier.dropped_bytes, later.dropped_bytes);
  earlier.last_sequence = later.last_sequence
                              ? std::optional(saturating_add(*later.last_sequence, shift))
                              : std::nullopt;
  // Denial state is cleared here; prepend_process_history restores the live card's denial
  // afterwards.
  earlier.denied_sequence.reset();
  earlier.denied = false;
  return shift;
}

// The history card is the base and the live card is merged after it. The live card's denial
// sequence moves by the same shift, and overflowing uint64 is fatal.
std::uint64_t prepend_process_history(ProcessCard& live, const ProcessCard& history) {
  ProcessCard merged = history;
  const std::uint64_t shift = merge_process_cards(merged, live);
  if (live.denied_sequence) {
    if (*live.denied_sequence > std::numeric_limits<std::uint64_t>::max() - shift) {
      protocol::fatal("tool lifecycle sequence exhausted");
    }
    merged.denied_sequence = *live.denied_sequence + shift;
  }
  merged.denied = live.denied;
  // The live card is replaced whole by the merged one, and the shift applied to its sequences is
  // returned.
  live = std::move(merged);
  return shift;
}

std::string_view unidentified_process_text() noexcept {
  return "tool result did not identify its process";
}

}  // namespace nimb::tui::tool_cards
