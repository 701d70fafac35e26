// Tool calls in the transcript: approvals before and after calls, reused ids, the bounded binding
// table and its eviction order, denials, interruption, process cards through polls, cancellations,
// approvals and odd results, the bounded process index, and the retention of detail sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {
namespace {

using tool_cards::call_identity_key;

// Every test id goes through call_identity_key, so keys compare equal to the ones the transcript
// derives and stores for the same id.
std::string key_of(std::string_view id) { return call_identity_key(id); }

// Builds a request the way a real one is formed: the summary and the detail source both come from
// the same name and arguments. The defaults give an "mcp" call with an empty argument object.
ToolCallRequest call(std::string_view id, const std::string& name = "mcp",
                     const protocol::Json& arguments = protocol::Json::object()) {
  ToolCallRequest request;
  request.call_key = key_of(id);
  request.name = name;
  request.arguments = tool_cards::argument_summary(name, arguments);
  request.detail_source = tool_detail::from_arguments(name, arguments);
  return request;
}

// Builds a bash request with a poll or cancel operation and a process_id. The tests below show
// such requests being grouped into one ProcessCard for each process.
ToolCallRequest process_op(std::string_view id, std::string_view process, bool cancel = false) {
  return call(id, "bash",
              {{"operation", cancel ? "cancel" : "poll"}, {"process_id", std::string(process)}});
}

// output_bytes is read before output is moved into the result, because the string is left
// unspecified after the move.
ToolResult result(std::string_view id, std::string output = "ok", std::string name = "mcp") {
  ToolResult r;
  r.call_key = key_of(id);
  r.name = std::move(name);
  r.output_bytes = output.size();
  r.output = std::move(output);
  return r;
}

// Runs the process id through key_of, so it matches the key the transcript derives from the
// request's process_id argument.
ToolResult process_result(std::string_view id, std::string_view process, std::string state) {
  ToolResult r = result(id, "", "bash");
  r.process_id = key_of(process);
  r.process_state = std::move(state);
  return r;
}

// std::get throws if the body holds the other alternative, so this also fails the test when the
// entry is not a ToolCard.
const ToolCard& tool_card(const Transcript& t, std::uint64_t id) {
  return std::get<ToolCard>(t.entry(id)->body);
}

const ProcessCard& process_card(const Transcript& t, std::uint64_t id) {
  return std::get<ProcessCard>(t.entry(id)->body);
}

// Callers pass only ids the transcript has already bound, because the iterator returned by find is
// used without a check.
BindingState binding_state(const Transcript& t, std::string_view id) {
  return t.call_bindings().find(key_of(id))->second.state;
}

// An approval that arrives before the call creates the card, and a later start reuses it. A call
// with no card yet gets a fresh card, which ends the assistant text stream.
TEST(ToolCallsTest, ApprovalBeforeAndAfterTheCall) {
  Transcript t;
  const std::uint64_t card = t.request_tool_approval(call("a"));
  EXPECT_EQ(tool_card(t, card).state, ToolCardState::AwaitingApproval);
  // The text is appended after the card exists, so the next step shows that attaching a call to an
  // existing card leaves the stream open.
  t.append_assistant_text(1, "talking");
  EXPECT_EQ(t.start_tool_call(call("a")), card);
  EXPECT_TRUE(t.active_stream());
  EXPECT_EQ(tool_card(t, card).state, ToolCardState::AwaitingApproval);

  // "b" has no card yet, so a new Pending card is made and the text stream is closed.
  const std::uint64_t later = t.start_tool_call(call("b"));
  EXPECT_FALSE(t.active_stream());
  EXPECT_EQ(tool_card(t, later).state, ToolCardState::Pending);
  // An approval request after the start finds the same card by key and only changes its state.
  EXPECT_EQ(t.request_tool_approval(call("b")), later);
  EXPECT_EQ(tool_card(t, later).state, ToolCardState::AwaitingApproval);
  EXPECT_EQ(t.resolve_tool_approval(key_of("b"), true, std::nullopt), later);
  EXPECT_EQ(tool_card(t, later).state, ToolCardState::Running);
  EXPECT_EQ(t.entry(later)->settle, SettleState::Active);
  // An unknown key returns nullopt and does not create a card.
  EXPECT_EQ(t.resolve_tool_approval(key_of("missing"), true, std::nullopt), std::nullopt);
}

// A denial settles the card and resolves its binding. A denial that comes after an approval is
// ignored.
TEST(ToolCallsTest, Denials) {
  Transcript t;
  const std::uint64_t denied = t.request_tool_approval(call("a"));
  t.resolve_tool_approval(key_of("a"), false, std::nullopt);
  EXPECT_EQ(tool_card(t, denied).state, ToolCardState::Denied);
  EXPECT_EQ(tool_card(t, denied).result_text, "denied");
  EXPECT_EQ(t.entry(denied)->settle, SettleState::Settled);
  EXPECT_EQ(binding_state(t, "a"), BindingState::Resolved);

  const std::uint64_t running = t.request_tool_approval(call("b"));
  t.resolve_tool_approval(key_of("b"), true, std::nullopt);
  // The generation is recorded so the test can show that the late denial changed nothing at all,
  // not even a redraw counter.
  const std::uint64_t generation = t.generation();
  t.resolve_tool_approval(key_of("b"), false, "too late");
  EXPECT_EQ(tool_card(t, running).state, ToolCardState::Running);
  EXPECT_EQ(t.generation(), generation);
  EXPECT_EQ(binding_state(t, "b"), BindingState::Open);
}

// A result with no known call still gets a Completed card. A repeated result returns that same
// card but is ignored: the generation stays put and "first" is kept.
TEST(ToolCallsTest, ResultsOfUnknownCallsAndRepeatedResults) {
  Transcript t;
  const std::uint64_t card = t.apply_tool_result(result("x", "first"));
  EXPECT_EQ(tool_card(t, card).state, ToolCardState::Completed);
  EXPECT_EQ(binding_state(t, "x"), BindingState::Resolved);
  const std::uint64_t generation = t.generation();
  EXPECT_EQ(t.apply_tool_result(result("x", "second")), card);
  EXPECT_EQ(t.generation(), generation);
  EXPECT_EQ(tool_card(t, card).result_text, "first");
}

// Starting a call again under a settled key gives a separate Cancelled card. The key stays bound
// to the first card, which keeps its result.
TEST(ToolCallsTest, ReusedCallId) {
  Transcript t;
  const std::uint64_t first = t.start_tool_call(call("a"));
  t.apply_tool_result(result("a"));
  // A copy of the whole card is taken so that equality later proves the first card was not
  // touched.
  const ToolCard settled = tool_card(t, first);
  const std::uint64_t second = t.start_tool_call(call("a"));
  EXPECT_NE(second, first);
  EXPECT_EQ(tool_card(t, second).state, ToolCardState::Cancelled);
  EXPECT_EQ(tool_card(t, second).result_text,
            "call ID was reused; result correlation is ambiguous");
  EXPECT_EQ(tool_card(t, first), settled);
  EXPECT_EQ(t.entry_for_call(key_of("a")), first);
}

// The 1024 open calls fill the binding table. The next call gets a Cancelled card with no binding.
TEST(ToolCallsTest, BindingTableLimit) {
  Transcript t;
  for (int i = 0; i < 1024; ++i) t.start_tool_call(call("c" + std::to_string(i)));
  const std::uint64_t refused = t.start_tool_call(call("extra"));
  EXPECT_EQ(tool_card(t, refused).state, ToolCardState::Cancelled);
  EXPECT_EQ(tool_card(t, refused).result_text, "too many concurrent tool calls to track");
  EXPECT_EQ(t.entry_for_call(key_of("extra")), std::nullopt);

  // c7 is resolved before c3 even though c3 arrived first. Resolution order, not arrival order,
  // decides that c7 is the binding evicted next.
  t.apply_tool_result(result("c7"));
  t.apply_tool_result(result("c3"));
  const std::uint64_t bound = t.start_tool_call(call("extra"));
  EXPECT_EQ(t.entry_for_call(key_of("extra")), bound);
  EXPECT_EQ(t.entry_for_call(key_of("c7")), std::nullopt);
  EXPECT_TRUE(t.entry_for_call(key_of("c3")));
  // Evicting one resolved binding to admit "extra" keeps the table at exactly 1024.
  EXPECT_EQ(t.call_bindings().size(), 1024u);
}

// Interruption cancels every unsettled card with the given text, whether it was pending, awaiting
// approval or running. It leaves completed cards alone and resolves their bindings.
TEST(ToolCallsTest, InterruptionSettlesOpenCallsInArrivalOrder) {
  Transcript t;
  const std::uint64_t pending = t.start_tool_call(call("z"));
  const std::uint64_t awaiting = t.request_tool_approval(call("y"));
  const std::uint64_t running = t.request_tool_approval(call("x"));
  t.resolve_tool_approval(key_of("x"), true, std::nullopt);
  // w is completed before the interruption, so it was resolved before z, y and x.
  const std::uint64_t completed = t.start_tool_call(call("w"));
  t.apply_tool_result(result("w"));
  t.interrupt_open_calls("prompt cancelled");
  for (const std::uint64_t id : {pending, awaiting, running}) {
    EXPECT_EQ(tool_card(t, id).state, ToolCardState::Cancelled);
    EXPECT_EQ(tool_card(t, id).result_text, "prompt cancelled");
  }
  EXPECT_EQ(tool_card(t, completed).state, ToolCardState::Completed);
  for (const char* id : {"z", "y", "x"}) EXPECT_EQ(binding_state(t, id), BindingState::Resolved);

  // Resolution order is eviction order: w first, then z, y, x as they arrived.
  for (int i = 0; i < 1020; ++i) t.start_tool_call(call("f" + std::to_string(i)));
  // With w, z, y and x still bound, the 1020 calls bring the table to 1024. g0 then evicts w and
  // g1 evicts z.
  t.start_tool_call(call("g0"));
  t.start_tool_call(call("g1"));
  EXPECT_FALSE(t.entry_for_call(key_of("w")));
  EXPECT_FALSE(t.entry_for_call(key_of("z")));
  EXPECT_TRUE(t.entry_for_call(key_of("y")));
  EXPECT_TRUE(t.entry_for_call(key_of("x")));
}

// With historical_processes engaged, 1100 resolved historical calls all stay bound. That is more
// than the 1024 that live calls may hold.
TEST(ToolCallsTest, HistoryProjectionEvictsNothing) {
  Transcript t;
  t.historical_processes().emplace();
  for (int i = 0; i < 1100; ++i) {
    const std::string id = "h" + std::to_string(i);
    t.start_historical_tool_call(call(id));
    t.apply_tool_result(result(id));
  }
  EXPECT_EQ(t.call_bindings().size(), 1100u);
}

// Announced origins attach at once to a call that is already bound. For unbound keys they wait in
// a bounded table until the call arrives or a newer announcement replaces them.
TEST(ToolCallsTest, OriginsOfAnnouncedCalls) {
  Transcript t;
  const std::uint64_t bound = t.start_tool_call(call("k0"));
  std::vector<std::string> keys;
  keys.reserve(1500);
  for (int i = 0; i < 1500; ++i) keys.push_back(key_of("k" + std::to_string(i)));
  t.record_call_origins("m1", keys);
  EXPECT_EQ(t.entry(bound)->origins, std::vector<std::string>{"m1"});
  ASSERT_EQ(t.entry(bound)->open_calls.size(), 1u);
  EXPECT_EQ(t.entry(bound)->open_calls[0].call_key, key_of("k0"));
  // Of the 1499 keys with no call, only 1023 are kept, and k1024 is not among them. k0 was
  // attached directly and takes no entry.
  EXPECT_EQ(t.call_origins().size(), 1023u);
  EXPECT_FALSE(t.call_origins().contains(key_of("k1024")));

  const std::uint64_t card = t.start_tool_call(call("k5"));
  // k5 still had a waiting entry from m1, so recording its origin gives the card "m1".
  t.record_call_origin(card, key_of("k5"));
  EXPECT_EQ(t.entry(card)->origins, std::vector<std::string>{"m1"});
  // Closing the call removes k5 from the card's open calls, leaving the list empty.
  t.close_card_call(card, key_of("k5"));
  EXPECT_TRUE(t.entry(card)->open_calls.empty());

  // A newer announcement replaces every waiting entry of m1: only "n" remains and k6 is gone.
  t.record_call_origins("m2", std::vector<std::string>{key_of("n")});
  EXPECT_EQ(t.call_origins().size(), 1u);
  EXPECT_FALSE(t.call_origins().contains(key_of("k6")));
}

// Every poll or cancel for p1 lands on one card. calls counts all three requests, polls counts
// only the two polls, and the cancel moves the card to Cancelling.
TEST(ToolCallsTest, PollsAndACancelShareOneCard) {
  Transcript t;
  const std::uint64_t card = t.start_tool_call(process_op("a", "p1"));
  EXPECT_EQ(t.start_tool_call(process_op("b", "p1")), card);
  EXPECT_EQ(process_card(t, card).calls, 2u);
  EXPECT_EQ(process_card(t, card).polls, 2u);
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::Polling);
  EXPECT_EQ(t.start_tool_call(process_op("c", "p1", true)), card);
  EXPECT_EQ(process_card(t, card).calls, 3u);
  EXPECT_EQ(process_card(t, card).polls, 2u);
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::Cancelling);
  // The title puts two spaces before the process id and separates the counts with " · ".
  EXPECT_EQ(tool_cards::process_title(process_card(t, card)),
            "Cancelling process  p1 · 3 calls · 2 polls");
  // The three calls share one entry in the live process index.
  EXPECT_EQ(t.live_processes().size(), 1u);
}

// Approvals for process calls move the shared card between approval states. A repeated approval
// changes nothing, and a denied cancel settles only that call's binding.
TEST(ToolCallsTest, ProcessApprovals) {
  Transcript t;
  const std::uint64_t card = t.start_tool_call(process_op("a", "p1"));
  t.request_tool_approval(process_op("a", "p1"));
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::PollAwaitingApproval);
  t.resolve_tool_approval(key_of("a"), true, std::nullopt);
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::Polling);
  const std::uint64_t generation = t.generation();
  t.resolve_tool_approval(key_of("a"), true, std::nullopt);
  EXPECT_EQ(t.generation(), generation);

  // "b" was never started, yet its approval request reaches the same card through process p1.
  t.request_tool_approval(process_op("b", "p1", true));
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::CancellationAwaitingApproval);
  t.resolve_tool_approval(key_of("b"), false, "no");
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::CancellationDenied);
  EXPECT_EQ(process_card(t, card).log.text, "no");
  EXPECT_EQ(binding_state(t, "b"), BindingState::Resolved);
  EXPECT_EQ(binding_state(t, "a"), BindingState::Open);
}

// Each result shape, applied to a poll of p1, gives a fixed card state and log text. In every case
// the card is returned and the poll's binding is resolved.
TEST(ToolCallsTest, ProcessResults) {
  struct Case {
    const char* name;
    ToolResult result;
    ProcessCardState state;
    const char* log;
  };
  // The result names p2 while the card polls p1, so its stdout is not used and the log reports the
  // mismatch.
  ToolResult other = process_result("a", "p2", "completed");
  other.stdout_text = "not ours";
  // A bash result with no process_id cannot be matched to a process.
  ToolResult unnamed = result("a", "done", "bash");
  ToolResult interrupted =
      result("a", "Tool call interrupted before completion; execution outcome is unknown.", "bash");
  interrupted.process_state = "cancelled";
  ToolResult hint = result("a", "", "bash");
  hint.is_error = true;
  hint.recovery_hint = "restart it";
  ToolResult own = process_result("a", "p1", "completed");
  own.stdout_text = "fine";
  // A hint on an error result becomes the log text, and a result for the card's own process logs
  // its stdout under a "stdout:" heading.
  const Case cases[] = {
      {"another process", other, ProcessCardState::PollFailed,
       "tool result referenced a different process"},
      {"no process", unnamed, ProcessCardState::PollFailed,
       "tool result did not identify its process"},
      {"interrupted", interrupted, ProcessCardState::PollInterrupted, ""},
      {"error with a hint", hint, ProcessCardState::PollFailed, "restart it"},
      {"its own process", own, ProcessCardState::Completed, "stdout:\nfine"},
  };
  // Each case starts from a fresh transcript, so the state of one case cannot carry into the next.
  for (const Case& c : cases) {
    Transcript t;
    const std::uint64_t card = t.start_tool_call(process_op("a", "p1"));
    EXPECT_EQ(t.apply_tool_result(c.result), card) << c.name;
    EXPECT_EQ(process_card(t, card).state, c.state) << c.name;
    EXPECT_EQ(process_card(t, card).log.text, c.log) << c.name;
    EXPECT_EQ(binding_state(t, "a"), BindingState::Resolved) << c.name;
  }
}

// Once a cancel is under way, a completed poll result for an earlier call still adds to the log
// but does not move the card out of Cancelling.
TEST(ToolCallsTest, OlderProcessEventsDoNotMoveTheCard) {
  Transcript t;
  const std::uint64_t card = t.start_tool_call(process_op("a", "p1"));
  t.start_tool_call(process_op("b", "p1", true));
  ToolResult stale = process_result("a", "p1", "completed");
  stale.stdout_text = "old";
  t.apply_tool_result(stale);
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::Cancelling);
  EXPECT_EQ(process_card(t, card).log.text, "stdout:\nold");

  // The cancel call "b" is still open, so interruption gives CancellationInterrupted rather than a
  // poll state.
  t.interrupt_open_calls("event stream closed");
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::CancellationInterrupted);
}

// Repeating a call with the same metadata is not counted again. Reusing the id with a cancel
// instead of a poll marks the card interrupted with the ambiguity text and resolves the binding.
TEST(ToolCallsTest, ChangedCallMetadata) {
  Transcript t;
  const std::uint64_t card = t.start_tool_call(process_op("a", "p1"));
  EXPECT_EQ(t.start_tool_call(process_op("a", "p1")), card);
  EXPECT_EQ(process_card(t, card).calls, 1u);
  EXPECT_EQ(t.start_tool_call(process_op("a", "p1", true)), card);
  EXPECT_EQ(process_card(t, card).state, ProcessCardState::PollInterrupted);
  EXPECT_EQ(process_card(t, card).log.text,
            "call ID metadata changed; result correlation is ambiguous");
  EXPECT_EQ(binding_state(t, "a"), BindingState::Resolved);
}

// 128 running processes fill the live index, so a further process gets a plain ToolCard. A
// completed result frees an index slot for the next process.
TEST(ToolCallsTest, LiveProcessIndexLimit) {
  Transcript t;
  for (int i = 0; i < 128; ++i) {
    const std::string id = "poll" + std::to_string(i);
    t.start_tool_call(process_op(id, "p" + std::to_string(i)));
    // A "running" state keeps each process in the live index.
    t.apply_tool_result(process_result(id, "p" + std::to_string(i), "running"));
  }
  const std::uint64_t plain = t.start_tool_call(process_op("over", "p128"));
  EXPECT_TRUE(std::holds_alternative<ToolCard>(t.entry(plain)->body));
  EXPECT_EQ(t.live_processes().size(), 128u);

  t.start_tool_call(process_op("end", "p5"));
  t.apply_tool_result(process_result("end", "p5", "completed"));
  const std::uint64_t card = t.start_tool_call(process_op("new", "p129"));
  EXPECT_TRUE(std::holds_alternative<ProcessCard>(t.entry(card)->body));
  // Completing p5 removes it from the index, which lets p129 take the freed slot and keeps the
  // size at 128.
  EXPECT_FALSE(t.live_processes().contains(key_of("p5")));
  EXPECT_EQ(t.live_processes().size(), 128u);
  std::uint64_t key_bytes = 0;
  for (const auto& [key, id] : t.live_processes()) key_bytes += key.size();
  // process_key_bytes must equal the sum of the key lengths in the index, so both insertion and
  // removal update it.
  EXPECT_EQ(t.process_key_bytes(), key_bytes);
}

// 129 edit calls exceed the 128 retained sources, so the oldest card loses its source. A settling
// result releases one retained source.
TEST(ToolCallsTest, RetainedDetailSources) {
  Transcript t;
  std::vector<std::uint64_t> cards;
  cards.reserve(129);
  for (int i = 0; i < 129; ++i) {
    cards.push_back(t.start_tool_call(
        call("e" + std::to_string(i), "edit",
             {{"path", "f"}, {"edits", {{{"oldText", "a"}, {"newText", "b"}}}}})));
  }
  EXPECT_EQ(t.retained_detail_count(), 128u);
  EXPECT_EQ(tool_card(t, cards[0]).detail_source,
            (ToolDetailSource{
                ToolDetailSource::Unavailable{DetailUnavailableReason::PendingRetentionLimit}}));
  // Losing its source raises the card's layout_epoch to 1, so its layout is known to have changed.
  EXPECT_EQ(t.entry(cards[0])->layout_epoch, 1u);
  EXPECT_TRUE(
      std::holds_alternative<ToolDetailSource::Edit>(tool_card(t, cards[1]).detail_source->value));

  // The result for e1 settles that card and releases its source, leaving 127 retained.
  t.apply_tool_result(result("e1", "ok", "edit"));
  EXPECT_EQ(t.retained_detail_count(), 127u);

  // The byte limit, with sources larger than a call's arguments ever give.
  Transcript bytes;
  // Each write source holds 600 KiB of content, and two of them exceed the byte limit. Only w1 is
  // kept and w0 becomes Unavailable.
  std::vector<std::uint64_t> writes;
  for (const char* id : {"w0", "w1"}) {
    ToolCallRequest request = call(id, "write");
    ToolDetailSource::Write write;
    write.path = "a";
    write.content = std::string(600 * 1024, 'x');
    request.detail_source = ToolDetailSource{write};
    writes.push_back(bytes.start_tool_call(request));
  }
  EXPECT_EQ(bytes.retained_detail_count(), 1u);
  // 600 × 1024 + 1 is the content plus the one-byte path "a".
  EXPECT_EQ(bytes.retained_detail_bytes(), 600u * 1024 + 1);
  EXPECT_TRUE(std::holds_alternative<ToolDetailSource::Unavailable>(
      tool_card(bytes, writes[0]).detail_source->value));
}

}  // namespace
}  // namespace nimb::tui
