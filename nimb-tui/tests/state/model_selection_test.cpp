// The model catalog and model configuration requests through the reducer entry.
#include "state/model_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::finished;
using Names = std::vector<std::string>;

// Fills in only the snapshot's selection. Every other catalog field keeps its default.
protocol::ModelCatalogSnapshot catalog_selecting(std::string provider, std::string model,
                                                 std::optional<std::string> effort) {
  protocol::ModelCatalogSnapshot catalog;
  catalog.selection.provider = std::move(provider);
  catalog.selection.model = std::move(model);
  catalog.selection.effort = std::move(effort);
  return catalog;
}

protocol::ModelConfiguration selection(std::string provider, std::string model) {
  protocol::ModelConfiguration configuration;
  configuration.provider = std::move(provider);
  configuration.model = std::move(model);
  return configuration;
}

using ModelSelection = testing::ReducerFixture;

// Command ids come from the fixture's counter, as a type name plus a number, so the first request
// sent here is "get_model_catalog-1".
TEST_F(ModelSelection, OpeningThePickerAsksForTheCatalogOnce) {
  EXPECT_EQ(act(Action::OpenModelPicker{}),
            (Names{"OpenModelPicker", "ModelPickerLoading",
                   "Send get_model_catalog get_model_catalog-1", "Redraw"}));
  // A catalog request in flight does not block the picker, nor is it asked for twice.
  EXPECT_EQ(act(Action::OpenModelPicker{}), Names{"OpenModelPicker"});
  // With a catalog request already recorded, an explicit request adds no effects and uses no id.
  EXPECT_EQ(act(Action::RequestModelCatalog{}), Names{});
  // A selection waits for the catalog.
  EXPECT_EQ(act(Action::ConfigureModel{selection("acme", "acme-large")}),
            (Names{"SetStatus Wait for the current operation before changing models.", "Redraw"}));

  // A catalog reply carries no visible effect and is held until its finish. The second reply under
  // the same id does not replace the first: after the finish the state shows acme, acme-large and
  // high.
  EXPECT_EQ(event(ClientEvent::ModelCatalog{"get_model_catalog-1",
                                            catalog_selecting("acme", "acme-large", "high")}),
            Names{});
  EXPECT_EQ(event(ClientEvent::ModelCatalog{"get_model_catalog-1",
                                            catalog_selecting("zenith", "z-1", std::nullopt)}),
            Names{});
  // The finish applies the held catalog to provider, model and effort, then clears the model
  // request.
  EXPECT_EQ(event(finished("get_model_catalog-1", "get_model_catalog", true)),
            (Names{"SetModelCatalog", "Redraw"}));
  EXPECT_EQ(state.provider, "acme");
  EXPECT_EQ(state.model, "acme-large");
  EXPECT_EQ(state.effort, "high");
  ASSERT_TRUE(state.model_catalog);
  EXPECT_EQ(state.model_request.kind, ModelRequestKind::None);

  // A pending metadata refresh refuses the picker even though a catalog is now loaded.
  state.metadata_refresh_pending = true;
  EXPECT_EQ(act(Action::OpenModelPicker{}),
            (Names{"SetStatus Wait for the current operation before changing models.", "Redraw"}));
}

TEST_F(ModelSelection, ACatalogRequestThatFails) {
  act(Action::RequestModelCatalog{});
  // A finish with the right id but a different command type leaves the catalog request untouched.
  EXPECT_EQ(event(finished("get_model_catalog-1", "configure", false)), Names{});  // another type
  EXPECT_EQ(event(finished("get_model_catalog-1", "get_model_catalog", false, "no network")),
            (Names{"ResetModelPicker", "AppendStatus Model request failed: no network", "Redraw"}));

  act(Action::RequestModelCatalog{});
  // Worked example: the failure text is 600 'x', nine newlines, then "last". The status keeps the
  // 600 'x' and only seven of the newlines, and "last" is gone.
  const auto effects = event(finished("get_model_catalog-2", "get_model_catalog", false,
                                      std::string(600, 'x') + "\n\n\n\n\n\n\n\n\nlast"));
  ASSERT_EQ(effects.size(), 3U);
  EXPECT_EQ(effects[1],
            "AppendStatus Model request failed: " + std::string(600, 'x') + "\n\n\n\n\n\n\n");

  // A successful finish with no catalog reply held resets the picker and tells the user how to go
  // on.
  act(Action::RequestModelCatalog{});
  EXPECT_EQ(
      event(finished("get_model_catalog-3", "get_model_catalog", true)),
      (Names{"ResetModelPicker",
             "AppendStatus Model catalog unavailable. Use /model <model> or press r to retry.",
             "Redraw"}));
}

TEST_F(ModelSelection, AConfigureWithACatalogInItsReply) {
  // Starts from provider acme, model acme-small and no effort.
  state = AppState{"acme", "acme-small", std::nullopt};
  EXPECT_EQ(act(Action::ConfigureModel{selection("zenith", "z-1")}),
            (Names{"Send configure configure-1", "Redraw"}));
  EXPECT_TRUE(state.configuration_in_flight());
  // A configure reply can carry a catalog under the configure's own id. It is applied only when
  // that configure finishes.
  event(ClientEvent::ModelCatalog{"configure-1", catalog_selecting("zenith", "z-1", "low")});
  // The new model invalidates the statistics, whose refresh follows.
  EXPECT_EQ(event(finished("configure-1", "configure", true)),
            (Names{"ModelSelectionApplied", "SetModelCatalog", "Redraw",
                   "Send get_session_stats get_session_stats-2", "Redraw"}));
  EXPECT_EQ(state.provider, "zenith");
  EXPECT_EQ(state.effort, "low");
  EXPECT_EQ(state.context_generation, 1U);
  EXPECT_FALSE(state.model_catalog_refetch);
}

TEST_F(ModelSelection, AConfigureWithoutACatalogAsksForOneAndTakesAnyEstimateMeanwhile) {
  state = AppState{"acme", "acme-small", std::nullopt};
  state.model_catalog = catalog_selecting("acme", "acme-small", std::nullopt);
  act(Action::ConfigureModel{selection("zenith", "z-1")});
  // Here the configure finishes without a catalog, so the old catalog is dropped and a catalog
  // request is sent with id 2, followed by stats with id 3.
  EXPECT_EQ(event(finished("configure-1", "configure", true)),
            (Names{"ModelSelectionApplied", "ModelPickerLoading",
                   "Send get_model_catalog get_model_catalog-2", "Redraw",
                   "Send get_session_stats get_session_stats-3", "Redraw"}));
  EXPECT_TRUE(state.model_catalog_refetch);
  EXPECT_FALSE(state.model_catalog);

  state.start_command("prompt-3", ActiveCommandKind::Prompt);
  // While the refetch is outstanding, an estimate naming only the provider is still accepted into
  // context_usage.
  event(ClientEvent::ContextEstimated{{"zenith", std::nullopt, {}}});
  EXPECT_TRUE(state.context_usage);

  event(ClientEvent::ModelCatalog{"get_model_catalog-2", catalog_selecting("zenith", "z-1", {})});
  event(finished("get_model_catalog-2", "get_model_catalog", true));
  EXPECT_FALSE(state.model_catalog_refetch);
  EXPECT_EQ(state.provider, "zenith");
}

TEST_F(ModelSelection, AFailedConfigureKeepsTheConfiguration) {
  state = AppState{"acme", "acme-small", std::nullopt};
  act(Action::ConfigureModel{selection("zenith", "z-1")});
  // A failure with no message text gets the fixed "backend reported failure" text. Provider and
  // generation stay unchanged.
  EXPECT_EQ(event(finished("configure-1", "configure", false)),
            (Names{"AppendStatus Model request failed: backend reported failure", "Redraw"}));
  EXPECT_EQ(state.provider, "acme");
  EXPECT_EQ(state.context_generation, 0U);
}

// A configuration applied by the backend while a request is in flight makes that request's answer
// stale: its finish asks again instead.
TEST_F(ModelSelection, ARefreshOwedDuringARequest) {
  act(Action::RequestModelCatalog{});
  // A project configuration applied mid-request marks a refresh as owed. The reply that follows is
  // dropped rather than held, and the model stays acme-large from the applied configuration.
  event(ClientEvent::ProjectConfigApplied{"acme", "acme-large", std::nullopt});
  EXPECT_TRUE(state.model_request.refresh_owed);
  event(ClientEvent::ModelCatalog{"get_model_catalog-1",
                                  catalog_selecting("acme", "acme-small", std::nullopt)});
  EXPECT_FALSE(state.model_request.reply);
  const Names effects = event(finished("get_model_catalog-1", "get_model_catalog", true));
  ASSERT_FALSE(effects.empty());
  EXPECT_EQ(effects.front(), "ModelPickerLoading");
  // Only the prefix is checked, because the new request's number depends on the counter.
  EXPECT_TRUE(effects[1].starts_with("Send get_model_catalog get_model_catalog-"));
  EXPECT_EQ(state.model, "acme-large");

  // A failed configure that owes a refresh asks again too, without a failure text.
  state = AppState{};
  act(Action::ConfigureModel{selection("zenith", "z-1")});
  // refresh_owed is set directly. The failed configure then turns into a catalog request instead
  // of reporting the failure.
  state.model_request.refresh_owed = true;
  const Names failed = event(finished(state.model_request.command_id, "configure", false));
  EXPECT_EQ(failed.at(0), "ModelPickerLoading");
  EXPECT_EQ(state.model_request.kind, ModelRequestKind::Catalog);
}

TEST_F(ModelSelection, ARequestTooLargeToSendIsForgotten) {
  act(Action::RequestModelCatalog{});
  // An unsent notice for an id other than the in-flight request changes nothing.
  EXPECT_EQ(act(Action::ModelRequestUnsent{"get_model_catalog-9", "too large"}), Names{});
  EXPECT_EQ(act(Action::ModelRequestUnsent{"get_model_catalog-1", "too large"}),
            (Names{"AppendStatus too large", "Redraw", "ResetModelPicker"}));
  EXPECT_EQ(state.model_request.kind, ModelRequestKind::None);

  act(Action::ConfigureModel{selection("zenith", "z-1")});
  // A configure that could not be sent reports the reason but does not reset the picker. Its id is
  // 2 because the counter kept counting after the catalog request.
  EXPECT_EQ(act(Action::ModelRequestUnsent{"configure-2", "too large"}),
            (Names{"AppendStatus too large", "Redraw"}));
}

}  // namespace
}  // namespace nimb::tui
