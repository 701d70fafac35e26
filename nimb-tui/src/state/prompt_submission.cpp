// Starting the agent: the refusals that keep the composer, then the command recorded as the
// active one, the user entry in the transcript and the send.
#include "state/prompt_submission.hpp"

#include <utility>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/term/unicode.hpp"
#include "state/command_ids.hpp"
#include "state/context.hpp"
#include "state/effect_lists.hpp"
#include "state/idle.hpp"
#include "state/session_requests.hpp"

namespace nimb::tui::reducer {

namespace {

// The run after `id` was issued: it is the active command and the user's entry is shown.
void record_start(AppState& state, std::string id, ActiveCommandKind kind, std::string text,
                  std::optional<std::string> display) {
  state.start_command(std::move(id), kind);
  context::clear_notice(state);
  Transcript::make_mut(state.transcript).push_user_message(std::move(text), std::move(display));
}

}  // namespace

std::expected<Effects, ReducerError> submit_prompt(AppState& state, std::string text,
                                                   std::optional<std::string> display,
                                                   std::uint64_t& counter) {
  // The order of refusals matters. A pending configuration change is reported even for an empty
  // prompt, while an empty or blank prompt is otherwise dropped silently before the other checks.
  if (state.configuration_in_flight()) {
    return status_and_redraw(std::string(kWaitForConfigurationRefusal));
  }
  if (text.empty() || term::is_white_space_text(text)) return Effects{};
  // Metadata and history reads refuse with a status text. A session operation or an active prompt
  // instead returns a ReducerError to the caller.
  if (state.metadata_refresh_pending || state.stats_request) {
    return status_and_redraw(std::string(kWaitForMetadataRefreshRefusal));
  }
  if (state.session_operation) return std::unexpected(ReducerError::session_operation_active());
  if (state.history_request) return status_and_redraw(std::string(kWaitForHistoryRefusal));
  if (state.active_command) {
    return std::unexpected(ReducerError::prompt_active(state.active_command->command_id));
  }

  std::string id = next_command_id(counter, CommandKind::Prompt);
  auto command = protocol::prompt_command(id, text);
  // A build failure returns before any state changes, so no run is recorded.
  if (!command) return std::unexpected(ReducerError::invalid_command(command.error().display()));
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(*command)});
  // RecordPromptHistory copies text here, before record_start moves it into the transcript.
  effects.emplace_back(Effect::RecordPromptHistory{text});
  effects.emplace_back(Effect::Redraw{});
  record_start(state, std::move(id), ActiveCommandKind::Prompt, std::move(text),
               std::move(display));
  return effects;
}

std::expected<Effects, ReducerError> init_project(AppState& state, std::uint64_t& counter) {
  // Init needs the stricter idle_for_change, unlike a prompt, so no read request, connection
  // activity or configuration change may be in flight.
  if (!idle_for_change(state)) return status_and_redraw(std::string(kInitBusyRefusal));
  std::string id = next_command_id(counter, CommandKind::Init);
  auto command = protocol::init_command(id);
  if (!command) return std::unexpected(ReducerError::invalid_command(command.error().display()));
  // The transcript shows the fixed kInitUserEntry text as the user's entry, with no separate
  // display text.
  record_start(state, std::move(id), ActiveCommandKind::Init, std::string(kInitUserEntry),
               std::nullopt);
  return send_and_redraw(std::move(*command));
}

}  // namespace nimb::tui::reducer
