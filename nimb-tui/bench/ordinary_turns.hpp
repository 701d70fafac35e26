// A transcript of ordinary turns for the screen benchmarks: a prompt, a reply and three settled
// tool cards per turn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "transcript/tool_card.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui::bench {

// Entries cycle in fives: a user question, an assistant reply in markdown, a read card and two
// bash cards, so 100 entries make 20 turns; zero or a negative count gives an empty transcript.
inline std::shared_ptr<Transcript> ordinary_turns(std::int64_t entries) {
  auto transcript = std::make_shared<Transcript>();
  for (std::int64_t i = 0; i < entries; ++i) {
    switch (i % 5) {
      case 0:
        transcript->push_entry(EntryRole::User, "question " + std::to_string(i) + " about tests",
                               std::nullopt, SettleState::Settled);
        break;
      case 1:
        transcript->push_entry(EntryRole::Assistant,
                               "Here is the **answer** with `code` and a list:\n\n- one\n- two\n",
                               std::nullopt, SettleState::Settled);
        break;
      default: {
        ToolCard card;
        card.name = i % 5 == 2 ? "read" : "bash";
        // The index in the summary makes every card's text differ, for example src/file_7.cpp for
        // entry 7.
        card.summary = "src/file_" + std::to_string(i) + ".cpp";
        card.state = ToolCardState::Completed;
        transcript->push_card(std::move(card));
      }
    }
  }
  return transcript;
}

}  // namespace nimb::tui::bench
