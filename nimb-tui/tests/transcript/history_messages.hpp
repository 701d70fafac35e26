// Persisted messages for history tests, built as the backend reports them, their projection, and a
// live poll of a background process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/history.hpp"

namespace nimb::tui::history_messages {

using protocol::Json;

// truncated sets content_truncated, which projection shows as a marker line after the text.
inline Json user(std::string id, std::string content, bool truncated = false) {
  return {{"entry_id", std::move(id)},
          {"role", "user"},
          {"content", std::move(content)},
          {"content_truncated", truncated}};
}

// By default the call is named mcp and has an empty argument object.
inline Json tool_call(std::string call_id, std::string name = "mcp",
                      Json arguments = Json::object()) {
  return {{"call_id", std::move(call_id)}, {"name", std::move(name)}, {"arguments", arguments}};
}

// A bash poll of one process; projection builds process cards from such calls and their results.
inline Json poll_call(std::string call_id, std::string process) {
  return tool_call(std::move(call_id), "bash",
                   {{"operation", "poll"}, {"process_id", std::move(process)}});
}

// content_truncated is always false here; tests that need it set it with with().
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
  // The message is taken by value, so the caller's copy is unchanged and chained calls stack keys.
  message[std::string(key)] = std::move(value);
  return message;
}

// The projection of a page that must be accepted.
inline ProjectedHistory project(const std::vector<Json>& messages) {
  auto projected = history::project_messages(messages);
  // The streamed error text is evaluated only when the expectation fails, so error() is never read
  // from an accepted projection.
  EXPECT_TRUE(projected.has_value()) << projected.error().fmt();
  // On refusal the test goes on with an empty page instead of stopping.
  return projected ? std::move(*projected)
                   : ProjectedHistory{std::vector<std::string>{}, std::make_shared<Transcript>()};
}

// A live poll of `process` under the call id `id`.
inline ToolCallRequest live_poll(std::string_view id, std::string_view process) {
  ToolCallRequest request;
  // These are the same bash poll arguments as poll_call, so live and historical cards name the
  // same process.
  request.call_key = tool_cards::call_identity_key(id);
  request.name = "bash";
  request.arguments = tool_cards::argument_summary(
      "bash", {{"operation", "poll"}, {"process_id", std::string(process)}});
  return request;
}

}  // namespace nimb::tui::history_messages
