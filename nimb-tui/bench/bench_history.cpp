// Persisted history costs: projecting a full page of 200 messages (prompts, replies with three
// calls each, their results and process reports), installing that page in front of live
// transcripts of 1,000 and 10,000 entries, and merging a recovered page of 200 messages into a
// live transcript of 5,000 entries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/history.hpp"
#include "transcript/recovery.hpp"
#include "transcript/transcript.hpp"

namespace {

using nimb::protocol::Json;
using nimb::tui::ToolCallRequest;
using nimb::tui::ToolResult;
using nimb::tui::Transcript;
using nimb::tui::tool_cards::call_identity_key;

// Five messages a turn: a prompt, a reply with three calls (a read, a search and a poll of a
// background process) and the three results.
std::vector<Json> page_of(int turns, const std::string& prefix) {
  // Five messages per turn, so the 40 turns each benchmark asks for give 40 × 5 = 200 messages,
  // the page size the benchmarks report.
  std::vector<Json> messages;
  for (int t = 0; t < turns; ++t) {
    // The prefix keeps ids apart from one page to another: turn 3 gives "u3" on an unprefixed page
    // and "urecovered-3" on the recovered page.
    const std::string n = prefix + std::to_string(t);
    // Process ids repeat every four turns, so turns 0, 4, 8 and so on all poll "proc-0".
    const std::string process = "proc-" + std::to_string(t % 4);
    messages.push_back({{"entry_id", "u" + n},
                        {"role", "user"},
                        {"content", "Please look at the parser again and fix case " + n},
                        {"content_truncated", false}});
    // The call ids "r", "g" and "p" plus n are matched by the tool_call_id of the three results
    // pushed below.
    messages.push_back(
        {{"entry_id", "a" + n},
         {"role", "assistant"},
         {"content", "Reading the file, searching for callers and checking the build."},
         {"content_truncated", false},
         {"tool_calls",
          {{{"call_id", "r" + n}, {"name", "read"}, {"arguments", {{"path", "src/parser.cpp"}}}},
           {{"call_id", "g" + n},
            {"name", "grep"},
            {"arguments", {{"path", "src"}, {"pattern", "parse_value"}}}},
           {{"call_id", "p" + n},
            {"name", "bash"},
            {"arguments", {{"operation", "poll"}, {"process_id", process}}}}}}});
    // Forty lines, each like "  int value_0 = 0;\n", to match the "read 40 lines" summary of the
    // result.
    std::string file;
    for (int line = 0; line < 40; ++line) file += "  int value_" + std::to_string(line) + " = 0;\n";
    messages.push_back({{"entry_id", "tr" + n},
                        {"role", "tool"},
                        {"tool_call_id", "r" + n},
                        {"tool_name", "read"},
                        {"content", file},
                        {"content_truncated", false},
                        {"tool_result", {{"summary", "read 40 lines"}}}});
    messages.push_back({{"entry_id", "tg" + n},
                        {"role", "tool"},
                        {"tool_call_id", "g" + n},
                        {"tool_name", "grep"},
                        {"content", "src/parser.cpp:12: parse_value(input);\n"},
                        {"content_truncated", false},
                        {"tool_result", {{"summary", "grep: 1 match"}}}});
    // Unlike the read and grep results, the poll result has no tool_result member and carries only
    // its text content.
    messages.push_back(
        {{"entry_id", "tp" + n},
         {"role", "tool"},
         {"tool_call_id", "p" + n},
         {"tool_name", "bash"},
         {"content", "Process " + process + " is still running\nstdout:\nbuilding target " + n +
                         "\nstderr:\nwarning: unused variable\n"},
         {"content_truncated", false}});
  }
  return messages;
}

// The call key comes from call_identity_key(id), and live_of builds a result's key the same way
// from the same id, so that result lands on this call. The arguments are kept only as the summary
// that argument_summary derives from the tool name and the JSON.
ToolCallRequest call_of(const std::string& id, const std::string& name, const Json& arguments) {
  ToolCallRequest request;
  request.call_key = call_identity_key(id);
  request.name = name;
  request.arguments = nimb::tui::tool_cards::argument_summary(name, arguments);
  return request;
}

// Ordinary live turns (a prompt, a reply and a settled tool card), with a process card every 50
// turns, `entries` in all.
Transcript live_of(std::int64_t entries) {
  Transcript transcript;
  // The size is checked only between turns, and each turn pushes several items, so the transcript
  // can end with more than `entries` entries. The counter in BM_InstallPage reports the real size.
  for (std::int64_t turn = 0; static_cast<std::int64_t>(transcript.entries().size()) < entries;
       ++turn) {
    const std::string n = std::to_string(turn);
    transcript.push_user_prompt("live prompt " + n);
    transcript.complete_assistant_message(turn + 1, "live reply with a few words " + n);
    // Turns 0, 50, 100 and so on start a bash poll and apply no result to it. Every other turn's
    // mcp call gets an "ok" result.
    if (turn % 50 == 0) {
      transcript.start_tool_call(
          call_of("live-poll-" + n, "bash", {{"operation", "poll"}, {"process_id", "live-" + n}}));
    } else {
      transcript.start_tool_call(call_of("live-call-" + n, "mcp", Json::object()));
      ToolResult result;
      result.call_key = call_identity_key("live-call-" + n);
      result.name = "mcp";
      result.output = "ok";
      // Two bytes, the length of "ok".
      result.output_bytes = 2;
      transcript.apply_tool_result(std::move(result));
    }
  }
  return transcript;
}

void BM_ProjectPage(benchmark::State& state) {
  const std::vector<Json> messages = page_of(40, "");
  for (auto _ : state) {
    auto projected = nimb::tui::history::project_messages(messages);
    benchmark::DoNotOptimize(projected);
  }
  // Items are messages, so each iteration counts 200.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_ProjectPage)->Unit(benchmark::kMicrosecond);

void BM_InstallPage(benchmark::State& state) {
  // The page is projected once, outside the loop, so each iteration installs the same projected
  // transcript.
  const auto projected = nimb::tui::history::project_messages(page_of(40, ""));
  const Transcript live = live_of(state.range(0));
  for (auto _ : state) {
    // The clone happens with timing paused, so only insert_history_entries is measured, and each
    // insert starts from the same unmodified live transcript.
    state.PauseTiming();
    Transcript copy = live.clone();
    state.ResumeTiming();
    // Position 0 puts the page in front of every live entry.
    benchmark::DoNotOptimize(copy.insert_history_entries(*projected->transcript, 0));
    state.PauseTiming();
    // The clone is released while timing is paused, so freeing its entries is not counted.
    copy = Transcript{};
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(live.entries().size());
}
BENCHMARK(BM_InstallPage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RecoveryMerge(benchmark::State& state) {
  const std::vector<Json> messages = page_of(40, "recovered-");
  const auto projected = nimb::tui::history::project_messages(messages);
  Transcript live = live_of(5000);
  // A fresh HistorySource is given a boundary id that no message of the page carries, and an
  // anchor at the middle entry. With 5000 entries that is index 2500.
  live.history_source() = nimb::tui::HistorySource{};
  live.history_source()->boundary_entry_id = "not on this page";
  live.history_source()->anchor_entry = live.entries()[live.entries().size() / 2].id;
  // Recovery runs once, outside the loop, so only merge_recovered_history is timed, always on a
  // fresh clone of the same live transcript.
  const auto recovered =
      nimb::tui::recovery::recover_live_history(live, *projected->transcript, messages);
  for (auto _ : state) {
    state.PauseTiming();
    Transcript copy = live.clone();
    state.ResumeTiming();
    auto pair = nimb::tui::recovery::merge_recovered_history(copy, *recovered, projected->entry_ids,
                                                             "cursor");
    benchmark::DoNotOptimize(pair);
    state.PauseTiming();
    copy = Transcript{};
    state.ResumeTiming();
  }
  // The number of entries the recovery produced, reported next to the timing.
  state.counters["recovered"] = static_cast<double>(recovered->entries().size());
}
BENCHMARK(BM_RecoveryMerge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
