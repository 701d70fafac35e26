// Persisted messages for history tests, built as the backend reports them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "nimb/protocol/json.hpp"

namespace nimb::tui::history_messages {

using protocol::Json;

inline Json user(std::string id, std::string content, bool truncated = false) {
  return {{"entry_id", std::move(id)},
          {"role", "user"},
          {"content", std::move(content)},
          {"content_truncated", truncated}};
}

inline Json tool_call(std::string call_id, std::string name = "mcp",
                      Json arguments = Json::object()) {
  return {{"call_id", std::move(call_id)}, {"name", std::move(name)}, {"arguments", arguments}};
}

inline Json poll_call(std::string call_id, std::string process) {
  return tool_call(std::move(call_id), "bash",
                   {{"operation", "poll"}, {"process_id", std::move(process)}});
}

inline Json assistant(std::string id, std::string content, Json calls = Json::array()) {
  return {{"entry_id", std::move(id)},
          {"role", "assistant"},
          {"content", std::move(content)},
          {"content_truncated", false},
          {"tool_calls", std::move(calls)}};
}

inline Json tool(std::string id, std::string call_id, std::string content, std::string name = "mcp",
                 bool truncated = false) {
  return {{"entry_id", std::move(id)},          {"role", "tool"},
          {"tool_call_id", std::move(call_id)}, {"tool_name", std::move(name)},
          {"content", std::move(content)},      {"content_truncated", truncated}};
}

// The message with one key set.
inline Json with(Json message, std::string_view key, Json value) {
  message[std::string(key)] = std::move(value);
  return message;
}

}  // namespace nimb::tui::history_messages
