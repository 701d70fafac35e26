// Keys through `App::handle_key` with a recording writer and no terminal: the frames they send,
// the status they leave and the composer after them.
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "controller/decision_keys.hpp"
#include "controller/input_routing.hpp"
#include "controller/overlay_fixtures.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/json.hpp"
#include "test_keys.hpp"

namespace nimb::tui {
namespace {

using term::Key;
using term::KeyModifiers;
using testing::character;
using testing::key;
using Json = protocol::Json;

// 1 << 20 is 1048576 bytes, far above any frame these tests build, so the size checks pass unless
// a test lowers `limit` on purpose.
constexpr std::uint64_t kRoomyLimit = 1 << 20;

// An App driven key by key; the frames it sends are read back as JSON.
struct Keys : ::testing::Test {
  // Rebuilt from the fixture at the start of each table row, so a command counter, status or
  // pending question from one row never reaches the next.
  App app = testing::make_app();
  // It is never rebuilt between rows. Later rows still expect no frames after an earlier row sent
  // one, so reading the frames through sent() must leave nothing behind for the next read.
  testing::RecordingWriter recorder;
  // The negotiated frame-size limit given to each CommandSink that input() builds. Tests lower it
  // to exactly a frame's size, or one byte under, to hit the refusals.
  std::uint64_t limit = kRoomyLimit;
  // A default instant that no test advances, so nothing here depends on timing.
  Instant now{};
  // Reset to a default Handled when handling failed, so a check on it never sees the result of an
  // earlier key.
  Handled last;

  // A fresh sink is connected before every event. A new `limit` or a different writer therefore
  // applies from the next key on, with no other setup.
  Outcome input(InputEvent item, transport::WriterSender& writer) {
    app.connect(CommandSink(writer, limit));
    return app.handle_key(std::move(item), now);
  }
  // The quit flag; an error fails the test. What the key did is kept in `last`.
  bool press(term::KeyEvent pressed) { return press_on(pressed, recorder.writer()); }
  // Lets a test route frames through a writer other than the recorder, such as the acknowledging
  // writer used for steering.
  bool press_on(term::KeyEvent pressed, transport::WriterSender& writer) {
    auto handled = input(InputEvent{InputEvent::Key{pressed}}, writer);
    // The error text is built only when there is an error; on success an empty string is streamed.
    EXPECT_TRUE(handled.has_value()) << (handled ? "" : handled.error().display());
    last = handled.value_or(Handled{});
    return last.quit;
  }
  // Each code point becomes one plain character key, with no modifiers, sent through the recorder.
  void type(std::u32string_view text) {
    for (const char32_t c : text) press(character(c));
  }
  // Frames are parsed so that expectations compare JSON values rather than raw text.
  std::vector<Json> sent() {
    std::vector<Json> out;
    for (const auto& frame : recorder.frames()) out.push_back(Json::parse(frame));
    return out;
  }
  // Puts prompt-1 into the state as running without sending any frame or using the command
  // counter. The next command built therefore still takes suffix 1.
  void run_prompt() { app.state.start_command("prompt-1", ActiveCommandKind::Prompt); }
};

// Size of a built command's encoded frame. It is used to set `limit` exactly at, or one byte
// below, what a frame needs. value() assumes the builder succeeded.
std::size_t frame_size(const protocol::CommandResult& built) {
  return protocol::command_frame_size(built.value());
}

// The prompt takes id prompt-1 because it is the first command the new app numbers. Sending it
// leaves the state Running.
TEST_F(Keys, EnterSendsThePromptAndClearsTheComposer) {
  type(U"hi");
  EXPECT_FALSE(press(key(Key::Enter)));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0], Json::parse(R"({"id":"prompt-1","prompt":"hi","type":"prompt"})"));
  EXPECT_EQ(app.composer.text(), "");
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.state.run_state, RunState::Running);
}

// Reading the rows together: blank text is refused first, then the prompt's own size, then whether
// its cancel frame would fit. At limit prompt-1 both frames are too big, yet the status names the
// prompt. At cancel-1 only the cancel is too big. At cancel both fit and the prompt is sent.
TEST_F(Keys, APromptIsRefusedBeforeAnythingIsRecorded) {
  const std::size_t prompt = frame_size(protocol::prompt_command("prompt-1", "hi"));
  const std::size_t cancel = frame_size(protocol::cancel_command("cancel-2", "prompt-1"));
  // Guarantees the "prompt fits, its cancel does not" row is real: a limit of cancel-1 is still at
  // least the prompt's size.
  ASSERT_LT(prompt, cancel);
  const struct {
    const char* name;
    std::string composer;
    std::uint64_t limit;
    std::string status;  // empty: sent
  } rows[] = {
      {"white space only", " \n \n", kRoomyLimit, "Enter a non-empty prompt before sending."},
      {"cancel at the limit", "hi", cancel, ""},
      {"prompt fits, its cancel does not", "hi", cancel - 1,
       "Prompt cancellation encoded RPC frame is " + std::to_string(cancel) +
           " bytes, exceeding the negotiated " + std::to_string(cancel - 1) +
           "-byte limit; cannot safely start this prompt."},
      {"one byte over", "hi", prompt - 1,
       "Prompt encoded RPC frame is " + std::to_string(prompt) +
           " bytes, exceeding the negotiated " + std::to_string(prompt - 1) +
           "-byte limit; shorten it and try again."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh app per row, so command_counter starts at zero again and the refusal checks below
    // are exact.
    app = testing::make_app();
    app.composer.insert_text(row.composer, EditGroup::Typing);
    limit = row.limit;
    press(key(Key::Enter));
    const auto frames = sent();
    if (row.status.empty()) {
      ASSERT_EQ(frames.size(), 1U);
      EXPECT_EQ(frames[0]["type"], "prompt");
      EXPECT_FALSE(app.status);
      continue;
    }
    // A refused prompt sends nothing and keeps the composer text for another try. It takes no
    // command id and leaves the run Idle.
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(app.status, row.status);
    EXPECT_EQ(app.composer.text(), row.composer);
    EXPECT_EQ(app.command_counter, 0U);
    EXPECT_EQ(app.state.run_state, RunState::Idle);
  }
}

// prompt-1 is placed without the counter, so the steer gets suffix 1 and the follow-up gets suffix
// 2. Both kinds of send clear the composer.
TEST_F(Keys, WhileAPromptRunsEnterSteersAndAltEnterQueuesAFollowUp) {
  testing::AcknowledgingWriter writer(testing::AcknowledgingWriter::Answer::Written);
  run_prompt();
  for (const char32_t c : std::u32string_view(U"go left")) press_on(character(c), writer.writer());
  press_on(key(Key::Enter), writer.writer());
  EXPECT_EQ(app.composer.text(), "");
  for (const char32_t c : std::u32string_view(U"then stop")) {
    press_on(character(c), writer.writer());
  }
  press_on(key(Key::Enter, KeyModifiers::Alt), writer.writer());
  const auto frames = writer.frames();
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(Json::parse(frames[0]),
            Json::parse(R"({"content":"go left","id":"steer-1","type":"steer"})"));
  EXPECT_EQ(Json::parse(frames[1]),
            Json::parse(R"({"content":"then stop","id":"follow_up-2","type":"follow_up"})"));
  EXPECT_EQ(app.composer.text(), "");
}

TEST_F(Keys, LineFeedsFromTheComposerKeys) {
  type(U"a");
  // Alt+Enter inserts a line feed and Ctrl+J adds another, giving "a" plus two line feeds.
  press(key(Key::Enter, KeyModifiers::Alt));  // idle: a line feed, not a follow-up
  press(character(U'j', KeyModifiers::Ctrl));
  EXPECT_EQ(app.composer.text(), "a\n\n");

  // With Ctrl+J bound to nothing it inserts nothing, not even the j.
  app.keybindings = KeyBindings::from_json(R"({"prompt.newline":["Shift+Enter"]})").value();
  press(character(U'j', KeyModifiers::Ctrl));
  EXPECT_EQ(app.composer.text(), "a\n\n");
  EXPECT_TRUE(sent().empty());
}

TEST_F(Keys, TheBusyComposerRefusesTypingButNotTheRest) {
  // A pending mode request with a command id is enough to make the composer refuse input.
  app.state.mode_request = ModeRequest{"configure-1", protocol::AgentMode::Plan};
  type(U"x");
  EXPECT_EQ(app.status, "Prompt input is unavailable while Nimb is busy.");
  EXPECT_EQ(app.composer.text(), "");
  // Cleared between checks so each expectation sees only the status of the action just taken.
  testing::internals(app).clear_status();
  (void)input(InputEvent{InputEvent::Paste{"pasted"}}, recorder.writer());
  EXPECT_EQ(app.status, "Prompt input is unavailable while Nimb is busy.");
  testing::internals(app).clear_status();
  // A key that edits no text passes through without the busy status.
  press(key(Key::Insert));  // not a typing key
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.composer.text(), "");
}

// The tool approval for call-1, asked while prompt-1 runs; `drawn` says whether a frame showed it.
void ask_approval(App& app, bool drawn) {
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  ToolCallRequest request;
  request.name = "bash";
  app.state.pending_approval = ApprovalRequest{"call-1", std::move(request), "command"};
  app.state.run_state = RunState::AwaitingApproval;
  app.state.activity = Activity::Approval;
  if (drawn) app.drawn.decision = DecisionId{DecisionId::Kind::Approval, "call-1"};
}

// Unlike ask_approval, the trust question is always marked as drawn.
void ask_trust(App& app) {
  app.state.pending_trust = "trust-1";
  app.state.run_state = RunState::AwaitingTrust;
  app.state.activity = Activity::Trust;
  app.drawn.decision = DecisionId{DecisionId::Kind::Trust, "trust-1"};
}

// approved_once carries no scope, unlike the answers from 2 and 3. Its id is approval-2 because
// each row sets the counter to 1 first.
TEST_F(Keys, ApprovalKeys) {
  const std::string approved_once = R"({"approved":true,"call_id":"call-1","id":"approval-2",)"
                                    R"("type":"approval"})";
  const struct {
    const char* name;
    bool drawn;
    term::KeyEvent pressed;
    std::string frame;  // empty: nothing sent
    const char* status;
  } rows[] = {
      {"1 before the question was drawn", false, character(U'1'), "", nullptr},
      {"4 before the question was drawn", false, character(U'4'),
       R"({"approved":false,"call_id":"call-1","id":"approval-2","reason":"Denied from TUI",)"
       R"("type":"approval"})",
       nullptr},
      {"1", true, character(U'1'), approved_once, nullptr},
      {"y", true, character(U'y'), approved_once, nullptr},
      {"Y", true, character(U'Y', KeyModifiers::Shift), approved_once, nullptr},
      {"2", true, character(U'2'),
       R"({"approved":true,"call_id":"call-1","id":"approval-2","scope":"tool_session",)"
       R"("type":"approval"})",
       nullptr},
      {"3", true, character(U'3'),
       R"({"approved":true,"call_id":"call-1","id":"approval-2","scope":"all_project",)"
       R"("type":"approval"})",
       nullptr},
      {"n", true, character(U'n'),
       R"({"approved":false,"call_id":"call-1","id":"approval-2","reason":"Denied from TUI",)"
       R"("type":"approval"})",
       nullptr},
      {"Esc", true, key(Key::Esc),
       R"({"approved":false,"call_id":"call-1","id":"approval-2",)"
       R"("reason":"Denied from TUI: cancelled","type":"approval"})",
       nullptr},
      {"Ctrl+Y", true, character(U'y', KeyModifiers::Ctrl), "",
       "Choose 1 allow once, 2 allow tool, 3 YOLO, or 4 deny."},
      {"another character", true, character(U'q'), "",
       "Choose 1 allow once, 2 allow tool, 3 YOLO, or 4 deny."},
  };
  // Across the rows, approving needs a frame that showed the question, while 4 denies even before
  // one. Esc denies with a "cancelled" reason. Ctrl+Y and unknown characters only show the hint.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app = testing::make_app();
    app.command_counter = 1;
    ask_approval(app, row.drawn);
    EXPECT_FALSE(press(row.pressed));
    const auto frames = sent();
    if (row.frame.empty()) {
      EXPECT_TRUE(frames.empty());
      // An unanswered question keeps AwaitingApproval. Any sent answer moves the run back to
      // Running.
      EXPECT_EQ(app.state.run_state, RunState::AwaitingApproval);
    } else {
      ASSERT_EQ(frames.size(), 1U);
      EXPECT_EQ(frames[0], Json::parse(row.frame));
      EXPECT_EQ(app.state.run_state, RunState::Running);
    }
    // Only the hint rows leave a status; every answered or silent row leaves none.
    EXPECT_EQ(app.status,
              row.status == nullptr ? std::nullopt : std::optional<std::string>(row.status));
  }
}

// The checks show the first Down selects option 0: Down gives 0, Down gives 1, Up gives 0. A
// further Up wraps to 3, the last of four options.
TEST_F(Keys, EnterAnswersOnlyTheHighlightAFrameShowed) {
  ask_approval(app, true);
  press(key(Key::Down));
  press(key(Key::Down));
  press(key(Key::Up));
  EXPECT_EQ(app.decision_highlight, 0U);
  press(key(Key::Up));
  EXPECT_EQ(app.decision_highlight, 3U);  // wraps to the last option
  // Option 3 is highlighted, but no frame showed a marker, so Enter answers nothing and only the
  // hint appears.
  press(key(Key::Enter));
  EXPECT_EQ(app.status, "Choose with ↑↓, then press Enter.");
  EXPECT_TRUE(sent().empty());

  // Down wraps from 3 to 0, the first option, which approves with no scope.
  press(key(Key::Down));
  app.drawn.decision_marker = app.decision_highlight;  // the frame showed option 1
  press(key(Key::Enter));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0]["approved"], true);
  EXPECT_FALSE(frames[0].contains("scope"));
  // Answering clears the highlight, so the next question starts with none.
  EXPECT_FALSE(app.decision_highlight);
}

// Each trust frame reuses the request's id as its own id, instead of a counter id. y and n are not
// transient; Esc is transient and carries its own reason.
TEST_F(Keys, TrustKeys) {
  const struct {
    term::KeyEvent pressed;
    const char* frame;
  } rows[] = {
      {character(U'y'), R"({"id":"trust-1","request_id":"trust-1","transient":false,)"
                        R"("trusted":true,"type":"trust"})"},
      {character(U'n'), R"({"id":"trust-1","reason":"Denied from TUI","request_id":"trust-1",)"
                        R"("transient":false,"trusted":false,"type":"trust"})"},
      {key(Key::Esc), R"({"id":"trust-1","reason":"Trust prompt cancelled",)"
                      R"("request_id":"trust-1","transient":true,"trusted":false,"type":"trust"})"},
  };
  for (const auto& row : rows) {
    app = testing::make_app();
    ask_trust(app);
    press(row.pressed);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], Json::parse(row.frame));
    // Any answer returns to Idle here, since no prompt was running.
    EXPECT_EQ(app.state.run_state, RunState::Idle);
  }
  app = testing::make_app();
  ask_trust(app);
  press(character(U'4'));
  EXPECT_EQ(app.status, "Trust with y, or deny with n/Esc.");
}

// A hint on answering the question shown goes with that question, however it goes: answered,
// settled by the backend, or ended with the run. A status written over the hint stays.
TEST_F(Keys, ADecisionHintGoesWithItsQuestion) {
  // Each hint comes from a different key: q on an approval, 4 on a trust question, and Enter on a
  // highlight no frame showed.
  enum class Hint { Approval, Trust, Highlight };
  enum class Road { Answered, Withdrawn, RunEnds };
  // Answered presses n, which answers either kind of question. Withdrawn delivers the backend's
  // resolution for the matching kind. RunEnds delivers prompt-1 finishing.
  const auto ends = [this](Road road, bool trust) {
    if (road == Road::Answered) {
      press(character(U'n'));
      return;
    }
    ClientEvent event = testing::finished("prompt-1", "prompt", true);
    if (road == Road::Withdrawn && trust) event = ClientEvent::TrustResolved{"trust-1", true};
    if (road == Road::Withdrawn && !trust) {
      event = ClientEvent::ToolApprovalResolved{tool_cards::call_identity_key("call-1"), "bash",
                                                true, std::nullopt};
    }
    // apply_action does not go through input(), so the sink is connected here by hand.
    app.connect(CommandSink(recorder.writer(), limit));
    ASSERT_TRUE(app.apply_action(Action::Event{std::move(event)}));
  };
  const char* approval_hint = "Choose 1 allow once, 2 allow tool, 3 YOLO, or 4 deny.";
  const char* trust_hint = "Trust with y, or deny with n/Esc.";
  const char* highlight_hint = "Choose with ↑↓, then press Enter.";
  // An ordinary status, not a hint. The rows that write it check that it outlives the question.
  const char* later = "Copied 5 characters.";
  const struct {
    const char* name;
    Hint hint;
    Road road;
    const char* written_after;  // a status written after the hint, or null
  } rows[] = {
      {"approval hint, answered", Hint::Approval, Road::Answered, nullptr},
      {"approval hint, withdrawn", Hint::Approval, Road::Withdrawn, nullptr},
      {"approval hint, the run ends", Hint::Approval, Road::RunEnds, nullptr},
      {"trust hint, answered", Hint::Trust, Road::Answered, nullptr},
      {"trust hint, withdrawn", Hint::Trust, Road::Withdrawn, nullptr},
      {"trust hint, the run ends", Hint::Trust, Road::RunEnds, nullptr},
      {"highlight hint, withdrawn", Hint::Highlight, Road::Withdrawn, nullptr},
      {"highlight hint, the run ends", Hint::Highlight, Road::RunEnds, nullptr},
      {"another status, withdrawn", Hint::Approval, Road::Withdrawn, later},
      {"another status, the run ends", Hint::Trust, Road::RunEnds, later},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app = testing::make_app();
    const bool trust = row.hint == Hint::Trust;
    app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
    app.connect(CommandSink(recorder.writer(), limit));
    ClientEvent asked = testing::approval_request("call-1");
    if (trust) asked = ClientEvent::TrustRequested{"trust-1", "/home/dev/project"};
    ASSERT_TRUE(app.apply_action(Action::Event{std::move(asked)}));
    ASSERT_TRUE(app.pending_decision_id());
    // Marks the question as shown by a frame, so approving keys and highlight checks treat it as
    // visible.
    app.drawn.decision = app.pending_decision_id();

    switch (row.hint) {
      case Hint::Approval:
        press(character(U'q'));
        EXPECT_EQ(app.status, approval_hint);
        break;
      case Hint::Trust:
        press(character(U'4'));
        EXPECT_EQ(app.status, trust_hint);
        break;
      case Hint::Highlight:
        press(key(Key::Down));
        press(key(Key::Enter));
        EXPECT_EQ(app.status, highlight_hint);
        break;
    }
    // Replaces the hint, so the question's end must not clear this newer status.
    if (row.written_after != nullptr) app.status = row.written_after;

    ends(row.road, trust);
    // On every road the question is gone, and the status is empty unless another status replaced
    // the hint.
    EXPECT_FALSE(app.pending_decision_id());
    EXPECT_EQ(app.status, row.written_after == nullptr
                              ? std::nullopt
                              : std::optional<std::string>(row.written_after));
    (void)sent();
  }
}

// The counter set to 1 makes the cancel id cancel-2. The second Esc sends nothing, because the
// cancel already went out, and it does not quit.
TEST_F(Keys, EscCancelsTheRunningPromptOnce) {
  run_prompt();
  app.command_counter = 1;
  EXPECT_FALSE(press(key(Key::Esc)));
  EXPECT_FALSE(press(key(Key::Esc)));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0], Json::parse(R"({"id":"cancel-2","target_id":"prompt-1","type":"cancel"})"));
}

// When idle, Esc neither quits nor sends. Ctrl+C quits, also without a frame.
TEST_F(Keys, IdleCtrlCQuitsAndEscDoesNot) {
  EXPECT_FALSE(press(key(Key::Esc)));
  EXPECT_TRUE(press(character(U'c', KeyModifiers::Ctrl)));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Keys, AfterARefusedAnswerEscQuits) {
  ask_approval(app, true);
  // 40 bytes is too small for the denial frame, so pressing 4 is refused. refused_target records
  // which question the skipped answer belonged to.
  limit = 40;
  EXPECT_FALSE(press(character(U'4')));
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("Esc/Ctrl-C again exits. Skipped approval response: its "));
  EXPECT_EQ(app.refused_target, (DecisionTarget{DecisionTarget::Kind::Approval, "call-1"}));
  // The hint stays away so the refusal remains readable.
  const std::string refusal = *app.status;
  press(character(U'q'));
  EXPECT_EQ(app.status, refusal);
  // After the refusal a single Esc quits, and still no answer is sent.
  EXPECT_TRUE(press(key(Key::Esc)));
  EXPECT_TRUE(sent().empty());
}

// Until a frame shows the picker, Enter is handled as a default Handled: nothing is sent and the
// picker stays open.
TEST_F(Keys, ConfirmKeysWaitForAFrameShowingTheOverlay) {
  app.overlays.open<ModelPicker>(testing::make_model_picker());
  press(key(Key::Enter));
  EXPECT_EQ(last, Handled{});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(app.overlays.find<ModelPicker>());

  // A frame shows the picker; two Enters in one burst act once.
  app.drawn.surface = ActiveSurface::ModelPicker;
  // Both the app's drawn surface and the picker's own drawn record must say it was shown before
  // Enter confirms.
  app.overlays.get<ModelPicker>().drawn.record({});
  press(key(Key::Enter));
  press(key(Key::Enter));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0]["type"], "configure");
  EXPECT_EQ(frames[0]["model"], "gxa-5");

  // Esc closes it even before its first frame.
  app.overlays.open<ModelPicker>(testing::make_model_picker());
  // Closing needs no drawn frame, unlike confirming.
  press(key(Key::Esc));
  EXPECT_FALSE(app.overlays.find<ModelPicker>());
}

// Shift+Down is ignored, leaving selection 0 and an unchanged result. Ctrl+C here cancels the
// running prompt, does not quit, and keeps the queue view open.
TEST_F(Keys, QueueViewIgnoresModifiedKeysAndCancelsOnCtrlC) {
  run_prompt();
  testing::open_queue(app);
  press(key(Key::Down, KeyModifiers::Shift));
  EXPECT_EQ(app.overlays.get<QueueView>().selected, 0U);
  EXPECT_EQ(last, Handled::unchanged());
  EXPECT_FALSE(press(character(U'c', KeyModifiers::Ctrl)));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0]["type"], "cancel");
  EXPECT_TRUE(app.overlays.find<QueueView>());
}

TEST_F(Keys, AnApiKeyTooLargeToSendStaysInThePanel) {
  app.overlays.open<ConnectionPanel>(testing::make_connection_panel());
  app.drawn.surface = ActiveSurface::ConnectionPanel;
  // The first Enter only opens key entry; the following characters go into the panel, not the
  // composer.
  press(key(Key::Enter));  // the first row takes a key
  type(U"sk-secret");
  const std::size_t size =
      frame_size(protocol::store_api_key_command("store_api_key-1", "orbita", "sk-secret"));
  // One byte short of the store frame, so the key must be refused and kept.
  limit = size - 1;
  // Set again before this Enter as though a new frame had shown the panel.
  app.drawn.surface = ActiveSurface::ConnectionPanel;
  press(key(Key::Enter));
  EXPECT_EQ(app.status, "API key encoded RPC frame is " + std::to_string(size) +
                            " bytes, exceeding the negotiated " + std::to_string(size - 1) +
                            "-byte limit; the key was kept for retry.");
  ASSERT_TRUE(app.overlays.get<ConnectionPanel>().entered_key());
  EXPECT_EQ(app.overlays.get<ConnectionPanel>().entered_key()->key, "sk-secret");
  EXPECT_TRUE(sent().empty());

  // Exactly the frame's size fits. The frame is sent, the panel returns to Browse and the status
  // clears.
  limit = size;
  app.drawn.surface = ActiveSurface::ConnectionPanel;
  press(key(Key::Enter));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0]["type"], "store_api_key");
  EXPECT_TRUE(
      std::holds_alternative<ConnectionPanel::Browse>(app.overlays.get<ConnectionPanel>().mode()));
  EXPECT_FALSE(app.status);
}

// Both refusals keep the picker open and not selecting, send nothing, and explain why in the
// status.
TEST_F(Keys, ASessionSelectionThatCannotGoStaysInThePicker) {
  // The history request that follows the selection takes the id after the selection's.
  const std::size_t history =
      frame_size(protocol::get_messages_latest_command("get_messages-2", "s0"));
  const struct {
    const char* name;
    bool session_operation;
    std::uint64_t limit;
    std::string status_start;
  } rows[] = {
      {"the follow-up history frame does not fit", false, history - 1,
       "Skipped session selection: its "},
      {"a session operation is pending", true, kRoomyLimit,
       "Wait for the current operation before using session commands."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app = testing::make_app();
    app.overlays.open<SessionPicker>(testing::make_session_picker(true));
    if (row.session_operation) {
      app.state.session_operation = SessionOperation{SessionOperation::NewSession{}};
    }
    app.drawn.surface = ActiveSurface::SessionPicker;
    limit = row.limit;
    EXPECT_FALSE(press(key(Key::Enter)));
    ASSERT_TRUE(app.status);
    EXPECT_TRUE(app.status->starts_with(row.status_start)) << *app.status;
    ASSERT_TRUE(app.overlays.find<SessionPicker>());
    EXPECT_FALSE(app.overlays.get<SessionPicker>().selecting());
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(Keys, SessionRequestsWaitWhileSomethingRuns) {
  // With a prompt running, the poll sends nothing but still succeeds.
  run_prompt();
  app.overlays.open<SessionPicker>(SessionPicker(now));
  app.connect(CommandSink(recorder.writer(), limit));
  auto polled = app.poll_session_picker(now);
  ASSERT_TRUE(polled);
  EXPECT_TRUE(sent().empty());

  // The picker's poll waits, without a status or a redraw, while the reducer's session guard
  // would refuse its request.
  const std::vector<std::pair<const char*, std::function<void(AppState&)>>> blockers = {
      {"metadata refresh", [](AppState& s) { s.metadata_refresh_pending = true; }},
      {"stats request",
       [](AppState& s) { s.stats_request.emplace().command_id = "get_session_stats-1"; }},
      {"history request", [](AppState& s) { s.history_request = HistoryRequest{}; }},
  };
  // Each blocker alone keeps the poll from sending. It leaves no status and reports
  // Handled::unchanged.
  for (const auto& [name, block] : blockers) {
    SCOPED_TRACE(name);
    app = testing::make_app();
    block(app.state);
    app.overlays.open<SessionPicker>(SessionPicker(now));
    app.connect(CommandSink(recorder.writer(), limit));
    polled = app.poll_session_picker(now);
    ASSERT_TRUE(polled);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(app.status);
    EXPECT_EQ(*polled, Handled::unchanged());
  }

  app = testing::make_app();
  app.overlays.open<SessionTreePicker>(testing::make_session_tree());
  app.state.session = SessionRef{"sess-1", "/sessions/one.jsonl", std::nullopt};
  // While a new-session operation is pending, the tree picker's Enter and f send nothing and set
  // no status.
  app.state.session_operation = SessionOperation{SessionOperation::NewSession{}};
  app.drawn.surface = ActiveSurface::SessionTree;
  press(key(Key::Enter));
  app.drawn.surface = ActiveSurface::SessionTree;
  press(character(U'f'));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(app.status);

  // Once the operation clears, the same Enter sends the navigation frame.
  app.state.session_operation.reset();
  app.drawn.surface = ActiveSurface::SessionTree;
  press(key(Key::Enter));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0]["type"], "navigate_session_tree");
}

TEST_F(Keys, ResizeForgetsWhatTheLastFrameShowed) {
  app.overlays.open<ModelPicker>(testing::make_model_picker());
  app.drawn.surface = ActiveSurface::ModelPicker;
  app.overlays.get<ModelPicker>().drawn.record({});
  app.drawn.decision = DecisionId{DecisionId::Kind::Trust, "trust-1"};
  app.drawn.decision_marker = 1;
  app.drawn.layout = DrawnLayout{};
  // A resize returns a default Handled and forgets every drawn record. Confirm keys then wait for
  // the next frame again.
  EXPECT_EQ(input(InputEvent{InputEvent::Resize{}}, recorder.writer()).value(), Handled{});
  EXPECT_EQ(app.drawn.surface, ActiveSurface::None);
  EXPECT_FALSE(app.overlays.get<ModelPicker>().drawn.shown());
  EXPECT_FALSE(app.drawn.decision);
  EXPECT_FALSE(app.drawn.decision_marker);
  EXPECT_FALSE(app.drawn.layout);

  // A read error is returned as an error, not handled. from_os wraps an OS error code, and the
  // displayed text begins with the I/O prefix.
  auto failed = input(InputEvent{InputEvent::ReadError{IoError::from_os(5)}}, recorder.writer());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("I/O failure: "));
}

// A clipboard that refuses both ways.
class BrokenClipboard final : public ClipboardAccess {
 public:
  std::expected<void, ClipboardError> set_text(std::string_view /*text*/) override {
    return std::unexpected(ClipboardError{ClipboardErrorKind::WriteFailed});
  }
  std::expected<std::string, ClipboardError> get_text() override {
    return std::unexpected(ClipboardError{ClipboardErrorKind::NoText});
  }
};

TEST_F(Keys, ClipboardKeys) {
  app.composer.insert_text("😀😀😀", EditGroup::Typing);
  // Cut with no selection changes nothing and sets no status.
  app.handle_clipboard_key(KeyEditClass::Cut);  // no selection: nothing at all
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.composer.text(), "😀😀😀");

  app.composer.handle_key(character(U'a', KeyModifiers::Alt));  // select everything
  app.handle_clipboard_key(KeyEditClass::Copy);
  // Three emoji count as 3 chars, not the 12 bytes they take in UTF-8.
  EXPECT_EQ(app.status, "Copied 3 chars to clipboard.");
  app.handle_clipboard_key(KeyEditClass::Cut);
  EXPECT_EQ(app.status, "Cut 3 chars to clipboard.");
  EXPECT_EQ(app.composer.text(), "");
  // Paste reads back the text the cut just wrote to the clipboard.
  app.handle_clipboard_key(KeyEditClass::Paste);
  EXPECT_EQ(app.composer.text(), "😀😀😀");

  App broken(std::make_unique<BrokenClipboard>());
  // A failed read leaves the composer empty and explains the failure in the status.
  broken.handle_clipboard_key(KeyEditClass::Paste);
  EXPECT_EQ(broken.status, "Could not paste: the system clipboard does not contain readable text.");
  broken.composer.insert_text("ab", EditGroup::Typing);
  broken.composer.handle_key(character(U'a', KeyModifiers::Alt));
  // When the copy fails, the cut deletes nothing, so the selected text survives.
  broken.handle_clipboard_key(KeyEditClass::Cut);
  EXPECT_EQ(broken.status, "Could not copy selection: could not write to the system clipboard.");
  EXPECT_EQ(broken.composer.text(), "ab");
}

// Ctrl+C matches with extra Shift, but not an upper-case C. Esc matches with Alt. The edit-key
// rows separate modifier combinations: Alt+Backspace and Shift+Up count as edits, while plain
// Backspace and Ctrl+Up do not.
TEST(KeyPredicates, CtrlCEscAndThePromptEditKeys) {
  EXPECT_TRUE(key_is_ctrl_c(character(U'c', KeyModifiers::Ctrl | KeyModifiers::Shift)));
  EXPECT_FALSE(key_is_ctrl_c(character(U'C', KeyModifiers::Ctrl)));
  EXPECT_TRUE(key_is_esc(key(Key::Esc, KeyModifiers::Alt)));
  const struct {
    term::KeyEvent pressed;
    bool edit;
  } rows[] = {
      {key(Key::Backspace, KeyModifiers::Alt), true},
      {key(Key::Backspace), false},
      {key(Key::Up, KeyModifiers::Shift), true},
      {key(Key::Up, KeyModifiers::Ctrl), false},
      {key(Key::End, KeyModifiers::Alt), true},
      {character(U'B', KeyModifiers::Alt), true},
      {character(U'w', KeyModifiers::Ctrl), true},
      {character(U'z', KeyModifiers::Ctrl | KeyModifiers::Alt), false},
      {character(U'y', KeyModifiers::Ctrl | KeyModifiers::Shift), true},
  };
  for (const auto& row : rows) EXPECT_EQ(is_prompt_edit_key(row.pressed), row.edit);
}

}  // namespace
}  // namespace nimb::tui
