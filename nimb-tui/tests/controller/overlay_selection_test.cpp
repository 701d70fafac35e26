// Clicks on list-overlay rows: for each surface, which clicks are taken and what they select, and
// the surfaces that never take one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/app.hpp"
#include "controller/overlay_fixtures.hpp"
#include "test_keys.hpp"

namespace nimb::tui {
namespace {

using protocol::SkillCatalogSnapshot;
using testing::make_connection_panel;
using testing::make_model_picker;
using testing::make_session_picker;
using testing::make_session_tree;
using testing::open_queue;

// Prints an optional row as its number, or "none".
std::string opt(const std::optional<std::size_t>& value) {
  return value ? std::to_string(*value) : "none";
}

// The state of the overlay behind `surface` that a click may change.
std::string describe(const App& app, ActiveSurface surface) {
  switch (surface) {
    case ActiveSurface::ThemePicker:
      return "highlight " + std::to_string(app.overlays.get<ThemePicker>().highlight) + ", drawn " +
             opt(app.overlays.get<ThemePicker>().drawn.shown());
    case ActiveSurface::LogoPicker:
      return "highlight " + std::to_string(app.overlays.get<LogoPicker>().highlight) + ", drawn " +
             opt(app.overlays.get<LogoPicker>().drawn.shown());
    case ActiveSurface::PromptHistory:
      return "selected " + opt(app.overlays.get<PromptHistorySearch>().selected) + ", drawn " +
             (app.overlays.get<PromptHistorySearch>().drawn.shown() ? "yes" : "no");
    case ActiveSurface::Discovery: {
      // The discovery view holds a variant; these cases always open the skills alternative.
      const auto& skills = std::get<SkillsView>(app.overlays.get<DiscoveryView>().view);
      return "selected " + std::to_string(skills.selected_index) + " " +
             skills.selected_name.value_or("none") + ", drawn " +
             skills.drawn.shown().value_or("none");
    }
    case ActiveSurface::Queue:
      return "selected " + std::to_string(app.overlays.get<QueueView>().selected);
    case ActiveSurface::ModelPicker:
      return "selected " + opt(app.overlays.get<ModelPicker>().selection);
    case ActiveSurface::ConnectionPanel: {
      const auto* browse =
          std::get_if<ConnectionPanel::Browse>(&app.overlays.get<ConnectionPanel>().mode());
      // Any mode other than Browse has no selectable row.
      return browse ? "selected " + opt(browse->selection) : "not browsing";
    }
    case ActiveSurface::SessionTree:
      return "selected " + opt(app.overlays.get<SessionTreePicker>().selected());
    case ActiveSurface::SessionPicker:
      return "selected " + app.overlays.get<SessionPicker>().selected().value_or("none");
    default:
      return {};
  }
}

// drawn stands for a frame that showed that highlight. nullopt means no frame has drawn the picker
// yet.
ThemePicker make_theme_picker(std::optional<std::size_t> drawn) {
  ThemePicker picker;
  if (drawn) picker.drawn.record(*drawn);
  return picker;
}

LogoPicker make_logo_picker(std::optional<std::size_t> drawn) {
  LogoPicker picker;
  if (drawn) picker.drawn.record(*drawn);
  return picker;
}

// Matches appear in row order, so row 2 is match 10. Selection 30 is on row 0, and the drawn
// record says a frame showed it.
PromptHistorySearch history_search(bool drawn) {
  PromptHistorySearch search;
  search.matches = {30, 20, 10};
  search.selected = 30;
  if (drawn) search.drawn.record(30);
  return search;
}

// Skills alpha, Bad_Name (not a valid name) and gamma; the list drawn with alpha selected.
void open_skills(App& app, bool drawn) {
  SkillCatalogSnapshot catalog;
  catalog.entries = {{"alpha", "first", protocol::SkillSource::ProjectNimb},
                     {"Bad_Name", "second", protocol::SkillSource::ProjectNimb},
                     {"gamma", "third", protocol::SkillSource::ProjectNimb}};
  // The view is given a pointer into the snapshot in app.state, whose shared pointer keeps the
  // entries alive while the overlay is open.
  app.state.skills_slot.report = std::make_shared<const SkillCatalogSnapshot>(std::move(catalog));
  app.overlays.open<DiscoveryView>(DiscoveryView::skills(&app.state.skills_slot.report->entries));
  if (drawn) std::get<SkillsView>(app.overlays.get<DiscoveryView>().view).drawn.record("alpha");
}

struct Click {
  std::string_view name;
  ActiveSurface surface;
  std::function<void(App&)> open;  // opens exactly one overlay
  // The list row clicked, counted from 0.
  std::size_t row;
  // The expected return of select_overlay_row.
  bool taken;
  std::string after;  // describe() of the overlay after the click
};

TEST(OverlaySelection, ClicksByOverlay) {
  // A row equal to the catalog size is one past the last theme.
  const std::size_t themes = theme::catalog().themes.size();
  // Each call returns an opener that builds a fresh picker, so no case sees another's state.
  const auto theme_open = [](std::optional<std::size_t> drawn) {
    return [drawn](App& app) { app.overlays.open<ThemePicker>(make_theme_picker(drawn)); };
  };
  const auto logo_open = [](std::optional<std::size_t> drawn) {
    return [drawn](App& app) { app.overlays.open<LogoPicker>(make_logo_picker(drawn)); };
  };
  const auto models = [](App& app) { app.overlays.open<ModelPicker>(make_model_picker()); };
  const auto panel = [](App& app) { app.overlays.open<ConnectionPanel>(make_connection_panel()); };
  const auto sessions = [](bool drawn) {
    return [drawn](App& app) { app.overlays.open<SessionPicker>(make_session_picker(drawn)); };
  };
  using S = ActiveSurface;

  // A taken click moves the highlight and clears drawn to none, so further clicks wait for a
  // frame. A refused click leaves both as they were.
  const std::vector<Click> clicks = {
      {"theme row", S::ThemePicker, theme_open(0), 2, true, "highlight 2, drawn none"},
      {"theme past the catalog", S::ThemePicker, theme_open(0), themes, false,
       "highlight 0, drawn 0"},
      {"theme before a frame drew the highlight", S::ThemePicker, theme_open(std::nullopt), 2,
       false, "highlight 0, drawn none"},
      {"second theme click before the next frame", S::ThemePicker,
       [](App& app) {
         // The first click takes row 1 and clears drawn, so the case's click on row 2 is refused.
         app.overlays.open<ThemePicker>(make_theme_picker(0));
         app.select_overlay_row(ActiveSurface::ThemePicker, 1);
       },
       2, false, "highlight 1, drawn none"},
      {"fifth logo row", S::LogoPicker, logo_open(0), 4, true, "highlight 4, drawn none"},
      {"sixth logo row", S::LogoPicker, logo_open(0), 5, false, "highlight 0, drawn 0"},
      {"logo before a frame drew the highlight", S::LogoPicker, logo_open(std::nullopt), 1, false,
       "highlight 0, drawn none"},

      {"history match", S::PromptHistory,
       [](App& app) { app.overlays.open<PromptHistorySearch>(history_search(true)); }, 2, true,
       "selected 10, drawn no"},
      {"history past the matches", S::PromptHistory,
       [](App& app) { app.overlays.open<PromptHistorySearch>(history_search(true)); }, 3, false,
       "selected 30, drawn yes"},
      {"history before a frame drew the selection", S::PromptHistory,
       [](App& app) { app.overlays.open<PromptHistorySearch>(history_search(false)); }, 1, false,
       "selected 30, drawn no"},

      {"skill", S::Discovery, [](App& app) { open_skills(app, true); }, 2, true,
       "selected 2 gamma, drawn none"},
      {"skill with an invalid name", S::Discovery, [](App& app) { open_skills(app, true); }, 1,
       false, "selected 0 alpha, drawn alpha"},
      {"skill before a frame drew the list", S::Discovery,
       [](App& app) { open_skills(app, false); }, 2, false, "selected 0 alpha, drawn none"},

      {"queue row", S::Queue, open_queue, 1, true, "selected 1"},
      {"queue row after the snapshot changed", S::Queue,
       [](App& app) {
         // Changing the token after the view recorded its snapshot key makes the drawn rows stale.
         open_queue(app);
         app.state.queue.token = "q2";
       },
       1, false, "selected 0"},

      {"model of an available provider", S::ModelPicker, models, 2, true, "selected 2"},
      {"provider heading", S::ModelPicker, models, 0, false, "selected 1"},
      {"model of an unavailable provider", S::ModelPicker, models, 4, false, "selected 1"},
      {"model while the catalog loads", S::ModelPicker,
       [](App& app) {
         // A loading catalog refuses the click.
         app.overlays.open<ModelPicker>(make_model_picker());
         app.overlays.get<ModelPicker>().loading = true;
       },
       2, false, "selected 1"},
      {"model while a configuration is applied", S::ModelPicker,
       [](App& app) {
         app.overlays.open<ModelPicker>(make_model_picker());
         // While a configure request is pending, the row is refused.
         app.state.model_request.kind = ModelRequestKind::Configure;
       },
       2, false, "selected 1"},

      {"connection method", S::ConnectionPanel, panel, 2, true, "selected 2"},
      {"connection past the methods", S::ConnectionPanel, panel, 3, false, "selected 0"},
      {"connection during key entry", S::ConnectionPanel,
       [](App& app) {
         app.overlays.open<ConnectionPanel>(make_connection_panel());
         // Enter leaves Browse for key entry, so describe() reports "not browsing".
         app.overlays.get<ConnectionPanel>().handle_key(testing::key(term::Key::Enter));
       },
       1, false, "not browsing"},
      {"connection during device login", S::ConnectionPanel,
       [](App& app) {
         app.overlays.open<ConnectionPanel>(make_connection_panel());
         app.overlays.get<ConnectionPanel>().begin_device_login("aldercorp");
       },
       1, false, "not browsing"},

      {"tree node", S::SessionTree,
       [](App& app) { app.overlays.open<SessionTreePicker>(make_session_tree()); }, 2, true,
       "selected 2"},
      {"tree below the nodes", S::SessionTree,
       [](App& app) { app.overlays.open<SessionTreePicker>(make_session_tree()); }, 3, false,
       "selected 0"},

      {"session", S::SessionPicker, sessions(true), 2, true, "selected s2"},
      {"session past the rows", S::SessionPicker, sessions(true), 3, false, "selected s0"},
      {"session before a frame drew the list", S::SessionPicker, sessions(false), 2, false,
       "selected s0"},
      {"session while a page request is in flight", S::SessionPicker,
       [](App& app) {
         app.overlays.open<SessionPicker>(make_session_picker(true));
         // A zero-delay refresh followed by begin_request puts a page request in flight, and the
         // click is refused.
         app.overlays.get<SessionPicker>().schedule_refresh(
             std::nullopt, std::chrono::milliseconds(0), SessionPicker::Clock::time_point{});
         app.overlays.get<SessionPicker>().begin_request("get_sessions-2");
       },
       2, false, "selected s0"},
  };

  for (const Click& click : clicks) {
    // Each case gets a new App, so one click never affects another.
    App app(nullptr);
    click.open(app);
    // Confirms the opener opened the overlay the case names before clicking.
    ASSERT_EQ(app.overlay_surface(), click.surface) << click.name;
    EXPECT_EQ(app.select_overlay_row(click.surface, click.row), click.taken) << click.name;
    EXPECT_EQ(describe(app, click.surface), click.after) << click.name;
  }
}

TEST(OverlaySelection, SurfacesWithoutRowsOrWithTheirOverlayClosedTakeNothing) {
  App app(nullptr);
  app.overlays.open<ContextOverlay>();
  app.overlays.open<CommandsOverlay>();
  // These surfaces have no selectable rows. They refuse rows 0 to 2 even with Context and Commands
  // open.
  for (const ActiveSurface surface :
       {ActiveSurface::Context, ActiveSurface::CommandsOverlay, ActiveSurface::DetailView,
        ActiveSurface::None, ActiveSurface::FilePicker}) {
    for (std::size_t row = 0; row < 3; ++row) EXPECT_FALSE(app.select_overlay_row(surface, row));
  }

  // Only the theme picker is open, drawn: every other surface's click is refused, and the picker
  // is left as it was.
  App themed(nullptr);
  themed.overlays.open<ThemePicker>(make_theme_picker(0));
  // Every surface value below kActiveSurfaces is cast and tried, skipping the open ThemePicker
  // itself.
  for (std::uint8_t value = 0; value < kActiveSurfaces; ++value) {
    const auto surface = static_cast<ActiveSurface>(value);
    if (surface == ActiveSurface::ThemePicker) continue;
    EXPECT_FALSE(themed.select_overlay_row(surface, 0)) << static_cast<int>(value);
  }
  // The refusals changed neither the highlight nor the drawn record.
  EXPECT_EQ(describe(themed, ActiveSurface::ThemePicker), "highlight 0, drawn 0");
}

}  // namespace
}  // namespace nimb::tui
