// Session and history requests: checks, guards, the command and the slot it is recorded in.
#include "state/session_requests.hpp"

#include <utility>
#include <variant>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/effect_lists.hpp"
#include "state/idle.hpp"

namespace nimb::tui::reducer {
namespace {

// An identifier fits when it is non-empty and at most kSessionIdentifierBytes long, counted in
// bytes rather than characters, so an empty id and one a single byte over the limit are both
// refused.
bool identifier_fits(std::string_view text) noexcept {
  return !text.empty() && text.size() <= kSessionIdentifierBytes;
}

// Where a session operation's checks stopped: none when the request may go out.
std::optional<RequestResult> guards(const AppState& state, bool needs_session) {
  // When a session is needed, the selection guard runs first. A missing session or a pending
  // metadata refresh is therefore reported ahead of any busy-state refusal. Only the guard's
  // refusal is used here; the session id it returns on success is discarded.
  if (needs_session) {
    auto selected = guard_session_selected(state);
    if (!selected) return std::move(selected.error());
  }
  // When nothing is in flight this yields nullopt, and the caller goes on to start the request.
  return guard_no_pending_request(state);
}

// Takes the id, builds the command and records the operation; the id is spent even when the
// builder refuses, and then nothing else changes.
template <class Build, class Record>
RequestResult start_operation(AppState& state, std::uint64_t& counter, CommandKind kind,
                              Build build, Record record, bool close_tree) {
  // The id is drawn from the counter before building, so a builder refusal still advances the
  // counter.
  std::string id = next_command_id(counter, kind);
  // The builder gets a view of `id` and must finish with it before `id` is moved into the record
  // below; swapping these two steps would hand the builder a moved-from string.
  auto command = build(std::string_view(id));
  // On refusal only the counter has changed: settled flag, operation slot and effects stay as they
  // were.
  if (!command) return std::unexpected(ReducerError::invalid_command(command.error().display()));
  state.session_settled = false;
  // The record lambda turns the id into the variant alternative that marks which operation is
  // outstanding. Callers' lambdas may move their captured arguments here because the builder has
  // already used them.
  state.session_operation = SessionOperation{record(std::move(id))};
  Effects effects;
  effects.emplace_back(Effect::Send{std::move(*command)});
  // Effects are ordered Send, then CloseSessionTree when asked, then Redraw. Select, new, rename,
  // clone, fork, navigate and unrevert close the tree; the latest-messages and tree-page requests
  // keep it open.
  if (close_tree) effects.emplace_back(Effect::CloseSessionTree{});
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

// The same take-id-then-build pattern, but the builder also receives the session from
// history_session_id_of. State changes only in begin_history_request, after a successful build.
template <class Build>
RequestResult start_history_request(AppState& state, std::uint64_t& counter,
                                    HistoryRequest::Kind kind, Build build) {
  std::string id = next_command_id(counter, CommandKind::GetMessages);
  auto command = build(std::string_view(id), history_session_id_of(state));
  if (!command) return std::unexpected(ReducerError::invalid_command(command.error().display()));
  return begin_history_request(state, std::move(kind), std::move(id), std::move(*command));
}

// True only when the active command is a prompt; any other active command kind gives false.
bool prompt_running(const AppState& state) noexcept {
  return state.active_command && state.active_command->kind == ActiveCommandKind::Prompt;
}

}  // namespace

// A session request may start only when none of these six busy conditions holds.
bool session_request_may_start(const AppState& state) noexcept {
  return !state.configuration_in_flight() && !state.metadata_refresh_pending &&
         !state.stats_request && !state.history_request && !state.session_operation &&
         !state.active_command;
}

// The order of checks picks the message shown. For example, with both a configuration change and a
// history request in flight, the configuration refusal wins. The first three cases return status
// effects; a session operation or active command returns a ReducerError instead.
std::optional<RequestResult> guard_no_pending_request(const AppState& state) {
  if (session_request_may_start(state)) return std::nullopt;
  if (state.configuration_in_flight()) {
    return status_and_redraw(std::string(kWaitForConfigurationRefusal));
  }
  if (state.metadata_refresh_pending || state.stats_request) {
    return status_and_redraw(std::string(kWaitForMetadataRefreshRefusal));
  }
  if (state.history_request) return status_and_redraw(std::string(kWaitForHistoryRefusal));
  if (state.session_operation) {
    return std::unexpected(ReducerError::session_operation_active());
  }
  if (state.active_command) {
    return std::unexpected(ReducerError::prompt_active(state.active_command->command_id));
  }
  return std::nullopt;
}

// The metadata check comes before the session check, so during a refresh the user sees the wait
// message even when no session is persisted. On success the selected session's id is returned.
std::expected<std::string, Effects> guard_session_selected(const AppState& state) {
  if (state.metadata_refresh_pending || state.stats_request) {
    return std::unexpected(status_and_redraw(std::string(kWaitForMetadataRefreshRefusal)));
  }
  if (!state.session)
    return std::unexpected(status_and_redraw(std::string(kNoPersistedSessionRefusal)));
  return state.session->session_id;
}

// Any session read or session operation blocks a history request. An active command blocks too,
// unless the caller allows prompts and the command is a prompt. request_history_before and
// request_session_entry_history pass true, so they can proceed while a prompt runs; after, latest
// and projection pass false.
bool history_request_blocked(const AppState& state, bool prompt_allowed) noexcept {
  if (session_read_in_flight(state) || state.session_operation) return true;
  if (!state.active_command) return false;
  return !(prompt_allowed && state.active_command->kind == ActiveCommandKind::Prompt);
}

// The session shown in the history view takes precedence over the current session; nullopt when
// neither exists.
std::optional<std::string> history_session_id_of(const AppState& state) {
  if (state.history.session) return state.history.session->session_id;
  if (state.session) return state.session->session_id;
  return std::nullopt;
}

// Records a StartupHistory operation. The command carries no session id, and the session tree
// stays open.
RequestResult request_latest_messages(AppState& state, std::uint64_t& counter) {
  if (auto refused = guard_no_pending_request(state)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::GetMessages,
      [](std::string_view id) { return protocol::get_messages_latest_command(id, std::nullopt); },
      [](std::string id) {
        return SessionOperation::StartupHistory{std::move(id), {}, {}, {}};
      },
      false);
}

// Built inline rather than through start_operation because a SessionPageRequested effect must
// precede Send. The id is copied into the SessionList record and then moved into that effect.
RequestResult request_sessions(AppState& state, std::uint64_t& counter, std::string_view query,
                               std::optional<std::string_view> cursor) {
  if (auto refused = guard_no_pending_request(state)) return std::move(*refused);
  std::string id = next_command_id(counter, CommandKind::GetSessions);
  auto command = protocol::get_sessions_command(id, query, cursor);
  if (!command) return std::unexpected(ReducerError::invalid_command(command.error().display()));
  state.session_settled = false;
  state.session_operation = SessionOperation{SessionOperation::SessionList{id, {}, {}, {}, {}, {}}};
  return effects_of(Effect::SessionPageRequested{std::move(id)}, Effect::Send{std::move(*command)},
                    Effect::Redraw{});
}

RequestResult select_session(AppState& state, std::uint64_t& counter, std::string session_id) {
  // The length check runs before the busy guards, so an oversized id is refused even while another
  // request is pending.
  if (!identifier_fits(session_id)) return status_and_redraw(std::string(kSessionIdRefusal));
  // Selecting does not require a current session, so needs_session is false.
  if (auto refused = guards(state, false)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::SelectSession,
      [&](std::string_view id) { return protocol::select_session_command(id, session_id); },
      [&](std::string id) {
        return SessionOperation::Select{std::move(id), std::move(session_id), {}, {}};
      },
      true);
}

RequestResult new_session(AppState& state, std::uint64_t& counter) {
  if (auto refused = guards(state, false)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::NewSession,
      [](std::string_view id) { return protocol::new_session_command(id); },
      [](std::string id) { return SessionOperation::NewSession{std::move(id)}; }, true);
}

// The name is passed to the builder unchecked here; any refusal comes back as invalid_command.
RequestResult set_session_name(AppState& state, std::uint64_t& counter, std::string_view name) {
  if (auto refused = guards(state, true)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::SetSessionName,
      [&](std::string_view id) { return protocol::set_session_name_command(id, name); },
      [](std::string id) {
        return SessionOperation::Rename{std::move(id), {}, {}};
      },
      true);
}

RequestResult clone_session(AppState& state, std::uint64_t& counter) {
  if (auto refused = guards(state, true)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::CloneSession,
      [](std::string_view id) { return protocol::clone_session_command(id); },
      [](std::string id) {
        return SessionOperation::Clone{std::move(id), {}, {}};
      },
      true);
}

// Like selection, the entry id is length-checked first, but forking needs a selected session.
RequestResult fork_session(AppState& state, std::uint64_t& counter, std::string entry_id) {
  if (!identifier_fits(entry_id)) return status_and_redraw(std::string(kTreeEntryIdRefusal));
  if (auto refused = guards(state, true)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::ForkSession,
      [&](std::string_view id) { return protocol::fork_session_command(id, entry_id); },
      [&](std::string id) {
        return SessionOperation::Fork{std::move(id), std::move(entry_id), {}, {}};
      },
      true);
}

RequestResult request_session_tree(AppState& state, std::uint64_t& counter,
                                   std::optional<std::string> cursor) {
  // A cursor is validated only when present; an absent cursor asks for the first page.
  if (cursor && !identifier_fits(*cursor))
    return status_and_redraw(std::string(kTreeCursorRefusal));
  if (auto refused = guards(state, true)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::GetSessionTree,
      [&](std::string_view id) {
        return protocol::get_session_tree_command(
            id, cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
      },
      [&](std::string id) {
        // The cursor is moved into the TreePage record after the builder has read it, so the
        // record keeps which page was asked for.
        return SessionOperation::TreePage{std::move(id), std::move(cursor), {}, {}};
      },
      false);
}

RequestResult navigate_session_tree(AppState& state, std::uint64_t& counter, std::string entry_id) {
  if (!identifier_fits(entry_id)) return status_and_redraw(std::string(kTreeEntryIdRefusal));
  if (auto refused = guards(state, true)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::NavigateSessionTree,
      [&](std::string_view id) { return protocol::navigate_session_tree_command(id, entry_id); },
      [&](std::string id) {
        return SessionOperation::Navigate{std::move(id), std::move(entry_id), {}, {}};
      },
      true);
}

RequestResult unrevert_session_tree(AppState& state, std::uint64_t& counter) {
  if (auto refused = guards(state, true)) return std::move(*refused);
  return start_operation(
      state, counter, CommandKind::UnrevertSessionTree,
      [](std::string_view id) { return protocol::unrevert_session_tree_command(id); },
      [](std::string id) {
        return SessionOperation::Unrevert{std::move(id), {}, {}};
      },
      true);
}

RequestResult request_history_before(AppState& state, std::uint64_t& counter) {
  // A blocked request or a missing before-cursor yields empty effects: a silent no-op with no
  // status message.
  if (history_request_blocked(state, true) || !state.history.before_cursor) return Effects{};
  std::string cursor = *state.history.before_cursor;
  return start_history_request(state, counter, HistoryRequest::Before{cursor},
                               [&](std::string_view id, const std::optional<std::string>& session) {
                                 return protocol::get_messages_page_command(id, session, cursor);
                               });
}

RequestResult continue_history_projection(AppState& state, std::uint64_t& counter) {
  // This dereferences the transcript unconditionally. The source is copied, and both the
  // Projection kind and the builder work from that copy.
  const std::optional<HistorySource>& source = state.transcript->history_source();
  if (!source || history_request_blocked(state, false)) return Effects{};
  HistorySource copy = *source;
  return start_history_request(
      state, counter, HistoryRequest::Projection{copy},
      [&](std::string_view id, const std::optional<std::string>& session) {
        // Without a page cursor the anchor entry itself is read first.
        if (!copy.page_cursor) {
          return protocol::get_messages_entry_command(id, session, copy.first_entry_id);
        }
        return protocol::get_messages_page_command(id, session, *copy.page_cursor);
      });
}

RequestResult request_history_after(AppState& state, std::uint64_t& counter) {
  // Without the newer_history flag there is nothing to page forward to, so this is a silent no-op.
  if (!state.history.newer_history || history_request_blocked(state, false)) return Effects{};
  // With live entries shown, a page after the cursor would land among them: read the latest.
  if (state.transcript->has_live_entries() || !state.history.after_cursor) {
    // A missing after-cursor also falls back to the latest page.
    return request_history_latest(state, counter);
  }
  std::string cursor = *state.history.after_cursor;
  return start_history_request(state, counter, HistoryRequest::After{cursor},
                               [&](std::string_view id, const std::optional<std::string>& session) {
                                 return protocol::get_messages_after_command(id, session, cursor);
                               });
}

RequestResult request_history_latest(AppState& state, std::uint64_t& counter) {
  if (history_request_blocked(state, false)) return Effects{};
  return start_history_request(state, counter, HistoryRequest::Latest{},
                               [](std::string_view id, const std::optional<std::string>& session) {
                                 return protocol::get_messages_latest_command(id, session);
                               });
}

// entry_id is the transcript's numeric id. It is mapped to the persisted string id the command
// needs, and both are kept in the ExactDetail kind.
RequestResult request_session_entry_history(AppState& state, std::uint64_t& counter,
                                            std::uint64_t entry_id) {
  if (history_request_blocked(state, true)) return Effects{};
  const Transcript& transcript = *state.transcript;
  const auto persisted = transcript.persisted_entry_id(entry_id);
  // Entries that cannot request exact detail, or have no persisted id, are skipped silently.
  if (!transcript.can_request_exact_detail(entry_id) || !persisted) return Effects{};
  std::string persisted_id(*persisted);
  return start_history_request(state, counter, HistoryRequest::ExactDetail{persisted_id, entry_id},
                               [&](std::string_view id, const std::optional<std::string>& session) {
                                 return protocol::get_messages_session_entry_command(id, session,
                                                                                     persisted_id);
                               });
}

// This overwrites any existing history request; callers are responsible for the blocking checks.
// live_work records whether a prompt was running or live entries were shown when the request
// began.
Effects begin_history_request(AppState& state, HistoryRequest::Kind kind, std::string command_id,
                              protocol::NimbTypedClientRpcCommands command) {
  const bool live_work = prompt_running(state) || state.transcript->has_live_entries();
  state.history_request = HistoryRequest{std::move(kind), std::move(command_id), live_work, {}, {}};
  return send_and_redraw(std::move(command));
}

// Only an existing history request stops this; other busy states are not checked. Failures come
// back as the builder's display text rather than a ReducerError, live_work is always set to true,
// and the command goes out as SendMetadataRefresh rather than a plain Send.
std::expected<Effects, std::string> request_latest_history(AppState& state,
                                                           std::uint64_t& counter) {
  if (state.history_request) return Effects{};
  std::string id = next_command_id(counter, CommandKind::GetMessages);
  auto command = protocol::get_messages_latest_command(id, history_session_id_of(state));
  if (!command) return std::unexpected(command.error().display());
  state.history_request =
      HistoryRequest{HistoryRequest::MetadataRefresh{}, std::move(id), true, {}, {}};
  return effects_of(Effect::SendMetadataRefresh{std::move(*command)}, Effect::Redraw{});
}

// Acts only when the pending history request is a metadata refresh with this command id; otherwise
// it returns no effects and changes nothing.
Effects abandon_metadata_refresh(AppState& state, std::string_view command_id,
                                 std::uint64_t frame_limit) {
  const auto& request = state.history_request;
  if (!request || request->kind() != HistoryRequestKind::MetadataRefresh ||
      request->command_id != command_id) {
    return {};
  }
  state.history_request.reset();
  // Both the request slot and the pending flag are cleared, which frees session_request_may_start.
  // With frame_limit 65536 the status reads "...exceeds the negotiated 65536-byte RPC frame
  // limit...".
  state.metadata_refresh_pending = false;
  std::string text = "Session metadata refresh exceeds the negotiated ";
  text += std::to_string(frame_limit);
  text += "-byte RPC frame limit; reopen the session to refresh its active branch.";
  return status_and_redraw(std::move(text));
}

// Acts only when the outstanding session operation is a committed session waiting on this command
// id. The message combines the operation's label with the target session id.
Effects abandon_session_history(AppState& state, std::string_view command_id,
                                std::uint64_t frame_limit) {
  if (!state.session_operation) return {};
  const auto* committed =
      std::get_if<SessionOperation::CommittedSession>(&state.session_operation->value);
  if (committed == nullptr || committed->command_id != command_id) return {};
  std::string text(committed->label);
  text += " committed session ";
  text += committed->target.session_id;
  text += ", but its history request exceeds the negotiated ";
  text += std::to_string(frame_limit);
  text += "-byte RPC frame limit. Reopen the session after reconnecting with a larger limit.";
  // The operation is dropped and the session marked settled, so new session requests may start
  // again.
  state.session_operation.reset();
  state.session_settled = true;
  return status_and_redraw(std::move(text));
}

}  // namespace nimb::tui::reducer
