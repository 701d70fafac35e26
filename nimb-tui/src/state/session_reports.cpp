// Session, tree and queue reports and the history page: each taken field by field from its record,
// in the order the reducers rely on, the first refusal ending the projection.
#include "state/session_reports.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/hydration_profile.hpp"
#include "state/event_projection.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/history.hpp"

namespace nimb::tui::event_projection {

namespace {

namespace events = protocol::events;
using protocol::Json;

// Entry and node counts are kept up to this value.
inline constexpr std::uint32_t kMaxEntryCount = 1000000000;
// Byte limits for names, a fork's selected prompt, timestamps, queue tokens and node roles.
inline constexpr std::uint64_t kNameBytes = 512;
inline constexpr std::uint64_t kSelectedPromptBytes = 67108864;
inline constexpr std::uint64_t kTimestampBytes = 128;
inline constexpr std::uint64_t kTokenBytes = 128;
inline constexpr std::uint64_t kRoleBytes = 32;

// Clamps wire counts to kMaxEntryCount: 1500000000 becomes 1000000000, while 42 stays 42.
std::uint32_t capped(std::uint64_t count) {
  return count > kMaxEntryCount ? kMaxEntryCount : static_cast<std::uint32_t>(count);
}

// The wire keys of one session reference, for its refusals; `name` empty when the report has none.
struct SessionKeys {
  // An empty name key means the report carries no name, so the reference gets none.
  std::string_view id;
  std::string_view path;
  std::string_view name;
};

// A session reference: the id and the path at most 4096 bytes each, the name cut.
SessionRef session_ref(FieldChecks& checks, std::string id, std::string path,
                       std::optional<std::string> name, SessionKeys keys) {
  // The id and the path are checked against kIdentifierBytes under their wire keys. Only the name
  // is cut rather than refused.
  SessionRef ref{checks.limited(std::move(id), keys.id, kIdentifierBytes),
                 checks.limited(std::move(path), keys.path, kIdentifierBytes), std::nullopt};
  // Tree and leaf-move reports pass an empty name key, so their references never carry a name,
  // even if one is given.
  if (!keys.name.empty()) ref.name = cut_text(name, kNameBytes);
  return ref;
}

// None when the report names neither the id nor the path; refused naming the id key when it names
// only one of them.
std::optional<SessionRef> optional_session_ref(FieldChecks& checks, std::optional<std::string> id,
                                               std::optional<std::string> path,
                                               std::optional<std::string> name, SessionKeys keys) {
  // Neither part present means no session, with no refusal.
  if (!id && !path) return std::nullopt;
  // Exactly one part present is refused under the id key. An id without a path gives a refusal and
  // no reference.
  checks.require(id && path, keys.id);
  if (!id || !path) return std::nullopt;
  return session_ref(checks, std::move(*id), std::move(*path), std::move(name), keys);
}

Projected sessions(events::RpcSessionsReported& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  // The row count is tested only after the command id has passed, so a bad id is reported first.
  // Too many rows end the projection before any row is read.
  if (checks.passed() && r.sessions.size() > kMaxSessionRows) {
    return std::unexpected(EventProjectionError::too_many_sessions());
  }
  std::vector<SessionSummary> rows;
  rows.reserve(r.sessions.size());
  for (auto& row : r.sessions) {
    SessionRef ref =
        session_ref(checks, owned_text(std::move(row.session_id)), std::move(row.session_path),
                    std::move(row.name), {"session_id", "session_path", "name"});
    // Each row's timestamp is cut to 128 bytes and its entry count is capped.
    rows.push_back(SessionSummary{
        std::move(ref.session_id), std::move(ref.session_path), std::move(ref.name),
        cut_text(owned_text(row.updated_at), kTimestampBytes), capped(row.entry_count)});
  }
  auto next_cursor = checks.limited(std::move(r.next_cursor), "next_cursor", kIdentifierBytes);
  auto previous_cursor =
      checks.limited(std::move(r.previous_cursor), "previous_cursor", kIdentifierBytes);
  // The selected session is optional. When present, it must carry both its id and its path.
  auto selected = optional_session_ref(
      checks, owned_text(std::move(r.selected_session_id)), std::move(r.selected_session_path),
      std::move(r.selected_session_name),
      {"selected_session_id", "selected_session_path", "selected_session_name"});
  return std::move(checks).result(
      ClientEvent::Sessions{std::move(command_id), std::move(rows), std::move(next_cursor),
                            std::move(previous_cursor), std::move(selected)});
}

// A selected session must name its id and path. Its name is cut, never refused.
Projected session_selected(events::RpcSessionSelected& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  SessionRef session =
      session_ref(checks, owned_text(std::move(r.session_id)), std::move(r.session_path),
                  std::move(r.session_name), {"session_id", "session_path", "session_name"});
  return std::move(checks).result(
      ClientEvent::SessionSelected{std::move(command_id), std::move(session)});
}

// The previous name is cut to the same 512 bytes as the new one, and the entry count is capped.
Projected session_name_changed(events::RpcSessionNameChanged& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  SessionRef session =
      session_ref(checks, owned_text(std::move(r.session_id)), std::move(r.session_path),
                  std::move(r.name), {"session_id", "session_path", "name"});
  return std::move(checks).result(ClientEvent::SessionNameChanged{
      std::move(command_id), std::move(session), cut_text(r.previous_name, kNameBytes),
      capped(r.entry_count)});
}

// A clone or a fork; only a fork's record has the selected entry and prompt.
template <class Record>
SessionCopy session_copy(Record& r, FieldChecks& checks) {
  SessionCopy copy;
  copy.source = session_ref(checks, owned_text(std::move(r.source_session_id)),
                            std::move(r.source_session_path), std::move(r.source_session_name),
                            {"source_session_id", "source_session_path", "source_session_name"});
  copy.session =
      session_ref(checks, owned_text(std::move(r.session_id)), std::move(r.session_path),
                  std::move(r.session_name), {"session_id", "session_path", "session_name"});
  // A copy must be a new session. A copy whose id equals its source's is refused under session_id.
  checks.require(copy.session.session_id != copy.source.session_id, "session_id");
  // Chosen at compile time: only a fork's record has these fields. A clone's copy keeps
  // selected_entry_id and selected_prompt at their defaults.
  if constexpr (requires { r.selected_prompt; }) {
    copy.selected_entry_id = checks.limited(owned_text(std::move(r.selected_entry_id)),
                                            "selected_entry_id", kIdentifierBytes);
    copy.selected_prompt =
        checks.limited(std::move(r.selected_prompt), "selected_prompt", kSelectedPromptBytes);
  }
  // Both leaves are kept, so the reducer can compare the source leaf with the leaf it shows.
  copy.source_active_leaf_id = checks.limited(owned_text(std::move(r.source_active_leaf_id)),
                                              "source_active_leaf_id", kIdentifierBytes);
  copy.active_leaf_id =
      checks.limited(owned_text(std::move(r.active_leaf_id)), "active_leaf_id", kIdentifierBytes);
  copy.entry_count = capped(r.entry_count);
  return copy;
}

// Shared by clone and fork. Kind picks the client event that wraps the copy.
template <class Kind, class Record>
Projected session_copy_report(Record& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  SessionCopy copy = session_copy(r, checks);
  return std::move(checks).result(Kind{std::move(command_id), std::move(copy)});
}

// An unknown kind gives no value, and the caller refuses it.
std::optional<SessionTreeNodeKind> node_kind(std::string_view kind) {
  if (kind == "message") return SessionTreeNodeKind::Message;
  if (kind == "event") return SessionTreeNodeKind::Event;
  if (kind == "compaction") return SessionTreeNodeKind::Compaction;
  return std::nullopt;
}

// An unknown role gives no value, and the caller refuses it.
std::optional<SessionTreeNodeRole> node_role(std::string_view role) {
  if (role == "system") return SessionTreeNodeRole::System;
  if (role == "user") return SessionTreeNodeRole::User;
  if (role == "assistant") return SessionTreeNodeRole::Assistant;
  if (role == "tool") return SessionTreeNodeRole::Tool;
  return std::nullopt;
}

SessionTreeNode session_tree_node(events::RpcSessionTreeNode& node, FieldChecks& checks,
                                  std::unordered_set<std::string>& seen) {
  SessionTreeNode out;
  out.entry_id = checks.limited(owned_text(std::move(node.entry_id)), "entry_id", kIdentifierBytes);
  // seen spans the whole page, so an entry id repeated within the page is refused under "nodes".
  checks.require(seen.insert(out.entry_id).second, "nodes");

  const auto kind = node_kind(protocol::wire::wire_text(node.kind));
  checks.require(kind.has_value(), "kind");
  // The Message fallback only lets projection continue after a refusal that has already been
  // recorded.
  out.kind = kind.value_or(SessionTreeNodeKind::Message);

  // The role is optional. When present, it must be one of the four known roles.
  if (auto role_text = checks.limited(owned_text(std::move(node.role)), "role", kRoleBytes)) {
    out.role = node_role(*role_text);
    checks.require(out.role.has_value(), "role");
  }
  // Only message nodes have a role. An event node with role "user" is refused, and so is a message
  // node with no role.
  checks.require((out.kind == SessionTreeNodeKind::Message) == out.role.has_value(), "role");

  // The preview is bounded to kNameBytes and kCutLines. The truncated flag is set when the backend
  // says so or when the bound dropped bytes or lines.
  BoundedText preview = tool_cards::bounded_text(node.preview, kNameBytes, kCutLines, false);
  out.preview = std::move(preview.text);
  out.operation_id = checks.limited(std::move(node.operation_id), "operation_id", kIdentifierBytes);
  out.parent_id =
      checks.limited(owned_text(std::move(node.parent_id)), "parent_id", kIdentifierBytes);
  out.created_at = cut_text(owned_text(node.created_at), kTimestampBytes);
  out.preview_truncated =
      node.preview_truncated || preview.omitted_bytes > 0 || preview.omitted_lines > 0;
  return out;
}

// The page rules: a truncated page ends at its cursor, a complete one has none, and a page without
// a session is empty.
bool tree_page_holds(const SessionTreePage& page) {
  // Example: a truncated page with nodes a, b, c, cursor "c" and total 10 holds. The same page
  // with cursor "b" does not. A complete page with a cursor also fails.
  const bool within_total = page.nodes.size() <= page.total_node_count;
  if (page.truncated) {
    if (!page.next_after_entry_id || page.nodes.empty() ||
        page.nodes.back().entry_id != *page.next_after_entry_id || !within_total) {
      return false;
    }
  } else if (page.next_after_entry_id || !within_total) {
    return false;
  }
  if (!page.session) {
    // A page with no session must be empty: no nodes, a total of 0, no leaf, and not truncated.
    return page.total_node_count == 0 && page.nodes.empty() && !page.active_leaf_id &&
           !page.truncated;
  }
  return true;
}

Projected tree_page(events::RpcSessionTreeReported& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  // The node count is checked before any node is projected, and only once the command id has
  // passed.
  if (checks.passed() && r.nodes.size() > kMaxTreeNodes) {
    return std::unexpected(EventProjectionError::too_many_tree_nodes());
  }
  SessionTreePage page;
  page.session =
      optional_session_ref(checks, owned_text(std::move(r.session_id)), std::move(r.session_path),
                           std::nullopt, {"session_id", "session_path", {}});
  page.active_leaf_id =
      checks.limited(owned_text(std::move(r.active_leaf_id)), "active_leaf_id", kIdentifierBytes);
  page.total_node_count = capped(r.total_node_count);
  page.truncated = r.truncated;
  page.next_after_entry_id = checks.limited(owned_text(std::move(r.next_after_entry_id)),
                                            "next_after_entry_id", kIdentifierBytes);
  page.nodes.reserve(r.nodes.size());
  std::unordered_set<std::string> seen;
  for (auto& node : r.nodes) page.nodes.push_back(session_tree_node(node, checks, seen));
  // The page rules are tested after every node has been projected, so node refusals come first.
  checks.require(tree_page_holds(page), "tree page");
  return std::move(checks).result(ClientEvent::SessionTree{std::move(command_id), std::move(page)});
}

// A move of the active leaf: the leaf before and the leaf after, each at most 4096 bytes, and the
// session it happened in, named by id and path.
struct LeafMove {
  // Either leaf may be absent.
  std::optional<std::string> previous;
  std::optional<std::string> leaf;
};

template <class Record>
LeafMove leaf_move(Record& r, FieldChecks& checks) {
  // Both leaves are limited to kIdentifierBytes, the previous leaf first.
  return {
      checks.limited(owned_text(std::move(r.previous_active_leaf_id)), "previous_active_leaf_id",
                     kIdentifierBytes),
      checks.limited(owned_text(std::move(r.active_leaf_id)), "active_leaf_id", kIdentifierBytes)};
}

template <class Record>
SessionRef moved_in(Record& r, FieldChecks& checks) {
  // The session is named by id and path only. The empty name key leaves the name unset.
  return session_ref(checks, owned_text(std::move(r.session_id)), std::move(r.session_path),
                     std::nullopt, {"session_id", "session_path", {}});
}

Projected tree_navigation(events::RpcSessionTreeNavigated& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  auto [previous, leaf] = leaf_move(r, checks);
  // changed must agree with the leaves. Previous "a", leaf "a" and changed true is refused, and so
  // is changed false when the leaves differ.
  checks.require(r.changed == (previous != leaf), "changed");
  SessionRef session = moved_in(r, checks);
  std::string selected = checks.limited(owned_text(std::move(r.selected_entry_id)),
                                        "selected_entry_id", kIdentifierBytes);
  auto editor_text = checks.limited(std::move(r.editor_text), "editor_text", kSelectedPromptBytes);
  return std::move(checks).result(ClientEvent::SessionTreeNavigated{
      std::move(command_id),
      TreeNavigation{std::move(session), std::move(selected), std::move(previous), std::move(leaf),
                     std::move(editor_text), r.changed, capped(r.entry_count)}});
}

Projected tree_unrevert(events::RpcSessionTreeUnreverted& r, std::string_view type) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  auto [previous, leaf] = leaf_move(r, checks);
  // An unrevert must move the leaf. Equal leaves, including two absent ones, are refused.
  checks.require(previous != leaf, "active_leaf_id");
  SessionRef session = moved_in(r, checks);
  std::string source = checks.limited(owned_text(std::move(r.source_transition_id)),
                                      "source_transition_id", kIdentifierBytes);
  return std::move(checks).result(ClientEvent::SessionTreeUnreverted{
      std::move(command_id),
      TreeUnrevert{std::move(session), std::move(source), std::move(previous), std::move(leaf),
                   capped(r.entry_count)}});
}

// The two lists hold at most 100 items together and 8388608 bytes.
void check_queue_lists(FieldChecks& checks, const std::vector<std::string>& steering,
                       const std::vector<std::string>& follow_up) {
  // The add saturates, so a sum of huge sizes cannot wrap around and pass the byte test.
  std::uint64_t bytes = 0;
  for (const auto* list : {&steering, &follow_up}) {
    for (const std::string& item : *list) bytes = tool_cards::saturating_add(bytes, item.size());
  }
  // The item count and the byte total are tested separately, and each one refuses on its own.
  if (steering.size() + follow_up.size() > kMaxQueueItems) {
    checks.refuse(EventProjectionError::queue_too_many_items(checks.type()));
  }
  if (bytes > kMaxQueueBytes) {
    checks.refuse(EventProjectionError::queue_too_many_bytes(checks.type()));
  }
}

QueueMode queue_mode(FieldChecks& checks, std::string_view mode, std::string_view key) {
  // Any mode other than the two names is refused. OneAtATime is then only a fallback.
  checks.require(mode == "one_at_a_time" || mode == "all", key);
  return mode == "all" ? QueueMode::All : QueueMode::OneAtATime;
}

std::optional<QueueKind> queue_kind(std::string_view kind) {
  if (kind == "steering") return QueueKind::Steering;
  if (kind == "follow_up") return QueueKind::FollowUp;
  return std::nullopt;
}

Projected queue_updated(events::QueueUpdated& r, std::string_view type) {
  FieldChecks checks(type);
  // The lists are checked before any other field of the update.
  check_queue_lists(checks, r.steering, r.follow_up);
  ClientEvent::QueueUpdated out;
  out.steering = std::move(r.steering);
  out.follow_up = std::move(r.follow_up);
  out.steering_mode =
      queue_mode(checks, protocol::wire::wire_text(r.steering_mode), "steering_mode");
  out.follow_up_mode =
      queue_mode(checks, protocol::wire::wire_text(r.follow_up_mode), "follow_up_mode");
  out.token = checks.limited(owned_text(std::move(r.token)), "token", kTokenBytes);
  out.command_id = report_command_id(r, checks);
  return std::move(checks).result(std::move(out));
}

// A pop names one kind and removes at most one item of it; a clear of one kind reports nothing
// of the other.
bool removal_holds(QueueOperation operation, std::optional<QueueKind> kind,
                   const std::vector<std::string>& steering,
                   const std::vector<std::string>& follow_up) {
  // other is the list the named kind does not cover. With no kind named, it is steering.
  const auto& other = kind == QueueKind::Steering ? follow_up : steering;
  if (operation == QueueOperation::Pop) {
    // A pop of steering reporting ["x"] and no follow-up items holds. Two items, or an item of the
    // other kind, are refused.
    return kind.has_value() && other.empty() && steering.size() + follow_up.size() <= 1;
  }
  // A clear with no kind may report both lists.
  return !kind.has_value() || other.empty();
}

Projected queue_items_removed(events::QueueItemsRemoved& r, std::string_view type) {
  FieldChecks checks(type);
  check_queue_lists(checks, r.steering, r.follow_up);
  const std::string_view operation_text = protocol::wire::wire_text(r.operation);
  checks.require(operation_text == "pop" || operation_text == "clear", "operation");
  const QueueOperation operation =
      operation_text == "pop" ? QueueOperation::Pop : QueueOperation::Clear;
  std::optional<QueueKind> kind;
  if (r.kind) {
    kind = queue_kind(protocol::wire::wire_text(*r.kind));
    checks.require(kind.has_value(), "kind");
  }
  checks.require(removal_holds(operation, kind, r.steering, r.follow_up), "queue removal");
  std::string command_id = report_command_id(r, checks);
  return std::move(checks).result(ClientEvent::QueueItemsRemoved{
      std::move(command_id), std::move(r.steering), std::move(r.follow_up), kind, operation});
}

// The text shown is the one the user wrote: a skill's invocation keeps it beside the content.
Projected queue_message_injected(events::QueueMessageInjected& r, std::string_view type) {
  FieldChecks checks(type);
  // The content is checked even when a skill invocation's original text is what gets shown. The
  // shown text is then checked on its own.
  if (r.content.size() > kMaxQueueBytes) {
    checks.refuse(EventProjectionError::queue_too_many_bytes(type));
  }
  std::string shown =
      r.skill_invocation ? std::move(r.skill_invocation->original_content) : std::move(r.content);
  if (shown.size() > kMaxQueueBytes) {
    checks.refuse(EventProjectionError::queue_too_many_bytes(type));
  }
  const auto kind = queue_kind(protocol::wire::wire_text(r.kind));
  checks.require(kind.has_value(), "kind");
  // Steering is only a fallback for a kind that was already refused.
  return std::move(checks).result(
      ClientEvent::QueueMessageInjected{std::move(shown), kind.value_or(QueueKind::Steering)});
}

// A history page, projected into settled transcript entries here, off the main loop. A page the
// history projection refuses is no failure of the event: it arrives as MessagesFailed.
Projected messages_page(events::RpcMessagesReported& r, std::string_view type,
                        hydration_profile::StageTimer timer) {
  FieldChecks checks(type);
  std::string command_id = report_command_id(r, checks);
  auto session = optional_session_ref(checks, std::move(r.session_id), std::move(r.session_path),
                                      std::nullopt, {"session_id", "session_path", {}});
  // Returns before the costly page projection when the command id or the session was refused.
  if (!checks.passed()) return std::unexpected(std::move(checks).refusal());

  // The history projection and the views after it read the messages as values.
  Json written = protocol::wire::write_value(r.messages);
  auto& messages = written.get_ref<Json::array_t&>();
  const std::uint64_t count = messages.size();

  std::optional<std::expected<ProjectedHistory, HistoryPageError>> projected;
  // Each stage runs under the timer with the message count as its size.
  timer.run("zarn.page_projection", [&] {
    projected = history::project_messages(messages);
    return std::optional(count);
  });
  // A refused projection still projects the event: it becomes MessagesFailed, with the error cut
  // to kErrorTextBytes.
  if (!*projected) {
    return ClientEvent::MessagesFailed{std::move(command_id),
                                       cut_text(projected->error().fmt(), kErrorTextBytes)};
  }

  std::shared_ptr<const std::vector<Json>> shared;
  timer.run("zarn.page_clone", [&] {
    shared = std::make_shared<const std::vector<Json>>(std::move(messages));
    return std::optional(count);
  });

  MessagesPage page;
  page.active_leaf_id =
      checks.limited(std::move(r.active_leaf_id), "active_leaf_id", kIdentifierBytes);
  page.next_before_entry_id =
      checks.limited(std::move(r.next_before_entry_id), "next_before_entry_id", kIdentifierBytes);
  page.next_after_entry_id =
      checks.limited(std::move(r.next_after_entry_id), "next_after_entry_id", kIdentifierBytes);
  // r.messages was not moved, so its first entry id is still there for looking up an exact tool
  // result in the shared values.
  if (!r.messages.empty()) {
    auto exact = history::exact_tool_result(*shared, r.messages.front().entry_id);
    if (exact) page.exact_result = std::move(*exact);
  }
  // The entry ids and the transcript are moved out of the successful projection.
  page.entry_ids = std::move((*projected)->entry_ids);
  page.session = std::move(session);
  page.transcript = std::move((*projected)->transcript);
  page.messages = std::move(shared);
  page.truncated = r.truncated;
  return std::move(checks).result(ClientEvent::Messages{std::move(command_id), std::move(page)});
}

// Plain functions bind the template to each record type, so project_record can take them as
// arguments.
Projected session_cloned(events::RpcSessionCloned& r, std::string_view type) {
  return session_copy_report<ClientEvent::SessionCloned>(r, type);
}

Projected session_forked(events::RpcSessionForked& r, std::string_view type) {
  return session_copy_report<ClientEvent::SessionForked>(r, type);
}

// Maps each wire event type to the projector for its record type.
constexpr TypeProjection kReports[] = {
    {"rpc.sessions", project_record<events::RpcSessionsReported, sessions>},
    {"rpc.session.selected", project_record<events::RpcSessionSelected, session_selected>},
    {"rpc.session.name_changed",
     project_record<events::RpcSessionNameChanged, session_name_changed>},
    {"rpc.session.cloned", project_record<events::RpcSessionCloned, session_cloned>},
    {"rpc.session.forked", project_record<events::RpcSessionForked, session_forked>},
    {"rpc.session.tree", project_record<events::RpcSessionTreeReported, tree_page>},
    {"rpc.session.tree.navigated",
     project_record<events::RpcSessionTreeNavigated, tree_navigation>},
    {"rpc.session.tree.unreverted",
     project_record<events::RpcSessionTreeUnreverted, tree_unrevert>},
    {"queue.updated", project_record<events::QueueUpdated, queue_updated>},
    {"queue.items.removed", project_record<events::QueueItemsRemoved, queue_items_removed>},
    {"queue.message.injected",
     project_record<events::QueueMessageInjected, queue_message_injected>},
    {"rpc.messages", project_record<events::RpcMessagesReported, messages_page>},
};

}  // namespace

// Looks up type in kReports.
Projector session_report_projector(std::string_view type) { return find_projector(kReports, type); }

}  // namespace nimb::tui::event_projection
