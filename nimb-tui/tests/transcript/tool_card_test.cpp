// Tool cards: the 49 titles, display ids, the settling table with the kept end of the output and
// its re-based counts, result texts, detail outcomes, repeated calls and history settling.
#include "transcript/tool_card.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"

namespace nimb::tui::tool_cards {
namespace {

// Every request uses the key of "call-1", so it matches the results built by result_for.
ToolCallRequest request_for(const std::string& name, const Json& arguments = Json::object()) {
  ToolCallRequest request;
  request.call_key = call_identity_key("call-1");
  request.name = name;
  request.arguments = argument_summary(name, arguments);
  request.detail_source = tool_detail::from_arguments(name, arguments);
  return request;
}

// output_lines and output_bytes are read before output is moved.
ToolResult result_for(std::string name, std::string output) {
  ToolResult result;
  result.call_key = call_identity_key("call-1");
  result.name = std::move(name);
  result.output_bytes = output.size();
  result.output_lines = line_count(output);
  result.output = std::move(output);
  return result;
}

// Writes "line N\n" for N from first to last inclusive, so cut points can be read back as line
// ranges.
std::string numbered_lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Every tool kind has a title for each card state. grep and find share titles, and an unrecognised
// name such as "Bash" (the match is case-sensitive) gets the generic "call <name>" titles.
TEST(ToolCardTest, TitlesByKindAndState) {
  struct Row {
    const char* name;
    std::array<const char*, 7> titles;
  };
  const Row rows[] = {
      {"bash",
       {"Running", "Awaiting approval to run", "Running", "Ran", "Failed to run", "Denied running",
        "Cancelled running"}},
      {"read",
       {"Read", "Awaiting approval to read", "Reading", "Read", "Failed to read", "Denied reading",
        "Cancelled reading"}},
      {"grep",
       {"Search", "Awaiting approval to search", "Searching", "Searched", "Failed to search",
        "Denied searching", "Cancelled searching"}},
      {"find",
       {"Search", "Awaiting approval to search", "Searching", "Searched", "Failed to search",
        "Denied searching", "Cancelled searching"}},
      {"edit",
       {"Edit", "Awaiting approval to edit", "Editing", "Edited", "Failed to edit",
        "Denied editing", "Cancelled editing"}},
      {"write",
       {"Write", "Awaiting approval to write", "Writing", "Wrote", "Failed to write",
        "Denied writing", "Cancelled writing"}},
      {"ls",
       {"List", "Awaiting approval to list", "Listing", "Listed", "Failed to list",
        "Denied listing", "Cancelled listing"}},
      {"Bash",
       {"Call Bash", "Awaiting approval to call Bash", "Calling Bash", "Called Bash",
        "Failed to call Bash", "Denied calling Bash", "Cancelled calling Bash"}},
  };
  for (const Row& row : rows) {
    for (std::size_t state = 0; state < row.titles.size(); ++state) {
      ToolCard card;
      card.name = row.name;
      // The cast makes the array order follow ToolCardState from 0 to 6: Pending,
      // AwaitingApproval, Running, Completed, Failed, Denied, Cancelled.
      card.state = static_cast<ToolCardState>(state);
      EXPECT_EQ(card_title(card), row.titles[state]) << row.name << " " << state;
    }
  }
}

// An empty summary gives the bare title. Otherwise the title and summary are joined with two
// spaces, and an empty name shows as "(unnamed)".
TEST(ToolCardTest, TitleWithArguments) {
  ToolCard bash = card_from_call(request_for("bash"), ToolCardState::Pending);
  EXPECT_EQ(bash.summary, "");
  EXPECT_EQ(title_with_arguments(bash), "Running");
  ToolCard read =
      card_from_call(request_for("read", {{"path", "src/a.cpp"}}), ToolCardState::Running);
  EXPECT_EQ(title_with_arguments(read), "Reading  " + read.summary);
  EXPECT_FALSE(read.summary.empty());
  ToolCard unnamed = card_from_call(request_for(""), ToolCardState::Denied);
  EXPECT_EQ(card_title(unnamed), "Denied calling (unnamed)");
}

TEST(ToolCardTest, DisplayIds) {
  const std::string digest = "h:" + std::string(64, 'a');
  const std::string upper = "h:" + std::string(64, 'F');
  std::string wide;  // 128 characters of two bytes each
  // "é" is two bytes in UTF-8, so this string is 256 bytes but 128 characters.
  for (int i = 0; i < 128; ++i) wide += "é";
  // Stray continuation bytes each count as one character, as each shows as one U+FFFD.
  const std::string stray(128, '\x80');
  const std::string too_many_stray(129, '\x80');
  struct Row {
    std::string key;
    std::string shown;
  };
  // Ids of up to 128 characters show as they are, counted in characters rather than bytes. Longer
  // ids show as their digest key. An "h:" key with lowercase hex shows unchanged, while the
  // uppercase form is not taken as a digest and is hashed like any id.
  const Row rows[] = {
      {call_identity_key("call-7"), "call-7"},
      {call_identity_key(wide), wide},
      {call_identity_key(std::string(128, 'x')), std::string(128, 'x')},
      {call_identity_key(std::string(200, 'x')),
       "h:aa20c23e3201834050679e1d88941b9a6fed0557c9a705cb2c315e2e63fd486d"},
      {call_identity_key(stray), stray},
      {call_identity_key(too_many_stray), sha256_key(too_many_stray)},
      {digest, digest},
      {call_identity_key(upper), call_identity_key(upper)},
  };
  for (const Row& row : rows) EXPECT_EQ(display_id(row.key), row.shown) << row.key;
}

TEST(ToolCardTest, BoundedMessage) {
  // CRLF and a lone CR each become a line feed.
  EXPECT_EQ(bounded_message("a\r\nb\rc"), "a\nb\nc");
  // 511 bytes plus a two-byte character make 513. The result keeps 511 bytes and drops "é" whole
  // rather than splitting it.
  const std::string text = std::string(511, 'x') + "é";
  EXPECT_EQ(bounded_message(text), std::string(511, 'x'));
}

// A "cancelled" process state wins even over an error. Otherwise an error, a nonzero exit,
// "timed_out" or "failed" means Failed. Everything else, including "running", means Completed. The
// output always becomes the result text.
TEST(ToolCardTest, SettlingTable) {
  struct Row {
    std::optional<std::string> process_state;
    bool is_error;
    std::optional<std::int64_t> exit_code;
    ToolCardState state;
  };
  const Row rows[] = {
      {"cancelled", true, 1, ToolCardState::Cancelled},
      {std::nullopt, true, 0, ToolCardState::Failed},
      {std::nullopt, false, 2, ToolCardState::Failed},
      {std::nullopt, false, 0, ToolCardState::Completed},
      {std::nullopt, false, std::nullopt, ToolCardState::Completed},
      {"timed_out", false, std::nullopt, ToolCardState::Failed},
      {"failed", false, std::nullopt, ToolCardState::Failed},
      {"running", false, std::nullopt, ToolCardState::Completed},
  };
  for (const Row& row : rows) {
    ToolCard card = card_from_call(request_for("mcp"), ToolCardState::Running);
    ToolResult result = result_for("mcp", "out");
    result.process_state = row.process_state;
    result.is_error = row.is_error;
    result.exit_code = row.exit_code;
    EXPECT_TRUE(apply_result(card, result));
    EXPECT_EQ(card.state, row.state) << row.process_state.value_or("-") << row.is_error;
    EXPECT_EQ(card.result_text, "out");
  }
}

// A settled card rejects a late result: apply_result returns false and the card compares equal to
// its copy.
TEST(ToolCardTest, SettledCardIgnoresResults) {
  ToolCard card = card_from_call(request_for("bash"), ToolCardState::Denied);
  card.result_text = "denied";
  const ToolCard before = card;
  EXPECT_FALSE(apply_result(card, result_for("bash", "late")));
  EXPECT_EQ(card, before);
}

// For bash the card keeps the end of the output, and its counts are measured against the projected
// total, which is 100 bytes more than the text shown.
TEST(ToolCardTest, BashKeepsTheTailAndReadTheHead) {
  // The projection cut 100 bytes off the whole output before the card saw it.
  const std::string output = numbered_lines(1, 600);
  ToolResult bash = result_for("bash", output);
  bash.output_tail = output;
  bash.output_bytes = output.size() + 100;
  ToolCard ran = card_from_call(request_for("bash"), ToolCardState::Running);
  apply_result(ran, bash);
  EXPECT_EQ(ran.state, ToolCardState::Completed);
  EXPECT_EQ(ran.output.text, numbered_lines(101, 600));
  EXPECT_EQ(ran.output.original_bytes, output.size() + 100);
  // omitted_bytes covers both the 100 bytes the projection cut and the 100 dropped lines.
  // start_offset equals it because the kept tail begins right after them.
  EXPECT_EQ(ran.output.omitted_bytes, ran.output.original_bytes - ran.output.text.size());
  EXPECT_EQ(ran.output.start_offset, ran.output.omitted_bytes);
  // Only the 100 lines cut from the text the card saw are counted. The 100 projected bytes add no
  // lines.
  EXPECT_EQ(ran.output.omitted_lines, 100u);
  // The result text is the last 8 lines, 593 to 600, and keeps its final line feed.
  EXPECT_EQ(ran.result_text, numbered_lines(593, 600));

  ToolCard read = card_from_call(request_for("mcp"), ToolCardState::Running);
  apply_result(read, result_for("mcp", output));
  // A head ends at the last kept line feed, which it leaves out.
  EXPECT_EQ(read.output.text + "\n", numbered_lines(1, 500));
  EXPECT_EQ(read.output.start_offset, 0u);
  // For a non-bash tool both the output and the result text are heads: 500 and 8 lines, each
  // without its last line feed.
  EXPECT_EQ(read.result_text + "\n", numbered_lines(1, 8));
}

// On an error, an empty process_error gives way to the recovery hint, with its CRLF normalized.
// failure_code is cut to 512 bytes and retryable is copied over.
TEST(ToolCardTest, ResultTexts) {
  ToolCard failed = card_from_call(request_for("bash"), ToolCardState::Running);
  ToolResult error = result_for("bash", "boom\n");
  error.is_error = true;
  error.process_error = "";
  error.recovery_hint = "try\r\nagain";
  error.failure_code = std::string(600, 'c');
  error.retryable = true;
  apply_result(failed, error);
  EXPECT_EQ(failed.result_text, "try\nagain");
  EXPECT_EQ(failed.failure_code, std::string(512, 'c'));
  EXPECT_TRUE(failed.retryable);

  ToolCard completed = card_from_call(request_for("mcp"), ToolCardState::Running);
  ToolResult done = result_for("mcp", "body");
  done.summary = "did it";
  apply_result(completed, done);
  // When a completed result has a summary, the summary is used instead of the raw output.
  EXPECT_EQ(completed.result_text, "did it");
}

// A write result joins its summary and the reason detail is missing with " · ", and clears the
// source. With before_text it builds a structured detail in place of the raw output. A result
// under another tool name cannot use the call's source.
TEST(ToolCardTest, DetailOutcomes) {
  const Json write_arguments = {{"path", "a.txt"}, {"content", "new\n"}};
  ToolResult wrote = result_for("write", "");
  wrote.summary = "wrote a.txt";

  // No previous content retained for an existing file.
  ToolCard unavailable =
      card_from_call(request_for("write", write_arguments), ToolCardState::Running);
  apply_result(unavailable, wrote);
  EXPECT_EQ(unavailable.result_text,
            "wrote a.txt · structured diff unavailable: previous file contents were not retained");
  EXPECT_FALSE(unavailable.detail_source);

  // With it the detail replaces the raw output.
  ToolCard diffed = card_from_call(request_for("write", write_arguments), ToolCardState::Running);
  ToolResult with_before = wrote;
  with_before.output = "raw";
  with_before.before_text = "old\n";
  apply_result(diffed, with_before);
  EXPECT_TRUE(std::holds_alternative<ToolDetail>(diffed.detail));
  EXPECT_EQ(diffed.output, BoundedText{});

  // A result for another tool name cannot use the call's detail source.
  ToolCard conflicting =
      card_from_call(request_for("write", write_arguments), ToolCardState::Running);
  ToolResult other = with_before;
  other.name = "edit";
  apply_result(conflicting, other);
  EXPECT_EQ(conflicting.result_text,
            "wrote a.txt · structured detail unavailable: conflicting lifecycle metadata");
}

// A repeated call that matches changes nothing, though it still returns true. A different detail
// source makes the source unavailable, and different arguments fail the card while keeping the
// first summary.
TEST(ToolCardTest, RepeatedCalls) {
  const Json arguments = {{"command", "ls"}};
  ToolCard card = card_from_call(request_for("bash", arguments), ToolCardState::Pending);
  const ToolCard before = card;
  EXPECT_TRUE(refresh_from_call(card, request_for("bash", arguments)));
  EXPECT_EQ(card, before);

  ToolCallRequest other_source = request_for("bash", arguments);
  other_source.detail_source = ToolDetailSource{ToolDetailSource::Find{}};
  EXPECT_TRUE(refresh_from_call(card, other_source));
  EXPECT_EQ(card.detail_source, (ToolDetailSource{ToolDetailSource::Unavailable{
                                    DetailUnavailableReason::ConflictingLifecycleMetadata}}));

  EXPECT_TRUE(refresh_from_call(card, request_for("bash", {{"command", "rm"}})));
  EXPECT_EQ(card.state, ToolCardState::Failed);
  EXPECT_EQ(card.result_text, "conflicting tool lifecycle metadata");
  EXPECT_FALSE(card.detail_source);
  EXPECT_EQ(card.summary, before.summary);
  const ToolCard failed = card;
  // Once failed, the same conflicting request returns false and leaves the card equal to its copy.
  EXPECT_FALSE(refresh_from_call(card, request_for("bash", {{"command", "rm"}})));
  EXPECT_EQ(card, failed);
}

// A result with no call builds a card on its own: the display id comes from its key and the state
// comes from the settling rules.
TEST(ToolCardTest, ResultOnlyCard) {
  ToolResult result = result_for("read", "text");
  result.call_key = call_identity_key("orphan");
  const ToolCard card = card_from_result(result);
  EXPECT_EQ(card.display_id, "orphan");
  EXPECT_EQ(card.name, "read");
  EXPECT_EQ(card.state, ToolCardState::Completed);
  EXPECT_EQ(card.result_text, "text");
}

// A live card settled from history takes history's Denied state, text and retryable flag. A
// Pending card takes the Completed state together with the result's output.
TEST(ToolCardTest, SettleFromHistory) {
  ToolCard denied_history = card_from_call(request_for("bash"), ToolCardState::Denied);
  denied_history.result_text = "no";
  denied_history.retryable = true;

  ToolCard live = card_from_call(request_for("bash"), ToolCardState::Cancelled);
  EXPECT_TRUE(settle_from_history(live, result_for("bash", "x"), denied_history, std::nullopt));
  EXPECT_EQ(live.state, ToolCardState::Denied);
  EXPECT_EQ(live.result_text, "no");
  EXPECT_TRUE(live.retryable);

  ToolCard completed_history = card_from_call(request_for("bash"), ToolCardState::Completed);
  ToolCard pending = card_from_call(request_for("bash"), ToolCardState::Pending);
  EXPECT_TRUE(
      settle_from_history(pending, result_for("bash", "done"), completed_history, std::nullopt));
  EXPECT_EQ(pending.state, ToolCardState::Completed);
  EXPECT_EQ(pending.result_text, "done");

  ToolCard running = card_from_call(request_for("bash"), ToolCardState::Running);
  const ToolCard before = running;
  // A Running card given an empty ToolDetailSource is left as it was, and false is returned.
  EXPECT_FALSE(settle_from_history(running, result_for("bash", "done"), completed_history,
                                   ToolDetailSource{}));
  EXPECT_EQ(running, before);
}

}  // namespace
}  // namespace nimb::tui::tool_cards
