// The session operation in flight meets the events that answer it.
#include "state/session_replies.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "nimb/protocol/command_builders.hpp"
#include "state/command_ids.hpp"
#include "state/context.hpp"
#include "state/effect_lists.hpp"
#include "state/queue.hpp"
#include "state/session_switch.hpp"
#include "state/status_text.hpp"

namespace nimb::tui::reducer {
namespace {

// Each label begins a failure text, as in "session fork failed: ..." from fail_session_operation.
// The label also names the operation whose reply broke the rules.
constexpr std::string_view kStartupHistoryLabel = "startup history";
constexpr std::string_view kSessionSelectionLabel = "session selection";
constexpr std::string_view kSessionNamingLabel = "session naming";
constexpr std::string_view kSessionCloneLabel = "session clone";
constexpr std::string_view kSessionForkLabel = "session fork";
constexpr std::string_view kSessionTreeLabel = "session tree";
constexpr std::string_view kTreeNavigationLabel = "session tree navigation";
constexpr std::string_view kTreeUnrevertLabel = "session tree unrevert";
constexpr std::string_view kNewSessionLabel = "new session";

// How a committed switch names itself in its texts.
constexpr std::string_view kSelectionSwitch = "Session selection";
constexpr std::string_view kCloneSwitch = "Session clone";
constexpr std::string_view kForkSwitch = "Session fork";
constexpr std::string_view kNavigationSwitch = "Session tree navigation";
constexpr std::string_view kUnrevertSwitch = "Session tree unrevert";

// Both history kinds match their finishes against this command type, for the first page and for
// every older page that gather_page asks for.
constexpr std::string_view kGetMessages = "get_messages";

// Turns a reducer result into a sub-reply. A value is taken as effects. A refusal passes on only
// its payload text and loses its kind.
SubReply from_result(std::expected<Effects, ReducerError> result) {
  if (!result) return SubReply::refused(std::move(result.error().payload));
  return SubReply::taken(std::move(*result));
}

// The redraw is appended after all other effects, so it always runs last.
Effects with_redraw(Effects effects) {
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

// The switch target of a tree move: the reply's session under the name the client knows.
SessionRef under_known_name(const AppState& state, const SessionRef& reply) {
  // The id and path come from the reply, the name from the session the client shows. Reply session
  // X with "notes" shown gives X named "notes". With nothing shown there is no name.
  return SessionRef{reply.session_id, reply.session_path,
                    state.session ? state.session->name : std::nullopt};
}

// False when no session is shown, so no reply can match an empty state.
bool same_optional_session(const std::optional<SessionRef>& session, const SessionRef& reply) {
  return session && same_session(*session, reply);
}

// Visited with the operation moved out of state. Each handler puts it back through put_back or
// decline, or leaves the slot empty, which ends the operation.
struct ReplyHandler {
  AppState& state;
  std::uint64_t& counter;
  const ClientEvent& event;
  hydration_profile::StageTimer timer;

  template <class Kind>
  SubReply put_back(Kind& kind, Effects effects = {}) const {
    // Puts the operation back and takes the event, with any effects that must run now. This is
    // used while half of the answer is still missing.
    state.session_operation = SessionOperation{std::move(kind)};
    return SubReply::taken(std::move(effects));
  }

  template <class Kind>
  SubReply decline(Kind& kind) const {
    // Puts the operation back unchanged and tells the caller the event answers something else.
    state.session_operation = SessionOperation{std::move(kind)};
    return SubReply::not_mine();
  }

  SubReply fail(std::string_view label, std::string_view text) const {
    // Ends the operation: it is not put back, and the effects carry the failure status and a
    // redraw.
    return SubReply::taken(fail_session_operation(state, label, std::string(text)));
  }

  // The step after a reply or a finish was recorded: wait for the other half, fail, or complete.
  template <class Kind, class Complete>
  SubReply settle(Kind& kind, bool replied, std::string_view label, Complete complete) const {
    // Waits while no finish has come, or while the finish succeeded but the typed reply has not
    // come yet. A failed finish ends the operation even with no reply. complete runs only with
    // both halves in and a successful finish.
    if (!kind.outcome || (kind.outcome->ok && !replied)) return put_back(kind);
    if (!kind.outcome->ok) {
      return SubReply::taken(fail_session_operation(state, label, kind.outcome->error));
    }
    return complete(kind);
  }

  // Whether the event is the finish of `kind`'s command, recording it.
  template <class Kind>
  bool finished(Kind& kind, std::string_view command_type) const {
    // Records the first matching finish in kind.outcome. A repeated finish is still taken but
    // leaves the outcome unchanged.
    return match_command_finished(event, kind.command_id, command_type, kind.outcome);
  }

  SubReply operator()(SessionOperation::StartupHistory& op) const;
  SubReply operator()(SessionOperation::CommittedSession& op) const;

  SubReply operator()(SessionOperation::SessionList& op) const {
    // A catalog page. Rows are stored from the first Sessions reply carrying the command's id. A
    // repeat is taken and dropped.
    if (const auto* reply = event.get_if<ClientEvent::Sessions>()) {
      if (reply->command_id != op.command_id) return decline(op);
      if (!op.sessions) {
        op.next_cursor = reply->next_cursor;
        op.previous_cursor = reply->previous_cursor;
        op.sessions = reply->sessions;
        if (reply->selected) op.selected_session_id = reply->selected->session_id;
      }
    } else if (!finished(op, "get_sessions")) {
      return decline(op);
    }
    // The same wait as settle. This kind finishes inline because a failed finish becomes a page
    // effect with a default text rather than a status line.
    if (!op.outcome || (op.outcome->ok && !op.sessions)) return put_back(op);
    // Set before the outcome is tested, so a failed catalog also marks the session settled.
    state.session_settled = true;
    if (!op.outcome->ok) {
      return SubReply::taken(with_redraw(effects_of(Effect::SessionPageFailed{
          op.command_id, op.outcome->error.value_or(std::string(kSessionCatalogFailedText))})));
    }
    // The reply's selection comes first. Without one, the session shown is marked. With neither,
    // nothing is selected.
    std::optional<std::string> selected = std::move(op.selected_session_id);
    if (!selected && state.session) selected = state.session->session_id;
    return SubReply::taken(with_redraw(effects_of(
        Effect::SessionPage{op.command_id, std::move(*op.sessions), std::move(op.next_cursor),
                            std::move(op.previous_cursor), std::move(selected)})));
  }

  SubReply operator()(SessionOperation::Select& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionSelected>()) {
      if (reply->command_id != op.command_id) return decline(op);
      // A reply that names another session ends the operation at once, without waiting for the
      // finish. Each handler below refuses a mismatched reply the same way.
      if (reply->session.session_id != op.session_id) {
        return fail(kSessionSelectionLabel, kAnotherSessionText);
      }
      // Only the first reply is kept. A repeat with the same command id is taken and ignored.
      if (!op.reply) op.reply = reply->session;
    } else if (!finished(op, "select_session")) {
      return decline(op);
    }
    // With both halves in, the selected session is handed to request_startup_history with no
    // prompt to restore. A refusal of that request becomes a refused sub-reply.
    return settle(op, op.reply.has_value(), kSessionSelectionLabel, [&](auto& done) {
      return from_result(request_startup_history(state, std::move(*done.reply), std::nullopt,
                                                 kSelectionSwitch, counter));
    });
  }

  SubReply operator()(SessionOperation::Rename& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionNameChanged>()) {
      if (reply->command_id != op.command_id) return decline(op);
      // A rename must answer for the session shown. With no session shown, every reply fails.
      if (!same_optional_session(state.session, reply->session)) {
        return fail(kSessionNamingLabel, kAnotherSessionText);
      }
      if (!op.reply) {
        op.reply = SessionRenameReply{reply->session, reply->previous_name, reply->entry_count};
      }
    } else if (!finished(op, "set_session_name")) {
      return decline(op);
    }
    return settle(op, op.reply.has_value(), kSessionNamingLabel, [&](auto& done) {
      const SessionRef& renamed = done.reply->session;
      // The new name goes on the shown session, and on the history's session only when that one
      // has the same id and path.
      if (state.session) state.session->name = renamed.name;
      if (matching_session(state.history.session, renamed)) {
        state.history.session->name = renamed.name;
      }
      state.session_settled = true;
      return SubReply::taken(with_redraw({}));
    });
  }

  // The reply of a clone or a fork names the session shown as its source, at the leaf shown.
  bool copies_shown_session(const SessionCopy& copy) const {
    // The source's leaf must also equal the leaf the history shows. A copy made from another point
    // of the tree fails.
    return same_optional_session(state.session, copy.source) &&
           copy.source_active_leaf_id == state.history.active_leaf_id;
  }

  SubReply operator()(SessionOperation::Clone& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionCloned>()) {
      if (reply->command_id != op.command_id) return decline(op);
      if (!copies_shown_session(reply->copy)) return fail(kSessionCloneLabel, kAnotherSourceText);
      if (!op.reply) op.reply = reply->copy;
    } else if (!finished(op, "clone_session")) {
      return decline(op);
    }
    return settle(op, op.reply.has_value(), kSessionCloneLabel, [&](auto& done) {
      // A clone switches to the new session with nothing to restore in the prompt.
      return from_result(request_startup_history(state, std::move(done.reply->session),
                                                 std::nullopt, kCloneSwitch, counter));
    });
  }

  SubReply operator()(SessionOperation::Fork& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionForked>()) {
      if (reply->command_id != op.command_id) return decline(op);
      // A fork must also answer for the entry that was asked, op.entry_id.
      if (!copies_shown_session(reply->copy) || reply->copy.selected_entry_id != op.entry_id) {
        return fail(kSessionForkLabel, kAnotherForkText);
      }
      if (!op.reply) op.reply = reply->copy;
    } else if (!finished(op, "fork_session")) {
      return decline(op);
    }
    return settle(op, op.reply.has_value(), kSessionForkLabel, [&](auto& done) {
      // A fork hands over the prompt text of the selected entry, so the switch can restore it.
      return from_result(request_startup_history(state, std::move(done.reply->session),
                                                 std::move(done.reply->selected_prompt),
                                                 kForkSwitch, counter));
    });
  }

  SubReply operator()(SessionOperation::TreePage& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionTree>()) {
      if (reply->command_id != op.command_id) return decline(op);
      const SessionTreePage& page = reply->page;
      // The page must name the shown session at the shown leaf. A continuation, asked with a
      // cursor, must also move past that cursor. A page with no session always fails.
      const bool accepted = page.session && same_optional_session(state.session, *page.session) &&
                            page.active_leaf_id == state.history.active_leaf_id &&
                            !(op.cursor && tree_page_repeats_cursor(page, *op.cursor));
      if (!accepted) return fail(kSessionTreeLabel, kStaleTreePageText);
      if (!op.reply) op.reply = page;
    } else if (!finished(op, "get_session_tree")) {
      return decline(op);
    }
    return settle(op, op.reply.has_value(), kSessionTreeLabel, [&](auto& done) {
      state.session_settled = true;
      Effects effects;
      effects.emplace_back(
          Effect::SessionTreePage{std::move(*done.reply), done.cursor.has_value()});
      return SubReply::taken(with_redraw(std::move(effects)));
    });
  }

  SubReply operator()(SessionOperation::Navigate& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionTreeNavigated>()) {
      if (reply->command_id != op.command_id) return decline(op);
      const TreeNavigation& moved = reply->navigation;
      // The reply must be for the entry asked, in the shown session, and must start from the leaf
      // the history shows.
      if (moved.selected_entry_id != op.entry_id ||
          !same_optional_session(state.session, moved.session) ||
          moved.previous_active_leaf_id != state.history.active_leaf_id) {
        return fail(kTreeNavigationLabel, kAnotherNavigationText);
      }
      if (!op.reply) op.reply = moved;
    } else if (!finished(op, "navigate_session_tree")) {
      return decline(op);
    }
    return settle(op, op.reply.has_value(), kTreeNavigationLabel, [&](auto& done) {
      TreeNavigation& moved = *done.reply;
      // An unchanged navigation reloads no history. It settles the session and restores only the
      // editor text, if any came back.
      if (!moved.changed) {
        state.session_settled = true;
        Effects effects;
        if (moved.editor_text) {
          effects.emplace_back(Effect::RestoreSessionPrompt{std::move(*moved.editor_text)});
        }
        return SubReply::taken(with_redraw(std::move(effects)));
      }
      // A real move reloads the session's history under the name the client knows, and passes the
      // editor text on to be restored.
      return from_result(request_startup_history(state, under_known_name(state, moved.session),
                                                 std::move(moved.editor_text), kNavigationSwitch,
                                                 counter));
    });
  }

  SubReply operator()(SessionOperation::Unrevert& op) const {
    if (const auto* reply = event.get_if<ClientEvent::SessionTreeUnreverted>()) {
      if (reply->command_id != op.command_id) return decline(op);
      const TreeUnrevert& unrevert = reply->unrevert;
      // Like navigation, the unrevert must be in the shown session and must start from the leaf
      // the history shows.
      if (!same_optional_session(state.session, unrevert.session) ||
          unrevert.previous_active_leaf_id != state.history.active_leaf_id) {
        return fail(kTreeUnrevertLabel, kAnotherUnrevertText);
      }
      if (!op.reply) op.reply = unrevert;
    } else if (!finished(op, "unrevert_session_tree")) {
      return decline(op);
    }
    return settle(op, op.reply.has_value(), kTreeUnrevertLabel, [&](auto& done) {
      return from_result(request_startup_history(state,
                                                 under_known_name(state, done.reply->session),
                                                 std::nullopt, kUnrevertSwitch, counter));
    });
  }

  // There is no typed reply: the finish alone decides.
  SubReply operator()(SessionOperation::NewSession& op) const {
    // The outcome is local, so this kind never waits. Its one half is the finish, and any other
    // event is declined.
    std::optional<CommandOutcome> outcome;
    if (!match_command_finished(event, op.command_id, "new_session", outcome)) return decline(op);
    if (!outcome->ok)
      return SubReply::taken(fail_session_operation(state, kNewSessionLabel, outcome->error));
    // Everything that belonged to the old session is cleared before the new one is used. The new
    // session's name and history arrive only through later events.
    context::invalidate_stats(state);
    state.last_prompt_error.reset();
    state.transcript = Transcript::new_shared();
    state.session.reset();
    state.history_session_id.reset();
    state.history = HistoryPager{};
    state.reset_queue();
    state.history_request.reset();
    state.session_settled = true;
    Effects effects;
    effects.emplace_back(Effect::ResetTranscriptViews{});
    // Asks for the new queue state. The effects run in this order: reset views, the queue request,
    // then the redraw. A refusal drops them all.
    auto queued = request_queue_state(state, counter);
    if (!queued) return SubReply::refused(std::move(queued.error().payload));
    append_effects(effects, std::move(*queued));
    return SubReply::taken(with_redraw(std::move(effects)));
  }

  // The page loop both history kinds share: `fail` ends the operation with a text, `install`
  // applies the finished history.
  template <class Kind, class Fail, class Install>
  SubReply gather_page(Kind& op, const std::optional<std::string>& session_id, Fail fail_with,
                       Install install) const {
    // The same wait as settle, with the page in place of a typed reply.
    if (!op.outcome || (op.outcome->ok && !op.page)) return put_back(op);
    if (!op.outcome->ok) {
      return fail_with(op.outcome->error.value_or(std::string(kBackendReportedFailure)));
    }
    // Merges the new page with the older pages gathered so far, held in op.backfill. A merge
    // refusal ends the operation with its text.
    auto merged = merge_history_page(std::move(op.backfill), std::move(*op.page), timer);
    if (!merged) return fail_with(std::move(merged.error()));
    // An older cursor means more history remains. The next page is requested, and the operation
    // waits again.
    if (const auto& older = merged->page.next_before_entry_id) {
      // A fresh id replaces op.command_id, so only the answers to the new request match. Late
      // events for the old id are declined.
      std::string id = next_command_id(counter, CommandKind::GetMessages);
      // A committed switch names its target. A startup load passes no session id and falls back to
      // the merged page's session, or to none.
      const std::optional<std::string> for_session =
          session_id             ? session_id
          : merged->page.session ? std::optional(merged->page.session->session_id)
                                 : std::nullopt;
      auto command = protocol::get_messages_backfill_command(id, for_session, *older);
      // A refusal from the command builder ends the run through its display text.
      if (!command) return SubReply::refused(command.error().display());
      op.command_id = std::move(id);
      // Clears the page and the outcome so the next page and its finish are awaited as a new pair.
      op.page.reset();
      op.backfill = std::move(*merged);
      op.outcome.reset();
      // A committed switch's older pages are answered over the frame limit as its first page is.
      if constexpr (std::is_same_v<Kind, SessionOperation::CommittedSession>) {
        return put_back(op, with_redraw(effects_of(Effect::SendCommittedSessionHistory{
                                op.target.session_id, std::move(*command)})));
      } else {
        return put_back(op, with_redraw(effects_of(Effect::Send{std::move(*command)})));
      }
    }
    // No older cursor is left, so the whole merged history is installed.
    return install(std::move(merged->page));
  }
};

SubReply ReplyHandler::operator()(SessionOperation::StartupHistory& op) const {
  // Tested before Messages: a page that the projection refused, sent for this command, ends the
  // operation. A MessagesFailed for another id is declined below, since it is neither Messages nor
  // a finish.
  if (const auto* failed = event.get_if<ClientEvent::MessagesFailed>();
      failed != nullptr && failed->command_id == op.command_id) {
    return fail(kStartupHistoryLabel, failed->error);
  }
  if (const auto* reply = event.get_if<ClientEvent::Messages>()) {
    if (reply->command_id != op.command_id) return decline(op);
    // One page is kept per request. A repeated reply is ignored.
    if (!op.page) op.page = reply->page;
  } else if (!finished(op, kGetMessages)) {
    return decline(op);
  }
  const auto fail_with = [&](std::string_view text) { return fail(kStartupHistoryLabel, text); };
  return gather_page(op, std::nullopt, fail_with, [&](MessagesPage page) {
    // The session the backend had open becomes the client's only now.
    state.session = page.session;
    state.history_session_id =
        page.session ? std::optional(page.session->session_id) : std::nullopt;
    // The queue and the last prompt error belong to the previous session, so both are cleared
    // before the history goes in.
    state.reset_queue();
    state.last_prompt_error.reset();
    install_history(state, std::move(page), timer);
    context::invalidate_stats(state);
    state.session_settled = true;
    Effects effects;
    effects.emplace_back(Effect::ResetTranscriptViews{});
    // Asks for the queue state of the newly installed session. A refusal drops the effects built
    // so far.
    auto queued = request_queue_state(state, counter);
    if (!queued) return SubReply::refused(std::move(queued.error().payload));
    append_effects(effects, std::move(*queued));
    return SubReply::taken(with_redraw(std::move(effects)));
  });
}

SubReply ReplyHandler::operator()(SessionOperation::CommittedSession& op) const {
  const auto fail_with = [&](std::string_view text) {
    // A committed switch fails through fail_session_history, with its target's id and its own
    // label, rather than through fail_session_operation.
    return SubReply::taken(fail_session_history(state, op.target.session_id, op.label, text));
  };
  if (const auto* failed = event.get_if<ClientEvent::MessagesFailed>();
      failed != nullptr && failed->command_id == op.command_id) {
    return fail_with(failed->error);
  }
  if (const auto* reply = event.get_if<ClientEvent::Messages>()) {
    if (reply->command_id != op.command_id) return decline(op);
    if (!op.page) {
      const auto& session = reply->page.session;
      // The first page of each request must be for the target session. A page with no session
      // fails as well.
      if (!session || !same_session(*session, op.target)) return fail_with(kAnotherSessionText);
      op.page = reply->page;
    }
  } else if (!finished(op, kGetMessages)) {
    return decline(op);
  }
  return gather_page(op, op.target.session_id, fail_with, [&](MessagesPage page) {
    // The target's name, as the client knows it, replaces the name the backend sent.
    if (page.session && same_session(*page.session, op.target)) {
      page.session->name = op.target.name;
    }
    install_history(state, std::move(page), timer);
    state.session_settled = true;
    Effects effects;
    effects.emplace_back(Effect::ResetTranscriptViews{});
    // The text is copied, so it remains on the operation.
    if (op.restore_text) effects.emplace_back(Effect::RestoreSessionPrompt{*op.restore_text});
    return SubReply::taken(with_redraw(std::move(effects)));
  });
}

}  // namespace

SubReply apply_session_reply(AppState& state, const ClientEvent& event, std::uint64_t& counter,
                             hydration_profile::StageTimer timer) {
  // With no operation in flight, every event is declined.
  if (!state.session_operation) return SubReply::not_mine();
  // Moved out and the slot cleared before visiting, so a handler that neither puts back nor
  // declines leaves no operation behind.
  SessionOperation operation = std::move(*state.session_operation);
  state.session_operation.reset();
  return std::visit(ReplyHandler{state, counter, event, timer}, operation.value);
}

bool match_command_finished(const ClientEvent& event, std::string_view command_id,
                            std::string_view command_type, std::optional<CommandOutcome>& outcome) {
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  // The id and the command type must both match. A finish with the right id but another type is
  // not this command's finish.
  if (finished == nullptr || finished->command_id != command_id ||
      finished->command_type != command_type) {
    return false;
  }
  // The first finish wins. Its error, when present, goes through status_text. ok is copied as it
  // stands.
  if (!outcome) {
    outcome = CommandOutcome{
        finished->error ? std::optional(status_text(*finished->error)) : std::nullopt,
        finished->ok};
  }
  return true;
}

bool same_session(const SessionRef& a, const SessionRef& b) noexcept {
  // A session renamed on the backend still counts as the same session.
  return a.session_id == b.session_id && a.session_path == b.session_path;
}

std::optional<SessionRef> matching_session(const std::optional<SessionRef>& a,
                                           const SessionRef& b) {
  if (a && same_session(*a, b)) return a;
  return std::nullopt;
}

bool tree_page_repeats_cursor(const SessionTreePage& page, std::string_view cursor) noexcept {
  // With cursor "e5", a page is refused when any of its nodes is "e5" or when its next cursor is
  // still "e5", because it has not moved past the cursor.
  for (const SessionTreeNode& node : page.nodes) {
    if (node.entry_id == cursor) return true;
  }
  return page.next_after_entry_id && *page.next_after_entry_id == cursor;
}

Effects fail_session_operation(AppState& state, std::string_view label,
                               const std::optional<std::string>& error) {
  // A failure settles the session too, so that the waiting for the operation ends.
  state.session_settled = true;
  return status_and_redraw(failure_text(label, error));
}

}  // namespace nimb::tui::reducer
