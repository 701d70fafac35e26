// Context statistics, the compaction notice and the requests behind them.
#include "state/context.hpp"

#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/fatal.hpp"
#include "state/command_ids.hpp"
#include "state/effect_lists.hpp"
#include "state/idle.hpp"
#include "state/session_requests.hpp"
#include "state/status_text.hpp"

namespace nimb::tui {

// Drops the stats and auto-compaction slots and any owed stats refresh; later finishes with the
// old ids then match no slot and are not_mine.
void AppState::clear_session_requests() {
  stats_request.reset();
  auto_compaction_request.reset();
  stats_refresh_wanted = false;
}

namespace reducer {
namespace {

// The persisted session when one is known, else the session the history was read from.
const std::string* current_session_id(const AppState& state) noexcept {
  // The pointer refers into state and is valid only until that field changes.
  if (state.session) return &state.session->session_id;
  if (state.history_session_id) return &*state.history_session_id;
  return nullptr;
}

// A report names the session it was asked for. A request made without a known session takes a
// report naming one only while the session metadata is read again afterwards.
bool report_fits(const StatsRequest& request, const ContextReport& report) noexcept {
  if (request.session_key) return report.session_id == request.session_key;
  return !report.session_id || request.refresh_history;
}

// When neither a session nor a history session is known, events of any session are taken.
bool same_session(const AppState& state, std::string_view session_id) noexcept {
  const std::string* current = current_session_id(state);
  return current == nullptr || *current == session_id;
}

// True while any active command other than Compact runs.
bool prompt_or_init_active(const AppState& state) noexcept {
  return state.active_command && state.active_command->kind != ActiveCommandKind::Compact;
}

CompactionKind compaction_kind_of(protocol::CompactionReason reason) noexcept {
  switch (reason) {
    case protocol::CompactionReason::Manual:
      return CompactionKind::Manual;
    case protocol::CompactionReason::Threshold:
      return CompactionKind::Threshold;
    case protocol::CompactionReason::Overflow:
      return CompactionKind::Overflow;
  }
  // Reached only for a value outside the three listed reasons.
  return CompactionKind::None;
}

std::string_view reason_name(protocol::CompactionReason reason) noexcept {
  switch (reason) {
    case protocol::CompactionReason::Manual:
      return "manual";
    case protocol::CompactionReason::Threshold:
      return "threshold";
    case protocol::CompactionReason::Overflow:
      return "overflow";
  }
  return {};
}

// "overflow compaction completed: 12 entries replaced, 3 retained. Retrying request." and the
// like.
std::string compaction_notice(const protocol::CompactionCompleted& completed) {
  std::string text(reason_name(completed.reason));
  text += " compaction ";
  switch (completed.outcome) {
    case protocol::CompactionOutcome::Completed:
      text += "completed: " + std::to_string(completed.replaced_entry_count) +
              " entries replaced, " + std::to_string(completed.retained_entry_count) + " retained";
      break;
    case protocol::CompactionOutcome::Failed:
      text += "failed";
      break;
    case protocol::CompactionOutcome::Cancelled:
      text += "cancelled";
      break;
  }
  text += '.';
  if (completed.will_retry) text += " Retrying request.";
  // The error text, when present, goes after the retry sentence.
  if (completed.error) {
    text += ' ';
    text += *completed.error;
  }
  return status_text(text);
}

// An estimate is taken only while a non-Compact command runs and its provider is the current one;
// during a model catalog refetch or with no known provider, any provider's estimate is taken. It
// marks the figures stale, as it is not a stats report, and a redraw follows even when the
// estimate is ignored.
Effects apply_estimate(AppState& state, const protocol::ContextEstimated& estimate) {
  const bool provider_fits =
      state.model_catalog_refetch || !state.provider || *state.provider == estimate.provider;
  if (prompt_or_init_active(state) && provider_fits) {
    state.context_usage = estimate.budget;
    state.context_stale = true;
    state.stats_error.reset();
  }
  return redraw();
}

// Manual starts pair with an active Compact and automatic ones with any other active command, per
// compaction_matches_active. The trigger budget replaces the usage only when the event carries
// one.
Effects apply_compaction_started(AppState& state, const protocol::CompactionStarted& started) {
  const bool automatic = started.reason != protocol::CompactionReason::Manual;
  if (context::compaction_matches_active(state, started.session_id, automatic)) {
    state.compaction_kind = compaction_kind_of(started.reason);
    state.context_notice.reset();
    state.context_notice_is_error = false;
    if (started.trigger_budget) state.context_usage = started.trigger_budget;
  }
  return redraw();
}

Effects apply_compaction_completed(AppState& state,
                                   const protocol::CompactionCompleted& completed) {
  const bool automatic = completed.reason != protocol::CompactionReason::Manual;
  if (context::compaction_matches_active(state, completed.session_id, automatic)) {
    state.compaction_kind = CompactionKind::None;
    const bool done = completed.outcome == protocol::CompactionOutcome::Completed;
    // The figures from before the compaction no longer describe the context.
    if (done) state.context_usage.reset();
    state.context_notice = compaction_notice(completed);
    // For example a Cancelled compaction with no error is still shown as an error, and so is a
    // Completed one that carries an error text.
    state.context_notice_is_error = completed.error.has_value() || !done;
    state.context_stale = true;
  }
  return redraw();
}

// The enabled flag is copied before the slot is reset. The redraw comes first; on success the
// stats are invalidated and the status reads "Automatic compaction enabled." or "Automatic
// compaction disabled.", otherwise the finish's error text or the unchanged fallback.
Effects finish_auto_compaction(AppState& state, const ClientEvent::CommandFinished& finished) {
  const bool enabled = state.auto_compaction_request->enabled;
  state.auto_compaction_request.reset();
  Effects effects = redraw();
  if (finished.ok) {
    context::invalidate_stats(state);
    effects.emplace_back(Effect::AutoCompactionApplied{});
    std::string status = "Automatic compaction ";
    status += enabled ? "enabled" : "disabled";
    status += '.';
    effects.emplace_back(Effect::SetStatus{std::move(status)});
  } else {
    effects.emplace_back(
        Effect::SetStatus{status_text_or(finished.error, context::kAutoCompactionUnchangedText)});
  }
  return effects;
}

SubReply sub_reply(std::expected<Effects, std::string> result) {
  if (!result) return SubReply::refused(std::move(result.error()));
  return SubReply::taken(std::move(*result));
}

}  // namespace

// With a stats request in flight nothing is marked; only a redraw is returned.
Effects request_metadata_refresh(AppState& state) {
  if (!state.stats_request) state.stats_refresh_wanted = true;
  return redraw();
}

namespace context {

// Each call raises the generation, which makes any stats request in flight stale: a request sent
// at generation 4 that finishes after the bump to 5 has neither its report nor an error applied.
// The program stops at the largest value before the increment could wrap.
void invalidate_stats(AppState& state) {
  if (state.context_generation == std::numeric_limits<std::uint64_t>::max()) {
    protocol::fatal(kContextGenerationExhaustedText);
  }
  ++state.context_generation;
  state.context_usage.reset();
  state.context_report.reset();
  state.context_stale = true;
  state.stats_error.reset();
  state.compaction_kind = CompactionKind::None;
  state.context_notice.reset();
  state.context_notice_is_error = false;
  state.stats_refresh_wanted = true;
}

// Unlike invalidate_stats, this keeps the usage, the report and the generation, and owes no
// refresh.
void clear_notice(AppState& state) {
  state.context_stale = true;
  state.compaction_kind = CompactionKind::None;
  state.context_notice.reset();
  state.context_notice_is_error = false;
}

// The session must be settled and every other listed request slot empty, so any command, change,
// permission, session, connection or history request in flight defers the owed stats request until
// it settles.
bool stats_request_owed(const AppState& state) noexcept {
  return state.stats_refresh_wanted && !state.stats_request && state.session_settled &&
         !state.active_command && !state.mode_request &&
         state.model_request.kind != ModelRequestKind::Configure &&
         !state.auto_compaction_request && !state.permissions_slot.pending &&
         !state.session_operation && std::holds_alternative<ConnectionIdle>(state.connection) &&
         !state.history_request && !state.metadata_refresh_pending;
}

// The session and the context generation are captured at send time, which finish_stats_request
// later checks against the report and the current generation. The owed conditions are not checked
// here.
std::expected<Effects, std::string> request_stats(AppState& state, bool refresh_history,
                                                  std::uint64_t& counter) {
  std::string id = next_command_id(counter, CommandKind::GetSessionStats);
  auto command = protocol::get_session_stats_command(id);
  if (!command) return std::unexpected(command.error().display());
  const std::string* session = current_session_id(state);
  state.stats_request =
      StatsRequest{std::move(id),
                   session == nullptr ? std::nullopt : std::optional<std::string>(*session),
                   state.context_generation,
                   std::nullopt,
                   false,
                   refresh_history};
  state.stats_refresh_wanted = false;
  state.stats_error.reset();
  return send_and_redraw(std::move(*command));
}

std::expected<Effects, std::string> finish_stats_request(AppState& state,
                                                         std::string_view command_id, bool ok,
                                                         const std::optional<std::string>& error,
                                                         std::uint64_t& counter) {
  // A finish for another stats request, or with none pending, changes nothing.
  if (!state.stats_request || state.stats_request->command_id != command_id) return Effects{};
  StatsRequest request = std::move(*state.stats_request);
  state.stats_request.reset();
  const bool current = request.generation == state.context_generation;
  // Acceptance needs exactly one report, an ok finish, an unchanged generation and a report that
  // fits the requested session. A rejected finish at the current generation marks the figures
  // stale with an error; one from an older generation leaves them untouched.
  const bool accepted = request.report && !request.duplicate && current && ok &&
                        report_fits(request, *request.report);
  if (accepted) {
    state.context_usage = request.report->context;
    state.context_report = std::make_shared<const ContextReport>(std::move(*request.report));
    state.context_stale = false;
    state.stats_error.reset();
  } else if (current) {
    state.context_stale = true;
    state.stats_error = status_text_or(error, kStatsUnavailableText);
  }
  // A command's end owes the session metadata refresh after its statistics.
  if (request.refresh_history) return request_latest_history(state, counter);
  return redraw();
}

std::expected<Effects, std::string> set_auto_compaction(AppState& state, bool enabled,
                                                        std::uint64_t& counter) {
  // A busy client gets the refusal as status effects. The id uses the Configure kind, as a mode
  // change does, so the two configure finishes are told apart by id.
  if (!idle_for_change(state)) return status_and_redraw(std::string(kAutoCompactionBusyRefusal));
  std::string id = next_command_id(counter, CommandKind::Configure);
  auto command = protocol::configure_auto_compaction_command(id, enabled);
  if (!command) return std::unexpected(command.error().display());
  state.auto_compaction_request = AutoCompactionRequest{std::move(id), enabled};
  return send_and_redraw(std::move(*command));
}

// Needs an idle client and a known session. The notice is cleared before the command starts so the
// last compaction's text is not shown for the new one.
std::expected<Effects, std::string> compact(AppState& state,
                                            std::optional<std::string> instructions,
                                            std::uint64_t& counter) {
  if (!idle_for_change(state)) return status_and_redraw(std::string(kCompactBusyRefusal));
  if (current_session_id(state) == nullptr) {
    return status_and_redraw(std::string(kCompactNeedsSessionRefusal));
  }
  std::string id = next_command_id(counter, CommandKind::Compact);
  auto command = protocol::compact_command(
      id, instructions ? std::optional<std::string_view>(*instructions) : std::nullopt);
  if (!command) return std::unexpected(command.error().display());
  clear_notice(state);
  state.start_command(std::move(id), ActiveCommandKind::Compact);
  return send_and_redraw(std::move(*command));
}

bool compaction_matches_active(const AppState& state, std::string_view session_id,
                               bool automatic) noexcept {
  if (!same_session(state, session_id) || !state.active_command) return false;
  // For example an automatic threshold compaction matches while any non-Compact command runs, and
  // a manual one only while the active command is a Compact.
  return automatic ? state.active_command->kind != ActiveCommandKind::Compact
                   : state.active_command->kind == ActiveCommandKind::Compact;
}

SubReply apply_event(AppState& state, const ClientEvent& event, std::uint64_t& counter) {
  // Stats reports are always taken, even when they match no request. A second report for the same
  // request sets duplicate, which makes its finish reject the report.
  if (const auto* stats = event.get_if<ClientEvent::SessionStats>()) {
    if (state.stats_request && state.stats_request->command_id == stats->command_id) {
      StatsRequest& request = *state.stats_request;
      if (request.report) request.duplicate = true;
      request.report = stats->stats;
    }
    return SubReply::taken({});
  }
  if (const auto* estimated = event.get_if<ClientEvent::ContextEstimated>()) {
    return SubReply::taken(apply_estimate(state, estimated->estimate));
  }
  if (const auto* started = event.get_if<ClientEvent::CompactionStarted>()) {
    return SubReply::taken(apply_compaction_started(state, started->started));
  }
  if (const auto* completed = event.get_if<ClientEvent::CompactionCompleted>()) {
    return SubReply::taken(apply_compaction_completed(state, completed->completed));
  }
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  if (finished == nullptr) return SubReply::not_mine();
  // Finishes are matched by command type and id; the auto-compaction slot shares the configure
  // type with the mode change in command_controls.
  if (finished->command_type == "get_session_stats" && state.stats_request &&
      state.stats_request->command_id == finished->command_id) {
    return sub_reply(
        finish_stats_request(state, finished->command_id, finished->ok, finished->error, counter));
  }
  if (finished->command_type == "configure" && state.auto_compaction_request &&
      state.auto_compaction_request->command_id == finished->command_id) {
    return SubReply::taken(finish_auto_compaction(state, *finished));
  }
  return SubReply::not_mine();
}

}  // namespace context
}  // namespace reducer
}  // namespace nimb::tui
