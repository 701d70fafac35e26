// Local commands: the theme and logo choices with their saves and status texts, the palette a
// frame is drawn with, and the file picker that follows the composer and switches project-file
// discovery.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "overlays/theme_preferences.hpp"

namespace nimb::tui {
namespace {

namespace fs = std::filesystem;

// The colours that tell two themes apart on screen.
auto colours(const ResolvedPalette& palette) {
  // Packing the monochrome flag and four colours into a tuple gives the comparison and printing
  // the checks use, so two palettes count as equal here when these five fields match.
  return std::tuple{palette.monochrome, palette.background, palette.foreground, palette.accent,
                    palette.muted};
}
using testing::make_app;
using testing::RecordingWriter;

// 1U << 20 is 1,048,576, passed as the limit of every CommandSink this file builds.
constexpr std::uint64_t kLimit = 1U << 20;
// The status suffix for a choice that takes effect but is not written. The failing cases append
// it, and cases with a file error then add ". ~/<path>: <reason>".
constexpr std::string_view kNotSaved = " (could not save; active for this run)";

// The temporary directory is the home directory, as the files that fail are named from it.
class LocalCommands : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern becomes the new directory's name. A null
  // result stops the setup through ASSERT_NE.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nimb-local-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // HOME is saved before it is overridden so TearDown can put it back. When HOME was unset,
    // saved_home_ stays empty and TearDown unsets it again.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // Deletes the temporary home together with every file the tests wrote into it.
    fs::remove_all(dir_);
  }

  fs::path dir_;
  // Empty when HOME was not set before the test.
  std::optional<std::string> saved_home_;
};

TEST_F(LocalCommands, ThemeChoiceIsSavedAndReported) {
  // The checks below take one toggle() from the fixture's starting theme to land on this theme.
  const Theme& paper = *theme::theme_named(theme::catalog().paper);
  // A regular file named plain, so a preferences path beneath it fails with "Not a directory".
  std::ofstream(dir_ / "plain") << "not a directory";
  const std::string cut = "{\"theme\": \"nimb-dawn\"";
  std::ofstream(dir_ / "cut.json") << cut;
  const std::string chosen = "Theme: " + paper.label;
  const std::string not_saved = chosen + std::string(kNotSaved);
  // Each case gives a preferences path and the status it expects. nullopt means no path is
  // configured. Paths appear as ~/ because HOME is the temporary directory.
  const struct {
    const char* name;
    std::optional<fs::path> path;
    std::string status;
  } cases[] = {
      {"no preferences path", std::nullopt, not_saved},
      {"saved", dir_ / "tui.json", chosen},
      {"parent is a file", dir_ / "plain" / "tui.json",
       not_saved + ". ~/plain/tui.json: Not a directory"},
      {"cut short", dir_ / "cut.json",
       not_saved + ". ~/cut.json: EOF while parsing an object at line 1 column 21"},
  };
  for (const auto& c : cases) {
    App app = make_app();
    app.preferences_path = c.path;
    // The picker surface and the shown completion label are set first so the test can check that
    // applying the choice clears both.
    app.drawn.surface = ActiveSurface::ThemePicker;
    app.completion.set_shown("/theme");
    app.theme.toggle();
    testing::internals(app).apply_theme_choice();
    // The theme is applied in every case, including those where saving fails.
    EXPECT_EQ(app.theme.current, &paper) << c.name;
    EXPECT_EQ(app.status, c.status) << c.name;
    EXPECT_EQ(app.drawn.surface, ActiveSurface::None) << c.name;
    EXPECT_FALSE(app.completion.shown_label) << c.name;
    // Only the case that saved reads the file back, and it expects the same theme.
    if (c.status == chosen) {
      EXPECT_EQ(theme_preferences::load_theme_selection(*c.path).current, &paper);
    }
  }
  // A file that does not read is left as it was.
  std::ifstream kept(dir_ / "cut.json");
  // Reads the whole file. An unchanged result shows that a failed save leaves an unreadable file
  // untouched.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), cut);

  // A refusal shown for the current decision stays on the status line.
  App app = make_app();
  // A running prompt with a cancel request, plus refused_target set to the current decision
  // target, makes "refused" the refusal for that decision.
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  app.state.cancel_requested = true;
  app.refused_target = testing::internals(app).decision_target();
  testing::internals(app).set_status("refused");
  testing::internals(app).apply_theme_choice();
  // Applying the theme choice does not overwrite that status.
  EXPECT_EQ(app.status, "refused");
}

TEST_F(LocalCommands, LogoChoiceResolvesRandom) {
  App app = make_app();
  // run_logo is the logo this run shows for Random; the last check expects it.
  app.run_logo = StartupLogo::MavoMarkBraille;
  app.preferences_path = dir_ / "tui.json";
  // Random while Random is set keeps the logo on screen.
  app.drawn_logo = StartupLogo::NimbBraille;
  testing::internals(app).choose_startup_logo(StartupLogo::Random);
  EXPECT_EQ(app.drawn_logo, StartupLogo::NimbBraille);
  EXPECT_EQ(app.status, "Startup logo: Random");

  // A fixed logo is stored, drawn at once, and written to tui.json.
  testing::internals(app).choose_startup_logo(StartupLogo::Classic);
  EXPECT_EQ(app.startup_logo, StartupLogo::Classic);
  EXPECT_EQ(app.drawn_logo, StartupLogo::Classic);
  EXPECT_EQ(app.status, "Startup logo: Classic NIMB");
  EXPECT_EQ(theme_preferences::load_startup_logo(*app.preferences_path), StartupLogo::Classic);

  // A logo choice names the file that did not read, too.
  std::ofstream(*app.preferences_path) << "{\"startup_logo\":";
  testing::internals(app).choose_startup_logo(StartupLogo::Classic);
  EXPECT_EQ(app.status, "Startup logo: Classic NIMB" + std::string(kNotSaved) +
                            ". ~/tui.json: EOF while parsing a value at line 1 column 16");

  // Random after a fixed logo shows the run's random logo.
  app.preferences_path.reset();
  testing::internals(app).choose_startup_logo(StartupLogo::Random);
  EXPECT_EQ(app.startup_logo, StartupLogo::Random);
  // Going from Classic back to Random draws run_logo.
  EXPECT_EQ(app.drawn_logo, StartupLogo::MavoMarkBraille);
  EXPECT_EQ(app.status, "Startup logo: Random" + std::string(kNotSaved));
}

TEST_F(LocalCommands, PaletteFollowsThePreviewUnlessADecisionWaits) {
  App app = make_app();
  const ResolvedPalette current = theme::resolve_palette(*app.theme.current, false);
  // The picker opens at the current theme. The highlight then moves one row on, wrapping modulo
  // the catalog size, so the last index goes to 0.
  app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
  app.overlays.get<ThemePicker>().highlight =
      (app.overlays.get<ThemePicker>().highlight + 1) % theme::catalog().themes.size();
  const ResolvedPalette preview =
      theme::resolve_palette(app.overlays.get<ThemePicker>().highlighted_theme(), false);
  // Guards the test: it only means something if the previewed theme looks different.
  ASSERT_NE(colours(preview), colours(current));
  // While the picker is open, the frame's palette comes from the highlighted theme.
  EXPECT_EQ(colours(app.resolved_palette()), colours(preview));
  // A decision now waits, so the preview is dropped and the current theme's palette returns.
  app.state.run_state = RunState::AwaitingTrust;
  EXPECT_EQ(colours(app.resolved_palette()), colours(current));
  // Monochrome resolves the current theme with the monochrome flag set.
  app.monochrome = true;
  EXPECT_EQ(colours(app.resolved_palette()),
            colours(theme::resolve_palette(*app.theme.current, true)));
}

TEST_F(LocalCommands, FilePickerSwitchesDiscoveryAndReopensAfterAnOverlay) {
  App app = make_app();
  RecordingWriter writer;
  // The "@sr" reference in the composer is what makes sync_file_picker open the picker.
  app.composer.replace_range(0, 0, "see @sr");
  // A fresh sink is connected before each sync, which may send commands through it.
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.sync_file_picker().has_value());
  EXPECT_TRUE(app.file_picker.is_open());
  EXPECT_TRUE(app.state.project_discovery.active);
  EXPECT_EQ(app.overlay_surface(), ActiveSurface::FilePicker);

  // An overlay on top closes the picker and turns project discovery off.
  app.overlays.open<CommandsOverlay>();
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.sync_file_picker().has_value());
  EXPECT_FALSE(app.file_picker.is_open());
  EXPECT_FALSE(app.state.project_discovery.active);

  // Once the overlay closes, the reference is still in the composer, so the picker and discovery
  // come back.
  app.overlays.close<CommandsOverlay>();
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.sync_file_picker().has_value());
  EXPECT_TRUE(app.file_picker.is_open());
  EXPECT_TRUE(app.state.project_discovery.active);

  // A reference the user dismissed stays dismissed.
  app.file_picker.close();
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(app.sync_file_picker().has_value());
  EXPECT_FALSE(app.file_picker.is_open());
  EXPECT_FALSE(app.state.project_discovery.active);
}

}  // namespace
}  // namespace nimb::tui
