// Process cards: one card per background process, following it through every poll and
// cancellation, with one retained log of everything the results reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transcript/bounded_text.hpp"
#include "transcript/tool_call.hpp"

namespace nimb::tui {

// Paired states list the poll first; the operation's value picks one of the pair.
enum class ProcessCardState : std::uint8_t {
  PollAwaitingApproval = 0,
  CancellationAwaitingApproval = 1,
  Polling = 2,
  Cancelling = 3,
  Running = 4,
  Completed = 5,
  Failed = 6,
  TimedOut = 7,
  Cancelled = 8,
  PollDenied = 9,
  CancellationDenied = 10,
  PollInterrupted = 11,
  CancellationInterrupted = 12,
  PollFailed = 13,
  CancellationFailed = 14,
  Observed = 15,
};

enum class ProcessOperation : std::uint8_t { Poll = 0, Cancellation = 1 };

// The labelled sections of a log: "stdout:" and "stderr:".
enum class ProcessSection : std::uint8_t { Stdout, Stderr };

struct ProcessCard {
  std::optional<std::uint64_t> last_sequence;    // newest lifecycle sequence applied
  std::optional<std::uint64_t> denied_sequence;  // operation whose approval was last asked
  std::string process_key;
  BoundedText log;  // always the tail, counted against everything ever appended
  std::uint64_t dropped_bytes = 0;
  std::optional<ProcessSection> section;  // the last labelled section, while it is still visible
  std::uint32_t polls = 0;
  std::uint32_t calls = 0;
  bool truncated = false;
  bool denied = false;  // the approval at `denied_sequence` was answered
  ProcessCardState state = ProcessCardState::Observed;

  bool operator==(const ProcessCard&) const = default;
};

namespace tool_cards {

// Completed, failed, timed out and cancelled; every other state leaves the process running.
inline bool is_settled(ProcessCardState state) noexcept {
  return state >= ProcessCardState::Completed && state <= ProcessCardState::Cancelled;
}

// The poll state of a pair moved to the operation's member.
inline ProcessCardState paired_state(ProcessCardState poll_state,
                                     ProcessOperation operation) noexcept {
  return static_cast<ProcessCardState>(static_cast<std::uint8_t>(poll_state) +
                                       static_cast<std::uint8_t>(operation));
}

std::string_view section_label(ProcessSection section) noexcept;

// Forgets which operation was last applied and which approval was asked: a card from persisted
// history with no call left open orders after anything new.
inline void clear_approval_record(ProcessCard& card) noexcept {
  card.last_sequence.reset();
  card.denied_sequence.reset();
  card.denied = false;
}

// The state's title, the process id, and the counts of calls and polls.
std::string process_title(const ProcessCard& card);

// The text appended to the log on a line of its own, the log bounded to its tail.
void append_process_text(ProcessCard& card, std::string_view text);

// The text without its trailing line feeds as lines of no section.
void append_process_lines(ProcessCard& card, std::string_view text);

// The text in the labelled section, the label written again when the section is not the open one.
void append_process_section(ProcessCard& card, ProcessSection section, std::string_view text);

// False when the operation's approval was already answered or a newer event was applied.
bool deny_process_call(ProcessCard& card, ProcessOperation operation,
                       std::optional<std::string_view> reason, std::uint64_t sequence);

// The result's texts always reach the log; the state moves only for a result that is not older
// than the last event applied. Always true.
bool apply_process_result(ProcessCard& card, ProcessOperation operation, const ToolResult& result,
                          std::uint64_t sequence);

// `earlier` becomes the two cards joined; returns how far the later card's sequences moved.
std::uint64_t merge_process_cards(ProcessCard& earlier, const ProcessCard& later);

// The history card put in front of the live one, which keeps its approval record; returns how far
// the live card's sequences moved.
std::uint64_t prepend_process_history(ProcessCard& live, const ProcessCard& history);

std::string_view unidentified_process_text() noexcept;

}  // namespace tool_cards
}  // namespace nimb::tui
