// Recorded runs: each scenario file feeds backend frames through the projection into the reducer
// and checks the state and the effects after every step (scenario_steps.hpp says what a step is). A
// step that returns no effect and leaves the state as it was fails unless it is marked as a no-op,
// so an event the reducer drops is caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_fixtures.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "reducer_fixtures.hpp"
#include "scenario_steps.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;

// Turns a RunState into the name a scenario writes under "run_state". The enum's value indexes the
// array directly, so the five names must keep RunState's enumerator order and count.
std::string_view run_state_name(RunState state) {
  static constexpr std::string_view kNames[] = {"Idle", "Running", "AwaitingApproval",
                                                "AwaitingTrust", "Closed"};
  return kNames[static_cast<std::size_t>(state)];
}

// The same lookup for "activity": the Activity value is the index, so these five names must follow
// the enum's order.
std::string_view activity_name(Activity activity) {
  static constexpr std::string_view kNames[] = {"None", "Working", "Compacting", "Approval",
                                                "Trust"};
  return kNames[static_cast<std::size_t>(activity)];
}

// The names a card's "state" is written with: seven entries, indexed by the ToolCardState value,
// in the enum's order.
std::string_view card_state_name(ToolCardState state) {
  static constexpr std::string_view kNames[] = {
      "Pending", "AwaitingApproval", "Running", "Completed", "Failed", "Denied", "Cancelled"};
  return kNames[static_cast<std::size_t>(state)];
}

// In an expectation, JSON null means "expected absent". Any other value must be a string, because
// get<std::string> is applied to it.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// Keeps only the texts of the queue items, in queue order, so that a list can be compared with a
// JSON array of strings and displays play no part.
std::vector<std::string> item_texts(const std::vector<QueueItem>& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const QueueItem& item : items) texts.emplace_back(item.text);
  return texts;
}

// Checks of the queue: the texts of both lists, the displays over both (steering first), the token,
// the notice, the submissions still tracked and the pop in flight.
void check_queue(const AppState& state, const Json& expect) {
  const QueueSnapshot& queue = state.queue;
  // Each key is checked only when the step names it, so a step states just the queue fields it
  // cares about.
  if (expect.contains("steering")) {
    EXPECT_EQ(item_texts(queue.steering), expect["steering"].get<std::vector<std::string>>());
  }
  if (expect.contains("follow_up")) {
    EXPECT_EQ(item_texts(queue.follow_up), expect["follow_up"].get<std::vector<std::string>>());
  }
  if (expect.contains("displays")) {
    // The displays of both lists go into one sequence, steering before follow-up. For example,
    // steering [a shown as "A"] with follow-up [b] gives ["A", null], which matches "displays":
    // ["A", null].
    std::vector<std::optional<std::string>> displays;
    for (const auto* items : {&queue.steering, &queue.follow_up}) {
      for (const QueueItem& item : *items) {
        displays.push_back(item.display ? std::optional<std::string>(*item.display) : std::nullopt);
      }
    }
    std::vector<std::optional<std::string>> expected;
    for (const Json& display : expect["displays"]) expected.push_back(optional_text(display));
    EXPECT_EQ(displays, expected);
  }
  if (expect.contains("token")) {
    EXPECT_EQ(queue.token, optional_text(expect["token"]));
  }
  if (expect.contains("notice")) {
    EXPECT_EQ(queue.notice, optional_text(expect["notice"]));
  }
  if (expect.contains("submissions")) {
    std::vector<std::string> ids;
    // The ids are taken in the order queue_submissions iterates, so the expected array must list
    // them in that same order.
    for (const auto& [id, submission] : state.queue_submissions) ids.push_back(id);
    EXPECT_EQ(ids, expect["submissions"].get<std::vector<std::string>>());
  }
  if (expect.contains("restoring")) {
    // Compares the command id of the restoration in flight, or nullopt when there is none, with
    // the expected id or null.
    EXPECT_EQ(
        state.queue_restoration ? std::optional(state.queue_restoration->command_id) : std::nullopt,
        optional_text(expect["restoring"]));
  }
}

// Walks the transcript from the back, so it returns the newest entry with the role. It returns
// nullptr when no entry has that role.
const TranscriptEntry* last_of_role(const AppState& state, EntryRole role) {
  const auto& entries = state.transcript->entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->role == role) return &*it;
  }
  return nullptr;
}

void check_entry(const TranscriptEntry* entry, const Json& expect) {
  // ASSERT leaves only this helper. The caller goes on with its other checks after a missing entry
  // has been reported.
  ASSERT_NE(entry, nullptr);
  if (expect.contains("text")) {
    EXPECT_EQ(entry->text, expect["text"].get<std::string>());
  }
  if (expect.contains("origins")) {
    EXPECT_EQ(entry->origins, expect["origins"].get<std::vector<std::string>>());
  }
  if (expect.contains("display")) {
    EXPECT_EQ(entry->display_text, optional_text(expect["display"]));
  }
}

// Every key is optional, so an empty expectation checks nothing. The keys run in a fixed order,
// and an ASSERT that fails returns from check and skips the keys after it.
void check(const AppState& state, const Json& expect) {
  if (expect.contains("run_state")) {
    EXPECT_EQ(run_state_name(state.run_state), expect["run_state"].get<std::string>());
  }
  if (expect.contains("activity")) {
    EXPECT_EQ(activity_name(state.activity), expect["activity"].get<std::string>());
  }
  if (expect.contains("active")) {
    // Compares the active command's id with the expected id, where null means no command is
    // active.
    EXPECT_EQ(state.active_command ? std::optional(state.active_command->command_id) : std::nullopt,
              optional_text(expect["active"]));
  }
  if (expect.contains("pending_approval")) {
    EXPECT_EQ(
        state.pending_approval ? std::optional(state.pending_approval->call_id) : std::nullopt,
        optional_text(expect["pending_approval"]));
  }
  if (expect.contains("pending_trust")) {
    EXPECT_EQ(state.pending_trust, optional_text(expect["pending_trust"]));
  }
  if (expect.contains("waiting")) {
    EXPECT_EQ(testing::waiting_questions(state), expect["waiting"].get<std::vector<std::string>>());
  }
  if (expect.contains("last_prompt_error")) {
    EXPECT_EQ(state.last_prompt_error, optional_text(expect["last_prompt_error"]));
  }
  if (expect.contains("context_notice")) {
    EXPECT_EQ(state.context_notice, optional_text(expect["context_notice"]));
  }
  if (expect.contains("context_notice_is_error")) {
    EXPECT_EQ(state.context_notice_is_error, expect["context_notice_is_error"].get<bool>());
  }
  if (expect.contains("context_tokens")) {
    const Json& tokens = expect["context_tokens"];
    // Compares the total tokens of the context usage estimate. Null means the state must hold no
    // usage at all.
    EXPECT_EQ(state.context_usage ? std::optional(state.context_usage->estimate.total_tokens)
                                  : std::nullopt,
              tokens.is_null() ? std::nullopt : std::optional(tokens.get<std::uint64_t>()));
  }
  if (expect.contains("stats_error")) {
    EXPECT_EQ(state.stats_error, optional_text(expect["stats_error"]));
  }
  if (expect.contains("streaming")) {
    EXPECT_EQ(state.transcript->active_stream().has_value(), expect["streaming"].get<bool>());
  }
  // Both "text" and "thinking" read the newest assistant entry, and that entry must exist before
  // either is compared.
  if (expect.contains("text") || expect.contains("thinking")) {
    const TranscriptEntry* assistant = last_of_role(state, EntryRole::Assistant);
    ASSERT_NE(assistant, nullptr);
    if (expect.contains("text")) {
      EXPECT_EQ(assistant->text, expect["text"].get<std::string>());
    }
    if (expect.contains("thinking")) {
      EXPECT_EQ(assistant->thinking, expect["thinking"].get<std::string>());
    }
  }
  if (expect.contains("user")) check_entry(last_of_role(state, EntryRole::User), expect["user"]);
  if (expect.contains("card")) {
    const Json& card = expect["card"];
    const std::string call = card["call"].get<std::string>();
    // Finds the card by its call id. A missing card stops check here and reports the call id.
    const ToolCard* shown = testing::card_of(state, call);
    ASSERT_NE(shown, nullptr) << call;
    EXPECT_EQ(card_state_name(shown->state), card["state"].get<std::string>());
    if (card.contains("result")) {
      EXPECT_EQ(shown->result_text, card["result"].get<std::string>());
    }
    // The same card object is passed on, so its "text" and "display" keys, where present, are also
    // checked against the card's transcript entry.
    if (card.contains("origins")) check_entry(testing::card_entry(state, call), card);
  }
  if (expect.contains("queue")) check_queue(state, expect["queue"]);
}

// Reads one step per line. The state and the counter carry over from step to step, so each step
// sees what the earlier steps left.
void run_scenario(const std::filesystem::path& path) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  AppState state;
  // Handed to every reduce, which advances it, so the numbers of command ids keep counting up
  // across the whole run.
  std::uint64_t counter = 0;
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = protocol::read_strict_json(line);
    // A line that fails strict parsing stops this scenario.
    ASSERT_TRUE(parsed) << line;
    const Json& step = *parsed;
    // Failures are labelled with the step's name, so every line must carry a string "step".
    SCOPED_TRACE(step["step"].get<std::string>());
    // A step with no "expect" still goes through the drop check, and its state checks are empty.
    const Json expect = step.contains("expect") ? step["expect"] : Json::object();

    const std::string before = testing::state_digest(state);
    std::optional<Effects> effects;
    // Setup steps return no effects, so the drop and no-op checks are skipped for them. Only
    // check() runs on such a step.
    if (!testing::apply_setup_step(state, step)) {
      std::optional<Action> action = testing::step_action(step);
      // step_action returns nullopt only after it has already failed on a refused frame. The
      // assert then stops the scenario.
      ASSERT_TRUE(action);
      auto reduced = reducer::reduce(state, std::move(*action), counter);
      ASSERT_TRUE(reduced) << reduced.error().display();
      effects = std::move(*reduced);
    }

    if (effects) {
      const bool noop = expect.value("noop", false);
      const bool unchanged = effects->empty() && testing::state_digest(state) == before;
      // The step must change something unless it is marked "noop". Noop with no effects requires
      // unchanged to be true. No noop requires it to be false. Noop with effects gives false on
      // both sides and relies on the digest check below.
      EXPECT_EQ(unchanged, noop && effects->empty()) << "dropped or unexpectedly applied";
      if (noop) {
        // A no-op step may return effects, but its state must still be left exactly as it was.
        EXPECT_EQ(testing::state_digest(state), before);
      }
      if (expect.contains("effects")) {
        // Compares the effect names in the order the reducer returned them.
        EXPECT_EQ(testing::effect_names(*effects),
                  expect["effects"].get<std::vector<std::string>>());
      }
    }
    // Runs for every step, setup steps included.
    check(state, expect);
  }
}

class Scenario : public ::testing::TestWithParam<std::string> {};

TEST_P(Scenario, Runs) { run_scenario(testing::scenario_dir() / (GetParam() + ".jsonl")); }

// Creates one test for each .jsonl file in the directory, in sorted name order, and uses the
// file's stem as the test's parameter.
INSTANTIATE_TEST_SUITE_P(Recorded, Scenario, ::testing::ValuesIn(testing::scenario_names()));

}  // namespace
}  // namespace nimb::tui
