// The command catalog, agent mode and mode change through the reducer entry.
#include "state/command_controls.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::effect_names;
using testing::finished;
using Names = std::vector<std::string>;

// The fixture keeps one AppState and one id counter across calls, so ids keep counting from one
// act to the next. act fails the test with the error's display text when reduce returns an error,
// and returns the effects as their names.
struct CommandControls : ::testing::Test {
  AppState state;
  std::uint64_t counter = 0;

  Names act(Action action) {
    auto effects = reducer::reduce(state, std::move(action), counter);
    EXPECT_TRUE(effects.has_value()) << (effects ? "" : effects.error().display());
    return effects ? effect_names(*effects) : Names{};
  }
  Names event(ClientEvent event) { return act(Action::Event{std::move(event)}); }
};

// Builds a one-entry shared catalog whose slash command is "/" plus the name; for example,
// "review" gives "/review".
CommandCatalog catalog_of(std::string name) {
  protocol::CommandDescriptor descriptor;
  descriptor.slash_command = "/" + name;
  descriptor.name = std::move(name);
  return std::make_shared<const std::vector<protocol::CommandDescriptor>>(
      std::vector<protocol::CommandDescriptor>{std::move(descriptor)});
}

TEST_F(CommandControls, SwitchingToPlan) {
  EXPECT_EQ(act(Action::RequestState{}), Names{"Send get_state get_state-1"});
  state.context_notice = "manual compaction completed.";
  const std::uint64_t generation = state.context_generation;

  // The configure is numbered 2 because get_state took 1 from the same counter.
  EXPECT_EQ(act(Action::SetMode{protocol::AgentMode::Plan}),
            (Names{"Send configure configure-2", "Redraw"}));
  EXPECT_FALSE(state.state_request);  // superseded: its answer matches nothing now
  // The late get_state-1 report finds no pending state request, so it yields no effects and the
  // mode stays unknown.
  EXPECT_EQ(event(ClientEvent::AgentMode{"get_state-1", protocol::AgentMode::Build}), Names{});
  EXPECT_FALSE(state.mode_known);

  // The new mode invalidates the statistics, whose refresh follows at once.
  EXPECT_EQ(event(finished("configure-2", "configure", true)),
            (Names{"ModeApplied", "SetStatus plan mode enabled.", "Redraw",
                   "Send get_session_stats get_session_stats-3", "Redraw"}));
  // On a successful finish, the mode comes from the pending request (Plan), not from any report,
  // and the pending request is cleared.
  EXPECT_EQ(state.mode, protocol::AgentMode::Plan);
  EXPECT_TRUE(state.mode_known);
  EXPECT_FALSE(state.mode_request);
  // The mode change bumps context_generation by exactly one. The statistics request sent at once
  // carries that new generation, which ties its answer to the new configuration.
  EXPECT_EQ(state.context_generation, generation + 1);
  EXPECT_TRUE(state.context_stale);
  EXPECT_EQ(state.stats_request->generation, generation + 1);
  // The earlier "manual compaction completed." notice is dropped together with the old statistics.
  EXPECT_FALSE(state.context_notice);
}

// A failed change leaves the mode at Build and the generation at 0 in both rows. Only an unknown
// mode also sends get_state, numbered 2 after configure-1, and the backend's error text replaces
// the fixed message.
TEST_F(CommandControls, AFailedChangeAsksForTheStateOnlyWhileTheModeIsUnknown) {
  const struct Row {
    const char* name;
    bool mode_known;
    std::optional<std::string> error;
    Names effects;
  } rows[] = {
      {"mode unknown",
       false,
       "plan mode unavailable",
       {"SetStatus plan mode unavailable", "Send get_state get_state-2", "Redraw"}},
      {"mode confirmed",
       true,
       std::nullopt,
       {"SetStatus Mode change failed; input was kept.", "Redraw"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // State and counter are reset per row so that each row's configure is configure-1.
    state = AppState{};
    counter = 0;
    state.mode_known = row.mode_known;
    act(Action::SetMode{protocol::AgentMode::Plan});
    EXPECT_EQ(event(finished("configure-1", "configure", false, row.error)), row.effects);
    EXPECT_EQ(state.mode, protocol::AgentMode::Build);
    EXPECT_EQ(state.context_generation, 0U);
  }
}

// Each row makes one different kind of work busy. The refusal takes no id, which the counter
// staying at 0 across all rows confirms.
TEST_F(CommandControls, ModeChangeWaitsForIdle) {
  const struct Row {
    const char* name;
    std::function<void(AppState&)> busy;
  } rows[] = {
      {"prompt running",
       [](AppState& s) { s.start_command("prompt-1", ActiveCommandKind::Prompt); }},
      {"refresh owed", [](AppState& s) { s.metadata_refresh_pending = true; }},
      {"mode change pending",
       [](AppState& s) {
         s.mode_request = ModeRequest{"configure-9", protocol::AgentMode::Plan};
       }},
      {"connection request",
       [](AppState& s) {
         s.connection = ConnectionRequest{"get_connection_catalog-3", {}, {}, {}};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    row.busy(state);
    EXPECT_EQ(act(Action::SetMode{protocol::AgentMode::Plan}),
              (Names{"SetStatus Wait for the current operation before changing mode.", "Redraw"}));
  }
  EXPECT_EQ(counter, 0U);
  state = AppState{};
  // A model request of kind Catalog does not block the change, which goes out as configure-1.
  state.model_request.kind = ModelRequestKind::Catalog;
  EXPECT_EQ(act(Action::SetMode{protocol::AgentMode::Build})[0], "Send configure configure-1");
}

TEST_F(CommandControls, TheStateReport) {
  act(Action::RequestState{});
  // A second request while get_state-1 is pending yields no effects and sends nothing.
  EXPECT_EQ(act(Action::RequestState{}), Names{});
  // Finished without a report: nothing learned.
  EXPECT_EQ(event(finished("get_state-1", "get_state", true)), Names{"Redraw"});
  EXPECT_FALSE(state.mode_known);

  act(Action::RequestState{});
  // The report is held without effects until the matching finish arrives.
  EXPECT_EQ(event(ClientEvent::AgentMode{"get_state-2", protocol::AgentMode::Plan}), Names{});
  // The finish has the right id but the type get_commands, so it settles nothing; only a get_state
  // finish applies the held report.
  EXPECT_EQ(event(finished("get_state-2", "get_commands", true)), Names{});
  EXPECT_EQ(event(finished("get_state-2", "get_state", true)), Names{"Redraw"});
  EXPECT_EQ(state.mode, protocol::AgentMode::Plan);
  EXPECT_TRUE(state.mode_known);
}

TEST_F(CommandControls, TheCommandCatalog) {
  EXPECT_EQ(act(Action::RequestCommands{}), (Names{"Send get_commands get_commands-1", "Redraw"}));
  // A repeat request while get_commands-1 is pending yields nothing.
  EXPECT_EQ(act(Action::RequestCommands{}), Names{});

  // Finished without a catalog: the notice.
  EXPECT_EQ(event(finished("get_commands-1", "get_commands", true)),
            (Names{"ClearCompletion", "Redraw"}));
  // A successful finish with no catalog sets the fixed notice and leaves the catalog empty.
  EXPECT_EQ(state.commands_notice, "Command discovery did not return a catalog.");
  EXPECT_FALSE(state.commands_catalog);

  act(Action::RequestCommands{});
  // A new request clears the notice left by the previous one.
  EXPECT_FALSE(state.commands_notice);
  event(ClientEvent::Commands{"get_commands-2", catalog_of("old")});
  // A second catalog for the same request replaces the first, so "review" rather than "old" is
  // kept at the finish.
  event(ClientEvent::Commands{"get_commands-2", catalog_of("review")});
  event(finished("get_commands-2", "get_commands", true));
  ASSERT_TRUE(state.commands_catalog);
  EXPECT_EQ(state.commands_catalog->at(0).name, "review");

  // A failure keeps the catalog held and drops the one received.
  act(Action::RequestCommands{});
  event(ClientEvent::Commands{"get_commands-3", catalog_of("partial")});
  // The failed finish discards "partial" and keeps "review".
  event(finished("get_commands-3", "get_commands", false, "catalog too large"));
  EXPECT_EQ(state.commands_catalog->at(0).name, "review");
  // The backend's error text becomes the notice in place of the fixed text.
  EXPECT_EQ(state.commands_notice, "catalog too large");
}

}  // namespace
}  // namespace nimb::tui
