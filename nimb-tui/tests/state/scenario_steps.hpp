// The recorded runs of tests/scenarios/, step by step, for every test that replays them: the
// reducer's checks of state and effects, and the controller's check of what each step draws.
//
// A line is one step: {"step": name, "frame": event} applies a backend event; "start" records a
// prompt, init or compact as sending it would; "cancel" marks the active command as cancelled;
// "answered" answers the pending approval; "queue" is the user's queue action ("steer" or
// "follow_up" with "text" and an optional "display", "restore", "refresh", "set_mode" with "kind",
// "mode" and "token", "clear" with "kind" or null and "token"); "close" ends the backend's output.
// "expect" holds the checks of the step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "state/action.hpp"
#include "state/app_state.hpp"
#include "state/event_fixtures.hpp"

namespace nimb::tui::testing {

// The scenario files' directory, which the test binary is built to know.
inline std::filesystem::path scenario_dir() { return NIMB_SCENARIO_DIR; }

// Every recorded run, by the name of its file without ".jsonl", in name order.
inline std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scenario_dir())) {
    if (entry.path().extension() == ".jsonl") names.push_back(entry.path().stem().string());
  }
  std::ranges::sort(names);
  return names;
}

namespace scenario_detail {

inline ActiveCommandKind command_kind(const std::string& name) {
  if (name == "init") return ActiveCommandKind::Init;
  if (name == "compact") return ActiveCommandKind::Compact;
  return ActiveCommandKind::Prompt;
}

inline QueueKind queue_kind(const protocol::Json& name) {
  return name.get<std::string>() == "follow_up" ? QueueKind::FollowUp : QueueKind::Steering;
}

inline Action queue_action(const protocol::Json& step) {
  const std::string name = step["action"].get<std::string>();
  if (name == "steer" || name == "follow_up") {
    std::string text = step["text"].get<std::string>();
    const bool steer = name == "steer";
    if (!step.contains("display")) {
      return steer ? Action(Action::Steer{std::move(text)})
                   : Action(Action::FollowUp{std::move(text)});
    }
    std::string display = step["display"].get<std::string>();
    return steer ? Action(Action::SteerWithDisplay{std::move(text), std::move(display)})
                 : Action(Action::FollowUpWithDisplay{std::move(text), std::move(display)});
  }
  if (name == "restore") return Action::RestoreQueuedItem{};
  if (name == "refresh") return Action::RefreshQueue{};
  std::string token = step["token"].get<std::string>();
  if (name == "set_mode") {
    const QueueMode mode =
        step["mode"].get<std::string>() == "all" ? QueueMode::All : QueueMode::OneAtATime;
    return Action::ChangeQueue{QueueChange{QueueChange::SetMode{queue_kind(step["kind"]), mode}},
                               std::move(token)};
  }
  const std::optional<QueueKind> kind =
      step["kind"].is_null() ? std::nullopt : std::optional(queue_kind(step["kind"]));
  return Action::ChangeQueue{QueueChange{QueueChange::Clear{kind}}, std::move(token)};
}

}  // namespace scenario_detail

// A step that stands for something the client did outside the reducer ("start", "cancel",
// "answered") is done to `state` here; false for a step that applies an action.
inline bool apply_setup_step(AppState& state, const protocol::Json& step) {
  if (step.contains("start")) {
    state.start_command(step["start"]["id"].get<std::string>(),
                        scenario_detail::command_kind(step["start"]["kind"].get<std::string>()));
    return true;
  }
  if (step.contains("cancel")) {
    state.cancel_requested = true;
    return true;
  }
  if (step.contains("answered")) {
    state.pending_approval.reset();
    state.resume_after_decision();
    return true;
  }
  return false;
}

// The action of a step that applies one: the end of the backend's output, the user's queue action,
// or the backend frame through the real projection (a frame it refuses fails the test).
inline std::optional<Action> step_action(const protocol::Json& step) {
  if (step.contains("close")) return Action::ConnectionClosed{};
  if (step.contains("queue")) return scenario_detail::queue_action(step["queue"]);
  auto projected = project_value(step["frame"]);
  EXPECT_TRUE(projected.event) << projected.error;
  if (!projected.event) return std::nullopt;
  return Action::Event{std::move(*projected.event)};
}

}  // namespace nimb::tui::testing
