// The exit lines, byte for byte, and the shutdown reply.
#include "state/exit_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using Lines = std::vector<std::string>;

// Builds a queue item that carries only its text; every other member is empty or zero, so in these
// tests items differ by text alone.
QueueItem item(std::string text) { return QueueItem{std::nullopt, std::move(text), {}, 0}; }

// Lines come out grouped in a fixed order: queued steer items, queued later items, in-flight
// submissions, the restoring item, then deferred texts. Runs of equal text collapse into one line
// with a count, such as three "x" becoming "x3". A newline inside a text prints as U+FFFD, so each
// item stays on one line.
TEST(UnsentQueueItems, GroupsInOrderWithCounts) {
  AppState state;
  state.queue.steering = {item("x"), item("x"), item("x"), item("y\nz")};
  state.queue.follow_up = {item("x")};
  // "steer-10" is printed before "steer-9" even though its third member is larger, which fits keys
  // compared as strings, where "1" sorts before "9".
  state.queue_submissions.emplace("steer-10",
                                  QueueSubmission{"b", {}, 1, QueueKind::Steering, false, {}});
  state.queue_submissions.emplace("steer-9",
                                  QueueSubmission{"a", {}, 0, QueueKind::Steering, false, {}});
  // This in-flight later submission, the one whose fifth member is true, adds no line to the
  // expected output.
  state.queue_submissions.emplace("follow_up-11",
                                  QueueSubmission{"x", {}, 2, QueueKind::FollowUp, true, {}});
  state.queue_restoration = QueueRestoration{"pop_queue-12", "r", QueueKind::FollowUp, true, {}};
  // The two deferred texts both read "d" and collapse into a single "x2" line, even though their
  // other members differ.
  const std::vector<DeferredQueueText> deferred = {{true, 3, "d"}, {false, 0, "d"}};

  EXPECT_EQ(format_unsent_queue_items(state, deferred),
            (Lines{
                "nimb-tui: queued steer item x3 will not run: x",
                "nimb-tui: queued steer item will not run: y\uFFFDz",
                "nimb-tui: queued later item will not run: x",
                "nimb-tui: in-flight steer item will not run: b",
                "nimb-tui: in-flight steer item will not run: a",
                "nimb-tui: restoring later item will not run: r",
                "nimb-tui: deferred recovery queue item x2 will not run: d",
            }));
  // A default state with no deferred texts yields no lines at all, not even the summary.
  EXPECT_EQ(format_unsent_queue_items(AppState{}, {}), Lines{});
}

// There are 21 items but only 20 distinct runs, because the two "t19" items collapse. The summary
// says 6, which is 21 items minus the 15 printed lines, so it counts items rather than runs.
TEST(UnsentQueueItems, FifteenLinesAndASummary) {
  AppState state;
  for (int i = 0; i < 20; ++i) state.queue.follow_up.push_back(item("t" + std::to_string(i)));
  state.queue.follow_up.push_back(item("t19"));
  const Lines lines = format_unsent_queue_items(state, {});
  ASSERT_EQ(lines.size(), 16U);
  EXPECT_EQ(lines[14], "nimb-tui: queued later item will not run: t14");
  EXPECT_EQ(lines[15], "nimb-tui: 6 additional queued item(s) will not run.");
}

// Each line is capped at 512 bytes in total. The prefix and the marker both fit inside that cap,
// and the text keeps as many 'a's as the remaining room allows.
TEST(UnsentQueueItems, LongTextIsCutWithTheMarker) {
  AppState state;
  state.queue.steering = {item(std::string(600, 'a'))};
  const std::string prefix = "nimb-tui: queued steer item will not run: ";
  const std::string marker = " [output truncated]";
  EXPECT_EQ(format_unsent_queue_items(state, {}),
            Lines{prefix + std::string(512 - prefix.size() - marker.size(), 'a') + marker});
}

// With no assistant message in the transcript, the report is the bare sentence with no partial
// response added.
TEST(PartialResponse, TakesTheLastAssistantMessage) {
  AppState state;
  EXPECT_EQ(format_partial_response(state), "nimb-tui: backend stream ended unexpectedly");

  Transcript& transcript = Transcript::make_mut(state.transcript);
  // Message 1 is completed and message 2 is still streaming with a tool call open. The report
  // still takes the later message, and its tab prints as U+FFFD.
  transcript.begin_assistant_message(1);
  transcript.append_assistant_text(1, "first");
  transcript.complete_assistant_message(1, "first");
  transcript.push_user_message("next", std::nullopt);
  transcript.begin_assistant_message(2);
  transcript.append_assistant_text(2, "Reading the\tfile");
  transcript.start_tool_call(testing::tool_request("call-1"));
  EXPECT_EQ(format_partial_response(state),
            "nimb-tui: backend stream ended unexpectedly; partial assistant response: Reading "
            "the\uFFFDfile");

  // An empty last reply shows nothing, not an earlier one.
  Transcript::make_mut(state.transcript)
      .push_entry(EntryRole::Assistant, "", std::nullopt, SettleState::Settled);
  // The empty settled reply is now the last one, so the report falls back to the bare sentence
  // instead of reaching back to an earlier reply.
  EXPECT_EQ(format_partial_response(state), "nimb-tui: backend stream ended unexpectedly");
}

// Only a finish carrying both the id "zarn-tui-shutdown" and the type "shutdown" counts. Success
// sets the flag, and failure returns an error whose text is the backend's message or a default.
// Any other id or type is passed over: there is no error and the flag stays unset.
TEST(ShutdownReply, OnlyTheShutdownsOwnFinishCounts) {
  const struct Row {
    const char* name;
    ClientEvent::CommandFinished event;
    bool acknowledged;
    std::optional<std::string> error;
  } rows[] = {
      {"success", {"zarn-tui-shutdown", "shutdown", true, {}}, true, std::nullopt},
      {"failure",
       {"zarn-tui-shutdown", "shutdown", false, "busy"},
       false,
       "shutdown command failed: busy"},
      {"failure without error",
       {"zarn-tui-shutdown", "shutdown", false, {}},
       false,
       "shutdown command failed: backend reported failure"},
      {"other id", {"shutdown-1", "shutdown", false, {}}, false, std::nullopt},
      {"other type", {"zarn-tui-shutdown", "prompt", false, {}}, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flag is reset for each row, so a row can never see the acknowledgement left by an
    // earlier one.
    bool acknowledged = false;
    const auto result = check_shutdown_reply(acknowledged, ClientEvent{row.event});
    EXPECT_EQ(acknowledged, row.acknowledged);
    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), *row.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
  bool acknowledged = false;
  // An event that is not a command finish passes through without an error and without
  // acknowledging anything.
  EXPECT_TRUE(check_shutdown_reply(acknowledged, ClientEvent::Other{"agent.completed"}));
  EXPECT_FALSE(acknowledged);
}

}  // namespace
}  // namespace nimb::tui
