// Process cards: titles, log sections and the bounded tail with its growing counts, denials, the
// result state table, stale results, dropped bytes, and the joining of a history card with a live
// one.
#include "transcript/process_card.hpp"

#include <gtest/gtest.h>

#include <string>

#include "transcript/call_identity.hpp"

namespace nimb::tui::tool_cards {
namespace {

// Builds an empty card whose process_key comes from call_identity_key, so ids here are keyed the
// same way as real calls; the Titles test expects "  job\t 7 " to appear as "job 7".
ProcessCard card_for(std::string_view id) {
  ProcessCard card;
  card.process_key = call_identity_key(id);
  return card;
}

// Makes a running result whose byte counts equal the text sizes, so, as WhatAResultAppends shows,
// none of its bytes count as dropped. The sizes are read before the moves because a moved-from
// string's size is unspecified.
ToolResult stream_result(std::optional<std::string> out, std::optional<std::string> err) {
  ToolResult result;
  result.process_state = "running";
  if (out) result.stdout_bytes = out->size();
  if (err) result.stderr_bytes = err->size();
  result.stdout_text = std::move(out);
  result.stderr_text = std::move(err);
  return result;
}

TEST(ProcessCardTest, Titles) {
  // Indexed by the numeric value of ProcessCardState, so this list must follow the enum's
  // declaration order; the loop casts each index straight to a state.
  const char* titles[] = {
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
  ProcessCard card = card_for("  job\t 7 ");
  card.calls = 1;
  card.polls = 1;
  for (std::size_t state = 0; state < std::size(titles); ++state) {
    card.state = static_cast<ProcessCardState>(state);
    // Each title is the state's label, two spaces, the id with its whitespace collapsed, then the
    // call and poll counts after middle dots, singular at one.
    EXPECT_EQ(process_title(card), std::string(titles[state]) + "  job 7 · 1 call · 1 poll");
  }
  // Any count other than one, zero included, takes the plural noun.
  card.calls = 2;
  card.polls = 0;
  EXPECT_EQ(process_title(card), "Observed process  job 7 · 2 calls · 0 polls");
  // An 80-character id is cut to 63 characters followed by an ellipsis.
  ProcessCard long_id = card_for(std::string(80, 'p'));
  EXPECT_EQ(process_title(long_id),
            "Observed process  " + std::string(63, 'p') + "… · 0 calls · 0 polls");
}

TEST(ProcessCardTest, Sections) {
  ProcessCard card = card_for("p");
  // Each chunk loses its trailing newline, and "two\r\n\n" also loses its carriage return and
  // blank line; consecutive stdout chunks share one "stdout:" header and are joined by a newline.
  apply_process_result(card, ProcessOperation::Poll, stream_result("one\n", std::nullopt), 0);
  apply_process_result(card, ProcessOperation::Poll, stream_result("two\r\n\n", std::nullopt), 1);
  EXPECT_EQ(card.log.text, "stdout:\none\ntwo");
  EXPECT_EQ(card.section, ProcessSection::Stdout);
  // Switching to stderr adds a "stderr:" header, and going back to stdout adds a fresh "stdout:"
  // header rather than reusing the first one.
  apply_process_result(card, ProcessOperation::Poll, stream_result(std::nullopt, "bad"), 2);
  apply_process_result(card, ProcessOperation::Poll, stream_result("three", std::nullopt), 3);
  EXPECT_EQ(card.log.text, "stdout:\none\ntwo\nstderr:\nbad\nstdout:\nthree");
  // Plain lines end the current section, so the next stream chunk would print its header again;
  // "\n\n" adds a joining newline plus what is left after its trailing newline is dropped.
  append_process_lines(card, "\n\n");
  EXPECT_EQ(card.log.text, "stdout:\none\ntwo\nstderr:\nbad\nstdout:\nthree\n\n");
  EXPECT_EQ(card.section, std::nullopt);
  // Empty input appends nothing, not even a joining newline.
  append_process_lines(card, "");
  EXPECT_EQ(card.log.text, "stdout:\none\ntwo\nstderr:\nbad\nstdout:\nthree\n\n");
}

TEST(ProcessCardTest, LogKeepsTheTailWithGrowingCounts) {
  ProcessCard card = card_for("p");
  std::uint64_t appended_bytes = 0;
  // Three batches of 300 short lines push the log past the tail the card keeps.
  for (int batch = 0; batch < 3; ++batch) {
    std::string lines;
    for (int i = 0; i < 300; ++i)
      lines += "b" + std::to_string(batch) + " " + std::to_string(i) + "\n";
    append_process_lines(card, lines);
    // Each batch loses its final newline, and every batch after the first gains one joining
    // newline: batch 0 adds lines.size() - 1 bytes and later batches add lines.size().
    appended_bytes += lines.size() - 1 + (batch > 0 ? 1 : 0);
  }
  EXPECT_EQ(card.log.original_lines, 900u);
  // 900 lines with 400 omitted leaves a 500-line tail. All 300 lines of batch 0 are gone, as are
  // b1 0 to b1 99, so the text starts at "b1 100".
  EXPECT_EQ(card.log.omitted_lines, 400u);
  EXPECT_EQ(card.log.original_bytes, appended_bytes);
  // start_offset is where the kept text begins within everything ever appended, and it equals the
  // omitted byte count.
  EXPECT_EQ(card.log.start_offset, appended_bytes - card.log.text.size());
  EXPECT_EQ(card.log.omitted_bytes, card.log.start_offset);
  EXPECT_TRUE(card.log.text.starts_with("b1 100\n"));
  EXPECT_TRUE(card.log.text.ends_with("b2 299"));
}

TEST(ProcessCardTest, ResultStates) {
  struct Row {
    ProcessOperation operation;
    std::optional<std::string> state;
    bool is_error;
    std::optional<std::int64_t> exit_code;
    ProcessCardState expected;
  };
  // A reported "running" wins over is_error and any exit code. "completed" becomes Failed on a
  // nonzero exit or an error flag, and a "cancelled" reply stays Cancelled despite is_error. With
  // no state, an error or a nonzero exit gives the operation's failure state. No state at all, or
  // an unknown one such as "paused", gives Observed.
  const Row rows[] = {
      {ProcessOperation::Poll, "running", true, 1, ProcessCardState::Running},
      {ProcessOperation::Poll, "completed", false, 0, ProcessCardState::Completed},
      {ProcessOperation::Poll, "completed", false, 2, ProcessCardState::Failed},
      {ProcessOperation::Poll, "completed", true, std::nullopt, ProcessCardState::Failed},
      {ProcessOperation::Poll, "failed", false, std::nullopt, ProcessCardState::Failed},
      {ProcessOperation::Poll, "timed_out", false, std::nullopt, ProcessCardState::TimedOut},
      {ProcessOperation::Cancellation, "cancelled", true, 1, ProcessCardState::Cancelled},
      {ProcessOperation::Cancellation, std::nullopt, true, std::nullopt,
       ProcessCardState::CancellationFailed},
      {ProcessOperation::Poll, std::nullopt, false, 3, ProcessCardState::PollFailed},
      {ProcessOperation::Poll, std::nullopt, false, std::nullopt, ProcessCardState::Observed},
      {ProcessOperation::Poll, "paused", false, std::nullopt, ProcessCardState::Observed},
  };
  for (const Row& row : rows) {
    ProcessCard card = card_for("p");
    ToolResult result;
    result.process_state = row.state;
    result.is_error = row.is_error;
    result.exit_code = row.exit_code;
    EXPECT_TRUE(apply_process_result(card, row.operation, result, 4));
    EXPECT_EQ(card.state, row.expected) << row.state.value_or("-");
    // The result's sequence number becomes the card's last_sequence.
    EXPECT_EQ(card.last_sequence, 4u);
  }
}

TEST(ProcessCardTest, WhatAResultAppends) {
  ToolResult result;
  result.output = "plain output\n";
  // output_bytes of 20 over the 13-byte output text gives dropped_bytes 7; the recovery hint
  // follows on its own "Recovery:" line.
  result.output_bytes = 20;
  result.recovery_hint = "retry later";
  ProcessCard card = card_for("p");
  apply_process_result(card, ProcessOperation::Poll, result, 0);
  EXPECT_EQ(card.log.text, "plain output\nRecovery: retry later");
  EXPECT_EQ(card.dropped_bytes, 7u);

  // Once process_state is set, the plain output is neither appended nor counted as dropped; only
  // the recovery hint shows.
  result.process_state = "running";
  ProcessCard running = card_for("p");
  apply_process_result(running, ProcessOperation::Poll, result, 0);
  EXPECT_EQ(running.log.text, "Recovery: retry later");
  EXPECT_EQ(running.dropped_bytes, 0u);

  ToolResult failed;
  // process_error is appended after the stderr section with its CRLF removed, and output is not
  // shown. dropped_bytes 14 is stderr's 5 reported bytes minus the 1 shown, plus the 10 dropped
  // from stdout. stderr_truncated sets truncated.
  failed.process_error = "lost\r\n";
  failed.output = "ignored";
  failed.stderr_text = "e";
  failed.stderr_bytes = 5;
  failed.stdout_dropped_bytes = 10;
  failed.stderr_truncated = true;
  ProcessCard errored = card_for("p");
  apply_process_result(errored, ProcessOperation::Poll, failed, 0);
  EXPECT_EQ(errored.log.text, "stderr:\ne\nlost");
  EXPECT_EQ(errored.dropped_bytes, 14u);
  EXPECT_TRUE(errored.truncated);
}

TEST(ProcessCardTest, StaleResultKeepsItsTextButNotItsState) {
  ProcessCard card = card_for("p");
  card.last_sequence = 5;
  card.state = ProcessCardState::Polling;
  ToolResult result = stream_result("late", std::nullopt);
  result.process_state = "completed";
  // Sequence 3 is older than last_sequence 5. The call still returns true and appends the text,
  // but state and last_sequence keep their newer values.
  EXPECT_TRUE(apply_process_result(card, ProcessOperation::Poll, result, 3));
  EXPECT_EQ(card.state, ProcessCardState::Polling);
  EXPECT_EQ(card.last_sequence, 5u);
  EXPECT_EQ(card.log.text, "stdout:\nlate");
}

TEST(ProcessCardTest, Denials) {
  ProcessCard card = card_for("p");
  // A denial sets the denied state for its operation, logs the reason, and records both its
  // sequence and the denied flag.
  EXPECT_TRUE(deny_process_call(card, ProcessOperation::Cancellation, "not now", 2));
  EXPECT_EQ(card.state, ProcessCardState::CancellationDenied);
  EXPECT_EQ(card.log.text, "not now");
  EXPECT_EQ(card.denied_sequence, 2u);
  EXPECT_TRUE(card.denied);
  // A denial at the recorded sequence or at an older one is refused with false and leaves the log
  // unchanged.
  EXPECT_FALSE(deny_process_call(card, ProcessOperation::Cancellation, "again", 2));
  EXPECT_FALSE(deny_process_call(card, ProcessOperation::Poll, "older", 1));
  EXPECT_EQ(card.log.text, "not now");
  // A newer denial with no reason changes the state but adds no text.
  EXPECT_TRUE(deny_process_call(card, ProcessOperation::Poll, std::nullopt, 3));
  EXPECT_EQ(card.state, ProcessCardState::PollDenied);
  EXPECT_EQ(card.log.text, "not now");
}

TEST(ProcessCardTest, MergeAndPrepend) {
  ProcessCard history = card_for("p");
  // "a\n" is stored as "stdout:\na", which is 9 bytes; live below holds "stdout:\nb", also 9
  // bytes.
  append_process_section(history, ProcessSection::Stdout, "a\n");
  history.calls = 2;
  history.polls = 1;
  history.last_sequence = 6;
  history.dropped_bytes = 3;
  history.state = ProcessCardState::Running;

  ProcessCard live = card_for("p");
  append_process_section(live, ProcessSection::Stdout, "b");
  live.calls = 1;
  live.polls = 1;
  live.last_sequence = 1;
  live.denied_sequence = 1;
  live.denied = true;
  live.truncated = true;
  live.state = ProcessCardState::Completed;

  ProcessCard merged = history;
  // The returned 7 is history's last_sequence 6 plus one, and live's sequences move up by it, so
  // its 1 becomes 8. The logs join with a newline: 9 + 1 + 9 = 19 bytes over 4 lines.
  EXPECT_EQ(merge_process_cards(merged, live), 7u);
  EXPECT_EQ(merged.log.text, "stdout:\na\nstdout:\nb");
  EXPECT_EQ(merged.log.original_bytes, 19u);
  EXPECT_EQ(merged.log.original_lines, 4u);
  EXPECT_EQ(merged.log.omitted_bytes, 0u);
  EXPECT_EQ(merged.section, ProcessSection::Stdout);
  // Calls and polls add up; truncated and the state come from live.
  EXPECT_EQ(merged.calls, 3u);
  EXPECT_EQ(merged.polls, 2u);
  EXPECT_EQ(merged.dropped_bytes, 3u);
  EXPECT_TRUE(merged.truncated);
  EXPECT_EQ(merged.state, ProcessCardState::Completed);
  EXPECT_EQ(merged.last_sequence, 8u);
  // Merging live into history does not carry over live's denial.
  EXPECT_EQ(merged.denied_sequence, std::nullopt);
  EXPECT_FALSE(merged.denied);

  // Prepending history to the live card yields the same text and offset, but keeps live's denial,
  // shifted to 8.
  EXPECT_EQ(prepend_process_history(live, history), 7u);
  EXPECT_EQ(live.log.text, merged.log.text);
  EXPECT_EQ(live.denied_sequence, 8u);
  EXPECT_TRUE(live.denied);
}

TEST(ProcessCardTest, MergeCountsAgainstBothWholeLogs) {
  ProcessCard earlier = card_for("p");
  ProcessCard later = card_for("p");
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line\n";
  append_process_lines(earlier, lines);
  append_process_lines(later, lines);
  // Both 400-line logs are counted whole: 800 original lines, 500 kept and 300 omitted. The byte
  // total is each log minus its trailing newline, plus one joining newline.
  merge_process_cards(earlier, later);
  EXPECT_EQ(earlier.log.original_lines, 800u);
  EXPECT_EQ(earlier.log.omitted_lines, 300u);
  EXPECT_EQ(earlier.log.original_bytes, 2u * (lines.size() - 1) + 1);
  EXPECT_EQ(earlier.log.start_offset, earlier.log.original_bytes - earlier.log.text.size());
  EXPECT_EQ(unidentified_process_text(), "tool result did not identify its process");
}

}  // namespace
}  // namespace nimb::tui::tool_cards
