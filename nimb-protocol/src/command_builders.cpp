// The client command builders: command objects made from parameters, checked by encode_command.
#include "nimb/protocol/command_builders.hpp"

#include <utility>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/codec.hpp"

namespace nimb::protocol {
namespace {

// Command objects are built by hand, member by member, so that an absent parameter can never turn
// into a null member.
class CommandObject {
 public:
  // This delegates with an empty object, so "type" and "id" are the first members written.
  CommandObject(std::string_view type, std::string_view id)
      : CommandObject(Json::object(), type, id) {}

  // Adds "type" and "id" to members that were written before, as the model configuration is.
  CommandObject(Json members, std::string_view type, std::string_view id)
      : value_(std::move(members)) {
    // insert_or_assign overwrites any "type" or "id" already among `members`, so the given type
    // and id always win.
    text("type", type);
    text("id", id);
  }
  // Copies are deleted so that no second Json holding a secret can outlive the one wiped in the
  // destructor.
  CommandObject(const CommandObject&) = delete;
  CommandObject& operator=(const CommandObject&) = delete;
  // The object is wiped only once secret_text has been used. encode() has already run by then,
  // because each builder calls it before the temporary dies.
  ~CommandObject() {
    if (holds_secret_) {
      cleanse_strings(value_);
    }
  }

  // put replaces an earlier member of the same name, so writing a name twice keeps the last value.
  CommandObject& text(std::string_view name, std::string_view value) {
    return put(name, json_string_value(value));
  }
  // An absent optional adds nothing, which is how a member is left out instead of becoming null.
  // The same holds for the other optional overloads.
  CommandObject& text(std::string_view name, std::optional<std::string_view> value) {
    return value ? text(name, *value) : *this;
  }
  // Written straight into the value's own string, so that no temporary holds the secret; the whole
  // object is wiped when the builder is done with it.
  CommandObject& secret_text(std::string_view name, std::string_view value) {
    // The flag is set before the insert, so the destructor wipes every string in the object, not
    // only the secret.
    holds_secret_ = true;
    Json secret(Json::value_t::string);
    secret.get_ref<std::string&>().assign(value);
    // The string Json is moved in, so its buffer itself becomes the member.
    return put(name, std::move(secret));
  }
  CommandObject& boolean(std::string_view name, bool value) { return put(name, Json(value)); }
  CommandObject& boolean(std::string_view name, std::optional<bool> value) {
    return value ? boolean(name, *value) : *this;
  }
  // The value stays an unsigned integer in the JSON value.
  CommandObject& unsigned_integer(std::string_view name, std::uint64_t value) {
    return put(name, Json(value));
  }
  template <wire::WireEnum E>
  CommandObject& enumeration(std::string_view name, E value) {
    // The enum is written as its wire text, a JSON string.
    return text(name, wire::wire_text(value));
  }
  template <wire::WireEnum E>
  CommandObject& enumeration(std::string_view name, std::optional<E> value) {
    return value ? enumeration(name, *value) : *this;
  }
  // This writes a one-element array, for example "entry_ids": ["e1"].
  CommandObject& text_list(std::string_view name, std::string_view only_item) {
    Json items = Json::array();
    items.push_back(json_string_value(only_item));
    return put(name, std::move(items));
  }

  // encode_command runs the discriminator check, the canonical check and the typed read. A member
  // set that the commands schema refuses therefore comes back as an error, not as a command.
  CommandResult encode() const { return encode_command(value_); }

 private:
  CommandObject& put(std::string_view name, Json value) {
    // This requires value_ to hold an object. Both constructors guarantee that for the defaults,
    // and configure_model_command passes the object built by ModelConfiguration::serialize.
    value_.get_ref<Json::object_t&>().insert_or_assign(std::string(name), std::move(value));
    return *this;
  }

  Json value_;
  // This flag decides whether the destructor wipes the strings.
  bool holds_secret_ = false;
};

// The command holds only "type" and "id".
CommandResult bare_command(std::string_view type, std::string_view id) {
  return CommandObject(type, id).encode();
}

// Every "get_messages" form asks for the complete structure; "allow_during_prompt" is either true
// or left out, never false.
CommandResult get_messages_command(std::string_view id, std::optional<std::string_view> session_id,
                                   std::uint64_t limit, bool full_content, bool allow_during_prompt,
                                   const auto& position) {
  // Every form writes limit, complete_structure and full_content, and writes session_id only when
  // it is given.
  CommandObject command("get_messages", id);
  command.unsigned_integer("limit", limit)
      .boolean("complete_structure", true)
      .boolean("full_content", full_content)
      .text("session_id", session_id);
  if (allow_during_prompt) {
    command.boolean("allow_during_prompt", true);
  }
  // The callback adds the members that set where the page starts, such as entry_ids or
  // before_entry_id. Its captures refer to the caller's views, which live for the whole call.
  position(command);
  return command.encode();
}

}  // namespace

// Absent optional members are left out, while clear_effort and persist_model_selection are always
// written, false included. The result has no type or id; configure_model_command adds them.
Json ModelConfiguration::serialize() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  if (provider) {
    members.insert_or_assign("provider", Json(*provider));
  }
  if (model) {
    members.insert_or_assign("model", Json(*model));
  }
  if (effort) {
    members.insert_or_assign("effort", Json(*effort));
  }
  members.insert_or_assign("clear_effort", Json(clear_effort));
  members.insert_or_assign("persist_model_selection", Json(persist_model_selection));
  return out;
}

CommandResult prompt_command(std::string_view id, std::string_view prompt) {
  return CommandObject("prompt", id).text("prompt", prompt).encode();
}

CommandResult init_command(std::string_view id) { return bare_command("init", id); }

CommandResult steer_command(std::string_view id, std::string_view content) {
  return CommandObject("steer", id).text("content", content).encode();
}

CommandResult follow_up_command(std::string_view id, std::string_view content) {
  return CommandObject("follow_up", id).text("content", content).encode();
}

CommandResult cancel_command(std::string_view id, std::string_view target_id) {
  return CommandObject("cancel", id).text("target_id", target_id).encode();
}

// With no instructions the command is just type and id.
CommandResult compact_command(std::string_view id, std::optional<std::string_view> instructions) {
  return CommandObject("compact", id).text("instructions", instructions).encode();
}

CommandResult shutdown_command(std::string_view id) { return bare_command("shutdown", id); }

CommandResult approval_command(std::string_view id, std::string_view call_id, bool approved,
                               std::optional<std::string_view> reason,
                               std::optional<ApprovalScope> scope) {
  // reason and scope are written only when given, so an approval can carry neither.
  return CommandObject("approval", id)
      .text("call_id", call_id)
      .boolean("approved", approved)
      .text("reason", reason)
      .enumeration("scope", scope)
      .encode();
}

CommandResult trust_command(std::string_view id, std::string_view request_id, bool trusted,
                            std::optional<std::string_view> reason, std::optional<bool> transient) {
  return CommandObject("trust", id)
      .text("request_id", request_id)
      .boolean("trusted", trusted)
      .text("reason", reason)
      .boolean("transient", transient)
      .encode();
}

CommandResult get_queue_state_command(std::string_view id) {
  return bare_command("get_queue_state", id);
}

CommandResult pop_queue_command(std::string_view id, PopQueueCommandKind kind,
                                std::string_view expected_token) {
  return CommandObject("pop_queue", id)
      .enumeration("kind", kind)
      .text("expected_token", expected_token)
      .encode();
}

CommandResult set_queue_mode_command(std::string_view id, SetQueueModeCommandKind kind,
                                     SetQueueModeCommandMode mode,
                                     std::string_view expected_token) {
  return CommandObject("set_queue_mode", id)
      .enumeration("kind", kind)
      .enumeration("mode", mode)
      .text("expected_token", expected_token)
      .encode();
}

CommandResult clear_queue_command(std::string_view id, std::optional<ClearQueueCommandKind> kind,
                                  std::string_view expected_token) {
  // kind is optional here, unlike pop_queue and set_queue_mode, where it is required.
  return CommandObject("clear_queue", id)
      .text("expected_token", expected_token)
      .enumeration("kind", kind)
      .encode();
}

CommandResult permissions_command(std::string_view id,
                                  std::optional<commands::PermissionMode> mode) {
  // An absent mode picks a different command type: it reads the permissions instead of setting
  // them.
  if (!mode) {
    return bare_command("get_permissions", id);
  }
  return CommandObject("set_permissions", id).enumeration("mode", *mode).encode();
}

CommandResult configure_mode_command(std::string_view id, commands::AgentMode mode) {
  // clear_effort and persist_model_selection are written as explicit false.
  return CommandObject("configure", id)
      .enumeration("mode", mode)
      .boolean("clear_effort", false)
      .boolean("persist_model_selection", false)
      .encode();
}

CommandResult configure_model_command(std::string_view id,
                                      const ModelConfiguration& configuration) {
  // The configuration's members come first, then type and id are added over them.
  return CommandObject(configuration.serialize(), "configure", id).encode();
}

CommandResult configure_auto_compaction_command(std::string_view id, bool auto_compaction_enabled) {
  return CommandObject("configure", id)
      .boolean("auto_compaction_enabled", auto_compaction_enabled)
      .boolean("clear_effort", false)
      .boolean("persist_model_selection", false)
      .encode();
}

CommandResult get_commands_command(std::string_view id) { return bare_command("get_commands", id); }
CommandResult get_state_command(std::string_view id) { return bare_command("get_state", id); }
CommandResult get_model_catalog_command(std::string_view id) {
  return bare_command("get_model_catalog", id);
}
CommandResult get_connection_catalog_command(std::string_view id) {
  return bare_command("get_connection_catalog", id);
}
CommandResult get_skills_command(std::string_view id) { return bare_command("get_skills", id); }
CommandResult get_mcp_status_command(std::string_view id) {
  return bare_command("get_mcp_status", id);
}
CommandResult get_project_files_command(std::string_view id) {
  return bare_command("get_project_files", id);
}
CommandResult get_session_stats_command(std::string_view id) {
  return bare_command("get_session_stats", id);
}

CommandResult store_api_key_command(std::string_view id, std::string_view provider,
                                    std::string_view api_key) {
  // The key goes through secret_text, so the builder's whole value is wiped when the temporary
  // dies at the end of this statement, after encode has returned.
  return CommandObject("store_api_key", id)
      .text("provider", provider)
      .secret_text("api_key", api_key)
      .encode();
}

CommandResult disconnect_provider_command(std::string_view id, std::string_view provider) {
  return CommandObject("disconnect_provider", id).text("provider", provider).encode();
}

CommandResult begin_device_code_command(std::string_view id, std::string_view provider) {
  return CommandObject("begin_device_code", id).text("provider", provider).encode();
}

CommandResult get_sessions_command(std::string_view id, std::string_view query,
                                   std::optional<std::string_view> cursor) {
  // The length is counted in bytes and checked before anything is built. A query exactly
  // kMaxSessionQueryBytes long is still accepted.
  if (query.size() > kMaxSessionQueryBytes) {
    return std::unexpected(
        ProtocolError(ProtocolErrorKind::BuilderRefusal, std::string(kSessionQueryTooLongMessage)));
  }
  CommandObject command("get_sessions", id);
  command.unsigned_integer("limit", kSessionsPageLimit).text("cursor", cursor);
  // An empty query is left out rather than sent as "".
  if (!query.empty()) {
    command.text("query", query);
  }
  return command.encode();
}

CommandResult new_session_command(std::string_view id) { return bare_command("new_session", id); }

CommandResult select_session_command(std::string_view id, std::string_view session_id) {
  return CommandObject("select_session", id).text("session_id", session_id).encode();
}

CommandResult clone_session_command(std::string_view id) {
  return bare_command("clone_session", id);
}

CommandResult fork_session_command(std::string_view id, std::string_view entry_id) {
  return CommandObject("fork_session", id).text("entry_id", entry_id).encode();
}

CommandResult set_session_name_command(std::string_view id, std::string_view name) {
  return CommandObject("set_session_name", id).text("name", name).encode();
}

CommandResult get_session_tree_command(std::string_view id,
                                       std::optional<std::string_view> after_entry_id) {
  // The page limit is fixed; after_entry_id is written only when given and continues from that
  // entry.
  return CommandObject("get_session_tree", id)
      .unsigned_integer("limit", kSessionTreePageLimit)
      .text("after_entry_id", after_entry_id)
      .encode();
}

CommandResult navigate_session_tree_command(std::string_view id, std::string_view entry_id) {
  return CommandObject("navigate_session_tree", id).text("entry_id", entry_id).encode();
}

CommandResult unrevert_session_tree_command(std::string_view id) {
  return bare_command("unrevert_session_tree", id);
}

CommandResult get_messages_latest_command(std::string_view id,
                                          std::optional<std::string_view> session_id) {
  // The latest page has no position members, and allow_during_prompt is left out.
  return get_messages_command(id, session_id, kMessagesLatestLimit, false, false,
                              [](CommandObject&) {});
}

CommandResult get_messages_entry_command(std::string_view id,
                                         std::optional<std::string_view> session_id,
                                         std::string_view entry_id) {
  // A single named entry with limit 1; allow_during_prompt is left out here.
  return get_messages_command(id, session_id, 1, false, false, [&](CommandObject& command) {
    command.text_list("entry_ids", entry_id);
  });
}

CommandResult get_messages_before_command(std::string_view id,
                                          std::optional<std::string_view> session_id,
                                          std::string_view before_entry_id, std::uint64_t limit) {
  // Paging backwards is allowed during a prompt, so allow_during_prompt is written as true.
  return get_messages_command(id, session_id, limit, false, true, [&](CommandObject& command) {
    command.text("before_entry_id", before_entry_id);
  });
}

CommandResult get_messages_page_command(std::string_view id,
                                        std::optional<std::string_view> session_id,
                                        std::string_view before_entry_id) {
  // This differs from the backfill form only in the limit it passes.
  return get_messages_before_command(id, session_id, before_entry_id, kMessagesPageLimit);
}

CommandResult get_messages_backfill_command(std::string_view id,
                                            std::optional<std::string_view> session_id,
                                            std::string_view before_entry_id) {
  return get_messages_before_command(id, session_id, before_entry_id, kMessagesBackfillLimit);
}

CommandResult get_messages_after_command(std::string_view id,
                                         std::optional<std::string_view> session_id,
                                         std::string_view after_entry_id) {
  return get_messages_command(
      id, session_id, kMessagesAfterLimit, false, true,
      [&](CommandObject& command) { command.text("after_entry_id", after_entry_id); });
}

CommandResult get_messages_session_entry_command(std::string_view id,
                                                 std::optional<std::string_view> session_id,
                                                 std::string_view entry_id) {
  // Unlike get_messages_entry_command, this asks for full content and allows the request during a
  // prompt.
  return get_messages_command(id, session_id, 1, true, true, [&](CommandObject& command) {
    command.text_list("entry_ids", entry_id);
  });
}

}  // namespace nimb::protocol
