// The prompt queue through the reducer entry: the requests the user makes and the backend's queue
// reports and command finishes that settle them.
#include "state/queue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::effect_names;
using testing::finished;
using testing::wrapped;
using Names = std::vector<std::string>;
using Texts = std::vector<std::string>;

// The fixture opens the run "prompt-0" before each test, because queue changes are refused without
// an active, editable run. `counter` is the command counter that the reducer advances: the first
// command a test sends is numbered 1, as in "steer-1", and the next is "follow_up-2".
struct QueueFixture : ::testing::Test {
  AppState state;
  std::uint64_t counter = 0;

  QueueFixture() { state.start_command("prompt-0", ActiveCommandKind::Prompt); }

  // Each action goes through the reducer entry. A refusal records a non-fatal failure with the
  // error's display text and yields no names, so later checks in the test still run.
  Names act(Action action) {
    auto effects = reducer::reduce(state, std::move(action), counter);
    EXPECT_TRUE(effects.has_value()) << (effects ? "" : effects.error().display());
    return effects ? effect_names(*effects) : Names{};
  }
  Names event(ClientEvent event) { return act(Action::Event{std::move(event)}); }

  // With no id, the report counts as unsolicited and is applied. An id ties it to a command, and a
  // report tied to another command's id is ignored. The modes are fixed at OneAtATime for steering
  // and All for follow-up, and the token defaults to "t1".
  Names report(Texts steering, Texts follow_up = {}, std::optional<std::string> id = std::nullopt,
               std::string token = "t1") {
    return event(ClientEvent::QueueUpdated{std::move(steering), std::move(follow_up),
                                           QueueMode::OneAtATime, QueueMode::All, std::move(token),
                                           std::move(id)});
  }

  static Texts texts(const std::vector<QueueItem>& items) {
    Texts out;
    for (const QueueItem& item : items) out.emplace_back(item.text);
    return out;
  }
  // Identities are numbered by the reducer, so equal texts are told apart only through these
  // values.
  static std::vector<std::uint64_t> identities(const std::vector<QueueItem>& items) {
    std::vector<std::uint64_t> out;
    out.reserve(items.size());
    for (const QueueItem& item : items) out.push_back(item.identity);
    return out;
  }
};

// Traced: the first report gives "a", "b", "a" the identities 0, 1, 2. In the second report "b"
// keeps 1 and the single "a" carries 0. The new "c" takes 3, and the follow-up "a" takes 4 rather
// than a steering identity. In the third report the first "a" still carries 0 and the second is
// new, taking 5.
TEST_F(QueueFixture, ReportsKeepIdentitiesOfEqualTextsInOrder) {
  report({"a", "b", "a"});
  EXPECT_EQ(identities(state.queue.steering), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(state.queue.token, "t1");
  EXPECT_EQ(state.queue.follow_up_mode, QueueMode::All);

  // The first "a" was injected; the remaining one is the old third item, not the first.
  report({"b", "a", "c"}, {"a"});
  EXPECT_EQ(identities(state.queue.steering), (std::vector<std::uint64_t>{1, 0, 3}));
  EXPECT_EQ(identities(state.queue.follow_up), (std::vector<std::uint64_t>{4}));
  report({"a", "a"});
  EXPECT_EQ(identities(state.queue.steering), (std::vector<std::uint64_t>{0, 5}));
  EXPECT_TRUE(state.queue.follow_up.empty());
}

// The four submissions are "steer-1", "steer-2", "follow_up-3" and "steer-4". The reported "run
// tests" items are three where one was before, so the last two are new and bind in turn to steer-1
// and steer-2. A display equal to the text, or an empty one, is kept as no display at all.
TEST_F(QueueFixture, SubmissionsBindToNewItemsInSubmissionOrder) {
  report({"run tests"});  // an item of that text was there before
  act(Action::SteerWithDisplay{"run tests", "/test"});
  act(Action::SteerWithDisplay{"run tests", "run tests"});  // a display equal to the text
  act(Action::FollowUpWithDisplay{"wrap up", ""});          // an empty display
  act(Action::Steer{"other"});
  ASSERT_EQ(state.queue_submissions.size(), 4U);

  // Only the new items bind.
  report({"run tests", "run tests", "run tests"}, {"wrap up"});
  const auto& steering = state.queue.steering;
  ASSERT_EQ(steering.size(), 3U);
  EXPECT_EQ(steering[0].order, std::nullopt);
  EXPECT_EQ(steering[1].order, 0U);
  EXPECT_EQ(steering[1].display, "/test");
  EXPECT_EQ(steering[2].order, 1U);
  EXPECT_EQ(steering[2].display, std::nullopt);
  EXPECT_EQ(state.queue.follow_up[0].order, 2U);
  EXPECT_EQ(state.queue.follow_up[0].display, std::nullopt);

  // Bound submissions stay until their command succeeds; the unbound one stays either way.
  EXPECT_TRUE(state.queue_submissions.at("steer-1").matched);
  EXPECT_FALSE(state.queue_submissions.at("steer-4").matched);
  // A matched submission is dropped once its command succeeds, and the success records the text in
  // prompt history. The unmatched "steer-4" records history too, but it stays until a report shows
  // its text, as the next report does with "other".
  EXPECT_EQ(event(finished("steer-1", "steer", true)), (Names{"RecordPromptHistory run tests"}));
  EXPECT_FALSE(state.queue_submissions.contains("steer-1"));
  EXPECT_EQ(event(finished("steer-4", "steer", true)), (Names{"RecordPromptHistory other"}));
  EXPECT_TRUE(state.queue_submissions.contains("steer-4"));
  report({"run tests", "run tests", "run tests", "other"}, {"wrap up"});
  EXPECT_FALSE(state.queue_submissions.contains("steer-4"));
}

// The ids are "follow_up-1" and "steer-2". A finish counts only when both its id and its type
// match the submission. A refused follow-up hands its text back deferred under order 0, with the
// backend's error in the status. After "steer-2" succeeds, a second finish for it is ignored and
// the recorded outcome stays true. Submission finishes never end the prompt run.
TEST_F(QueueFixture, SubmissionFinishes) {
  act(Action::FollowUp{"later"});
  act(Action::Steer{"now"});
  // A finish of another type is not the submission's.
  EXPECT_EQ(event(finished("follow_up-1", "steer", false)), Names{});
  EXPECT_EQ(event(finished("follow_up-1", "follow_up", false, "queue closed")),
            (Names{"RestoreQueuedText deferred 0 later",
                   "SetStatus Follow-up refused (Alt+Up restores it): queue closed"}));
  EXPECT_FALSE(state.queue_submissions.contains("follow_up-1"));
  EXPECT_EQ(event(finished("steer-2", "steer", true)), (Names{"RecordPromptHistory now"}));
  EXPECT_EQ(event(finished("steer-2", "steer", false)), Names{});
  EXPECT_EQ(state.queue_submissions.at("steer-2").outcome, true);
  EXPECT_EQ(state.active_command->command_id, "prompt-0");
}

// "steer-1" through "steer-32" carry "d0" through "d31", and together with the hand-set display
// that makes 33. The oldest display, steer-1's "d0", is dropped, while the unsubmitted item's
// display survives because it ranks as newest.
TEST_F(QueueFixture, RetainedDisplaysDropTheOldestFirst) {
  // One reported item nobody submitted holds a display only by hand; it counts as the newest.
  report({"foreign"});
  state.queue.steering[0].display = "kept longest";
  for (int i = 0; i < 32; ++i) {
    act(Action::SteerWithDisplay{"s" + std::to_string(i), "d" + std::to_string(i)});
  }
  EXPECT_FALSE(state.queue_submissions.at("steer-1").display);
  EXPECT_EQ(state.queue_submissions.at("steer-2").display, "d1");
  EXPECT_EQ(state.queue.steering[0].display, "kept longest");

  // Bound items and submissions compete by order; the byte bound drops more than one.
  report({"foreign", "s1", "s2"});
  EXPECT_EQ(state.queue.steering[1].display, "d1");
  // This display is 100 bytes short of 4 MiB. Older displays then go oldest first: those of the
  // items bound to steer-2 and steer-3, and that of steer-4. The newest ones, "d31" and the big
  // display itself, are kept.
  act(Action::SteerWithDisplay{"big", std::string(4194304 - 100, 'x')});
  EXPECT_FALSE(state.queue.steering[1].display);
  EXPECT_FALSE(state.queue.steering[2].display);
  EXPECT_FALSE(state.queue_submissions.at("steer-4").display);
  EXPECT_EQ(state.queue_submissions.at("steer-32").display, "d31");
  EXPECT_TRUE(state.queue_submissions.at("steer-33").display);
  EXPECT_EQ(state.queue.steering[0].display, "kept longest");
}

// Only Redraw comes back, and the snapshot is unchanged, because "get_state-7" belongs to no queue
// request of this state. The refresh's own report is applied and clears `refresh_request`. A
// report carrying a queue submission's id, "steer-2", is applied as well.
TEST_F(QueueFixture, ReportsSolicitedByOtherCommandsAreIgnored) {
  report({"a"});
  const QueueSnapshot before = state.queue;
  EXPECT_EQ(report({"b"}, {}, "get_state-7", "t2"), Names{"Redraw"});
  EXPECT_EQ(state.queue, before);

  act(Action::RefreshQueue{});
  EXPECT_EQ(state.queue.refresh_request, "get_queue_state-1");
  report({"b"}, {}, "get_queue_state-1", "t2");
  EXPECT_EQ(texts(state.queue.steering), Texts{"b"});
  EXPECT_EQ(state.queue.refresh_request, std::nullopt);
  act(Action::Steer{"c"});
  report({"b", "c"}, {}, "steer-2", "t3");
  EXPECT_EQ(state.queue.token, "t3");
}

// With no token the restore cannot go ahead. It asks for a fresh snapshot and starts no
// restoration.
TEST_F(QueueFixture, RestoreWithoutTokenAsksForARefresh) {
  report({"a"}, {}, std::nullopt, "t1");
  state.queue.token.reset();
  EXPECT_EQ(act(Action::RestoreQueuedItem{}),
            (Names{"SetStatus Refresh queues before restoring a queued item.",
                   "Send get_queue_state get_queue_state-1", "Redraw"}));
  EXPECT_FALSE(state.queue_restoration);
}

// `counter` carries over between the two passes, so the pop id is computed from it instead of
// being written as a literal. Follow-up is the kind to restore, and its candidate is the last
// follow-up item, "same". While the pop is in flight there is no next item, and a second restore
// is refused. The restored text is emitted only once both the removal report and the successful
// finish have arrived, in either order. The removal takes "same" out of the follow-up queue only,
// so the steering "same" stays.
TEST_F(QueueFixture, RestorationSettlesWhicheverReplyComesLast) {
  for (const bool removal_first : {true, false}) {
    SCOPED_TRACE(removal_first ? "removal first" : "finish first");
    state.reset_queue();
    act(Action::Steer{"older"});
    act(Action::FollowUp{"newest"});
    report({"older", "same"}, {"newest", "same"});
    ASSERT_EQ(state.restore_kind(), QueueKind::FollowUp);
    ASSERT_EQ(state.next_item_to_restore(), (QueueItemToRestore{QueueKind::FollowUp, "same"}));

    const std::string pop = "pop_queue-" + std::to_string(counter + 1);
    EXPECT_EQ(act(Action::RestoreQueuedItem{}), (Names{"Send pop_queue " + pop, "Redraw"}));
    EXPECT_FALSE(state.next_item_to_restore());
    EXPECT_EQ(act(Action::RestoreQueuedItem{}),
              (Names{"SetStatus A queued item is already being restored.", "Redraw"}));

    const ClientEvent::QueueItemsRemoved removed{
        pop, {}, {"same"}, QueueKind::FollowUp, QueueOperation::Pop};
    if (removal_first) {
      EXPECT_EQ(event(ClientEvent::QueueItemsRemoved{removed}), Names{});
      EXPECT_EQ(event(finished(pop, "pop_queue", true)), (Names{"RestoreQueuedText same"}));
    } else {
      EXPECT_EQ(event(finished(pop, "pop_queue", true)), Names{});
      EXPECT_EQ(event(ClientEvent::QueueItemsRemoved{removed}), (Names{"RestoreQueuedText same"}));
    }
    EXPECT_FALSE(state.queue_restoration);
    EXPECT_EQ(texts(state.queue.follow_up), Texts{"newest"});
    EXPECT_EQ(texts(state.queue.steering), (Texts{"older", "same"}));
  }
}

// A failed pop ends the restoration, sets a notice and sends a refresh. The refresh gets the next
// number, 2, because the pop used 1.
TEST_F(QueueFixture, FailedPopRefreshesTheSnapshot) {
  report({"a"});
  act(Action::RestoreQueuedItem{});
  EXPECT_EQ(event(finished("pop_queue-1", "pop_queue", false)),
            (Names{"Send get_queue_state get_queue_state-2", "Redraw"}));
  EXPECT_FALSE(state.queue_restoration);
  EXPECT_EQ(state.queue.notice, "Queue restoration failed.");
  EXPECT_EQ(state.queue.refresh_request, "get_queue_state-2");
}

// Only one queue operation may be pending; a second one is refused with a status and a notice. A
// finish carrying the right id but a different type leaves the operation pending. A failed finish
// shows the backend's error and sends a refresh. When that refresh fails, its request is cleared
// and a generic failure is shown. Sending a new operation clears the notice, and a successful
// finish clears the pending operation.
TEST_F(QueueFixture, QueueOperationsAndTheirFinishes) {
  report({"a"}, {"b"});
  EXPECT_EQ(
      act(Action::ChangeQueue{{QueueChange::SetMode{QueueKind::FollowUp, QueueMode::All}}, "t1"}),
      (Names{"Send set_queue_mode set_queue_mode-1", "Redraw"}));
  EXPECT_EQ(act(Action::ChangeQueue{{QueueChange::Clear{}}, "t1"}),
            (Names{"SetStatus A queue operation is already pending.", "Redraw"}));
  EXPECT_EQ(state.queue.notice, "A queue operation is already pending.");

  // The finish of the operation's id with another type is not the operation's.
  EXPECT_EQ(event(finished("set_queue_mode-1", "clear_queue", false)), Names{});
  EXPECT_TRUE(state.queue.pending_operation);
  EXPECT_EQ(event(finished("set_queue_mode-1", "set_queue_mode", false, "stale token")),
            (Names{"Redraw", "SetStatus stale token", "Send get_queue_state get_queue_state-2"}));
  EXPECT_EQ(state.queue.notice, "stale token");
  EXPECT_EQ(event(finished("get_queue_state-2", "get_queue_state", false)),
            (Names{"Redraw", "SetStatus Queue operation failed."}));
  EXPECT_FALSE(state.queue.refresh_request);

  EXPECT_EQ(act(Action::ChangeQueue{{QueueChange::Clear{QueueKind::Steering}}, "t1"}),
            (Names{"Send clear_queue clear_queue-3", "Redraw"}));
  EXPECT_FALSE(state.queue.notice);
  EXPECT_EQ(event(finished("clear_queue-3", "clear_queue", true)), Names{"Redraw"});
  EXPECT_FALSE(state.queue.pending_operation);

  // A refresh in flight is not asked again.
  act(Action::RefreshQueue{});
  EXPECT_EQ(act(Action::RefreshQueue{}), Names{"Redraw"});
}

// The report of a refresh or an operation is taken once, whether it comes before or after the
// command's finish.
TEST_F(QueueFixture, ReportsAreTakenOnceInEitherOrderWithTheirFinish) {
  // Each row starts over with a fresh state, token "t0" and counter 0, so its command is always
  // number 1. In every case the report is taken once, and the later repeat with "t-2" leaves the
  // token at "t-1". The closing Clear, sent as "clear_queue-2" under token "t-1", shows that no
  // operation is left pending.
  const struct {
    const char* name;
    std::function<Action()> action;
    const char* id;
    const char* type;
  } rows[] = {
      {"refresh", [] { return Action{Action::RefreshQueue{}}; }, "get_queue_state-1",
       "get_queue_state"},
      {"set mode",
       [] {
         return Action{Action::ChangeQueue{
             {QueueChange::SetMode{QueueKind::FollowUp, QueueMode::All}}, "t0"}};
       },
       "set_queue_mode-1", "set_queue_mode"},
      {"clear",
       [] {
         return Action{Action::ChangeQueue{{QueueChange::Clear{}}, "t0"}};
       },
       "clear_queue-1", "clear_queue"},
  };
  for (const auto& row : rows) {
    for (const bool finish_first : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (finish_first ? ", finish first" : ", report first"));
      state = AppState{};
      state.start_command("prompt-0", ActiveCommandKind::Prompt);
      state.queue.token = "t0";
      counter = 0;
      act(row.action());
      const auto finish = [&] { event(finished(row.id, row.type, true)); };
      if (finish_first) finish();
      report({"one"}, {}, row.id, "t-1");
      if (!finish_first) finish();
      EXPECT_EQ(texts(state.queue.steering), Texts{"one"});
      EXPECT_EQ(state.queue.token, "t-1");
      // Only once: a repeat of that report changes nothing.
      report({}, {}, row.id, "t-2");
      EXPECT_EQ(state.queue.token, "t-1");
      EXPECT_EQ(act(Action::ChangeQueue{{QueueChange::Clear{}}, "t-1"}),
                (Names{"Send clear_queue clear_queue-2", "Redraw"}));
    }
  }
}

// Each row runs on a fresh state holding the run "prompt-0" and a snapshot of one steering item
// "a" under token "t1". Every refusal gives a status and a Redraw, and leaves no operation or
// restoration pending.
TEST_F(QueueFixture, RefusalTexts) {
  const struct Row {
    const char* name;
    std::function<void(AppState&)> setup;
    std::function<Action()> action;
    std::string status;
  } rows[] = {
      {"blank text",
       {},
       [] { return Action::Steer{" \u3000\n"}; },
       "Enter non-empty text before queueing."},
      {"nothing to restore", [](AppState& s) { s.queue.steering.clear(); },
       [] { return Action::RestoreQueuedItem{}; }, "No queued steering or follow-up to restore."},
      {"run not editable", [](AppState& s) { s.cancel_requested = true; },
       [] {
         return Action::ChangeQueue{{QueueChange::Clear{}}, "t1"};
       },
       "Queue changes require an active, editable run."},
      {"configuration in flight",
       [](AppState& s) {
         // A mode change still in flight makes the run not editable, just as a cancel request
         // does.
         s.mode_request = ModeRequest{"configure-9", protocol::AgentMode::Plan};
       },
       [] {
         return Action::ChangeQueue{{QueueChange::Clear{}}, "t1"};
       },
       "Queue changes require an active, editable run."},
      {"token seen is old",
       {},
       [] {
         return Action::ChangeQueue{{QueueChange::Clear{}}, "t0"};
       },
       "Queue changed; review the refreshed snapshot and retry."},
      {"pop of an empty queue",
       {},
       [] {
         return Action::ChangeQueue{{QueueChange::Pop{QueueKind::FollowUp}}, "t1"};
       },
       "No queued item to restore."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    state.start_command("prompt-0", ActiveCommandKind::Prompt);
    report({"a"});
    if (row.setup) row.setup(state);
    EXPECT_EQ(act(row.action()), (Names{"SetStatus " + row.status, "Redraw"}));
    EXPECT_FALSE(state.queue.pending_operation);
    EXPECT_FALSE(state.queue_restoration);
  }
}

// Counted: one reported item, bound to one of the 99 steer submissions, plus the 98 unbound
// submissions and the follow-up, gives 100 one-byte messages, so both totals reach 100. A refusal
// leaves the draft in place and does not advance the counter.
TEST_F(QueueFixture, LimitsOfMessagesAndBytes) {
  for (int i = 0; i < 99; ++i) act(Action::Steer{"m"});
  report({"m"});  // one item reported and bound; 99 submissions, 1 of them matched
  act(Action::FollowUp{"m"});
  EXPECT_EQ(queue::totals(state), (queue::Totals{100, 100}));
  const std::uint64_t before = counter;
  EXPECT_EQ(act(Action::Steer{"m"}),
            (Names{"SetStatus Queue is full (100 messages or 8 MiB); kept your draft.", "Redraw"}));
  EXPECT_EQ(counter, before);

  state = AppState{};
  // The item is 10 bytes short of 8 MiB, so a text of 10 bytes fits. A text of 11 bytes is
  // refused, and the refusal carries the total it would reach, 8388609.
  report({std::string(8388608 - 10, 'x')});
  EXPECT_EQ(state.queue_has_room(std::string(10, 'y')).kind, QueueRoom::Kind::Room);
  EXPECT_EQ(state.queue_has_room(std::string(11, 'y')),
            (QueueRoom{QueueRoom::Kind::Full, 8388609}));
  EXPECT_EQ(act(Action::FollowUp{std::string(11, 'y')})[0],
            "SetStatus Queue is full (100 messages or 8 MiB); kept your draft.");
}

// A submission and its bound item let the injected message take the item's short display as the
// transcript's display text. The full text is kept, and the injected item leaves the steering
// queue. Both passes behave the same, whether the event arrives bare or inside a live message.
TEST_F(QueueFixture, InjectedMessageShowsItsItemsDisplay) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "inside the live wrapper" : "bare");
    act(Action::SteerWithDisplay{"expanded text", "/short"});
    report({"other", "expanded text"});
    ClientEvent injected = ClientEvent::QueueMessageInjected{"expanded text", QueueKind::Steering};
    EXPECT_EQ(event(live ? wrapped(std::move(injected), "entry-1") : std::move(injected)),
              Names{"Redraw"});
    const TranscriptEntry* user = state.transcript->entry(*state.transcript->last_user_entry_id());
    EXPECT_EQ(user->text, "expanded text");
    EXPECT_EQ(user->display_text, "/short");
    EXPECT_EQ(texts(state.queue.steering), Texts{"other"});
  }
}

// The follow-up submission "follow_up-2" was never reported. A clear of follow-ups drops its
// display but leaves the steering item's display. Closing the connection drops every display, both
// on items and on submissions.
TEST_F(QueueFixture, ClearReportsAndTheStreamsEndDropDisplays) {
  act(Action::SteerWithDisplay{"s", "/s"});
  act(Action::FollowUpWithDisplay{"f", "/f"});
  report({"s"});
  event(ClientEvent::QueueItemsRemoved{
      "clear_queue-9", {}, {}, QueueKind::FollowUp, QueueOperation::Clear});
  EXPECT_EQ(state.queue.steering[0].display, "/s");
  EXPECT_FALSE(state.queue_submissions.at("follow_up-2").display);

  act(Action::FollowUpWithDisplay{"g", "/g"});
  act(Action::ConnectionClosed{});
  EXPECT_FALSE(state.queue.steering[0].display);
  EXPECT_FALSE(state.queue_submissions.at("follow_up-3").display);
}

// The dry run's copy points at the same queued bytes, and a change to either side leaves the
// other's texts as they were.
TEST_F(QueueFixture, ClonesShareQueuedTexts) {
  // The texts are 4096 bytes, so the comparisons below check their storage addresses rather than
  // their contents.
  act(Action::SteerWithDisplay{std::string(4096, 's'), "/s"});
  act(Action::FollowUp{std::string(4096, 'f')});
  report({std::string(4096, 's')});

  AppState copy = state.clone();
  EXPECT_EQ(copy.queue.steering[0].text.view().data(), state.queue.steering[0].text.view().data());
  EXPECT_EQ(copy.queue.steering[0].display->view().data(),
            state.queue.steering[0].display->view().data());
  const QueueSubmission& pending = state.queue_submissions.at("follow_up-2");
  EXPECT_EQ(copy.queue_submissions.at("follow_up-2").text.view().data(),
            pending.text.view().data());

  // A report applied to the copy replaces only the copy's items. The original's text and display
  // stay as they were.
  ASSERT_TRUE(reducer::reduce(copy,
                              Action::Event{ClientEvent::QueueUpdated{
                                  {"other"}, {}, QueueMode::All, QueueMode::All, "t2", {}}},
                              counter));
  EXPECT_EQ(texts(copy.queue.steering), Texts{"other"});
  EXPECT_EQ(texts(state.queue.steering), Texts{std::string(4096, 's')});
  EXPECT_EQ(state.queue.steering[0].display, "/s");
}

}  // namespace
}  // namespace nimb::tui
