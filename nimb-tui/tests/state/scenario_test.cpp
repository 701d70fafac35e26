// Recorded runs: each scenario file feeds backend frames through the projection into the reducer
// and checks the state and the effects after every step. A step that returns no effect and leaves
// the state as it was fails unless it is marked as a no-op, so an event the reducer drops is
// caught.
//
// A line is one step: {"step": name, "frame": event} applies a backend event; "start" records a
// prompt, init or compact as sending it would; "cancel" marks the active command as cancelled;
// "answered" answers the pending approval; "close" ends the backend's output. "expect" holds the
// checks of the step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_fixtures.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "reducer_fixtures.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {
namespace {

using protocol::Json;

std::string_view run_state_name(RunState state) {
  static constexpr std::string_view kNames[] = {"Idle", "Running", "AwaitingApproval",
                                                "AwaitingTrust", "Closed"};
  return kNames[static_cast<std::size_t>(state)];
}

std::string_view activity_name(Activity activity) {
  static constexpr std::string_view kNames[] = {"None", "Working", "Compacting", "Approval",
                                                "Trust"};
  return kNames[static_cast<std::size_t>(activity)];
}

std::string_view card_state_name(ToolCardState state) {
  static constexpr std::string_view kNames[] = {
      "Pending", "AwaitingApproval", "Running", "Completed", "Failed", "Denied", "Cancelled"};
  return kNames[static_cast<std::size_t>(state)];
}

ActiveCommandKind command_kind(const std::string& name) {
  if (name == "init") return ActiveCommandKind::Init;
  if (name == "compact") return ActiveCommandKind::Compact;
  return ActiveCommandKind::Prompt;
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

const TranscriptEntry* last_of_role(const AppState& state, EntryRole role) {
  const auto& entries = state.transcript->entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->role == role) return &*it;
  }
  return nullptr;
}

void check_entry(const TranscriptEntry* entry, const Json& expect) {
  ASSERT_NE(entry, nullptr);
  if (expect.contains("text")) {
    EXPECT_EQ(entry->text, expect["text"].get<std::string>());
  }
  if (expect.contains("origins")) {
    EXPECT_EQ(entry->origins, expect["origins"].get<std::vector<std::string>>());
  }
}

void check(const AppState& state, const Json& expect) {
  if (expect.contains("run_state")) {
    EXPECT_EQ(run_state_name(state.run_state), expect["run_state"].get<std::string>());
  }
  if (expect.contains("activity")) {
    EXPECT_EQ(activity_name(state.activity), expect["activity"].get<std::string>());
  }
  if (expect.contains("active")) {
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
    const ToolCard* shown = testing::card_of(state, call);
    ASSERT_NE(shown, nullptr) << call;
    EXPECT_EQ(card_state_name(shown->state), card["state"].get<std::string>());
    if (card.contains("result")) {
      EXPECT_EQ(shown->result_text, card["result"].get<std::string>());
    }
    if (card.contains("origins")) check_entry(testing::card_entry(state, call), card);
  }
}

void run_scenario(const std::filesystem::path& path) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  AppState state;
  std::uint64_t counter = 0;
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = protocol::read_strict_json(line);
    ASSERT_TRUE(parsed) << line;
    const Json& step = *parsed;
    SCOPED_TRACE(step["step"].get<std::string>());
    const Json expect = step.contains("expect") ? step["expect"] : Json::object();

    const std::string before = testing::state_digest(state);
    std::optional<Effects> effects;
    if (step.contains("start")) {
      state.start_command(step["start"]["id"].get<std::string>(),
                          command_kind(step["start"]["kind"].get<std::string>()));
    } else if (step.contains("cancel")) {
      state.cancel_requested = true;
    } else if (step.contains("answered")) {
      state.pending_approval.reset();
      state.resume_after_decision();
    } else {
      std::optional<Action> action;
      if (step.contains("close")) {
        action.emplace(Action::ConnectionClosed{});
      } else {
        auto projected = testing::project_value(step["frame"]);
        ASSERT_TRUE(projected.event) << projected.error;
        action.emplace(Action::Event{std::move(*projected.event)});
      }
      auto reduced = reducer::reduce(state, std::move(*action), counter);
      ASSERT_TRUE(reduced) << reduced.error().display();
      effects = std::move(*reduced);
    }

    if (effects) {
      const bool noop = expect.value("noop", false);
      const bool unchanged = effects->empty() && testing::state_digest(state) == before;
      EXPECT_EQ(unchanged, noop && effects->empty()) << "dropped or unexpectedly applied";
      if (noop) {
        EXPECT_EQ(testing::state_digest(state), before);
      }
      if (expect.contains("effects")) {
        EXPECT_EQ(testing::effect_names(*effects),
                  expect["effects"].get<std::vector<std::string>>());
      }
    }
    check(state, expect);
  }
}

class Scenario : public ::testing::TestWithParam<std::string> {};

TEST_P(Scenario, Runs) {
  run_scenario(std::filesystem::path(NIMB_SCENARIO_DIR) / (GetParam() + ".jsonl"));
}

INSTANTIATE_TEST_SUITE_P(Recorded, Scenario,
                         ::testing::Values("prompt_completes", "prompt_cancelled", "commands_fail",
                                           "live_messages", "connection_closes",
                                           "compaction_and_stats"));

}  // namespace
}  // namespace nimb::tui
