// Context statistics, estimates, compaction and automatic compaction through the reducer entry.
#include "state/context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reducer_fixtures.hpp"

namespace nimb::tui {
namespace {

using testing::finished;
using Names = std::vector<std::string>;

// A context budget with only the estimate's total token count set.
protocol::ContextBudget budget(std::uint64_t tokens) {
  protocol::ContextBudget figures;
  figures.estimate.total_tokens = tokens;
  return figures;
}

// A statistics report for the given command id. It names a session (or none) and carries a total
// token count, 10 by default.
ClientEvent stats(std::string id, std::optional<std::string> session, std::uint64_t tokens = 10) {
  protocol::SessionStats report;
  report.session_id = std::move(session);
  report.context = budget(tokens);
  return ClientEvent::SessionStats{std::move(id), std::move(report)};
}

// A session reference with the given id and a fixed path.
SessionRef session_ref(std::string id) {
  return SessionRef{std::move(id), "/s.jsonl", std::nullopt};
}

struct Context : testing::ReducerFixture {
  // Issues the statistics request as the reducer does after an action, for the current session.
  void request(bool refresh_history = false) {
    // The test fails here if request_stats does not return a true result.
    ASSERT_TRUE(reducer::context::request_stats(state, refresh_history, counter));
  }
};

TEST_F(Context, AnOwedRequestFollowsTheActionAndSettlesWithItsReport) {
  // The refresh marks statistics as wanted, and the reducer sends the owed request after the
  // action's own Redraw, which clears the wanted flag.
  EXPECT_EQ(act(Action::RefreshMetadata{}),
            (Names{"Redraw", "Send get_session_stats get_session_stats-1", "Redraw"}));
  EXPECT_FALSE(state.stats_refresh_wanted);
  // While it is pending, a refresh changes nothing and asks for nothing.
  EXPECT_EQ(act(Action::RefreshMetadata{}), Names{"Redraw"});
  EXPECT_FALSE(state.stats_refresh_wanted);

  // The report is held until its finish. The report for get_session_stats-9 matches no pending
  // request, so 42 rather than 7 is what lands.
  EXPECT_EQ(event(stats("get_session_stats-1", std::nullopt, 42)), Names{});
  EXPECT_EQ(event(stats("get_session_stats-9", std::nullopt, 7)), Names{});
  // The finish stores the held report and its usage, clears the stale flag and the error, and
  // drops the pending request.
  EXPECT_EQ(event(finished("get_session_stats-1", "get_session_stats", true)), Names{"Redraw"});
  EXPECT_FALSE(state.stats_request);
  ASSERT_TRUE(state.context_report);
  EXPECT_EQ(state.context_report->context.estimate.total_tokens, 42U);
  EXPECT_EQ(state.context_usage->estimate.total_tokens, 42U);
  EXPECT_FALSE(state.context_stale);
  EXPECT_FALSE(state.stats_error);
}

// How the finish settles what arrived, one case per row. Each request is for session "s-1" unless
// the row says otherwise.
TEST_F(Context, WhichReportsAreAccepted) {
  // The error text set when a finish leaves no usable report.
  const std::string unavailable(reducer::context::kStatsUnavailableText);
  const struct Row {
    const char* name;
    std::optional<std::string> session;  // known when the request is made
    bool refresh_history;
    std::vector<std::optional<std::string>> reports;  // the session id each report names
    bool ok;
    std::optional<std::string> error;
    bool accepted;
    std::optional<std::string> stats_error;
  } rows[] = {
      {"same session", "s-1", false, {"s-1"}, true, {}, true, {}},
      {"another session", "s-1", false, {"s-2"}, true, {}, false, unavailable},
      {"report without a session", "s-1", false, {std::nullopt}, true, {}, false, unavailable},
      {"neither knows a session", std::nullopt, false, {std::nullopt}, true, {}, true, {}},
      {"unknown session, report names one",
       std::nullopt,
       false,
       {"s-1"},
       true,
       {},
       false,
       unavailable},
      {"unknown session, report names one, history follows",
       std::nullopt,
       true,
       {"s-1"},
       true,
       {},
       true,
       {}},
      {"two reports", "s-1", false, {"s-1", "s-1"}, true, {}, false, unavailable},
      {"no report", "s-1", false, {}, true, {}, false, unavailable},
      {"failed with a report",
       "s-1",
       false,
       {"s-1"},
       false,
       "stats store locked",
       false,
       "stats store locked"},
      {"failed without error", "s-1", false, {}, false, {}, false, unavailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    counter = 0;
    if (row.session) state.session = session_ref(*row.session);
    request(row.refresh_history);
    // With the counter reset and the request made first, every report carries get_session_stats-1.
    for (const auto& session : row.reports) event(stats("get_session_stats-1", session));
    // A request that a command's end made is followed by the session metadata refresh.
    const Names settled =
        row.refresh_history ? Names{"SendMetadataRefresh", "Redraw"} : Names{"Redraw"};
    EXPECT_EQ(event(finished("get_session_stats-1", "get_session_stats", row.ok, row.error)),
              settled);
    // The rows show the rule. A report is accepted only when exactly one arrived and the finish
    // succeeded. Its session must match the known one, and when no session is known a report
    // naming one is taken only if a history refresh follows. A rejected finish leaves the context
    // stale and sets the backend error or the unavailable text.
    EXPECT_EQ(state.context_report != nullptr, row.accepted);
    EXPECT_EQ(state.context_stale, !row.accepted);
    EXPECT_EQ(state.stats_error, row.stats_error);
  }
}

TEST_F(Context, AnInvalidationDropsThePendingAnswerSilentlyAndAsksAgain) {
  state.session = session_ref("s-1");
  request();
  event(stats("get_session_stats-1", "s-1"));
  // invalidate_stats runs after the report arrived but before the finish, so the answer now
  // belongs to an older generation.
  reducer::context::invalidate_stats(state);  // as a session switch does

  // The stale answer is dropped without an error, and a new request, get_session_stats-2, follows
  // at once.
  EXPECT_EQ(event(finished("get_session_stats-1", "get_session_stats", true)),
            (Names{"Redraw", "Send get_session_stats get_session_stats-2", "Redraw"}));
  EXPECT_FALSE(state.context_report);
  EXPECT_FALSE(state.stats_error);
  // The new request carries the generation as it stands after the invalidation.
  EXPECT_EQ(state.stats_request->generation, state.context_generation);
}

TEST_F(Context, AStatisticsRequestTooLargeToSendSettlesAsFailed) {
  request();
  // The pending request that could not be sent settles as a failure with the frame-limit text and
  // leaves the context stale.
  EXPECT_EQ(act(Action::StatsRequestUnsent{"get_session_stats-1"}), Names{"Redraw"});
  EXPECT_FALSE(state.stats_request);
  EXPECT_EQ(state.stats_error, "Context refresh exceeds the negotiated frame limit.");
  EXPECT_TRUE(state.context_stale);
  // An id that is not pending changes nothing.
  EXPECT_EQ(act(Action::StatsRequestUnsent{"get_session_stats-1"}), Names{});
}

// The automatic request follows an action exactly when all twelve conditions hold.
TEST_F(Context, TheAutomaticRequestNeedsEveryCondition) {
  // Each row breaks exactly one condition, while "all hold" breaks none.
  const struct Row {
    const char* name;
    std::function<void(AppState&)> breaks;
  } rows[] = {
      {"all hold", [](AppState&) {}},
      {"not wanted", [](AppState& s) { s.stats_refresh_wanted = false; }},
      {"one pending",
       [](AppState& s) {
         s.stats_request = StatsRequest{"get_session_stats-7", {}, 0, {}, false, false};
       }},
      {"session unsettled", [](AppState& s) { s.session_settled = false; }},
      {"command active",
       [](AppState& s) {
         s.active_command = ActiveCommand{"prompt-7", ActiveCommandKind::Prompt};
       }},
      {"mode change",
       [](AppState& s) {
         s.mode_request = ModeRequest{"configure-7", {}};
       }},
      {"model configure", [](AppState& s) { s.model_request.kind = ModelRequestKind::Configure; }},
      {"automatic compaction change",
       [](AppState& s) {
         s.auto_compaction_request = AutoCompactionRequest{"configure-7", false};
       }},
      {"permissions request",
       [](AppState& s) {
         s.permissions_slot.pending = DiscoveryRequest<protocol::PermissionState>{};
       }},
      {"session operation", [](AppState& s) { s.session_operation = SessionOperation{}; }},
      {"connection request",
       [](AppState& s) {
         s.connection = ConnectionRequest{"c-7", {}, {}, {}};
       }},
      {"history request", [](AppState& s) { s.history_request = HistoryRequest{}; }},
      {"metadata refresh", [](AppState& s) { s.metadata_refresh_pending = true; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    counter = 0;
    state.stats_refresh_wanted = true;
    state.model_request.kind = ModelRequestKind::Catalog;  // a catalog request never blocks
    row.breaks(state);
    const Names requested{"Redraw", "Send get_session_stats get_session_stats-1", "Redraw"};
    const Names alone{"Redraw"};
    // DropExactDetail by itself only redraws, so any further effects must come from the automatic
    // statistics request.
    EXPECT_EQ(act(Action::DropExactDetail{}),
              std::string_view(row.name) == "all hold" ? requested : alone);
  }
}

// An estimate is accepted only while a Prompt or Init runs. It must also name the current
// provider, unless no provider is known or the model catalog is being fetched again. Acceptance
// sets the usage, marks the context stale and clears stats_error; a rejection leaves stats_error
// at "old".
TEST_F(Context, EstimatesCountOnlyDuringAPromptAndForTheCurrentProvider) {
  const struct Row {
    const char* name;
    std::optional<ActiveCommandKind> active;
    std::optional<std::string> provider;
    bool refetch;
    bool accepted;
  } rows[] = {
      {"prompt, same provider", ActiveCommandKind::Prompt, "acme", false, true},
      {"init, same provider", ActiveCommandKind::Init, "acme", false, true},
      {"prompt, another provider", ActiveCommandKind::Prompt, "zenith", false, false},
      {"another provider while the catalog is fetched again", ActiveCommandKind::Prompt, "zenith",
       true, true},
      {"no provider known", ActiveCommandKind::Prompt, std::nullopt, false, true},
      {"nothing runs", std::nullopt, "acme", false, false},
      {"a compaction runs", ActiveCommandKind::Compact, "acme", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // AppState is built with the provider as its first argument.
    state = AppState{row.provider};
    if (row.active) state.start_command("c-1", *row.active);
    state.model_catalog_refetch = row.refetch;
    state.stats_error = "old";
    EXPECT_EQ(event(ClientEvent::ContextEstimated{{"acme", std::nullopt, budget(99)}}),
              Names{"Redraw"});
    EXPECT_EQ(state.context_usage.has_value(), row.accepted);
    EXPECT_EQ(state.context_stale, row.accepted);
    EXPECT_EQ(state.stats_error.has_value(), !row.accepted);
  }
}

// Compaction events count only for the current session and for the command that can cause them.
TEST_F(Context, CompactionEventsBelongToTheActiveCommandOfTheSession) {
  using protocol::CompactionReason;
  // The rows show the rule. Threshold and Overflow count during a Prompt or Init, and Manual
  // counts only during a Compact. The event's session must match the persisted session, or the
  // history session when none is persisted, and is accepted when neither is known.
  const struct Row {
    const char* name;
    ActiveCommandKind active;
    CompactionReason reason;
    std::optional<std::string> persisted;
    std::optional<std::string> history;
    bool accepted;
  } rows[] = {
      {"threshold during a prompt",
       ActiveCommandKind::Prompt,
       CompactionReason::Threshold,
       "s-1",
       {},
       true},
      {"overflow during init",
       ActiveCommandKind::Init,
       CompactionReason::Overflow,
       {},
       "s-1",
       true},
      {"manual during the user's compaction",
       ActiveCommandKind::Compact,
       CompactionReason::Manual,
       "s-1",
       {},
       true},
      {"threshold during the user's compaction",
       ActiveCommandKind::Compact,
       CompactionReason::Threshold,
       "s-1",
       {},
       false},
      {"manual during a prompt",
       ActiveCommandKind::Prompt,
       CompactionReason::Manual,
       "s-1",
       {},
       false},
      {"another session", ActiveCommandKind::Prompt, CompactionReason::Threshold, "s-2", {}, false},
      {"the persisted session wins over the history's", ActiveCommandKind::Prompt,
       CompactionReason::Threshold, "s-2", "s-1", false},
      {"no session known", ActiveCommandKind::Prompt, CompactionReason::Threshold, {}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state = AppState{};
    if (row.persisted) state.session = session_ref(*row.persisted);
    state.history_session_id = row.history;
    state.start_command("c-1", row.active);
    state.context_notice = "earlier";

    // An accepted start sets compaction_kind from the reason, clears the notice and takes the
    // event's budget as the usage.
    EXPECT_EQ(event(ClientEvent::CompactionStarted{{"s-1", row.reason, budget(500)}}),
              Names{"Redraw"});
    // The cast assumes CompactionKind uses the same numeric values as CompactionReason.
    EXPECT_EQ(state.compaction_kind,
              row.accepted ? static_cast<CompactionKind>(row.reason) : CompactionKind::None);
    EXPECT_EQ(state.context_notice.has_value(), !row.accepted);
    EXPECT_EQ(state.context_usage.has_value(), row.accepted);

    EXPECT_EQ(event(ClientEvent::CompactionCompleted{
                  {"s-1", row.reason, protocol::CompactionOutcome::Completed, 4, 1, {}, false}}),
              Names{"Redraw"});
    // The completion resets compaction_kind to None in every row, but only an accepted completion
    // replaces the notice.
    EXPECT_EQ(state.compaction_kind, CompactionKind::None);
    EXPECT_EQ(state.context_notice != "earlier", row.accepted);
  }
}

// A notice reads "<reason> compaction <outcome>". A completed one adds ": N entries replaced, M
// retained.", followed by "Retrying request." when a retry follows, or else by the error text. The
// notice is an error unless the compaction completed without an error.
TEST_F(Context, TheCompactionNotice) {
  using protocol::CompactionOutcome;
  using protocol::CompactionReason;
  const struct Row {
    CompactionReason reason;
    CompactionOutcome outcome;
    std::optional<std::string> error;
    bool will_retry;
    const char* notice;
    bool is_error;
  } rows[] = {
      {CompactionReason::Overflow,
       CompactionOutcome::Completed,
       {},
       true,
       "overflow compaction completed: 12 entries replaced, 3 retained. Retrying request.",
       false},
      {CompactionReason::Threshold, CompactionOutcome::Failed, "summary too long", false,
       "threshold compaction failed. summary too long", true},
      {CompactionReason::Threshold,
       CompactionOutcome::Cancelled,
       {},
       false,
       "threshold compaction cancelled.",
       true},
      {CompactionReason::Overflow, CompactionOutcome::Completed, "partial", false,
       "overflow compaction completed: 12 entries replaced, 3 retained. partial", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.notice);
    state = AppState{};
    state.start_command("prompt-1", ActiveCommandKind::Prompt);
    state.context_usage = budget(800);
    event(ClientEvent::CompactionCompleted{
        {"s-1", row.reason, row.outcome, 12, 3, row.error, row.will_retry}});
    EXPECT_EQ(state.context_notice, row.notice);
    EXPECT_EQ(state.context_notice_is_error, row.is_error);
    EXPECT_TRUE(state.context_stale);
    // A completed compaction leaves the earlier figures behind.
    EXPECT_EQ(state.context_usage.has_value(), row.outcome != CompactionOutcome::Completed);
  }
  state.start_command("prompt-2", ActiveCommandKind::Prompt);
  event(ClientEvent::CompactionCompleted{{"s-1", CompactionReason::Threshold,
                                          CompactionOutcome::Failed, 0, 0, std::string(3000, 'e'),
                                          false}});
  // A 3000-byte error is cut so that the whole notice is 1024 bytes.
  EXPECT_EQ(state.context_notice->size(), 1024U);
}

TEST_F(Context, AutomaticCompaction) {
  state.context_notice = "earlier";
  const std::uint64_t generation = state.context_generation;
  // The change is sent as a configure numbered 1.
  EXPECT_EQ(act(Action::SetAutoCompaction{true}), (Names{"Send configure configure-1", "Redraw"}));
  // A second change while configure-1 is pending is refused and takes no id, so the counter stays
  // at 1.
  EXPECT_EQ(act(Action::SetAutoCompaction{false}),
            (Names{"SetStatus Wait for the current operation before changing automatic "
                   "compaction.",
                   "Redraw"}));
  EXPECT_EQ(counter, 1U);

  // The change invalidates the statistics, whose refresh then follows.
  EXPECT_EQ(event(finished("configure-1", "configure", true)),
            (Names{"Redraw", "AutoCompactionApplied", "SetStatus Automatic compaction enabled.",
                   "Send get_session_stats get_session_stats-2", "Redraw"}));
  EXPECT_FALSE(state.auto_compaction_request);
  EXPECT_EQ(state.context_generation, generation + 1);
  EXPECT_FALSE(state.context_notice);

  // Only the state is reset, not the counter, so the next configures are numbered 3 and 4.
  state = AppState{};
  act(Action::SetAutoCompaction{false});
  // A failure without an error gives the fixed text, and one with an error shows the error
  // instead. Neither failure touches the generation.
  EXPECT_EQ(event(finished("configure-3", "configure", false)),
            (Names{"Redraw", "SetStatus Automatic compaction unchanged; input was kept."}));
  act(Action::SetAutoCompaction{false});
  EXPECT_EQ(event(finished("configure-4", "configure", false, "read-only settings")),
            (Names{"Redraw", "SetStatus read-only settings"}));
  EXPECT_EQ(state.context_generation, 0U);
}

TEST_F(Context, ManualCompaction) {
  // Without a persisted session, the compaction is refused before any busy check.
  EXPECT_EQ(act(Action::Compact{}),
            (Names{"SetStatus Compaction requires an existing persisted session.", "Redraw"}));

  state.history_session_id = "s-1";
  state.metadata_refresh_pending = true;
  // A pending metadata refresh blocks the compaction, and no id is taken.
  EXPECT_EQ(act(Action::Compact{}),
            (Names{"SetStatus Wait for the current operation before compacting.", "Redraw"}));
  EXPECT_EQ(counter, 0U);

  state.metadata_refresh_pending = false;
  state.last_prompt_error = "old";
  state.context_notice = "earlier";
  state.context_notice_is_error = true;
  state.cancel_requested = true;
  // Starting the compaction clears the old notice, the prompt error and the cancel flag, marks the
  // run as compacting, and marks the context stale.
  EXPECT_EQ(act(Action::Compact{"keep the plan"}), (Names{"Send compact compact-1", "Redraw"}));
  EXPECT_EQ(state.active_command, (ActiveCommand{"compact-1", ActiveCommandKind::Compact}));
  EXPECT_EQ(state.run_state, RunState::Running);
  EXPECT_EQ(state.activity, Activity::Compacting);
  EXPECT_FALSE(state.context_notice);
  EXPECT_FALSE(state.context_notice_is_error);
  EXPECT_FALSE(state.last_prompt_error);
  EXPECT_FALSE(state.cancel_requested);
  EXPECT_TRUE(state.context_stale);
}

TEST_F(Context, TheEndOfACommandAsksForStatisticsThenTheHistory) {
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  // The end of the prompt asks for statistics with refresh_history set.
  EXPECT_EQ(event(finished("prompt-1", "prompt", true)),
            (Names{"Send get_session_stats get_session_stats-1", "Redraw"}));
  ASSERT_TRUE(state.stats_request);
  EXPECT_TRUE(state.stats_request->refresh_history);
  // That request's finish then sends the session metadata refresh, numbered get_messages-2 from
  // the same counter.
  EXPECT_EQ(event(finished("get_session_stats-1", "get_session_stats", true)),
            (Names{"SendMetadataRefresh", "Redraw"}));
  ASSERT_TRUE(state.history_request);
  EXPECT_EQ(state.history_request->kind(), HistoryRequestKind::MetadataRefresh);
  EXPECT_EQ(state.history_request->command_id, "get_messages-2");

  // A failed init of an unknown session refreshes no history.
  state = AppState{};
  counter = 0;
  state.start_command("init-1", ActiveCommandKind::Init);
  // The failed init of an unknown session still asks for statistics, without a history refresh,
  // before reporting the failure.
  EXPECT_EQ(event(finished("init-1", "init", false, "no write access")),
            (Names{"Send get_session_stats get_session_stats-1", "Redraw",
                   "SetStatus Project initialization failed: no write access", "Redraw"}));
  EXPECT_FALSE(state.stats_request->refresh_history);
}

// The generation rises only when the provider or model changes. An effort change from low to high
// keeps it, while a dropped model or a new provider each add one.
TEST_F(Context, ANewConfigurationInvalidatesOnlyWhenProviderOrModelChange) {
  state = AppState{"acme", "acme-large", "low"};
  const std::uint64_t generation = state.context_generation;
  event(ClientEvent::ProjectConfigApplied{"acme", "acme-large", "high"});
  EXPECT_EQ(state.context_generation, generation);
  event(ClientEvent::ProjectConfigApplied{"acme", std::nullopt, "high"});
  EXPECT_EQ(state.context_generation, generation + 1);
  event(ClientEvent::ProjectConfigApplied{"zenith", std::nullopt, "high"});
  EXPECT_EQ(state.context_generation, generation + 2);
}

TEST_F(Context, AClosedConnectionForgetsTheRequests) {
  request();
  state.auto_compaction_request = AutoCompactionRequest{"configure-2", true};
  state.stats_refresh_wanted = true;
  // A closed connection drops the pending statistics request, the automatic compaction change and
  // the owed refresh.
  act(Action::ConnectionClosed{});
  EXPECT_FALSE(state.stats_request);
  EXPECT_FALSE(state.auto_compaction_request);
  EXPECT_FALSE(state.stats_refresh_wanted);
}

}  // namespace
}  // namespace nimb::tui
