// History projection: pages refused whole with the first offending message and key, the texts of
// user, assistant and skill messages, tool calls with their persisted results and process reports,
// and the exact-detail reply.
#include "transcript/history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/call_identity.hpp"
#include "transcript/history_messages.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;
using tool_cards::call_identity_key;
using namespace history_messages;

// Turns a projection into "accepted" or into the refusal's formatted text, so each case compares
// one string.
std::string refusal(const std::vector<Json>& messages) {
  auto projected = history::project_messages(messages);
  return projected ? std::string("accepted") : projected.error().fmt();
}

// std::get throws std::bad_variant_access if the entry at that position is not a tool card.
const ToolCard& card_at(const Transcript& t, std::size_t position) {
  return std::get<ToolCard>(t.entries().at(position).body);
}

TEST(HistoryProjection, RefusesAPageAtItsFirstBadKey) {
  const Json good_tool = tool("t", "c1", "out");
  const Json good_call = tool_call("c1");
  // One refusal case: a label printed on failure, the page, and the exact expected text.
  struct Case {
    const char* name;
    std::vector<Json> messages;
    const char* text;
  };
  // Message indexes count from 0 within the page. A repeated entry id is reported before the
  // second message's bad role, skill fields are checked with request before
  // instructions_truncated, and a call that is not an object is reported under name. A
  // 4097-character entry id is refused, a count of 3 over two calls is incomplete, 2.0 is refused
  // as an exit code though whole, and 2^63 is one above the signed 64-bit range.
  const std::vector<Case> cases = {
      {"no entry id", {Json{{"role", "user"}}}, "history message 0 has an invalid entry_id field"},
      {"empty entry id", {user("", "x")}, "history message 0 has an invalid entry_id field"},
      {"long entry id",
       {user(std::string(4097, 'i'), "x")},
       "history message 0 has an invalid entry_id field"},
      {"entry id not a string",
       {with(user("a", "x"), "entry_id", 7)},
       "history message 0 has an invalid entry_id field"},
      {"capital role",
       {user("a", "x"), with(user("b", "x"), "role", "User")},
       "history message 1 has an invalid role field"},
      {"repeat before bad role",
       {user("a", "x"), with(user("a", "x"), "role", 3)},
       "history page repeats persisted entry a"},
      {"content",
       {with(user("a", "x"), "content", nullptr)},
       "history message 0 has an invalid content field"},
      {"content truncated",
       {with(user("a", "x"), "content_truncated", "no")},
       "history message 0 has an invalid content_truncated field"},
      {"skill invocation true",
       {with(user("a", "x"), "skill_invocation", true)},
       "history message 0 has an invalid skill_invocation field"},
      {"skill request null",
       {with(user("a", "x"), "skill_invocation",
             {{"name", "review"}, {"request", nullptr}, {"request_truncated", false}})},
       "history message 0 has an invalid skill_invocation.request field"},
      {"skill flags after request",
       {with(user("a", "x"), "skill_invocation",
             {{"name", "review"}, {"request", "go"}, {"request_truncated", false}})},
       "history message 0 has an invalid skill_invocation.instructions_truncated field"},
      {"tool calls missing",
       {Json{{"entry_id", "a"},
             {"role", "assistant"},
             {"content", ""},
             {"content_truncated", false}}},
       "history message 0 has an invalid tool_calls field"},
      {"calls truncated",
       {with(assistant("a", "x"), "tool_calls_truncated", true)},
       "history message 0 has incomplete tool calls"},
      {"fewer calls than counted",
       {with(assistant("a", "x", {good_call, tool_call("c2")}), "tool_calls_original_count", 3)},
       "history message 0 has incomplete tool calls"},
      {"call without name",
       {assistant("a", "x", {Json{{"call_id", "c"}, {"arguments", Json::object()}}})},
       "history message 0 has an invalid name field"},
      {"call not an object",
       {assistant("a", "x", {Json::array()})},
       "history message 0 has an invalid name field"},
      {"arguments an array",
       {assistant("a", "x", {with(good_call, "arguments", Json::array())})},
       "history message 0 has an invalid tool_call.arguments field"},
      {"call id a number",
       {assistant("a", "x", {with(good_call, "call_id", 4)})},
       "history message 0 has an invalid call_id field"},
      {"tool name a number",
       {with(good_tool, "tool_name", 1)},
       "history message 0 has an invalid tool_name field"},
      {"is_error a string",
       {with(good_tool, "is_error", "yes")},
       "history message 0 has an invalid is_error field"},
      {"tool content",
       {with(good_tool, "content", 1)},
       "history message 0 has an invalid content field"},
      {"tool content truncated",
       {with(good_tool, "content_truncated", nullptr)},
       "history message 0 has an invalid content_truncated field"},
      {"before text",
       {with(good_tool, "tool_result", {{"before_text", 1}})},
       "history message 0 has an invalid tool_result.before_text field"},
      {"summary",
       {with(good_tool, "tool_result", {{"summary", false}})},
       "history message 0 has an invalid tool_result.summary field"},
      {"fractional exit code",
       {with(good_tool, "tool_result", {{"exit_code", 2.0}})},
       "history message 0 has an invalid tool_result.exit_code field"},
      {"exit code above the signed range",
       {with(good_tool, "tool_result", {{"exit_code", 9223372036854775808ULL}})},
       "history message 0 has an invalid tool_result.exit_code field"},
      {"tool call id",
       {with(good_tool, "tool_call_id", 5)},
       "history message 0 has an invalid tool_call_id field"},
  };
  // The label goes into the failure message so a broken case is named.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.messages), c.text) << c.name;
}

TEST(HistoryProjection, HoldsAPageToTwoHundredMessages) {
  // 200 messages is the most a page may hold, and each one here makes one entry and one listed id.
  std::vector<Json> messages;
  messages.reserve(200);
  for (int i = 0; i < 200; ++i) messages.push_back(user("u" + std::to_string(i), "hi"));
  const ProjectedHistory projected = project(messages);
  EXPECT_EQ(projected.entry_ids.size(), 200U);
  EXPECT_EQ(projected.transcript->entries().size(), 200U);

  // The count is checked before any message is read.
  messages.push_back(Json::array());
  // The 201st message is an array, which would be refused as malformed, yet the count error is
  // what comes back.
  EXPECT_EQ(refusal(messages), "history page has more than 200 messages");

  // An empty page is accepted with no ids and no entries.
  const auto empty = history::project_messages({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->entry_ids.empty());
  EXPECT_TRUE(empty->transcript->entries().empty());
}

TEST(HistoryProjection, WalksPagesFromTheLastAndCountsAcrossThem) {
  const std::vector<Json> older = {user("o1", "older")};
  const std::vector<Json> newer = {user("n1", "newer"), assistant("n2", "reply")};
  // Pages are given oldest first but walked from the last, so ids run n1, n2, then o1, and the
  // transcript ends with the older text.
  const std::vector<std::span<const Json>> pages = {older, newer};
  const auto projected = history::project_page(pages);
  ASSERT_TRUE(projected.has_value());
  EXPECT_EQ(projected->entry_ids, (std::vector<std::string>{"n1", "n2", "o1"}));
  EXPECT_EQ(projected->transcript->entries().back().text, "older");

  const std::vector<Json> broken = {with(user("o1", "x"), "role", "robot")};
  const std::vector<std::span<const Json>> broken_pages = {broken, newer};
  // Message numbers run across pages in walk order: the newer page's two messages are 0 and 1, so
  // the bad message on the older page is message 2.
  const auto refused = history::project_page(broken_pages);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fmt(), "history message 2 has an invalid role field");
}

TEST(HistoryProjection, ShowsMessageTexts) {
  // The skill line replaces the content "ignored", and the request holds runs of blanks and a line
  // feed.
  const Json skill = with(user("s", "ignored"), "skill_invocation",
                          {{"name", "review"},
                           {"request", "fix   the\n  parser "},
                           {"request_truncated", false},
                           {"instructions_truncated", true}});
  std::string many_lines;
  // A 600-line request, which projection cuts even though request_truncated is false.
  for (int i = 0; i < 600; ++i) many_lines += "l\n";
  const Json long_skill = with(user("l", ""), "skill_invocation",
                               {{"name", "plan"},
                                {"request", many_lines},
                                {"request_truncated", false},
                                {"instructions_truncated", false}});
  // u1 to u3 are flagged truncated, with texts "abc", "abc\n" and empty.
  const ProjectedHistory projected =
      project({user("u1", "abc", true), user("u2", "abc\n", true), user("u3", "", true),
               assistant("a1", ""), skill, long_skill, user("u4", "plain")});
  const auto& entries = projected.transcript->entries();
  ASSERT_EQ(entries.size(), 7U);
  // The marker starts its own line: a line feed is added after "abc" but not doubled after
  // "abc\n", and an empty text becomes the marker alone.
  EXPECT_EQ(entries[0].text, "abc\n[content truncated]");
  EXPECT_EQ(entries[1].text, "abc\n[content truncated]");
  EXPECT_EQ(entries[2].text, "[content truncated]");
  // An empty assistant message without calls still makes an entry, with a placeholder text.
  EXPECT_EQ(entries[3].text, "(empty assistant message)");
  EXPECT_EQ(entries[3].role, EntryRole::Assistant);
  // The request's whitespace runs fold to single spaces, the ends are trimmed, and
  // instructions_truncated adds its marker.
  EXPECT_EQ(entries[4].text, "skill /skill:review fix the parser [instructions truncated]");
  EXPECT_TRUE(entries[5].text.view().ends_with(" [request truncated]"));
  EXPECT_EQ(entries[6].text, "plain");
  for (const TranscriptEntry& entry : entries) {
    EXPECT_EQ(entry.settle, SettleState::Settled);
    EXPECT_FALSE(entry.display_text.has_value());
  }
}

TEST(HistoryProjection, EveryMessageTakesAHistoryGroupAndListsItsId) {
  // The system message is listed among the ids but makes no entry.
  const ProjectedHistory projected = project(
      {Json{{"entry_id", "s"}, {"role", "system"}}, user("u", "hi"), assistant("a", "hello")});
  EXPECT_EQ(projected.entry_ids, (std::vector<std::string>{"s", "u", "a"}));
  const auto& entries = projected.transcript->entries();
  ASSERT_EQ(entries.size(), 2U);
  // u and a get groups 1 and 2 and the next group is 3, so the system message used up a group
  // number though it shows no entry.
  EXPECT_EQ(entries[0].history_group, 1U);
  EXPECT_EQ(entries[0].persisted_entry_ids, (std::vector<std::string>{"u"}));
  EXPECT_EQ(entries[1].history_group, 2U);
  EXPECT_EQ(projected.transcript->next_history_group(), 3U);
  // The page polls no process, so there is no historical process index.
  EXPECT_FALSE(projected.transcript->historical_processes().has_value());
}

TEST(HistoryProjection, PairsCallsWithTheirResultsAndClosesTheRest) {
  const Json read_args = {{"path", "a.txt"}};
  // parse_error marks the c3 call as unreadable.
  Json unavailable = with(tool_call("c3", "read", read_args), "parse_error", "bad json");
  // tool_calls_original_count of 1 is below the three calls given, which is accepted; a count
  // above them is what gets refused.
  const ProjectedHistory projected = project(
      {with(assistant("a", "", {tool_call("c1", "read", read_args), tool_call("c2"), unavailable}),
            "tool_calls_original_count", 1),
       with(tool("r1", "c1", "line\n", "read"), "content_truncated", true)});
  const Transcript& t = *projected.transcript;
  // Empty content with calls: the cards stand alone.
  ASSERT_EQ(t.entries().size(), 3U);

  // The c1 read takes r1: completed, with both persisted ids, the result's truncation flag and a
  // Read detail source.
  const TranscriptEntry& read = t.entries()[0];
  EXPECT_EQ(card_at(t, 0).state, ToolCardState::Completed);
  EXPECT_EQ(read.persisted_entry_ids, (std::vector<std::string>{"a", "r1"}));
  EXPECT_TRUE(read.content_truncated);
  EXPECT_FALSE(read.early_result.has_value());
  ASSERT_TRUE(read.history_detail_source.has_value());
  EXPECT_TRUE(std::holds_alternative<ToolDetailSource::Read>(read.history_detail_source->value));

  // c2 has no result, so it is closed as Cancelled with a fixed text but keeps its open call, and
  // the entry is settled.
  const TranscriptEntry& orphan = t.entries()[1];
  EXPECT_EQ(card_at(t, 1).state, ToolCardState::Cancelled);
  EXPECT_EQ(card_at(t, 1).result_text, "No persisted tool result.");
  ASSERT_EQ(orphan.open_calls.size(), 1U);
  EXPECT_EQ(orphan.open_calls[0].call_key, call_identity_key("c2"));
  EXPECT_EQ(orphan.settle, SettleState::Settled);

  EXPECT_EQ(t.entries()[2].history_detail_source,
            (ToolDetailSource{
                ToolDetailSource::Unavailable{DetailUnavailableReason::MalformedMetadata}}));
  // Every call binding ends Resolved: answered, unanswered and unreadable alike.
  for (const auto& [key, binding] : t.call_bindings()) {
    EXPECT_EQ(binding.state, BindingState::Resolved) << key;
  }
}

// A null parse_error is no error, so c1 keeps its Read detail; c2's truncated arguments make its
// detail Unavailable.
TEST(HistoryProjection, KeepsTheDetailOfACallWithANullParseError) {
  const ProjectedHistory projected = project(
      {assistant("a", "x",
                 {with(tool_call("c1", "read", {{"path", "a"}}), "parse_error", nullptr),
                  with(tool_call("c2", "read", {{"path", "b"}}), "arguments_truncated", true)})});
  const auto& entries = projected.transcript->entries();
  // Content "x" makes a text entry at 0, so the cards are at 1 and 2.
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_TRUE(
      std::holds_alternative<ToolDetailSource::Read>(entries[1].history_detail_source->value));
  EXPECT_TRUE(std::holds_alternative<ToolDetailSource::Unavailable>(
      entries[2].history_detail_source->value));
}

TEST(HistoryProjection, AResultWithoutItsCallWaitsAsAnEarlyResult) {
  // Neither result has its call on the page, and the second one has a null call id.
  const ProjectedHistory projected =
      project({tool("r1", "c9", "done"), with(tool("r2", "c8", "x"), "tool_call_id", nullptr)});
  const auto& entries = projected.transcript->entries();
  ASSERT_EQ(entries.size(), 2U);
  ASSERT_TRUE(entries[0].early_result.has_value());
  EXPECT_EQ(entries[0].early_result->call_key, call_identity_key("c9"));
  EXPECT_EQ(entries[0].persisted_entry_ids, (std::vector<std::string>{"r1"}));
  // A null call id becomes a boundary key named after the message's index in the page, here 1.
  EXPECT_EQ(entries[1].early_result->call_key, "s:history-result-boundary-1");
}

TEST(HistoryProjection, FollowsAProcessThroughItsPolls) {
  const ProjectedHistory projected =
      project({assistant("a", "", {poll_call("c1", "p1")}),
               tool("r", "c1", "Process p1 completed with exit code 0\nstdout:\nok", "bash")});
  const Transcript& t = *projected.transcript;
  ASSERT_EQ(t.entries().size(), 1U);
  const auto& card = std::get<ProcessCard>(t.entries()[0].body);
  EXPECT_EQ(card.state, ProcessCardState::Completed);
  EXPECT_EQ(t.entries()[0].persisted_entry_ids, (std::vector<std::string>{"a", "r"}));
  // The page files p1 in its own index; the key-byte total equals the one key's length.
  EXPECT_EQ(t.live_processes().count(call_identity_key("p1")), 1U);
  EXPECT_EQ(t.process_keys(), (std::deque<std::string>{call_identity_key("p1")}));
  EXPECT_EQ(t.process_key_bytes(), call_identity_key("p1").size());
}

// bounded_content keeps text within 65536 bytes, and a cut or a truncated flag ends it with
// "\n[content truncated]", which is 20 bytes.
TEST(HistoryContent, MarksACutOnALineOfItsOwn) {
  // An untouched text comes back as is; with the flag set the marker is added, but cut stays false
  // when the flag came with the input.
  EXPECT_EQ(history::bounded_content("abc", false), (history::BoundedContent{"abc", false}));
  EXPECT_EQ(history::bounded_content("abc", true),
            (history::BoundedContent{"abc\n[content truncated]", false}));

  // Of 70000 bytes, 65516 are kept, and the 20-byte marker fills the text to exactly 65536; cut is
  // set.
  const auto long_text = history::bounded_content(std::string(70000, 'x'), false);
  EXPECT_TRUE(long_text.cut);
  EXPECT_EQ(long_text.text.size(), 65536U);
  EXPECT_TRUE(long_text.text.ends_with("x\n[content truncated]"));

  // Room for the marker is made by dropping whole characters; when that takes the last line feed
  // away the marker still begins a line.
  std::string full(65535, 'y');
  // 65535 y and a line feed make exactly 65536 bytes, flagged truncated.
  full += '\n';
  // Making room drops the line feed and 19 y, which leaves 65516 y before the marker and 65536
  // bytes in all.
  const auto at_limit = history::bounded_content(full, true);
  EXPECT_FALSE(at_limit.cut);
  EXPECT_EQ(at_limit.text.size(), 65536U);
  EXPECT_TRUE(at_limit.text.ends_with("y\n[content truncated]"));

  std::string wide;
  while (wide.size() < 65536) wide += "é";
  // The text is built of a multi-byte character up to 65536 bytes; dropping whole characters may
  // leave it a little under the limit, and it still ends on a whole é.
  const auto characters = history::bounded_content(wide, true);
  EXPECT_LE(characters.text.size(), 65536U);
  EXPECT_TRUE(characters.text.ends_with("é\n[content truncated]"));
}

ToolResult read_result(const Json& message, std::uint64_t index = 0) {
  // The index is the message's place in the page and is used for boundary call keys.
  auto read = history::read_tool_result(message, index);
  EXPECT_TRUE(read.has_value()) << read.error().fmt();
  return read ? *read : ToolResult{};
}

TEST(HistoryToolResult, ReadsNamesStatusAndErrors) {
  const Json base = tool("t", "c1", "out");
  // A null name reads as unknown and an empty one as (unnamed); a 200-character name is cut to 127
  // characters plus an ellipsis, whose byte size is taken from string_view.
  EXPECT_EQ(read_result(with(base, "tool_name", nullptr)).name, "unknown");
  EXPECT_EQ(read_result(with(base, "tool_name", "")).name, "(unnamed)");
  EXPECT_EQ(read_result(with(base, "tool_name", std::string(200, 'n'))).name.size(),
            127U + std::string_view("…").size());

  // A status of error or denied makes the result an error even when is_error says false; status
  // done with a null is_error does not.
  EXPECT_TRUE(read_result(with(with(base, "is_error", false), "tool_result", {{"status", "error"}}))
                  .is_error);
  EXPECT_TRUE(read_result(with(base, "tool_result", {{"status", "denied"}})).is_error);
  EXPECT_FALSE(
      read_result(with(with(base, "is_error", nullptr), "tool_result", {{"status", "done"}}))
          .is_error);
  // A cancelled status becomes the process state, and a status that is not a string leaves none.
  EXPECT_EQ(read_result(with(base, "tool_result", {{"status", "cancelled"}})).process_state,
            "cancelled");
  EXPECT_FALSE(read_result(with(base, "tool_result", {{"status", 3}})).process_state.has_value());

  // With no call id, the key names the index passed in, 7.
  EXPECT_EQ(read_result(with(base, "tool_call_id", nullptr), 7).call_key,
            "s:history-result-boundary-7");
  EXPECT_EQ(read_result(base).call_key, call_identity_key("c1"));
}

TEST(HistoryToolResult, BoundsItsTextsAndCounts) {
  const Json base = tool("t", "c1", "out");
  // A before_text over 65536 bytes is dropped whole, and the result is marked truncated.
  const ToolResult dropped =
      read_result(with(base, "tool_result", {{"before_text", std::string(70000, 'b')}}));
  EXPECT_FALSE(dropped.before_text.has_value());
  EXPECT_TRUE(dropped.truncated);

  std::string fits;
  // 499 lines of 131 bytes make 65369 bytes, and 167 more bring it to exactly 65536, which is kept
  // unchanged.
  for (int i = 0; i < 499; ++i) fits += std::string(130, 'k') + "\n";
  fits += std::string(65536 - fits.size(), 'k');
  const ToolResult kept = read_result(with(base, "tool_result", {{"before_text", fits}}));
  EXPECT_EQ(kept.before_text, fits);
  EXPECT_FALSE(kept.truncated);

  const ToolResult summary =
      read_result(with(base, "tool_result", {{"summary", "1\n2\n3\n4\n5\n6\n7\n8\n9"}}));
  // A nine-line summary keeps its first eight lines.
  EXPECT_EQ(summary.summary, "1\n2\n3\n4\n5\n6\n7\n8");

  EXPECT_EQ(read_result(with(base, "tool_result", {{"exit_code", -3}})).exit_code, -3);
  EXPECT_FALSE(read_result(base).exit_code.has_value());

  // The marker joins the output, output_bytes counts the marked text, and its two lines are
  // counted.
  const ToolResult marked = read_result(with(base, "content_truncated", true));
  EXPECT_EQ(marked.output, "out\n[content truncated]");
  EXPECT_EQ(marked.output_bytes, marked.output.size());
  EXPECT_EQ(marked.output_lines, 2U);
  EXPECT_TRUE(marked.truncated);
  // An integer content_original_bytes replaces the byte count; 9000.0 is ignored, and the count
  // falls back to the output's 3 bytes.
  EXPECT_EQ(read_result(with(base, "content_original_bytes", 9000)).output_bytes, 9000U);
  EXPECT_EQ(read_result(with(base, "content_original_bytes", 9000.0)).output_bytes, 3U);

  const ToolResult flags =
      read_result(with(base, "tool_result",
                       {{"output_has_exit_status", true}, {"created", 1}, {"truncated", true}}));
  EXPECT_TRUE(flags.output_has_exit_status);
  // created accepts only a boolean, so 1 leaves it false.
  EXPECT_FALSE(flags.created);
  EXPECT_TRUE(flags.truncated);
}

TEST(HistoryToolResult, ADeniedResultForAnUnknownCallShowsADeniedCard) {
  // A denied result whose call is not on the page still shows as a Denied card and stays an early
  // result.
  const ProjectedHistory projected =
      project({with(tool("r", "c1", "nope"), "tool_result", {{"status", "denied"}})});
  const Transcript& t = *projected.transcript;
  ASSERT_EQ(t.entries().size(), 1U);
  EXPECT_EQ(card_at(t, 0).state, ToolCardState::Denied);
  EXPECT_EQ(card_at(t, 0).result_text, "denied");
  EXPECT_TRUE(t.entries()[0].early_result.has_value());
}

// One process report and what parse_process_text should leave in each result field; an empty
// optional means the field must be unset.
struct ProcessCase {
  const char* output;
  std::optional<std::string> state;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> out;
  std::optional<std::string> err;
  std::optional<std::string> error;
};

TEST(HistoryProcessReport, ReadsOutcomesAndSections) {
  const std::string key = call_identity_key("p1");
  // Each parse starts with exit_code 5: a completed report with a plain decimal code replaces it,
  // and other reports leave it. A leading zero, a plus sign or an overflowing code rejects the
  // report whole, as do extra text, a section name without its colon, another process id such as
  // p12, or an unknown verb. CRLF line ends are read, and failed takes the text after ": ", which
  // may be empty.
  const std::vector<ProcessCase> cases = {
      {"Process p1 completed with exit code 0\nstdout:\nok", "completed", 0, "ok", {}, {}},
      {"Process p1 completed with exit code -2", "completed", -2, {}, {}, {}},
      {"Process p1 completed with exit code 01", {}, 5, {}, {}, {}},
      {"Process p1 completed with exit code +1", {}, 5, {}, {}, {}},
      {"Process p1 completed with exit code 99999999999999999999", {}, 5, {}, {}, {}},
      {"Process p1 is still running", "running", 5, {}, {}, {}},
      {"Process p1 is still running\nmore text", {}, 5, {}, {}, {}},
      {"Process p1 is still running\nstdout", {}, 5, {}, {}, {}},
      {"Process p1 timed out\r\nstderr:\r\nE", "timed_out", 5, {}, "E", {}},
      {"Process p1 failed: no such file", "failed", 5, {}, {}, "no such file"},
      {"Process p1 failed", "failed", 5, {}, {}, {}},
      {"Process p1 failed: ", "failed", 5, {}, {}, ""},
      {"Process p1 cancelled\nstdout:\na\nb\nstderr:\nc", "cancelled", 5, "a\nb", "c", {}},
      {"Process p12 is still running", {}, 5, {}, {}, {}},
      {"Process p1 is resting", {}, 5, {}, {}, {}},
  };
  for (const ProcessCase& c : cases) {
    ToolResult result;
    result.output = c.output;
    // Preset so that the cases show when parsing touches the exit code.
    result.exit_code = 5;
    history::parse_process_text(result, key);
    EXPECT_EQ(result.process_state, c.state) << c.output;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.output;
    EXPECT_EQ(result.stdout_text, c.out) << c.output;
    EXPECT_EQ(result.stderr_text, c.err) << c.output;
    EXPECT_EQ(result.stdout_bytes, c.out ? c.out->size() : 0) << c.output;
    EXPECT_EQ(result.stderr_bytes, c.err ? c.err->size() : 0) << c.output;
    EXPECT_EQ(result.process_error, c.error) << c.output;
    // The raw output is left as it was in every case.
    EXPECT_EQ(result.output, c.output);
  }
}

// A preset cancelled state is kept when the output is the interruption text; the other output
// clears it.
TEST(HistoryProcessReport, ACancelledStateSurvivesOnlyAsAnInterruption) {
  ToolResult interrupted;
  interrupted.output = std::string(kInterruptedOutput);
  interrupted.process_state = "cancelled";
  history::parse_process_text(interrupted, call_identity_key("p1"));
  EXPECT_EQ(interrupted.process_state, "cancelled");

  ToolResult other;
  other.output = "something else";
  other.process_state = "cancelled";
  history::parse_process_text(other, call_identity_key("p1"));
  EXPECT_FALSE(other.process_state.has_value());
}

TEST(HistoryExactDetail, AcceptsOnlyTheOneToolMessageAskedFor) {
  // A tool message e1 with a null call id.
  const Json good = with(tool("e1", "c1", "full"), "tool_call_id", nullptr);
  const std::string missing = "history exact-detail response did not contain e1";
  const auto text = [](const std::vector<Json>& messages) {
    const auto result = history::exact_tool_result(messages, "e1");
    return result ? std::string("ok") : result.error().fmt();
  };
  // The reply must hold one tool message with the id asked for: two copies, none, another id or
  // another role all read as missing.
  EXPECT_EQ(text({good, good}), missing);
  EXPECT_EQ(text({}), missing);
  EXPECT_EQ(text({with(good, "entry_id", "e2")}), missing);
  EXPECT_EQ(text({with(good, "role", "assistant")}), missing);
  // Malformed fields are refused with the same texts projection uses.
  EXPECT_EQ(text({with(good, "entry_id", 1)}), "history message 0 has an invalid entry_id field");
  EXPECT_EQ(text({with(good, "role", nullptr)}), "history message 0 has an invalid role field");
  EXPECT_EQ(text({with(good, "content", nullptr)}),
            "history message 0 has an invalid content field");

  const auto result = history::exact_tool_result(std::vector<Json>{good}, "e1");
  ASSERT_TRUE(result.has_value());
  // The null call id becomes the boundary key for index 0.
  EXPECT_EQ(result->call_key, "s:history-result-boundary-0");
  EXPECT_EQ(result->output, "full");
}

}  // namespace
}  // namespace nimb::tui
