// Session, tree and queue reports: each read field by field, in the order the reducers rely on, the
// first refusal ending the projection.
#include "state/session_reports.hpp"

#include <unordered_set>
#include <utility>

#include "runtime/hydration_profile.hpp"
#include "state/event_projection.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/history.hpp"

namespace nimb::tui::event_projection {

namespace {

inline constexpr std::uint64_t kSelectedPromptBytes = 67108864;
inline constexpr std::uint64_t kTimestampBytes = 128;
inline constexpr std::uint64_t kTokenBytes = 128;
inline constexpr std::uint64_t kRoleBytes = 32;

EventProjectionError invalid(std::string_view type, std::string_view field) {
  return EventProjectionError::invalid_field(type, field);
}

std::uint32_t capped(std::uint64_t count) {
  return count > kMaxEntryCount ? kMaxEntryCount : static_cast<std::uint32_t>(count);
}

// A string cut to `limit` bytes, refused naming `field` when it is not a string.
FieldResult<std::string> cut_string(const Json& object, std::string_view type,
                                    std::string_view field, std::uint64_t limit) {
  return bounded_string(object, type, field, limit);
}

FieldResult<SessionSummary> session_summary(const Json& item, std::string_view type) {
  NIMB_READ(session_id, required_string(item, type, "session_id", kIdentifierBytes));
  NIMB_READ(session_path, required_string(item, type, "session_path", kIdentifierBytes));
  NIMB_READ(name, optional_string(item, type, "name", kNameBytes));
  NIMB_READ(updated_at, cut_string(item, type, "updated_at", kTimestampBytes));
  NIMB_READ(count, entry_count(item, type));
  return SessionSummary{std::move(session_id), std::move(session_path), std::move(name),
                        std::move(updated_at), count};
}

Projected sessions(const Json& value, std::string_view type) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(items, required_array(value, type, "sessions"));
  if (items->size() > kMaxSessionRows) {
    return std::unexpected(EventProjectionError::too_many_sessions());
  }
  std::vector<SessionSummary> rows;
  rows.reserve(items->size());
  for (const Json& item : *items) {
    NIMB_READ(row, session_summary(item, type));
    rows.push_back(std::move(row));
  }
  NIMB_READ(next_cursor, optional_limited_string(value, type, "next_cursor", kIdentifierBytes));
  NIMB_READ(previous_cursor,
            optional_limited_string(value, type, "previous_cursor", kIdentifierBytes));
  NIMB_READ(selected, optional_session_ref(value, type,
                                           {"selected_session_id", "selected_session_path",
                                            "selected_session_name"}));
  return ClientEvent::Sessions{std::move(command_id), std::move(rows), std::move(next_cursor),
                               std::move(previous_cursor), std::move(selected)};
}

Projected session_selected(const Json& value, std::string_view type) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(session, session_ref(value, type, {"session_id", "session_path", "session_name"}));
  return ClientEvent::SessionSelected{std::move(command_id), std::move(session)};
}

Projected session_name_changed(const Json& value, std::string_view type) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(session, session_ref(value, type, {"session_id", "session_path", "name"}));
  NIMB_READ(previous_name, optional_string(value, type, "previous_name", kNameBytes));
  NIMB_READ(count, entry_count(value, type));
  return ClientEvent::SessionNameChanged{std::move(command_id), std::move(session),
                                         std::move(previous_name), count};
}

struct CopyReport {
  std::string command_id;
  SessionCopy copy;
};

FieldResult<CopyReport> session_copy(const Json& value, std::string_view type, bool fork) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(source,
            session_ref(value, type,
                        {"source_session_id", "source_session_path", "source_session_name"}));
  NIMB_READ(session, session_ref(value, type, {"session_id", "session_path", "session_name"}));
  if (session.session_id == source.session_id) {
    return std::unexpected(invalid(type, "session_id"));
  }
  CopyReport report{std::move(command_id), {}};
  if (fork) {
    NIMB_READ(entry, required_string(value, type, "selected_entry_id", kIdentifierBytes));
    NIMB_READ(prompt, required_string(value, type, "selected_prompt", kSelectedPromptBytes));
    report.copy.selected_entry_id = std::move(entry);
    report.copy.selected_prompt = std::move(prompt);
  }
  NIMB_READ(source_leaf,
            optional_limited_string(value, type, "source_active_leaf_id", kIdentifierBytes));
  NIMB_READ(leaf, optional_limited_string(value, type, "active_leaf_id", kIdentifierBytes));
  NIMB_READ(count, entry_count(value, type));
  report.copy.source = std::move(source);
  report.copy.session = std::move(session);
  report.copy.source_active_leaf_id = std::move(source_leaf);
  report.copy.active_leaf_id = std::move(leaf);
  report.copy.entry_count = count;
  return report;
}

FieldResult<SessionTreeNodeRole> node_role(std::string_view role, std::string_view type) {
  if (role == "system") return SessionTreeNodeRole::System;
  if (role == "user") return SessionTreeNodeRole::User;
  if (role == "assistant") return SessionTreeNodeRole::Assistant;
  if (role == "tool") return SessionTreeNodeRole::Tool;
  return std::unexpected(invalid(type, "role"));
}

FieldResult<SessionTreeNode> session_tree_node(const Json& node, std::string_view type,
                                               std::unordered_set<std::string>& seen) {
  SessionTreeNode out;
  NIMB_READ(entry_id, required_string(node, type, "entry_id", kIdentifierBytes));
  if (!seen.insert(entry_id).second) return std::unexpected(invalid(type, "nodes"));
  out.entry_id = std::move(entry_id);

  NIMB_READ(kind, required_string_view(node, type, "kind"));
  if (kind == "message") {
    out.kind = SessionTreeNodeKind::Message;
  } else if (kind == "event") {
    out.kind = SessionTreeNodeKind::Event;
  } else if (kind == "compaction") {
    out.kind = SessionTreeNodeKind::Compaction;
  } else {
    return std::unexpected(invalid(type, "kind"));
  }

  NIMB_READ(role_text, optional_limited_string(node, type, "role", kRoleBytes));
  if (role_text) {
    NIMB_READ(role, node_role(*role_text, type));
    out.role = role;
  }
  if ((out.kind == SessionTreeNodeKind::Message) != out.role.has_value()) {
    return std::unexpected(invalid(type, "role"));
  }

  NIMB_READ(preview_text, required_string_view(node, type, "preview"));
  BoundedText preview = tool_cards::bounded_text(preview_text, kNameBytes, kCutLines, false);
  out.preview = std::move(preview.text);
  NIMB_READ(operation_id, optional_limited_string(node, type, "operation_id", kIdentifierBytes));
  NIMB_READ(parent_id, optional_limited_string(node, type, "parent_id", kIdentifierBytes));
  out.operation_id = std::move(operation_id);
  out.parent_id = std::move(parent_id);
  NIMB_READ(created_at, cut_string(node, type, "created_at", kTimestampBytes));
  out.created_at = std::move(created_at);
  NIMB_READ(preview_truncated, required_bool(node, type, "preview_truncated"));
  out.preview_truncated =
      preview_truncated || preview.omitted_bytes > 0 || preview.omitted_lines > 0;
  return out;
}

// The page rules: a truncated page ends at its cursor, a complete one has none, and a page without
// a session is empty.
bool tree_page_holds(const SessionTreePage& page) {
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
    return page.total_node_count == 0 && page.nodes.empty() && !page.active_leaf_id &&
           !page.truncated;
  }
  return true;
}

Projected tree_page(const Json& value, std::string_view type) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(nodes, required_array(value, type, "nodes"));
  if (nodes->size() > kMaxTreeNodes) {
    return std::unexpected(EventProjectionError::too_many_tree_nodes());
  }
  SessionTreePage page;
  NIMB_READ(session, optional_session_ref(value, type, {"session_id", "session_path", {}}));
  NIMB_READ(leaf, optional_limited_string(value, type, "active_leaf_id", kIdentifierBytes));
  NIMB_READ(total, required_count(value, type, "total_node_count"));
  NIMB_READ(truncated, required_bool(value, type, "truncated"));
  NIMB_READ(next_after,
            optional_limited_string(value, type, "next_after_entry_id", kIdentifierBytes));
  page.session = std::move(session);
  page.active_leaf_id = std::move(leaf);
  page.total_node_count = capped(total);
  page.truncated = truncated;
  page.next_after_entry_id = std::move(next_after);
  page.nodes.reserve(nodes->size());
  std::unordered_set<std::string> seen;
  for (const Json& node : *nodes) {
    NIMB_READ(read, session_tree_node(node, type, seen));
    page.nodes.push_back(std::move(read));
  }
  if (!tree_page_holds(page)) return std::unexpected(invalid(type, "tree page"));
  return ClientEvent::SessionTree{std::move(command_id), std::move(page)};
}

Projected tree_navigation(const Json& value, std::string_view type) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(previous,
            optional_limited_string(value, type, "previous_active_leaf_id", kIdentifierBytes));
  NIMB_READ(leaf, optional_limited_string(value, type, "active_leaf_id", kIdentifierBytes));
  NIMB_READ(changed, required_bool(value, type, "changed"));
  if (changed != (previous != leaf)) return std::unexpected(invalid(type, "changed"));
  NIMB_READ(session, session_ref(value, type, {"session_id", "session_path", {}}));
  NIMB_READ(selected, required_string(value, type, "selected_entry_id", kIdentifierBytes));
  NIMB_READ(editor_text, optional_limited_string(value, type, "editor_text", kSelectedPromptBytes));
  NIMB_READ(count, entry_count(value, type));
  return ClientEvent::SessionTreeNavigated{
      std::move(command_id),
      TreeNavigation{std::move(session), std::move(selected), std::move(previous), std::move(leaf),
                     std::move(editor_text), changed, count}};
}

Projected tree_unrevert(const Json& value, std::string_view type) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(previous,
            optional_limited_string(value, type, "previous_active_leaf_id", kIdentifierBytes));
  NIMB_READ(leaf, optional_limited_string(value, type, "active_leaf_id", kIdentifierBytes));
  if (previous == leaf) return std::unexpected(invalid(type, "active_leaf_id"));
  NIMB_READ(session, session_ref(value, type, {"session_id", "session_path", {}}));
  NIMB_READ(source, required_string(value, type, "source_transition_id", kIdentifierBytes));
  NIMB_READ(count, entry_count(value, type));
  return ClientEvent::SessionTreeUnreverted{
      std::move(command_id), TreeUnrevert{std::move(session), std::move(source),
                                          std::move(previous), std::move(leaf), count}};
}

Projected queue_updated(const Json& value, std::string_view type) {
  NIMB_READ(steering, required_array(value, type, "steering"));
  NIMB_READ(follow_up, required_array(value, type, "follow_up"));
  if (auto checked = queue_lists(*steering, *follow_up, type); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  ClientEvent::QueueUpdated out;
  out.steering = string_list(*steering);
  out.follow_up = string_list(*follow_up);
  NIMB_READ(steering_mode, queue_mode(value, type, "steering_mode"));
  NIMB_READ(follow_up_mode, queue_mode(value, type, "follow_up_mode"));
  NIMB_READ(token, optional_limited_string(value, type, "token", kTokenBytes));
  NIMB_READ(command_id, optional_limited_string(value, type, "command_id", kCommandIdBytes));
  out.steering_mode = steering_mode;
  out.follow_up_mode = follow_up_mode;
  out.token = std::move(token);
  out.command_id = std::move(command_id);
  return out;
}

// A pop names one kind and removes at most one item of it; a clear of one kind reports nothing
// of the other.
bool removal_holds(QueueOperation operation, std::optional<QueueKind> kind,
                   const Json::array_t& steering, const Json::array_t& follow_up) {
  const auto& other = [&]() -> const Json::array_t& {
    return kind == QueueKind::Steering ? follow_up : steering;
  }();
  if (operation == QueueOperation::Pop) {
    return kind.has_value() && other.empty() && steering.size() + follow_up.size() <= 1;
  }
  return !kind.has_value() || other.empty();
}

Projected queue_items_removed(const Json& value, std::string_view type) {
  NIMB_READ(steering, required_array(value, type, "steering"));
  NIMB_READ(follow_up, required_array(value, type, "follow_up"));
  if (auto checked = queue_lists(*steering, *follow_up, type); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  NIMB_READ(operation, queue_operation(value, type));
  NIMB_READ(kind, optional_queue_kind(value, type));
  if (!removal_holds(operation, kind, *steering, *follow_up)) {
    return std::unexpected(invalid(type, "queue removal"));
  }
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  return ClientEvent::QueueItemsRemoved{std::move(command_id), string_list(*steering),
                                        string_list(*follow_up), kind, operation};
}

Projected queue_message_injected(const Json& value, std::string_view type) {
  NIMB_READ(content, required_string_view(value, type, "content"));
  if (content.size() > kMaxQueueBytes) {
    return std::unexpected(EventProjectionError::queue_too_many_bytes(type));
  }
  std::string_view shown = content;
  if (const Json* invocation = find_field(value, "skill_invocation");
      invocation != nullptr && !invocation->is_null()) {
    if (!invocation->is_object()) return std::unexpected(invalid(type, "skill_invocation"));
    const Json* original = find_field(*invocation, "original_content");
    if (original != nullptr && !original->is_null()) {
      if (!original->is_string()) return std::unexpected(invalid(type, "skill_invocation"));
      shown = original->get_ref<const std::string&>();
    }
  }
  if (shown.size() > kMaxQueueBytes) {
    return std::unexpected(EventProjectionError::queue_too_many_bytes(type));
  }
  NIMB_READ(kind, queue_kind(value, type));
  return ClientEvent::QueueMessageInjected{std::string(shown), kind};
}

// A history page, projected into settled transcript entries here, off the main loop. A page the
// history projection refuses is no failure of the event: it arrives as MessagesFailed.
Projected messages_page(const Json& value, std::string_view type,
                        hydration_profile::StageTimer timer) {
  NIMB_READ(command_id, required_string(value, type, "command_id", kCommandIdBytes));
  NIMB_READ(session, optional_session_ref(value, type, {"session_id", "session_path", {}}));
  NIMB_READ(messages, required_array(value, type, "messages"));
  const std::uint64_t count = messages->size();

  FieldResult<void> flag;
  std::optional<std::expected<ProjectedHistory, HistoryPageError>> projected;
  timer.run("zarn.page_projection", [&]() -> std::optional<std::uint64_t> {
    // The flag is checked before the projection, which takes the messages alone.
    if (auto truncated = required_bool(value, type, "truncated"); !truncated) {
      flag = std::unexpected(std::move(truncated.error()));
      return std::nullopt;
    }
    projected = history::project_messages(*messages);
    return count;
  });
  if (!flag) return std::unexpected(std::move(flag.error()));
  if (!*projected) {
    return ClientEvent::MessagesFailed{std::move(command_id),
                                       cut_text(projected->error().fmt(), kErrorTextBytes)};
  }

  std::shared_ptr<const std::vector<Json>> shared;
  timer.run("zarn.page_clone", [&] {
    shared = std::make_shared<const std::vector<Json>>(*messages);
    return std::optional(count);
  });

  NIMB_READ(leaf, optional_limited_string(value, type, "active_leaf_id", kIdentifierBytes));
  NIMB_READ(truncated, required_bool(value, type, "truncated"));
  NIMB_READ(before, optional_limited_string(value, type, "next_before_entry_id", kIdentifierBytes));
  NIMB_READ(after, optional_limited_string(value, type, "next_after_entry_id", kIdentifierBytes));

  MessagesPage page;
  if (!shared->empty()) {
    if (const Json* entry_id = find_field(shared->front(), "entry_id");
        entry_id != nullptr && entry_id->is_string()) {
      auto exact = history::exact_tool_result(*shared, entry_id->get_ref<const std::string&>());
      if (exact) page.exact_result = std::move(*exact);
    }
  }
  page.entry_ids = std::move((*projected)->entry_ids);
  page.session = std::move(session);
  page.transcript = std::move((*projected)->transcript);
  page.active_leaf_id = std::move(leaf);
  page.next_before_entry_id = std::move(before);
  page.next_after_entry_id = std::move(after);
  page.messages = std::move(shared);
  page.truncated = truncated;
  return ClientEvent::Messages{std::move(command_id), std::move(page)};
}

}  // namespace

FieldResult<SessionRef> session_ref(const Json& object, std::string_view type, SessionKeys keys) {
  NIMB_READ(id, required_string(object, type, keys.id, kIdentifierBytes));
  NIMB_READ(path, required_string(object, type, keys.path, kIdentifierBytes));
  SessionRef ref{std::move(id), std::move(path), std::nullopt};
  if (!keys.name.empty()) {
    NIMB_READ(name, optional_string(object, type, keys.name, kNameBytes));
    ref.name = std::move(name);
  }
  return ref;
}

FieldResult<std::optional<SessionRef>> optional_session_ref(const Json& object,
                                                            std::string_view type,
                                                            SessionKeys keys) {
  const Json* id = find_field(object, keys.id);
  const Json* path = find_field(object, keys.path);
  const auto missing = [](const Json* member) { return member == nullptr || member->is_null(); };
  if (missing(id) && missing(path)) return std::nullopt;
  if (missing(id) || missing(path) || !id->is_string() || !path->is_string()) {
    return std::unexpected(invalid(type, keys.id));
  }
  NIMB_READ(ref, session_ref(object, type, keys));
  return std::optional<SessionRef>(std::move(ref));
}

FieldResult<std::uint32_t> entry_count(const Json& object, std::string_view type) {
  NIMB_READ(count, required_count(object, type, "entry_count"));
  return capped(count);
}

std::vector<std::string> string_list(const Json::array_t& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const Json& item : items) texts.push_back(item.get<std::string>());
  return texts;
}

FieldResult<void> queue_lists(const Json::array_t& steering, const Json::array_t& follow_up,
                              std::string_view type) {
  std::uint64_t bytes = 0;
  const auto check = [&](const Json::array_t& list, std::string_view name) -> FieldResult<void> {
    for (const Json& item : list) {
      if (!item.is_string()) return std::unexpected(invalid(type, name));
      bytes = tool_cards::saturating_add(bytes, item.get_ref<const std::string&>().size());
    }
    return {};
  };
  if (auto checked = check(steering, "steering"); !checked) return checked;
  if (auto checked = check(follow_up, "follow_up"); !checked) return checked;
  if (steering.size() + follow_up.size() > kMaxQueueItems) {
    return std::unexpected(EventProjectionError::queue_too_many_items(type));
  }
  if (bytes > kMaxQueueBytes) {
    return std::unexpected(EventProjectionError::queue_too_many_bytes(type));
  }
  return {};
}

FieldResult<QueueMode> queue_mode(const Json& object, std::string_view type, std::string_view key) {
  const Json* mode = find_field(object, key);
  if (mode == nullptr || !mode->is_string()) return QueueMode::OneAtATime;
  const auto& text = mode->get_ref<const std::string&>();
  if (text == "one_at_a_time") return QueueMode::OneAtATime;
  if (text == "all") return QueueMode::All;
  return std::unexpected(invalid(type, key));
}

FieldResult<QueueKind> queue_kind(const Json& object, std::string_view type) {
  const Json* kind = find_field(object, "kind");
  if (kind != nullptr && kind->is_string()) {
    const auto& text = kind->get_ref<const std::string&>();
    if (text == "steering") return QueueKind::Steering;
    if (text == "follow_up") return QueueKind::FollowUp;
  }
  return std::unexpected(invalid(type, "kind"));
}

FieldResult<std::optional<QueueKind>> optional_queue_kind(const Json& object,
                                                          std::string_view type) {
  const Json* kind = find_field(object, "kind");
  if (kind == nullptr || kind->is_null()) return std::nullopt;
  NIMB_READ(read, queue_kind(object, type));
  return std::optional<QueueKind>(read);
}

FieldResult<QueueOperation> queue_operation(const Json& object, std::string_view type) {
  const Json* operation = find_field(object, "operation");
  if (operation != nullptr && operation->is_string()) {
    const auto& text = operation->get_ref<const std::string&>();
    if (text == "pop") return QueueOperation::Pop;
    if (text == "clear") return QueueOperation::Clear;
  }
  return std::unexpected(invalid(type, "operation"));
}

std::optional<FieldResult<ClientEvent>> project_session_report(
    const Json& value, std::string_view type, hydration_profile::StageTimer timer) {
  if (type == "rpc.sessions") return sessions(value, type);
  if (type == "rpc.session.selected") return session_selected(value, type);
  if (type == "rpc.session.name_changed") return session_name_changed(value, type);
  if (type == "rpc.session.cloned" || type == "rpc.session.forked") {
    const bool fork = type == "rpc.session.forked";
    auto report = session_copy(value, type, fork);
    if (!report) return Projected(std::unexpect, std::move(report.error()));
    if (fork)
      return ClientEvent::SessionForked{std::move(report->command_id), std::move(report->copy)};
    return ClientEvent::SessionCloned{std::move(report->command_id), std::move(report->copy)};
  }
  if (type == "rpc.session.tree") return tree_page(value, type);
  if (type == "rpc.session.tree.navigated") return tree_navigation(value, type);
  if (type == "rpc.session.tree.unreverted") return tree_unrevert(value, type);
  if (type == "queue.updated") return queue_updated(value, type);
  if (type == "queue.items.removed") return queue_items_removed(value, type);
  if (type == "queue.message.injected") return queue_message_injected(value, type);
  if (type == "rpc.messages") return messages_page(value, type, timer);
  return std::nullopt;
}

}  // namespace nimb::tui::event_projection
