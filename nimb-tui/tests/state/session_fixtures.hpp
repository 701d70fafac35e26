// Helpers of the session and history tests: sessions, pages of persisted messages projected as the
// reader projects them, and actions run through the reducer entry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reducer_fixtures.hpp"
#include "state/reducer.hpp"
#include "transcript/history.hpp"
#include "transcript/history_messages.hpp"

namespace nimb::tui::testing {

using Names = std::vector<std::string>;
using protocol::Json;

inline SessionRef session_ref(std::string id, std::optional<std::string> name = std::nullopt,
                              std::string path = {}) {
  if (path.empty()) path = "/sessions/" + id + ".jsonl";
  return SessionRef{std::move(id), std::move(path), std::move(name)};
}

// The fields of a page beside its messages.
struct PageShape {
  PageShape(std::optional<SessionRef> session_ref = std::nullopt,
            std::optional<std::string> leaf_id = std::nullopt,
            std::optional<std::string> before_id = std::nullopt,
            std::optional<std::string> after_id = std::nullopt, bool cut = false)
      : session(std::move(session_ref)),
        leaf(std::move(leaf_id)),
        before(std::move(before_id)),
        after(std::move(after_id)),
        truncated(cut) {}

  std::optional<SessionRef> session;
  std::optional<std::string> leaf;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool truncated = false;
};

// A page of `messages` as the event projection makes it.
inline MessagesPage page_of(const std::vector<Json>& messages, PageShape shape = {}) {
  ProjectedHistory projected = history_messages::project(messages);
  MessagesPage page;
  page.entry_ids = std::move(projected.entry_ids);
  page.session = std::move(shape.session);
  page.transcript = std::move(projected.transcript);
  page.active_leaf_id = std::move(shape.leaf);
  page.next_before_entry_id = std::move(shape.before);
  page.next_after_entry_id = std::move(shape.after);
  page.messages = std::make_shared<const std::vector<Json>>(messages);
  page.truncated = shape.truncated;
  if (!messages.empty()) {
    if (auto exact = history::exact_tool_result(messages, page.entry_ids.front())) {
      page.exact_result = std::move(*exact);
    }
  }
  return page;
}

// Prompts "u<first>" .. "u<last>" with the texts "prompt <n>".
inline std::vector<Json> prompts(int first, int last) {
  std::vector<Json> messages;
  for (int n = first; n <= last; ++n) {
    messages.push_back(
        history_messages::user("u" + std::to_string(n), "prompt " + std::to_string(n)));
  }
  return messages;
}

inline ClientEvent messages_event(std::string command_id, MessagesPage page) {
  return ClientEvent::Messages{std::move(command_id), std::move(page)};
}

// Runs one action; the effects by name, or the reducer error's text after "error: ".
inline Names run(AppState& state, std::uint64_t& counter, Action action) {
  auto result = reducer::reduce(state, std::move(action), counter);
  if (!result) return Names{"error: " + result.error().display()};
  return effect_names(*result);
}

inline Names deliver(AppState& state, std::uint64_t& counter, ClientEvent event) {
  return run(state, counter, Action::Event{std::move(event)});
}

inline std::vector<std::string> texts(const Transcript& transcript) {
  std::vector<std::string> out;
  for (const TranscriptEntry& entry : transcript.entries()) out.push_back(entry.text.str());
  return out;
}

}  // namespace nimb::tui::testing
