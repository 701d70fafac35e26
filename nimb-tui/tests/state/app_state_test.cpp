// The application state: initial values, the readiness and queue predicates, the run-state moves,
// status texts, refusal texts and the dry-run copy.
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "state/reducer_error.hpp"
#include "state/status_text.hpp"

namespace nimb::tui {
namespace {

// A fresh state is idle and settled with nothing pending. Its transcript is allocated and held by
// this state alone, so use_count is 1. The queue is not editable because nothing is running.
TEST(AppState, StartsIdleSettledAndWithAnUnsharedTranscript) {
  const AppState state("acme", "acme-large", std::nullopt);
  EXPECT_EQ(state.provider, "acme");
  EXPECT_EQ(state.model, "acme-large");
  EXPECT_FALSE(state.effort);
  EXPECT_EQ(state.run_state, RunState::Idle);
  EXPECT_EQ(state.activity, Activity::None);
  EXPECT_TRUE(state.session_settled);
  EXPECT_EQ(state.compaction_kind, CompactionKind::None);
  EXPECT_EQ(state.model_request.kind, ModelRequestKind::None);
  EXPECT_TRUE(std::holds_alternative<ConnectionIdle>(state.connection));
  ASSERT_NE(state.transcript, nullptr);
  EXPECT_EQ(state.transcript.use_count(), 1);
  EXPECT_TRUE(state.transcript->entries().empty());
  EXPECT_TRUE(state.input_ready());
  EXPECT_TRUE(state.prompt_submit_allowed());
  EXPECT_FALSE(state.run_queue_editability());
}

// Baseline for the tables below: a prompt is running and the queue carries the token "rev-7".
AppState running_prompt() {
  AppState state;
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  state.queue.token = "rev-7";
  return state;
}

// Each row changes the running-prompt baseline. Pending mode, model-configure, auto-compaction or
// permission requests, an unsettled session and a session operation block input, submit and queue
// edits. A catalog request blocks nothing. Cancel, approval, init and compact keep input ready but
// block the other two. Idle allows submitting but not queue edits, and closed allows neither.
TEST(AppState, ReadinessComposerAndQueuePredicates) {
  const struct {
    const char* name;
    std::function<void(AppState&)> change;
    bool ready;
    bool submit;
    bool editable;
  } cases[] = {
      {"running prompt", [](AppState&) {}, true, true, true},
      {"mode change pending",
       [](AppState& s) {
         s.mode_request = ModeRequest{"configure-2", {}};
       },
       false, false, false},
      {"model configure pending",
       [](AppState& s) { s.model_request.kind = ModelRequestKind::Configure; }, false, false,
       false},
      {"model catalog pending",
       [](AppState& s) { s.model_request.kind = ModelRequestKind::Catalog; }, true, true, true},
      {"auto compaction pending",
       [](AppState& s) {
         s.auto_compaction_request = AutoCompactionRequest{"configure-2", true};
       },
       false, false, false},
      {"permissions pending",
       [](AppState& s) { s.permissions_slot.pending.emplace().command_id = "permissions-2"; },
       false, false, false},
      {"session unsettled", [](AppState& s) { s.session_settled = false; }, false, false, false},
      {"session operation",
       [](AppState& s) { s.session_operation = SessionOperation{SessionOperation::NewSession{}}; },
       false, false, false},
      {"cancel requested", [](AppState& s) { s.cancel_requested = true; }, true, false, false},
      {"awaiting approval", [](AppState& s) { s.run_state = RunState::AwaitingApproval; }, true,
       false, false},
      {"init running", [](AppState& s) { s.start_command("init-1", ActiveCommandKind::Init); },
       true, false, false},
      {"compact running",
       [](AppState& s) { s.start_command("compact-1", ActiveCommandKind::Compact); }, true, false,
       false},
      {"idle", [](AppState& s) { s = AppState(); }, true, true, false},
      {"closed",
       [](AppState& s) {
         s = AppState();
         s.run_state = RunState::Closed;
       },
       true, false, false},
  };
  for (const auto& c : cases) {
    AppState state = running_prompt();
    c.change(state);
    EXPECT_EQ(state.input_ready(), c.ready) << c.name;
    EXPECT_EQ(state.prompt_submit_allowed(), c.submit) << c.name;
    EXPECT_EQ(state.run_queue_editability(), c.editable) << c.name;
  }
}

// The token must match "rev-7" byte for byte: "rev-8" and "rev-77" fail. Any restoration, pending
// clear or requested cancel also makes it stale.
TEST(AppState, QueueTokenIsCurrentOnlyForTheSameRevisionWithNothingInFlight) {
  const struct {
    const char* name;
    std::function<void(AppState&)> change;
    const char* token;
    bool current;
  } cases[] = {
      {"same token", [](AppState&) {}, "rev-7", true},
      {"one byte differs", [](AppState&) {}, "rev-8", false},
      {"longer", [](AppState&) {}, "rev-77", false},
      {"no token", [](AppState& s) { s.queue.token.reset(); }, "rev-7", false},
      {"restoration in flight",
       [](AppState& s) { s.queue_restoration.emplace().command_id = "pop_queue-3"; }, "rev-7",
       false},
      {"clear in flight",
       [](AppState& s) {
         s.queue.pending_operation = {"clear_queue-3", "clear_queue"};
       },
       "rev-7", false},
      {"cancel requested", [](AppState& s) { s.cancel_requested = true; }, "rev-7", false},
  };
  for (const auto& c : cases) {
    AppState state = running_prompt();
    c.change(state);
    EXPECT_EQ(state.queue_token_is_current(c.token), c.current) << c.name;
  }
}

// start_command sets Running, derives the activity from the command's kind, records the command,
// and clears both the cancel request and the last prompt error. resume_after_decision returns to
// the active command's activity, or to Idle with no activity when none is left.
TEST(AppState, RunStateMoves) {
  AppState state;
  state.last_prompt_error = "old failure";
  state.cancel_requested = true;
  state.start_command("compact-4", ActiveCommandKind::Compact);
  EXPECT_EQ(state.run_state, RunState::Running);
  EXPECT_EQ(state.activity, Activity::Compacting);
  EXPECT_EQ(state.active_command, (ActiveCommand{"compact-4", ActiveCommandKind::Compact}));
  EXPECT_FALSE(state.cancel_requested);
  EXPECT_FALSE(state.last_prompt_error);

  // A trust answer during a compact returns to compacting.
  state.run_state = RunState::AwaitingTrust;
  state.activity = Activity::Trust;
  state.resume_after_decision();
  EXPECT_EQ(state.run_state, RunState::Running);
  EXPECT_EQ(state.activity, Activity::Compacting);

  state.start_command("prompt-5", ActiveCommandKind::Prompt);
  EXPECT_EQ(state.activity, Activity::Working);

  // An approval answer with no command left returns to idle.
  state.active_command.reset();
  state.run_state = RunState::AwaitingApproval;
  state.activity = Activity::Approval;
  state.resume_after_decision();
  EXPECT_EQ(state.run_state, RunState::Idle);
  EXPECT_EQ(state.activity, Activity::None);
}

TEST(StatusText, KeepsTheHeadWithinBytesAndLines) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(reducer::status_text(long_text), std::string(1024, 'x'));

  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::string kept = reducer::status_text(lines);
  EXPECT_TRUE(kept.starts_with("line 0\n"));
  EXPECT_NE(kept.find("line 7"), std::string::npos);
  EXPECT_EQ(kept.find("line 8"), std::string::npos);

  // A two-byte character across the 1024th byte is left out whole.
  const std::string split = std::string(1023, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(reducer::status_text(split), std::string(1023, 'a'));
  EXPECT_EQ(reducer::status_text("short"), "short");
}

// Each error's display text embeds the identifier or message it was built with.
TEST(ReducerError, Texts) {
  EXPECT_EQ(ReducerError::prompt_active("prompt-3").display(),
            "cannot submit a prompt while command prompt-3 is active");
  EXPECT_EQ(ReducerError::no_pending_approval("call-9").display(),
            "no pending approval matches call call-9");
  EXPECT_EQ(ReducerError::no_pending_trust("trust-2").display(),
            "no pending trust request matches trust-2");
  EXPECT_EQ(ReducerError::invalid_command("invalid RPC value: x").display(),
            "invalid generated RPC command: invalid RPC value: x");
  EXPECT_EQ(ReducerError::session_operation_active().display(), "session operation is active");
}

// clone shares the transcript and command catalog pointers. make_mut on the copy's shared
// transcript gives the copy its own, so the live state keeps one entry while the copy has two.
TEST(AppState, CloneSharesTheTranscriptUntilACopyWrites) {
  AppState live;
  Transcript::make_mut(live.transcript).push_user_prompt("first");
  live.commands_catalog = std::make_shared<const std::vector<protocol::CommandDescriptor>>();

  AppState copy = live.clone();
  EXPECT_EQ(copy.transcript, live.transcript);
  EXPECT_EQ(copy.commands_catalog, live.commands_catalog);

  Transcript::make_mut(copy.transcript).push_user_prompt("only in the copy");
  EXPECT_NE(copy.transcript, live.transcript);
  EXPECT_EQ(live.transcript->entries().size(), 1U);
  EXPECT_EQ(copy.transcript->entries().size(), 2U);
}

}  // namespace
}  // namespace nimb::tui
