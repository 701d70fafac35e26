// Commands that never reach the backend: the prompt history search, the colour theme, the startup
// logo, and the "@" file picker that follows the composer and switches project-file discovery on
// while it wants files.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "controller/app.hpp"
#include "controller/command_sink.hpp"
#include "overlays/theme_preferences.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kNotSaved = " (could not save; active for this run)";

// The status of a choice once saving was tried: the choice alone when it was saved; otherwise
// the choice and that it was not kept, which is what the user just did and must learn even on a
// narrow status line that shows only the start, then the file and why, so that a file left alone
// because it does not read can be found and mended.
std::string saved_choice_status(std::string choice, const std::filesystem::path& path,
                                const std::expected<void, PreferencesError>& saved) {
  if (saved) return choice;
  return choice + std::string(kNotSaved) + ". " +
         theme_preferences::failure_text(path, saved.error());
}

}  // namespace

void App::open_prompt_history() {
  PromptHistorySearch search;
  search.refresh(prompt_history);
  overlays.open<PromptHistorySearch>(std::move(search));
  completion.dismiss();
  clear_status();
}

bool App::accept_file_reference(const term::KeyEvent& key) {
  const FileReferenceKeyOutcome outcome = file_picker.handle_key(key, composer);
  if (outcome.edit) report_edit_outcome(*outcome.edit);
  return outcome.taken;
}

ResolvedPalette App::resolved_palette() const {
  const ThemePicker* picker = overlays.find<ThemePicker>();
  const Theme& shown =
      state.decision_pending() || picker == nullptr ? *theme.current : picker->highlighted_theme();
  return theme::resolve_palette(shown, monochrome);
}

void App::apply_theme_choice() {
  std::string text = "Theme: " + theme.current->label;
  if (preferences_path) {
    text = saved_choice_status(std::move(text), *preferences_path,
                               theme_preferences::save_theme(*preferences_path, theme.current->name,
                                                             theme.last_dark->name));
  } else {
    text += kNotSaved;
  }
  if (!refusal_is_current()) set_status(text);
  forget_drawn_frame();
}

void App::choose_startup_logo(StartupLogo choice) {
  StartupLogo logo = choice;
  if (choice == StartupLogo::Random) {
    logo = startup_logo == StartupLogo::Random ? drawn_logo : run_logo;
  }
  apply_startup_logo(choice, logo);
}

void App::apply_startup_logo(StartupLogo choice, StartupLogo logo) {
  startup_logo = choice;
  drawn_logo = logo;
  std::string text = "Startup logo: " + std::string(startup_logo::title(choice));
  if (preferences_path) {
    text = saved_choice_status(std::move(text), *preferences_path,
                               theme_preferences::save_startup_logo(*preferences_path, choice));
  } else {
    text += kNotSaved;
  }
  if (!refusal_is_current()) set_status(text);
  forget_drawn_frame();
}

std::expected<Screen, FrontendError> App::sync_file_picker() {
  const bool was_open = file_picker.is_open();
  file_picker.open(composer);
  const bool overlay_open = open_overlay().has_value();
  if (!prompt_submit_allowed() || (!state.decision_pending() && overlay_open) ||
      browser.selection()) {
    // Closed for the surface, not by the user: the same reference shows again once the composer
    // has the screen back.
    const bool shown = file_picker.is_open();
    file_picker.close();
    if (shown) file_picker.reference.reset();
  }
  const bool wanted = file_picker.is_open();
  // A picker open before or after may show other rows; a discovery switch is reduced.
  Screen screen = was_open || wanted ? Screen::Changed : Screen::Unchanged;
  if (wanted != state.project_discovery.active) {
    auto reduced = reducer::reduce(state, Action::SetProjectDiscovery{wanted}, command_counter);
    if (!reduced) return std::unexpected(state_transition_error(reduced.error()));
    if (auto ran = run_effects(std::move(*reduced)); !ran) {
      return std::unexpected(std::move(ran.error()));
    }
    screen = Screen::Changed;
  }
  file_picker.set_snapshot(wanted ? state.project_discovery.snapshot : nullptr);
  return screen;
}

}  // namespace nimb::tui
