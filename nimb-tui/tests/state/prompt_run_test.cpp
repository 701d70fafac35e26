// Starting the agent and answering its questions through the reducer entry: the refusals in their
// order, what a started command records, the answers' wire fields, the cancel that goes once, and
// the questions the backend settles without an answer from here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reducer_fixtures.hpp"
#include "state/reducer.hpp"

namespace nimb::tui {
namespace {

using testing::approval_request;
using testing::effect_names;
using testing::ReducerFixture;
using Names = std::vector<std::string>;

using PromptRun = ReducerFixture;

TEST_F(PromptRun, APromptStartsTheRunAndShowsItsDisplayText) {
  // Starting a prompt clears both the previous prompt error and the context notice.
  state.last_prompt_error = "The prompt failed.";
  state.context_notice = "Compaction finished.";
  // The history records the full text, while the transcript entry keeps both the full text and the
  // shorter display text.
  EXPECT_EQ(act(Action::SubmitPromptWithDisplay{"long paste", "[Pasted 1]"}),
            (Names{"Send prompt prompt-1", "RecordPromptHistory long paste", "Redraw"}));
  ASSERT_TRUE(state.active_command);
  EXPECT_EQ(*state.active_command, (ActiveCommand{"prompt-1", ActiveCommandKind::Prompt}));
  EXPECT_EQ(state.run_state, RunState::Running);
  EXPECT_EQ(state.activity, Activity::Working);
  EXPECT_FALSE(state.last_prompt_error);
  EXPECT_FALSE(state.context_notice);
  const TranscriptEntry& user = state.transcript->entries().back();
  EXPECT_EQ(user.text, "long paste");
  EXPECT_EQ(user.display_text, "[Pasted 1]");
}

// Each row adds one more thing that is busy, so the first check that refuses names the refusal
// that wins. Configuration beats a pending metadata refresh, that refresh beats a session
// operation, and a session operation beats a history request.
TEST_F(PromptRun, APromptIsRefusedInOrder) {
  const struct {
    const char* name;
    std::function<void(AppState&)> setup;
    // A refusal comes back either as status effects or as an error. Rows that expect an error
    // leave effects empty and set error.
    Names effects;  // empty with `error` set: the reducer refuses
    const char* error;
  } rows[] = {
      {"configuration before everything",
       [](AppState& s) {
         s.mode_request = ModeRequest{"configure-1", protocol::AgentMode::Plan};
         s.metadata_refresh_pending = true;
       },
       {"SetStatus Wait for configuration to finish.", "Redraw"},
       nullptr},
      {"metadata refresh",
       [](AppState& s) {
         s.metadata_refresh_pending = true;
         s.session_operation = SessionOperation{SessionOperation::NewSession{}};
       },
       {"SetStatus Wait for the current session metadata refresh to finish.", "Redraw"},
       nullptr},
      {"statistics",
       [](AppState& s) { s.stats_request.emplace().command_id = "get_session_stats-1"; },
       {"SetStatus Wait for the current session metadata refresh to finish.", "Redraw"},
       nullptr},
      {"session operation",
       [](AppState& s) {
         s.session_operation = SessionOperation{SessionOperation::NewSession{}};
         s.history_request = HistoryRequest{HistoryRequest::Latest{}, "h", false, {}, {}};
       },
       {},
       "session operation is active"},
      {"history",
       [](AppState& s) {
         s.history_request = HistoryRequest{HistoryRequest::Latest{}, "h", false, {}, {}};
       },
       {"SetStatus Wait for the current history request to finish.", "Redraw"},
       nullptr},
      {"active command",
       [](AppState& s) { s.start_command("init-4", ActiveCommandKind::Init); },
       {},
       "cannot submit a prompt while command init-4 is active"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh state with its own counter, so one row's setup cannot affect
    // the next.
    AppState s;
    row.setup(s);
    std::uint64_t count = 0;
    auto effects = reducer::reduce(s, Action::SubmitPrompt{"hi"}, count);
    if (row.error != nullptr) {
      ASSERT_FALSE(effects);
      EXPECT_EQ(effects.error().display(), row.error);
    } else {
      ASSERT_TRUE(effects);
      EXPECT_EQ(effect_names(*effects), row.effects);
    }
    // A refused prompt uses no id and writes nothing to the transcript.
    EXPECT_EQ(count, 0U);
    EXPECT_TRUE(s.transcript->entries().empty());
  }

  // White space alone is no prompt, and says nothing.
  EXPECT_EQ(act(Action::SubmitPrompt{" \n\u3000"}), Names{});
  EXPECT_FALSE(state.active_command);
}

TEST_F(PromptRun, InitNeedsEverythingIdle) {
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  EXPECT_EQ(act(Action::InitProject{}),
            (Names{"SetStatus Wait for the current operation before initializing the project.",
                   "Redraw"}));
  // The refused init takes no number from the counter.
  EXPECT_EQ(counter, 0U);

  state = AppState();
  // From idle the init gets id 1 and puts "/init" in the transcript with no separate display text.
  EXPECT_EQ(act(Action::InitProject{}), (Names{"Send init init-1", "Redraw"}));
  EXPECT_EQ(*state.active_command, (ActiveCommand{"init-1", ActiveCommandKind::Init}));
  EXPECT_EQ(state.transcript->entries().back().text, "/init");
  EXPECT_FALSE(state.transcript->entries().back().display_text);
}

struct Decisions : ReducerFixture {
  // The approval arrives during a running prompt, as it would in a live session.
  void ask_approval(const std::string& call_id = "call-1") {
    state.start_command("prompt-1", ActiveCommandKind::Prompt);
    event(approval_request(call_id));
  }
  void ask_trust() { event(ClientEvent::TrustRequested{"trust-1", "/home/dev/project"}); }
  // The last command sent, as the wire has it.
  protocol::Json sent(Action action) {
    auto effects = reducer::reduce(state, std::move(action), counter);
    EXPECT_TRUE(effects) << (effects ? "" : effects.error().display());
    if (!effects || effects->empty()) return {};
    const auto* send = effects->front().get_if<Effect::Send>();
    return send == nullptr ? protocol::Json() : send->command.serialize();
  }
};

// The scope goes on the wire only when approving with a scope other than Once. The reason goes
// only when denying: the approving row's "ignored" is dropped, and a denial without a reason gets
// "Denied from TUI".
TEST_F(Decisions, ApprovalAnswersSendTheirScopeOnlyWhenApproving) {
  const struct {
    ApprovalAnswerScope scope;
    bool approved;
    std::optional<std::string> reason;
    const char* wire_scope;  // null: no member
    const char* wire_reason;
  } rows[] = {
      {ApprovalAnswerScope::Once, true, std::nullopt, nullptr, nullptr},
      {ApprovalAnswerScope::ToolSession, true, "ignored", "tool_session", nullptr},
      {ApprovalAnswerScope::AllSession, true, std::nullopt, "all_session", nullptr},
      {ApprovalAnswerScope::AllProject, true, std::nullopt, "all_project", nullptr},
      {ApprovalAnswerScope::None, false, std::nullopt, nullptr, "Denied from TUI"},
      {ApprovalAnswerScope::AllProject, false, "not now", nullptr, "not now"},
  };
  for (const auto& row : rows) {
    state = AppState();
    ask_approval();
    const auto wire = sent(Action::AnswerApproval{"call-1", row.approved, row.reason, row.scope});
    SCOPED_TRACE(wire.dump());
    EXPECT_EQ(wire["type"], "approval");
    EXPECT_EQ(wire["call_id"], "call-1");
    EXPECT_EQ(wire["approved"], row.approved);
    EXPECT_EQ(wire.contains("scope"), row.wire_scope != nullptr);
    if (row.wire_scope != nullptr) {
      EXPECT_EQ(wire["scope"], row.wire_scope);
    }
    EXPECT_EQ(wire.contains("reason"), row.wire_reason != nullptr);
    if (row.wire_reason != nullptr) {
      EXPECT_EQ(wire["reason"], row.wire_reason);
    }
    // Because the prompt is still active, every answer returns the run to Running and Working.
    EXPECT_FALSE(state.pending_approval);
    EXPECT_EQ(state.run_state, RunState::Running);
    EXPECT_EQ(state.activity, Activity::Working);
  }
}

// A mismatched approval id and a trust answer with nothing pending are both errors. They use no
// id, and the open approval stays.
TEST_F(Decisions, AnswersMustMatchTheOpenQuestion) {
  ask_approval();
  auto stale = reducer::reduce(
      state, Action::AnswerApproval{"call-9", true, std::nullopt, ApprovalAnswerScope::Once},
      counter);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "no pending approval matches call call-9");
  auto no_trust =
      reducer::reduce(state, Action::AnswerTrust{"trust-1", true, std::nullopt, false}, counter);
  ASSERT_FALSE(no_trust);
  EXPECT_EQ(no_trust.error().display(), "no pending trust request matches trust-1");
  EXPECT_EQ(counter, 0U);
  EXPECT_TRUE(state.pending_approval);
}

TEST_F(Decisions, TrustAnswersAndIdleResume) {
  ask_trust();
  // Approving trust drops the given reason. The wire has transient false here even though the
  // action's last field is true.
  auto wire = sent(Action::AnswerTrust{"trust-1", true, "kept quiet", true});
  EXPECT_EQ(wire["trusted"], true);
  EXPECT_FALSE(wire.contains("reason"));
  EXPECT_EQ(wire["transient"], false);
  EXPECT_FALSE(state.pending_trust);
  EXPECT_FALSE(state.trust_project_path);
  // No command is active, so answering the only question leaves the run Idle with no activity.
  EXPECT_EQ(state.run_state, RunState::Idle);
  EXPECT_EQ(state.activity, Activity::None);

  ask_trust();
  wire = sent(Action::AnswerTrust{"trust-1", false, std::nullopt, false});
  // The wire "id" is the answer command's own counter-based id, separate from the "trust-1"
  // request it answers.
  EXPECT_EQ(wire["id"], "trust-2");
  EXPECT_EQ(wire["reason"], "Denied from TUI");
  EXPECT_EQ(wire["transient"], false);
}

TEST_F(Decisions, DenyingPrefersTheQuestionThenCancelsOnce) {
  ask_approval();
  // With a question open, the deny answers that question instead of cancelling. Its reason carries
  // a ": cancelled" suffix, and it has no scope.
  auto wire = sent(Action::DenyPendingDecision{});
  EXPECT_EQ(wire["type"], "approval");
  EXPECT_EQ(wire["approved"], false);
  EXPECT_EQ(wire["reason"], "Denied from TUI: cancelled");
  EXPECT_FALSE(wire.contains("scope"));

  // During a compaction the run goes back to compacting.
  state = AppState();
  state.start_command("compact-3", ActiveCommandKind::Compact);
  ask_trust();
  // A cancelled trust prompt is sent with transient true. The activity then returns to Compacting,
  // since compact-3 is still running.
  wire = sent(Action::DenyPendingDecision{});
  EXPECT_EQ(wire["type"], "trust");
  EXPECT_EQ(wire["reason"], "Trust prompt cancelled");
  EXPECT_EQ(wire["transient"], true);
  EXPECT_EQ(state.activity, Activity::Compacting);

  // With no question left, the deny cancels the active command by its id and records that a cancel
  // is pending.
  wire = sent(Action::DenyPendingDecision{});
  EXPECT_EQ(wire["type"], "cancel");
  EXPECT_EQ(wire["target_id"], "compact-3");
  EXPECT_TRUE(state.cancel_requested);
  const std::uint64_t after_cancel = counter;
  // A second cancel is not sent and takes no id from the counter.
  EXPECT_EQ(act(Action::DenyPendingDecision{}), Names{});
  EXPECT_EQ(counter, after_cancel);

  state = AppState();
  // With nothing running and nothing asked, the deny does nothing.
  EXPECT_EQ(act(Action::DenyPendingDecision{}), Names{});
}

// A question that comes while another is open waits for it: the open one stays on screen, and once
// it is answered the next one in arrival order is shown; none is replaced or left unseen.
TEST_F(Decisions, ASecondQuestionWaitsItsTurn) {
  const auto approval = [](const char* call_id) -> ClientEvent {
    return approval_request(call_id);
  };
  const ClientEvent::TrustRequested trust{"trust-1", "/home/dev/project"};
  using Answer = std::function<Action()>;
  const auto once = [](const char* call_id) -> Answer {
    return [call_id] {
      return Action::AnswerApproval{call_id, true, std::nullopt, ApprovalAnswerScope::Once};
    };
  };
  const Answer deny = [] { return Action::DenyPendingDecision{}; };
  const Answer trusted = [] { return Action::AnswerTrust{"trust-1", true, std::nullopt, false}; };
  // The question the prompt shows: the open one its run state names.
  const auto shown = [this]() -> std::string {
    if (state.run_state == RunState::AwaitingApproval && state.pending_approval) {
      return "approval " + state.pending_approval->call_id;
    }
    if (state.run_state == RunState::AwaitingTrust && state.pending_trust) {
      return "trust " + *state.pending_trust;
    }
    return "none";
  };
  struct Step {
    // A step either raises a trust question, raises an approval named by its call id, or runs an
    // answer. For an answer, sent names the question the wire command answered.
    std::variant<ClientEvent::TrustRequested, const char*, Answer> input;  // call id: an approval
    const char* sent;                                                      // "" when none
    const char* shown;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"trust, then an approval",
       {{trust, "", "trust trust-1"},
        {"call-1", "", "trust trust-1"},
        {deny, "trust trust-1", "approval call-1"},
        {deny, "approval call-1", "none"}}},
      {"an approval, then a second",
       {{"call-1", "", "approval call-1"},
        {"call-2", "", "approval call-1"},
        {once("call-1"), "approval call-1", "approval call-2"},
        {once("call-2"), "approval call-2", "none"}}},
      {"an approval, then trust",
       {{"call-1", "", "approval call-1"},
        {trust, "", "approval call-1"},
        {deny, "approval call-1", "trust trust-1"},
        {trusted, "trust trust-1", "none"}}},
      {"the same call asked again",
       {{"call-1", "", "approval call-1"},
        {"call-1", "", "approval call-1"},
        {once("call-1"), "approval call-1", "none"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState();
    state.start_command("prompt-1", ActiveCommandKind::Prompt);
    for (const Step& step : row.steps) {
      std::string answered;
      if (const auto* asked = std::get_if<ClientEvent::TrustRequested>(&step.input)) {
        event(*asked);
      } else if (const auto* call_id = std::get_if<const char*>(&step.input)) {
        event(approval(*call_id));
      } else {
        // Answers go through sent, so the wire shows which question was actually answered.
        const protocol::Json wire = sent(std::get<Answer>(step.input)());
        // Approvals are named by call_id and trust answers by request_id. A step with no answer
        // leaves answered empty, which is compared against "".
        if (wire.contains("call_id")) answered = "approval " + wire["call_id"].get<std::string>();
        if (wire.contains("request_id")) {
          answered = "trust " + wire["request_id"].get<std::string>();
        }
      }
      EXPECT_EQ(answered, step.sent);
      EXPECT_EQ(shown(), step.shown);
    }
    // Once every question is answered, the prompt run carries on.
    EXPECT_EQ(state.run_state, RunState::Running);
  }
}

// A question the backend reports settled without this client's answer is withdrawn, shown or
// waiting, and nothing is sent for it; the next question shows, else the run goes on. A report for
// a question already answered, or never asked, changes nothing else. The next Ctrl-C then denies
// the question that is shown, or cancels the run.
TEST_F(Decisions, AQuestionSettledElsewhereIsWithdrawn) {
  // Trust ids become a TrustResolved. Any other id becomes a tool approval resolution, keyed with
  // tool_cards::call_identity_key.
  const auto resolved = [](std::string_view id) -> ClientEvent {
    if (id.starts_with("trust")) return ClientEvent::TrustResolved{std::string(id), true};
    return ClientEvent::ToolApprovalResolved{tool_cards::call_identity_key(id), "bash", true,
                                             std::nullopt};
  };
  const auto shown = [this]() -> std::string {
    if (state.pending_approval) return "approval " + state.pending_approval->call_id;
    if (state.pending_trust) return "trust " + *state.pending_trust;
    return "none";
  };
  const Names redraw{"Redraw"};
  const struct {
    const char* name;
    std::vector<const char*> asked;  // "call-…" asks an approval, "trust-…" a trust question
    bool denied_first;               // the shown question was answered before the report
    const char* settled;
    Names effects;
    const char* shown;
    std::vector<std::string> waiting;
    RunState run;
    Activity activity;
    const char* next_ctrl_c;
  } rows[] = {
      // One case a row: what is asked and settled, then what follows.
      // clang-format off
      {"the shown approval", {"call-A"}, false, "call-A",
       redraw, "none", {}, RunState::Running, Activity::Working, "cancel prompt-1"},
      {"the shown approval, trust waiting", {"call-A", "trust-T"}, false, "call-A",
       redraw, "trust trust-T", {}, RunState::AwaitingTrust, Activity::Trust, "trust trust-T"},
      {"a waiting approval", {"call-A", "call-B", "call-C"}, false, "call-B",
       redraw, "approval call-A", {"approval call-C"}, RunState::AwaitingApproval,
       Activity::Approval, "approval call-A"},
      {"an answered approval", {"call-A", "trust-T"}, true, "call-A",
       redraw, "trust trust-T", {}, RunState::AwaitingTrust, Activity::Trust, "trust trust-T"},
      {"an unknown call", {"call-A", "trust-T"}, false, "call-Z",
       redraw, "approval call-A", {"trust trust-T"}, RunState::AwaitingApproval,
       Activity::Approval, "approval call-A"},
      {"the shown trust question", {"trust-T"}, false, "trust-T",
       redraw, "none", {}, RunState::Running, Activity::Working, "cancel prompt-1"},
      {"the shown trust question, an approval waiting", {"trust-T", "call-A"}, false, "trust-T",
       redraw, "approval call-A", {}, RunState::AwaitingApproval, Activity::Approval,
       "approval call-A"},
      {"a waiting trust question", {"call-A", "trust-T", "call-B"}, false, "trust-T",
       redraw, "approval call-A", {"approval call-B"}, RunState::AwaitingApproval,
       Activity::Approval, "approval call-A"},
      {"an answered trust question", {"trust-T", "call-A"}, true, "trust-T",
       {}, "approval call-A", {}, RunState::AwaitingApproval, Activity::Approval,
       "approval call-A"},
      {"an unknown trust request", {"trust-T"}, false, "trust-Z",
       {}, "trust trust-T", {}, RunState::AwaitingTrust, Activity::Trust, "trust trust-T"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState();
    state.start_command("prompt-1", ActiveCommandKind::Prompt);
    for (const char* id : row.asked) {
      if (std::string_view(id).starts_with("trust")) {
        event(ClientEvent::TrustRequested{id, "/home/dev/project"});
      } else {
        event(approval_request(id));
      }
    }
    // denied_first answers the shown question before the report arrives, so the report then refers
    // to a question already answered.
    if (row.denied_first) sent(Action::DenyPendingDecision{});
    // An unchanged counter after the report proves nothing was sent for the withdrawn question.
    const std::uint64_t counter_before = counter;
    const std::string before = testing::state_digest(state);

    EXPECT_EQ(event(resolved(row.settled)), row.effects);
    EXPECT_EQ(counter, counter_before);
    // When the report has no effects, the full state digest must be unchanged too, not just the
    // fields checked below.
    if (row.effects.empty()) {
      EXPECT_EQ(testing::state_digest(state), before);
    }
    EXPECT_EQ(shown(), row.shown);
    // waiting_questions lists the queued questions, not the shown one. It shows that a withdrawn
    // waiting question leaves the rest in arrival order.
    EXPECT_EQ(testing::waiting_questions(state), row.waiting);
    EXPECT_EQ(state.run_state, row.run);
    EXPECT_EQ(state.activity, row.activity);

    // The follow-up deny is named by command type plus whichever id it carries. A question answer
    // or a run cancel can then be compared as one string such as "cancel prompt-1".
    const protocol::Json next = sent(Action::DenyPendingDecision{});
    std::string named = next["type"].get<std::string>() + " ";
    if (next.contains("call_id")) named += next["call_id"].get<std::string>();
    if (next.contains("request_id")) named += next["request_id"].get<std::string>();
    if (next.contains("target_id")) named += next["target_id"].get<std::string>();
    EXPECT_EQ(named, row.next_ctrl_c);
  }
}

TEST_F(Decisions, LeavingTheConnectionPanelCancelsOnlyADeviceLogin) {
  state.connection = ConnectionRequest{"get_connection_catalog-1", {}, {}, {}};
  // A connection catalog request is not cancelled, and nothing is sent for it.
  EXPECT_EQ(act(Action::CancelConnectionRequest{}), Names{});

  DeviceLogin login;
  login.command_id = "begin_device_code-2";
  login.provider = "acme";
  state.connection = login;
  // A device login in progress is cancelled by its command id and marked, so the next cancel sends
  // nothing. The counter ends at 1, which shows exactly one command was sent.
  const auto wire = sent(Action::CancelConnectionRequest{});
  EXPECT_EQ(wire["type"], "cancel");
  EXPECT_EQ(wire["target_id"], "begin_device_code-2");
  EXPECT_TRUE(std::get<DeviceLogin>(state.connection).cancel_sent);
  EXPECT_EQ(act(Action::CancelConnectionRequest{}), Names{});
  EXPECT_EQ(counter, 1U);
}

}  // namespace
}  // namespace nimb::tui
