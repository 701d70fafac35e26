// Executing effects: order, the frame limit and its answers, the end of the stream, and what the
// overlay and text effects do to the App.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "controller/overlay_fixtures.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {
namespace {

using testing::make_app;
using testing::RecordingWriter;

// A frame limit far above the size of any command these tests send, for the runs that are meant to
// get past the limit check.
constexpr std::uint64_t kLimit = 65536;

// Runs the reducer on the App's own state and command counter, so the ids in the returned effects
// are the ones the App would issue. A failed reduction is recorded as a test failure and yields no
// effects, so the caller can go on without dereferencing an error.
Effects effects_of(App& app, Action action) {
  auto reduced = reducer::reduce(app.state, std::move(action), app.command_counter);
  EXPECT_TRUE(reduced);
  return reduced ? std::move(*reduced) : Effects{};
}

// Moves each effect out of the vector into an Effects built from the iterator range, so a test can
// write its effects as a brace list.
Effects list(std::vector<Effect> effects) {
  return Effects(std::make_move_iterator(effects.begin()), std::make_move_iterator(effects.end()));
}

// Two passes over the same send: first with the limit equal to the frame's size, then one byte
// under it. This pins the boundary: a frame of N bytes goes out when the limit is N and is
// answered locally when the limit is N-1.
TEST(RunEffects, AFrameAtTheLimitIsSentAndOneByteMoreIsAnswered) {
  // Setting the mode sends `configure` with a mode: over the limit its request fails as if the
  // backend had refused it, and the effects that refusal brings run after the ones queued.
  for (const bool over : {false, true}) {
    // A fresh App for each pass, so the first pass's mode request and command counter do not carry
    // into the second.
    App app = make_app();
    RecordingWriter writer;
    // The test takes the send from the front, so it relies on the reducer putting the configure
    // send first among its effects.
    Effects effects = effects_of(app, Action::SetMode{protocol::AgentMode::Plan});
    const auto& send = std::get<Effect::Send>(effects.front().value);
    // The size comes from the same command the sink will measure, which is what makes size and
    // size - 1 sit exactly on either side of the limit.
    const std::uint64_t size = protocol::command_frame_size(send.command);
    const std::string frame = protocol::command_frame(send.command).str();
    // Queued after the send. In the first pass it is the last status set. In the second pass the
    // refusal's own status comes later and replaces it.
    effects.emplace_back(Effect::SetStatus{"queued after the send"});

    app.connect(CommandSink(writer.writer(), over ? size - 1 : size));
    // The value is whether the stream closed; an error means the run ended through the transport.
    auto closed = testing::internals(app).run_effects(std::move(effects));
    ASSERT_TRUE(closed) << closed.error().display();
    EXPECT_FALSE(*closed);
    const auto frames = writer.frames();
    if (!over) {
      EXPECT_EQ(frames, std::vector<std::string>{frame});
      EXPECT_EQ(app.status, "queued after the send");
      EXPECT_TRUE(app.state.mode_request);
      continue;
    }
    // The refusal clears the pending mode request just as a backend refusal would.
    EXPECT_FALSE(app.state.mode_request);
    // The message names the limit the sink was given, here size - 1, not the size of the refused
    // frame.
    EXPECT_EQ(app.status, "Command exceeds the negotiated " + std::to_string(size - 1) +
                              "-byte frame limit; input was kept.");
    // The mode is still unknown, so the refusal asks for the state, which fits.
    ASSERT_EQ(frames.size(), 1U);
    // Only one frame is written, and it is the get_state request, which fits under the same
    // tightened limit.
    EXPECT_NE(frames[0].find("\"type\":\"get_state\""), std::string::npos);
    // After the refused configure and the get_state that followed it, the counter reads 2.
    EXPECT_EQ(app.command_counter, 2U);
  }
}

// Each request the state waits on is released by its own answer when its frame is over the
// limit; a startup history page, like the first one, ends the run.
TEST(RunEffects, OverLimitAnswersByCommandType) {
  // 32 bytes is below the size of every command in the rows, so each send is refused before
  // anything is written, as the empty frame list checks.
  constexpr std::uint64_t kTight = 32;
  const std::string limit_text = std::to_string(kTight);
  // Unwraps a builder result, recording a failure if the command could not be built.
  const auto command = [](protocol::CommandResult built) {
    EXPECT_TRUE(built);
    return std::move(*built);
  };
  const SessionRef session{"s1", "/sessions/one.jsonl", std::nullopt};
  // Each row puts the state into waiting on one request, returns the effect that sends it, and
  // gives the status the refusal must show. It also gives a check that the wait was released. An
  // empty status with no check means the refusal is not answered and the run must end in error.
  const struct Row {
    const char* name;
    std::function<Effect(AppState&)> setup;
    std::string status;  // empty: the run ends
    std::function<bool(const AppState&)> released;
  } rows[] = {
      {"model catalog",
       [&](AppState& s) {
         // The stored request id is the id of the command sent, the same pairing the other rows
         // keep.
         s.model_request =
             ModelRequest{ModelRequestKind::Catalog, false, {}, "get_model_catalog-1"};
         return Effect{
             Effect::Send{command(protocol::get_model_catalog_command("get_model_catalog-1"))}};
       },
       "Model request exceeds the negotiated " + limit_text + "-byte frame limit; input was kept.",
       [](const AppState& s) { return s.model_request.kind == ModelRequestKind::None; }},
      {"model configure",
       [&](AppState& s) {
         s.model_request = ModelRequest{ModelRequestKind::Configure, false, {}, "configure-1"};
         protocol::ModelConfiguration configuration;
         configuration.provider = "acme";
         configuration.model = "m-large";
         return Effect{Effect::Send{
             command(protocol::configure_model_command("configure-1", configuration))}};
       },
       "Model request exceeds the negotiated " + limit_text + "-byte frame limit; input was kept.",
       [](const AppState& s) { return s.model_request.kind == ModelRequestKind::None; }},
      {"session stats",
       [&](AppState& s) {
         // Creates the stats request and gives it the id of the stats command sent below.
         s.stats_request.emplace().command_id = "get_session_stats-1";
         return Effect{
             Effect::Send{command(protocol::get_session_stats_command("get_session_stats-1"))}};
       },
       "Skipped session stats refresh because the negotiated " + limit_text +
           "-byte RPC frame limit is too small.",
       [](const AppState& s) { return !s.stats_request; }},
      {"committed-session history",
       [&](AppState& s) {
         // The history of a committed session; its refusal must both drop the operation and mark
         // the session settled.
         s.session_operation = SessionOperation{SessionOperation::CommittedSession{
             "get_messages-1", session, std::nullopt, {}, {}, {}, "Session selection"}};
         return Effect{Effect::SendCommittedSessionHistory{
             "s1", command(protocol::get_messages_latest_command("get_messages-1", "s1"))}};
       },
       "Session selection committed session s1, but its history request exceeds the negotiated " +
           limit_text +
           "-byte RPC frame limit. Reopen the session after reconnecting with a larger limit.",
       [](const AppState& s) { return !s.session_operation && s.session_settled; }},
      {"metadata refresh",
       [&](AppState& s) {
         // Both the pending flag and the history request are set, and the check needs both
         // cleared.
         s.metadata_refresh_pending = true;
         s.history_request =
             HistoryRequest{HistoryRequest::MetadataRefresh{}, "get_messages-1", false, {}, {}};
         return Effect{Effect::SendMetadataRefresh{
             command(protocol::get_messages_latest_command("get_messages-1", "s1"))}};
       },
       "Session metadata refresh exceeds the negotiated " + limit_text +
           "-byte RPC frame limit; reopen the session to refresh its active branch.",
       [](const AppState& s) { return !s.history_request && !s.metadata_refresh_pending; }},
      {"startup history page",
       [&](AppState& s) {
         // A backfill page during startup history; like the first page it has no local answer, so
         // the row expects the transport error.
         s.session_operation =
             SessionOperation{SessionOperation::StartupHistory{"get_messages-2", {}, {}, {}}};
         return Effect{Effect::Send{command(
             protocol::get_messages_backfill_command("get_messages-2", std::nullopt, "u5"))}};
       },
       "", nullptr},
  };
  // Each row gets a fresh App and writer, so one row's release cannot satisfy the next row's
  // check.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    App app = make_app();
    RecordingWriter writer;
    // The state is set up before the sink is connected and the effect is run.
    Effect effect = row.setup(app.state);
    app.connect(CommandSink(writer.writer(), kTight));
    auto closed = testing::internals(app).run_effects(list({std::move(effect)}));
    EXPECT_TRUE(writer.frames().empty());
    if (row.status.empty()) {
      // The error is the transport's limit message, with the tight limit in it.
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().display(), "RPC frame exceeds the " + limit_text + "-byte limit");
      continue;
    }
    ASSERT_TRUE(closed) << closed.error().display();
    EXPECT_FALSE(*closed);
    EXPECT_EQ(app.status, row.status);
    EXPECT_TRUE(row.released(app.state));
  }
}

// A prompt has no local answer for an over-limit frame. The run stops at it, and the SetStatus
// queued behind it never runs, so the status stays empty and nothing is written.
TEST(RunEffects, AnUnansweredTypeOverTheLimitEndsTheCallThroughTheTransport) {
  App app = make_app();
  RecordingWriter writer;
  auto prompt = protocol::prompt_command("prompt-1", "a prompt that is longer than the limit");
  ASSERT_TRUE(prompt);
  app.connect(CommandSink(writer.writer(), 16));
  auto closed = testing::internals(app).run_effects(
      list({Effect::Send{std::move(*prompt)}, Effect::SetStatus{"never shown"}}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "RPC frame exceeds the 16-byte limit");
  EXPECT_FALSE(app.status);
  EXPECT_TRUE(writer.frames().empty());
}

// The writer is stopped before the sink is connected, so the credential send fails and the run
// ends with the stopped-writer error.
TEST(RunEffects, AStoppedWriterEndsTheCall) {
  App app = make_app();
  RecordingWriter writer;
  writer.stop();
  auto credential = protocol::store_api_key_command("store_api_key-1", "acme", "sk-test");
  ASSERT_TRUE(credential);
  app.connect(CommandSink(writer.writer(), kLimit));
  auto closed =
      testing::internals(app).run_effects(list({Effect::SendCredential{std::move(*credential)}}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "RPC writer stopped unexpectedly");
}

// StreamClosed only marks the result as closed. The effects after it still run, and the second
// append joins the first with "; ", while the first append into an empty status adds no separator.
TEST(RunEffects, StreamClosedIsReportedAndLaterEffectsStillRun) {
  App app = make_app();
  RecordingWriter writer;
  app.connect(CommandSink(writer.writer(), kLimit));
  auto closed = testing::internals(app).run_effects(
      list({Effect::StreamClosed{}, Effect::AppendStatus{"later"}, Effect::AppendStatus{"more"}}));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_EQ(app.status, "later; more");
}

// Opening the model picker closes the other overlays, starts the picker in its loading state, and
// forgets what the last frame showed. The drawn surface is set by hand beforehand so that the
// reset to None can be seen.
TEST(RunEffects, OverlayEffectsForgetWhatTheLastFrameShowed) {
  App app = make_app();
  RecordingWriter writer;
  app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
  app.overlays.open<PromptHistorySearch>();
  app.drawn.surface = ActiveSurface::ModelPicker;
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::OpenModelPicker{}})));
  EXPECT_FALSE(app.overlays.find<ThemePicker>());
  EXPECT_FALSE(app.overlays.find<PromptHistorySearch>());
  ASSERT_TRUE(app.overlays.find<ModelPicker>());
  EXPECT_TRUE(app.overlays.get<ModelPicker>().loading);
  EXPECT_EQ(app.drawn.surface, ActiveSurface::None);
  // The new picker has not been drawn yet, so it records nothing as shown.
  EXPECT_FALSE(app.overlays.get<ModelPicker>().drawn.shown());

  // Applying a selection closes the picker and keeps a status already shown.
  testing::internals(app).set_status("Provider: acme");
  // The typed draft is cleared when the selection is applied.
  app.composer.insert_text("draft", EditGroup::Typing);
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::ModelSelectionApplied{}})));
  EXPECT_FALSE(app.overlays.find<ModelPicker>());
  EXPECT_EQ(app.composer.text(), "");
  EXPECT_EQ(app.status, "Provider: acme");
  testing::internals(app).clear_status();
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::ModelSelectionApplied{}})));
  EXPECT_EQ(app.status, "Model selection applied.");

  // Effects for a closed overlay change nothing but the redraw.
  app.connect(CommandSink(writer.writer(), kLimit));
  // With every one of these overlays closed, these effects open nothing.
  ASSERT_TRUE(testing::internals(app).run_effects(
      list({Effect::SetModelCatalog{}, Effect::ClearConnectionRequest{},
            Effect::SessionPageFailed{"get_sessions-1", "failed"}})));
  EXPECT_FALSE(app.overlays.find<ModelPicker>());
  EXPECT_FALSE(app.overlays.find<ConnectionPanel>());
  EXPECT_FALSE(app.overlays.find<SessionPicker>());
}

// The end of a device login leaves only the login: a key being typed meanwhile stays.
TEST(RunEffects, ClearingTheConnectionRequestLeavesOnlyTheLogin) {
  // Enter on a new connection panel moves it into key entry, where the pasted key is typed.
  // Clearing the request there must keep the key. After a device login begins, the same clear
  // returns the panel to browsing.
  App app = make_app();
  RecordingWriter writer;
  app.overlays.open<ConnectionPanel>(testing::make_connection_panel());
  app.overlays.get<ConnectionPanel>().handle_key(
      term::KeyEvent{term::KeyCode::of(term::Key::Enter), term::KeyModifiers::None});
  std::string typed = "sk-abc";
  app.overlays.get<ConnectionPanel>().paste(typed);
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::ClearConnectionRequest{}})));
  const auto* entry =
      std::get_if<ConnectionPanel::KeyEntry>(&app.overlays.get<ConnectionPanel>().mode());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->key, "sk-abc");

  app.overlays.get<ConnectionPanel>().begin_device_login("aldercorp");
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::ClearConnectionRequest{}})));
  EXPECT_TRUE(
      std::holds_alternative<ConnectionPanel::Browse>(app.overlays.get<ConnectionPanel>().mode()));
}

// With the flag true and no tree picker open, the page is dropped with a status and the session
// picker is closed as well. With the flag false, a tree picker opens from the page. A later page
// holding the same node is refused, and the picker keeps its single row.
TEST(RunEffects, SessionTreePages) {
  App app = make_app();
  RecordingWriter writer;
  SessionTreePage page;
  SessionTreeNode node;
  node.entry_id = "entry-1";
  node.preview = "hi";
  page.nodes.push_back(node);

  app.overlays.open<SessionPicker>(SessionPicker::Clock::time_point{});
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::SessionTreePage{page, true}})));
  EXPECT_EQ(app.status, "Session tree picker was closed before its next page arrived.");
  EXPECT_FALSE(app.overlays.find<SessionPicker>());
  EXPECT_FALSE(app.overlays.find<SessionTreePicker>());

  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::SessionTreePage{page, false}})));
  ASSERT_TRUE(app.overlays.find<SessionTreePicker>());
  // The same node again is refused and the rows stay.
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::SessionTreePage{page, true}})));
  EXPECT_EQ(app.status, SessionTreePicker::kRepeatedNodeText);
  EXPECT_EQ(app.overlays.get<SessionTreePicker>().total(), 1U);
}

// The restored prompt replaces the composer text with the BEL character removed. It closes the
// theme picker and counts the one character it dropped in the status.
TEST(RunEffects, RestoredSessionPrompt) {
  App app = make_app();
  RecordingWriter writer;
  app.overlays.open<ThemePicker>(ThemePicker::open(*app.theme.current));
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(
      list({Effect::RestoreSessionPrompt{"fix the \x07tests"}})));
  EXPECT_EQ(app.composer.text(), "fix the tests");
  EXPECT_FALSE(app.overlays.find<ThemePicker>());
  EXPECT_EQ(app.status,
            "Restored the session prompt after ignoring 1 unsafe terminal control character(s).");

  app.connect(CommandSink(writer.writer(), kLimit));
  // 9 << 20 is 9,437,184 characters, which the status reports as over the editor limit. The
  // composer keeps the earlier restored text untouched.
  ASSERT_TRUE(testing::internals(app).run_effects(
      list({Effect::RestoreSessionPrompt{std::string(9 << 20, 'a')}})));
  EXPECT_EQ(app.composer.text(), "fix the tests");
  EXPECT_EQ(app.status,
            "The restored session prompt exceeds the editor limit; it was not truncated or "
            "inserted.");
}

// The detail is retained for entry 7. It opens only while the browser is on entry 7, and opening
// it ends the browsing. Any other selection drops the retained detail instead.
TEST(RunEffects, ExactDetailOpensOnlyForTheBrowsedEntry) {
  App app = make_app();
  RecordingWriter writer;
  ToolDetail detail;
  detail.rows.push_back(DetailRow{});
  app.state.history.exact_detail = RetainedExactDetail{detail, 7};

  // Browsing another entry drops it.
  app.browser.select(8);
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::OpenExactDetail{7}})));
  EXPECT_FALSE(app.overlays.contains<DetailView>());
  EXPECT_FALSE(app.state.history.exact_detail);

  app.state.history.exact_detail = RetainedExactDetail{detail, 7};
  app.browser.select(7);
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(list({Effect::OpenExactDetail{7}})));
  EXPECT_TRUE(app.overlays.contains<DetailView>());
  EXPECT_FALSE(app.browser.selection());
  EXPECT_EQ(app.overlay_surface(), ActiveSurface::DetailView);
}

}  // namespace
}  // namespace nimb::tui
