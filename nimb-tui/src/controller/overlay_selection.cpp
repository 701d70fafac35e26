// Mouse selection in the list overlays: a click on a row selects it as the movement keys would, and
// only while the overlay still shows the state the user clicked on. Confirming stays with Enter.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <variant>

#include "controller/app.hpp"

namespace nimb::tui {
namespace {

// Theme and logo pickers: taken only while the last frame drew the current highlight; the click
// then forgets it, as a move key does, so that Enter waits for the next frame.
bool select_preview_row(std::optional<std::size_t>& drawn, std::size_t& highlight, std::size_t rows,
                        std::size_t row) {
  if (!drawn || row >= rows) return false;
  highlight = row;
  drawn.reset();
  return true;
}

bool select_theme_row(ThemePicker& picker, std::size_t row) {
  return select_preview_row(picker.drawn, picker.highlight, theme::catalog().themes.size(), row);
}

bool select_logo_row(LogoPicker& picker, std::size_t row) {
  return select_preview_row(picker.drawn, picker.highlight, logo_picker::kRows.size(), row);
}

bool select_history_row(PromptHistorySearch& search, std::size_t row) {
  if (!search.painted || row >= search.matches.size()) return false;
  search.selected = search.matches[row];
  search.painted = false;
  return true;
}

bool select_skill_row(DiscoveryView& view, const AppState& state, std::size_t row) {
  auto* skills = std::get_if<SkillsView>(&view.view);
  return skills != nullptr && skills->select_row(row, state.skills_slot.report.get());
}

// Only a model of an available provider, and never while the list is being replaced or a
// configuration is on its way.
bool select_model_row(ModelPicker& picker, const AppState& state, std::size_t row) {
  if (!picker.catalog || picker.loading || row >= picker.rows.size() ||
      state.model_request.kind == ModelRequestKind::Configure) {
    return false;
  }
  const std::vector<std::size_t> selectable =
      model_picker::selectable_rows(picker.rows, *picker.catalog);
  if (std::ranges::find(selectable, row) == selectable.end()) return false;
  picker.selection = row;
  return true;
}

// Only on a list that is on screen: nothing pending, and drawn at the current generation.
bool select_session_row(SessionPicker& picker, std::size_t row) {
  if (!picker.is_idle() || picker.selecting() || picker.drawn_marker() != picker.generation() ||
      row >= picker.rows().size()) {
    return false;
  }
  picker.select_row(row);
  return true;
}

}  // namespace

bool App::select_overlay_row(ActiveSurface surface, std::size_t row) {
  switch (surface) {
    case ActiveSurface::ThemePicker:
      return theme_picker && select_theme_row(*theme_picker, row);
    case ActiveSurface::LogoPicker:
      return logo_picker && select_logo_row(*logo_picker, row);
    case ActiveSurface::PromptHistory:
      return history_overlay && select_history_row(*history_overlay, row);
    case ActiveSurface::Discovery:
      return discovery_view && select_skill_row(*discovery_view, state, row);
    case ActiveSurface::Queue:
      return queue_view && queue_view->select_row(row, state);
    case ActiveSurface::ModelPicker:
      return model_picker && select_model_row(*model_picker, state, row);
    case ActiveSurface::ConnectionPanel:
      return connection_panel && connection_panel->select_row(row);
    case ActiveSurface::SessionTree:
      return session_tree && session_tree->select_row(row);
    case ActiveSurface::SessionPicker:
      return session_picker && select_session_row(*session_picker, row);
    // The file picker's clicks are the mouse handling's own; these take none.
    case ActiveSurface::Context:
    case ActiveSurface::CommandsOverlay:
    case ActiveSurface::DetailView:
    case ActiveSurface::None:
    case ActiveSurface::FilePicker:
      return false;
  }
  return false;
}

}  // namespace nimb::tui
