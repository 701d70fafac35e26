// Running slash commands and the keys that lead to them: what each command opens, sends or
// refuses, the idle checks, completion keys in the composer, the theme shortcut and "@" file
// references.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"

namespace nimb::tui {
namespace {

using testing::make_app;
using testing::RecordingWriter;

constexpr std::uint64_t kLimit = 1U << 20;

term::KeyEvent key(term::Key code, term::KeyModifiers modifiers = term::KeyModifiers::None) {
  return term::KeyEvent{term::KeyCode::of(code), modifiers};
}
term::KeyEvent ctrl(char32_t c) {
  return term::KeyEvent{term::KeyCode::character(c), term::KeyModifiers::Ctrl};
}

struct Session {
  App app = make_app();
  RecordingWriter writer;

  void type(std::string_view text) {
    app.composer.clear();
    app.composer.replace_range(0, 0, text);
  }
  bool run(std::string_view text) {
    type(text);
    auto command = commands::parse_slash_command(text, app.state.commands_catalog);
    EXPECT_TRUE(command) << text;
    app.connect(CommandSink(writer.writer(), kLimit));
    auto done = testing::internals(app).run_slash_command(std::move(*command), Instant{});
    EXPECT_TRUE(done.has_value()) << text;
    return done.value_or(false);
  }
  bool press(term::KeyEvent k) {
    app.connect(CommandSink(writer.writer(), kLimit));
    auto done = app.handle_key(InputEvent{InputEvent::Key{k}}, Instant{});
    EXPECT_TRUE(done.has_value());
    return done.value_or(Handled{}).quit;
  }
  std::vector<std::string> sent() { return writer.types(); }
  void run_prompt() { app.state.start_command("prompt-1", ActiveCommandKind::Prompt); }
};

TEST(SlashCommandRun, OpensOverlaysAndSendsTheirRequests) {
  Session s;
  EXPECT_FALSE(s.run("/help"));
  EXPECT_TRUE(s.app.overlays.contains<CommandsOverlay>());
  EXPECT_EQ(s.app.overlays.get<CommandsOverlay>().selected, 0U);
  EXPECT_TRUE(s.app.composer.text().empty());
  EXPECT_EQ(s.sent(), (std::vector<std::string>{"get_commands"}));
  s.app.overlays.close<CommandsOverlay>();

  EXPECT_FALSE(s.run("/queue"));
  EXPECT_TRUE(s.app.overlays.find<QueueView>());
  EXPECT_EQ(s.sent(), (std::vector<std::string>{"get_queue_state"}));
  s.app.overlays.close<QueueView>();

  // The context view opens at its top wherever it was left scrolled.
  s.app.overlays.open<ContextOverlay>(ContextOverlay{ScrollWindow{7, 40, 10}});
  EXPECT_FALSE(s.run("/context"));
  ASSERT_TRUE(s.app.overlays.contains<ContextOverlay>());
  EXPECT_EQ(s.app.overlays.get<ContextOverlay>().scroll.offset, 0U);
  s.app.overlays.close<ContextOverlay>();

  EXPECT_FALSE(s.run("/logo"));
  EXPECT_TRUE(s.app.overlays.find<LogoPicker>());
  EXPECT_FALSE(s.run("/theme"));
  EXPECT_TRUE(s.app.overlays.find<ThemePicker>());
  EXPECT_FALSE(s.app.overlays.find<LogoPicker>());
  s.app.overlays.close<ThemePicker>();

  EXPECT_FALSE(s.run("/history"));
  EXPECT_TRUE(s.app.overlays.find<PromptHistorySearch>());
  s.app.overlays.close<PromptHistorySearch>();

  // /update shows the instructions and keeps the draft.
  EXPECT_FALSE(s.run("/update install"));
  ASSERT_TRUE(s.app.overlays.find<KeyHelp>());
  EXPECT_TRUE(s.app.overlays.get<KeyHelp>().update_instructions);
  EXPECT_EQ(s.app.status, "External update only: run nimb update --check after quitting.");
  EXPECT_EQ(s.app.composer.text(), "/update install");

  // An invalid command keeps the draft too.
  EXPECT_FALSE(s.run("/Foo-Bar"));
  EXPECT_EQ(s.app.status, "Unknown command: /Foo-Bar. Use /help.");
  EXPECT_EQ(s.app.composer.text(), "/Foo-Bar");
  EXPECT_TRUE(s.run(":q"));
}

// /init is refused when its frame, or the cancel that could stop it, would not fit the limit.
TEST(SlashCommandRun, InitRefusesAFrameItCouldNotSendOrCancel) {
  App app = make_app();
  auto init = protocol::init_command("init-1");
  auto cancel = protocol::cancel_command("cancel-2", "init-1");
  ASSERT_TRUE(init && cancel);
  const std::uint64_t init_size = protocol::command_frame_size(*init);
  const std::uint64_t cancel_size = protocol::command_frame_size(*cancel);
  ASSERT_GT(cancel_size, init_size);
  RecordingWriter writer;
  const auto refusal = [&](std::uint64_t limit) {
    app.connect(CommandSink(writer.writer(), limit));
    auto checked = testing::internals(app).check_init_frame();
    EXPECT_TRUE(checked);
    return checked.value_or(std::nullopt);
  };
  EXPECT_EQ(refusal(init_size - 1),
            "Project initialization encoded RPC frame is " + std::to_string(init_size) +
                " bytes, exceeding the negotiated " + std::to_string(init_size - 1) +
                "-byte limit; the command was not sent.");
  EXPECT_EQ(refusal(cancel_size - 1), "Project initialization cancellation encoded RPC frame is " +
                                          std::to_string(cancel_size) +
                                          " bytes, exceeding the negotiated " +
                                          std::to_string(cancel_size - 1) +
                                          "-byte limit; cannot safely start initialization.");
  EXPECT_EQ(refusal(cancel_size), std::nullopt);
}

// A model request that does not fit, or that cannot be built, is shown in the status; the run
// goes on, nothing is sent and no request is left waiting.
TEST(SlashCommandRun, AModelRequestThatCannotGoIsShown) {
  // A configuration that changes nothing is refused by the command's own builder.
  const protocol::ModelConfiguration no_change;
  auto refused = protocol::configure_model_command("configure-1", no_change);
  ASSERT_FALSE(refused);
  const struct {
    const char* name;
    std::function<Action()> action;
    std::uint64_t limit;
    std::string status_part;
  } cases[] = {
      {"over the limit", [] { return Action::RequestModelCatalog{}; }, 16,
       "Model request exceeds the negotiated 16-byte limit. Edit the command or close the "
       "picker."},
      {"refused by its builder", [&] { return Action::ConfigureModel{no_change}; }, kLimit,
       refused.error().text},
  };
  for (const auto& c : cases) {
    Session s;
    s.app.connect(CommandSink(s.writer.writer(), c.limit));
    auto sent = testing::internals(s.app).send_model_request(c.action());
    if (!sent) {
      ADD_FAILURE() << c.name << " ended the run: " << sent.error().display();
      continue;
    }
    EXPECT_FALSE(*sent) << c.name;
    const std::string status = s.app.status.value_or("<no status>");
    EXPECT_NE(status.find(c.status_part), std::string::npos) << c.name << ": " << status;
    EXPECT_TRUE(s.sent().empty()) << c.name;
    EXPECT_EQ(s.app.state.model_request.kind, ModelRequestKind::None) << c.name;
  }
}

TEST(SlashCommandRun, IdleChecksRefuseWhileAPromptIsCancelled) {
  Session s;
  s.run_prompt();
  s.app.state.cancel_requested = true;
  const struct {
    std::string text;
    std::string status;
  } cases[] = {
      {"/model", "Wait for the current operation before changing models."},
      {"/model a::b high", "Wait for the current operation before changing models."},
      {"/new", "Wait for the current operation before using session commands."},
      {"/connect", "Wait for the current operation before using session commands."},
      {"/name", "Wait for the current operation before using session commands."},
      {"/history", "Prompt history is unavailable while Nimb is busy."},
  };
  for (const auto& c : cases) {
    s.run(c.text);
    EXPECT_EQ(s.app.status, c.status) << c.text;
    EXPECT_EQ(s.app.composer.text(), c.text);
  }
  EXPECT_TRUE(s.sent().empty());
  EXPECT_FALSE(s.app.overlays.find<PromptHistorySearch>());
}

TEST(SlashCommandRun, SessionCommands) {
  Session s;
  s.run("/resume " + std::string(4097, 'x'));
  EXPECT_EQ(s.app.status, "Session ID is empty or exceeds the 4096-byte limit.");
  s.run("/name");
  EXPECT_EQ(s.app.status, "Usage: /name <display name> | /name --clear");
  EXPECT_TRUE(s.sent().empty());

  Session picker;
  picker.run("/resume");
  EXPECT_TRUE(picker.app.overlays.find<SessionPicker>());
  EXPECT_TRUE(picker.app.composer.text().empty());
  EXPECT_EQ(picker.sent(), (std::vector<std::string>{"get_sessions"}));
}

// Session commands wait for session idle with one text; a read of the session in flight (the
// metadata refresh after an answer, statistics, a history page) is refused by each command's own
// guard in its own words, and the commands that need no reply run. The session picker's page
// requests wait for those reads.
TEST(SlashCommandRun, SessionCommandsWaitForIdleThenTheirOwnGuard) {
  const std::string busy = "Wait for the current operation before using session commands.";
  const std::string refresh = "Wait for the current session metadata refresh to finish.";
  const std::string history = "Wait for the current history request to finish.";
  const std::string runs;  // no refusal
  const struct {
    const char* name;
    std::function<void(AppState&)> set;
  } states[] = {
      {"metadata refresh",
       [](AppState& s) {
         s.metadata_refresh_pending = true;
         s.history_request =
             HistoryRequest{HistoryRequest::MetadataRefresh{}, "get_messages-9", true, {}, {}};
       }},
      {"statistics", [](AppState& s) { s.stats_request = StatsRequest{}; }},
      {"history page",
       [](AppState& s) {
         s.history_request = HistoryRequest{HistoryRequest::Before{"c-1"}, "h-1", false, {}, {}};
       }},
      {"prompt running",
       [](AppState& s) {
         s.start_command("prompt-1", ActiveCommandKind::Prompt);
         s.run_state = RunState::Running;
       }},
      {"mode change", [](AppState& s) { s.mode_request = ModeRequest{}; }},
  };
  const struct {
    std::string text;
    std::array<std::string, 5> status;  // by state, in the order above
  } commands[] = {
      {"/new", {refresh, refresh, history, busy, busy}},
      {"/resume sess-2", {refresh, refresh, history, busy, busy}},
      {"/name Plan", {refresh, refresh, history, busy, busy}},
      {"/clone", {refresh, refresh, history, busy, busy}},
      {"/tree", {refresh, refresh, history, busy, busy}},
      {"/unrevert", {refresh, refresh, history, busy, busy}},
      {"/connect", {runs, runs, runs, busy, busy}},
      {"/resume", {runs, runs, runs, busy, busy}},
  };
  for (const auto& command : commands) {
    for (std::size_t i = 0; i < std::size(states); ++i) {
      SCOPED_TRACE(command.text + " during " + states[i].name);
      Session s;
      s.app.state.session = SessionRef{"sess-1", "/sessions/one.jsonl", std::nullopt};
      states[i].set(s.app.state);
      s.run(command.text);
      const std::string& status = command.status[i];
      if (status.empty()) {
        EXPECT_EQ(s.app.status, std::nullopt);
        EXPECT_TRUE(s.app.composer.text().empty());
      } else {
        EXPECT_EQ(s.app.status, status);
        EXPECT_EQ(s.app.composer.text(), command.text);
      }
      EXPECT_TRUE(s.sent().empty());
    }
  }

  // The picker opened during the refresh asks for its first page once the refresh is done.
  Session s;
  s.app.state.metadata_refresh_pending = true;
  s.run("/resume");
  ASSERT_TRUE(s.app.overlays.find<SessionPicker>());
  s.app.connect(CommandSink(s.writer.writer(), kLimit));
  ASSERT_TRUE(s.app.poll_session_picker(Instant{}));
  EXPECT_TRUE(s.sent().empty());
  s.app.state.metadata_refresh_pending = false;
  s.app.connect(CommandSink(s.writer.writer(), kLimit));
  ASSERT_TRUE(s.app.poll_session_picker(Instant{}));
  EXPECT_EQ(s.sent(), (std::vector<std::string>{"get_sessions"}));
}

// Commands that open an overlay clear the composer themselves, and the text stays gone when the
// overlay is closed; a command refused before its overlay opens keeps the text.
TEST(SlashCommandRun, OverlaysOpenedByACommandClearTheComposer) {
  for (const std::string text : {"/model", "/connect"}) {
    SCOPED_TRACE(text);
    Session s;
    s.run(text);
    EXPECT_NE(s.app.overlay_surface(), ActiveSurface::None);
    EXPECT_TRUE(s.app.composer.text().empty());
    if (auto* picker = s.app.overlays.find<ModelPicker>()) picker->drawn.record({});
    s.press(key(term::Key::Esc));
    EXPECT_EQ(s.app.overlay_surface(), ActiveSurface::None);
    EXPECT_TRUE(s.app.composer.text().empty());
  }

  // Past the model idle check, the dry run refuses a catalog request the frame limit cannot take.
  Session refused;
  refused.type("/model");
  auto command = commands::parse_slash_command("/model", refused.app.state.commands_catalog);
  ASSERT_TRUE(command);
  refused.app.connect(CommandSink(refused.writer.writer(), 16));
  ASSERT_TRUE(testing::internals(refused.app).run_slash_command(std::move(*command), Instant{}));
  EXPECT_FALSE(refused.app.overlays.find<ModelPicker>());
  EXPECT_EQ(refused.app.composer.text(), "/model");
}

TEST(SlashCommandKeys, EnterRunsAnExactCommandAndFillsInAPrefix) {
  Session s;
  // Enter on a whole command runs it, also while a prompt runs.
  s.run_prompt();
  s.app.state.run_state = RunState::Running;
  s.app.state.activity = Activity::Working;
  s.type("/HELP");
  s.press(key(term::Key::Enter));
  EXPECT_TRUE(s.app.overlays.contains<CommandsOverlay>());
  s.app.overlays.close<CommandsOverlay>();

  Session fill;
  fill.app.state.commands_catalog =
      std::make_shared<const std::vector<protocol::CommandDescriptor>>(
          std::vector<protocol::CommandDescriptor>{{"compact", "Compact", "/compact", {}, 1}});
  fill.type("/comp");
  fill.app.completion.refresh(fill.app.composer);
  // Before the popup was drawn Tab is taken and changes nothing.
  fill.press(key(term::Key::Tab));
  EXPECT_EQ(fill.app.composer.text(), "/comp");
  fill.app.completion.set_shown("/compact");
  fill.press(key(term::Key::Enter));
  EXPECT_EQ(fill.app.composer.text(), "/compact ");
  EXPECT_TRUE(fill.sent().empty());

  // Up or Down forgets what was shown: a click waits for the next frame.
  fill.type("/");
  fill.app.completion.refresh(fill.app.composer);
  fill.app.completion.set_shown("/theme");
  fill.press(key(term::Key::Down));
  EXPECT_FALSE(fill.app.completion.shown_label);
  EXPECT_FALSE(fill.app.completion.select(0, 2));
  fill.press(key(term::Key::Esc));
  EXPECT_TRUE(fill.app.completion.dismissed);
}

TEST(SlashCommandKeys, ThemeShortcutOutsideThePicker) {
  Session s;
  const Theme* before = s.app.theme.current;
  s.press(ctrl(U't'));
  EXPECT_NE(s.app.theme.current, before);
  EXPECT_EQ(s.app.status,
            "Theme: " + s.app.theme.current->label + " (could not save; active for this run)");
  s.app.overlays.open<ThemePicker>(ThemePicker::open(*s.app.theme.current));
  const Theme* shown = s.app.theme.current;
  s.press(ctrl(U't'));
  EXPECT_EQ(s.app.theme.current, shown);
}

TEST(SlashCommandKeys, FileReferenceGetsASpaceOnlyAtTheEnd) {
  for (const bool at_end : {true, false}) {
    Session s;
    auto files = std::make_shared<protocol::ProjectFileSnapshot>();
    files->entries = {{"src/main.cpp", protocol::ProjectFileKind::File}};
    s.type(at_end ? "see @mai" : "see @mai now");
    if (!at_end) {
      for (int i = 0; i < 4; ++i) s.app.composer.handle_key(key(term::Key::Left));
    }
    s.app.connect(CommandSink(s.writer.writer(), kLimit));
    ASSERT_TRUE(s.app.sync_file_picker().has_value());
    ASSERT_TRUE(s.app.file_picker.is_open());
    s.app.file_picker.set_snapshot(files);
    s.app.file_picker.drawn.record(s.app.file_picker.rows.at(0));
    EXPECT_TRUE(s.app.accept_file_reference(key(term::Key::Enter)));
    EXPECT_EQ(s.app.composer.text(), at_end ? "see @src/main.cpp " : "see @src/main.cpp now");
    EXPECT_FALSE(s.app.file_picker.is_open());
  }
}

}  // namespace
}  // namespace nimb::tui
