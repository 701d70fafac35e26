// Queue submission: the local checks, the frame limit, the writer's acknowledgement before the
// reducer records anything, and the deferred texts that wait to return to the composer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "controller/app.hpp"
#include "controller/app_fixture.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"

namespace nimb::tui {
namespace {

using testing::AcknowledgingWriter;
using testing::make_app;
using Answer = AcknowledgingWriter::Answer;

// A frame limit ample for the short texts these tests send, so only the checks under test can
// refuse them.
constexpr std::uint64_t kLimit = 65536;
// The wait given for the writer's acknowledgement, so the case where the writer never answers
// fails after 50 ms instead of blocking the test.
constexpr std::chrono::milliseconds kShortAck{50};
// The binding that returns a deferred text to the composer.
const term::KeyEvent kRestoreKey{term::KeyCode::of(term::Key::Up), term::KeyModifiers::Alt};

// The App has a running prompt and its command counter at 1, so the next command it builds takes
// the suffix 2, as in "steer-2", "follow_up-2" and "pop_queue-2" below.
App running_app() {
  App app = make_app();
  app.state.start_command("prompt-1", ActiveCommandKind::Prompt);
  app.command_counter = 1;
  return app;
}

// Copies the texts out of the deferred entries in their stored order, so one vector comparison
// checks both contents and order.
std::vector<std::string> deferred_texts(const App& app) {
  std::vector<std::string> texts;
  texts.reserve(app.queue_submitter.deferred().size());
  for (const auto& deferred : app.queue_submitter.deferred()) texts.push_back(deferred.text);
  return texts;
}

TEST(SubmitQueueItem, ASteerAtTheLimitIsWrittenThenRecorded) {
  const std::string text = "look at the failing test first";
  auto measured = protocol::steer_command("steer-2", text);
  ASSERT_TRUE(measured);
  // This measures the exact frame the App will build, since its next id is "steer-2", so the two
  // limits below sit one byte apart around it.
  const std::uint64_t size = protocol::command_frame_size(*measured);

  {
    App app = running_app();
    AcknowledgingWriter writer(Answer::Written);
    app.composer.insert_text(text, EditGroup::Typing);
    // One byte under the frame: the steer is refused locally and the call still returns a value.
    app.connect(CommandSink(writer.writer(), size - 1));
    auto submitted = testing::internals(app).submit_queue_item(Action::Steer{text});
    ASSERT_TRUE(submitted);
    EXPECT_EQ(app.status, "Steering encoded RPC frame is " + std::to_string(size) +
                              " bytes, exceeding the negotiated " + std::to_string(size - 1) +
                              "-byte limit; the editor text was kept.");
    EXPECT_EQ(app.composer.text(), text);
    EXPECT_TRUE(writer.frames().empty());
    // A refused steer uses up no command id.
    EXPECT_EQ(app.command_counter, 1U);
  }

  App app = running_app();
  AcknowledgingWriter writer(Answer::Written);
  app.composer.insert_text(text, EditGroup::Typing);
  // The status is set first so the test can see that a successful submission clears it.
  testing::internals(app).set_status("an old status");
  // A limit equal to the frame size is accepted, so the bound is inclusive.
  app.connect(CommandSink(writer.writer(), size));
  auto submitted = testing::internals(app).submit_queue_item(Action::Steer{text});
  ASSERT_TRUE(submitted) << submitted.error().display();
  // The written frame is byte for byte the one measured above.
  EXPECT_EQ(writer.frames(), std::vector<std::string>{protocol::command_frame(*measured).str()});
  EXPECT_EQ(app.command_counter, 2U);
  EXPECT_EQ(app.state.queue_submissions.size(), 1U);
  EXPECT_EQ(app.composer.text(), "");
  EXPECT_FALSE(app.status);
}

TEST(SubmitQueueItem, NoAcknowledgementEndsTheRunWithNothingRecorded) {
  // Both a writer that never answers and one that fails end the run with an error, and in both the
  // reducer records nothing.
  for (const Answer answer : {Answer::Never, Answer::Failed}) {
    App app = running_app();
    AcknowledgingWriter writer(answer);
    app.composer.insert_text("later", EditGroup::Typing);
    app.connect(CommandSink(writer.writer(), kLimit));
    auto submitted =
        testing::internals(app).submit_queue_item(Action::FollowUp{"later"}, kShortAck);
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error().display(),
              answer == Answer::Never
                  ? "queue submission was not accepted by the writer within 5 seconds"
                  : "RPC writer stopped unexpectedly");
    // Without an acknowledgement the counter, the recorded submissions and the draft all stay as
    // they were.
    EXPECT_EQ(app.command_counter, 1U);
    EXPECT_TRUE(app.state.queue_submissions.empty());
    EXPECT_EQ(app.composer.text(), "later");
  }
}

TEST(SubmitQueueItem, LocalRefusalsKeepTheDraft) {
  App app = running_app();
  AcknowledgingWriter writer(Answer::Written);
  app.connect(CommandSink(writer.writer(), kLimit));
  // Whitespace-only text is refused with a status, not an error, so the call succeeds.
  ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::Steer{"  "}));
  EXPECT_EQ(app.status, "Enter non-empty text before queueing.");

  // A deferred text must come back before another message is queued.
  app.queue_submitter.defer("came back", 3);
  // A deferred text is pending here, so queueing "new" is refused until that text is restored.
  app.composer.insert_text("new", EditGroup::Typing);
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::Steer{"new"}));
  EXPECT_EQ(app.status,
            "Restore deferred queued text with Alt+Up before queueing another message.");
  EXPECT_TRUE(writer.frames().empty());

  app.connect(CommandSink(writer.writer(), kLimit));
  // Restoring puts the deferred text ahead of the draft with a newline between them: "came back"
  // then "\n" then "new".
  ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::RestoreQueuedItem{}));
  EXPECT_EQ(app.composer.text(), "came back\nnew");
  // The recovered flag stays set until the next queued submission succeeds, which clears it at the
  // last check.
  EXPECT_TRUE(app.queue_submitter.draft_recovered());
  EXPECT_TRUE(app.queue_submitter.deferred().empty());
  EXPECT_FALSE(app.status);

  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::Steer{app.composer.text()}));
  EXPECT_EQ(writer.frames().size(), 1U);
  EXPECT_FALSE(app.queue_submitter.draft_recovered());
  EXPECT_EQ(app.composer.text(), "");
}

TEST(SubmitQueueItem, ARestoreThatDoesNotFitLeavesTheQueue) {
  App app = running_app();
  AcknowledgingWriter writer(Answer::Written);
  app.state.queue.token = "rev-1";
  // The snapshot holds one 600000-byte follow-up and the composer holds 600000 more bytes, too
  // large together to join, so the restore is refused before any pop is sent.
  app.state.queue.follow_up.push_back(QueueItem{1, std::string(600000, 'q'), {}, 1});
  app.composer.insert_text(std::string(600000, 'd'), EditGroup::Typing);
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::RestoreQueuedItem{}));
  EXPECT_EQ(app.status,
            "Queued text no longer fits with your newer draft; kept the queue unchanged.");
  EXPECT_TRUE(writer.frames().empty());
  // No pop was sent, so no restoration is awaited.
  EXPECT_FALSE(app.state.queue_restoration);

  // With room it pops the newest item under the snapshot's token.
  app.composer.clear();
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).submit_queue_item(Action::RestoreQueuedItem{}));
  const auto frames = writer.frames();
  ASSERT_EQ(frames.size(), 1U);
  // The pop frame carries the snapshot's token as its expected token, and its id comes from
  // counter 1.
  EXPECT_NE(frames[0].find("\"expected_token\":\"rev-1\""), std::string::npos);
  EXPECT_NE(frames[0].find("\"id\":\"pop_queue-2\""), std::string::npos);
  EXPECT_TRUE(app.state.queue_restoration);
}

TEST(DeferredTexts, FitByCountAndBytes) {
  QueueSubmitter bytes;
  // This leaves exactly 10 bytes of room: fits(10) passes and fits(11) fails, so the byte bound is
  // inclusive.
  bytes.defer(std::string(kMaxDeferredBytes - 10, 'a'), std::nullopt);
  EXPECT_TRUE(bytes.fits(10));
  EXPECT_FALSE(bytes.fits(11));
  // A huge size is refused rather than wrapping around in the sum.
  EXPECT_FALSE(bytes.fits(UINT64_MAX));

  QueueSubmitter count;
  // 99 one-byte entries still leave room for one more; after the 100th, even a zero-byte text does
  // not fit, so the cap is by count.
  for (int i = 0; i < 99; ++i) count.defer("x", std::nullopt);
  EXPECT_TRUE(count.fits(1));
  count.defer("x", std::nullopt);
  EXPECT_FALSE(count.fits(0));
}

TEST(DeferredTexts, KeepSubmissionOrderAndReturnOneAtATime) {
  App app = make_app();
  testing::RecordingWriter writer;
  app.overlays.open<PromptHistorySearch>();
  Effects effects;
  // These two restored texts carry orders 5 and 9 and land in the deferred list, as the status
  // below reports.
  effects.emplace_back(Effect::RestoreQueuedText{true, 5, "five"});
  effects.emplace_back(Effect::RestoreQueuedText{true, 9, "nine"});
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(std::move(effects)));
  app.queue_submitter.defer("unordered", std::nullopt);
  app.queue_submitter.defer("two", 2);
  app.queue_submitter.defer("seven", 7);
  // Entries are kept sorted by their order, 2, 5, 7, 9, and the entry with no order goes last.
  EXPECT_EQ(deferred_texts(app),
            (std::vector<std::string>{"two", "five", "seven", "nine", "unordered"}));
  // Running the restore effects closes the prompt history search.
  EXPECT_FALSE(app.overlays.find<PromptHistorySearch>());
  EXPECT_EQ(app.status,
            "Could not restore queued text because it exceeds the editor limit; Alt+Up restores "
            "deferred items one at a time.");

  // Only 2 bytes of draft room remain, fewer than "two" plus its newline, so Alt+Up keeps the
  // draft and all five entries.
  app.composer.insert_text(std::string(kMaxDraftBytes - 2, 'd'), EditGroup::Typing);
  ASSERT_TRUE(app.handle_key(InputEvent{InputEvent::Key{kRestoreKey}}, Instant{}));
  EXPECT_EQ(
      app.status,
      "Deferred queued text still exceeds the editor limit; kept your newer draft unchanged.");
  EXPECT_EQ(app.queue_submitter.deferred().size(), 5U);

  app.composer.clear();
  // With an empty composer, Alt+Up returns only the front entry, "two", and "five" moves to the
  // front.
  ASSERT_TRUE(app.handle_key(InputEvent{InputEvent::Key{kRestoreKey}}, Instant{}));
  EXPECT_EQ(app.composer.text(), "two");
  EXPECT_EQ(app.queue_submitter.deferred().front().text, "five");
}

// A refused steer or follow-up comes back as a deferred text; the status says so and how to get
// the text back before the backend's reason, which is joined into one line and cut last.
TEST(DeferredTexts, ARefusedMessageShowsTheRestoreHintThenTheBackendsError) {
  const std::string steer = "Steer refused (Alt+Up restores it)";
  const std::string follow_up = "Follow-up refused (Alt+Up restores it)";
  // This error is longer than the status cap, so the expected status is cut to 1024 bytes.
  const std::string long_error(2000, 'e');
  const struct {
    const char* name;
    bool steer;
    std::optional<std::string> error;
    std::string status;
  } cases[] = {
      {"steer", true, "steering queue is full", steer + ": steering queue is full"},
      {"follow-up", false, "queue closed\n", follow_up + ": queue closed"},
      {"lines joined", true, "queue closed:\n  the run\r\nended\n",
       steer + ": queue closed: the run ended"},
      {"no error", true, std::nullopt, steer},
      {"blank error", true, " \n", steer},
      {"long error", false, long_error, (follow_up + ": " + long_error).substr(0, 1024)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    App app = running_app();
    AcknowledgingWriter writer(Answer::Written);
    app.composer.insert_text("now", EditGroup::Typing);
    Action queued = row.steer ? Action{Action::Steer{"now"}} : Action{Action::FollowUp{"now"}};
    app.connect(CommandSink(writer.writer(), kLimit));
    ASSERT_TRUE(testing::internals(app).submit_queue_item(std::move(queued)));
    app.connect(CommandSink(writer.writer(), kLimit));
    // The finish names the submitted item's id, "steer-2" or "follow_up-2" from counter 1, and
    // reports it failed.
    ASSERT_TRUE(app.apply_action(Action::Event{ClientEvent{
        ClientEvent::CommandFinished{row.steer ? "steer-2" : "follow_up-2",
                                     row.steer ? "steer" : "follow_up", false, row.error}}}));
    // The refused text goes to the deferred list, not back into the composer, so the user restores
    // it with Alt+Up.
    EXPECT_TRUE(app.composer.text().empty());
    EXPECT_EQ(deferred_texts(app), std::vector<std::string>{"now"});
    EXPECT_EQ(app.status, row.status);
    EXPECT_LE(app.status.value_or("").size(), kStatusMaxBytes);
  }
}

TEST(DeferredTexts, ARestoredItemThatDoesNotFitIsDeferred) {
  App app = make_app();
  testing::RecordingWriter writer;
  // Only 2 bytes of room remain, so the 8-byte "restored" cannot be joined to the draft.
  app.composer.insert_text(std::string(kMaxDraftBytes - 2, 'd'), EditGroup::Typing);
  Effects effects;
  effects.emplace_back(Effect::RestoreQueuedText{false, 4, "restored"});
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(std::move(effects)));
  ASSERT_EQ(app.queue_submitter.deferred().size(), 1U);
  // Deferred this way, the entry has no order, even though the effect carried 4.
  EXPECT_FALSE(app.queue_submitter.deferred()[0].has_order);
  EXPECT_FALSE(app.queue_submitter.draft_recovered());

  app.composer.clear();
  effects.clear();
  // The text ends in an escape character, which is stripped before the text reaches the composer
  // and is counted in the status.
  effects.emplace_back(Effect::RestoreQueuedText{false, 4, "restored \x1b"});
  app.connect(CommandSink(writer.writer(), kLimit));
  ASSERT_TRUE(testing::internals(app).run_effects(std::move(effects)));
  EXPECT_EQ(app.composer.text(), "restored ");
  EXPECT_TRUE(app.queue_submitter.draft_recovered());
  EXPECT_EQ(app.status,
            "Restored queued text after ignoring 1 unsafe terminal control character(s).");
}

}  // namespace
}  // namespace nimb::tui
